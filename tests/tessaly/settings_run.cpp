// One run of the settings object, driven line by line on standard input, each command answered
// with one line: the save test starts several on one file (two windows), one in a mount
// namespace of its own, one as an unprivileged user, one killed during its save.
//   load PATH                  reads the file
//   skin 0|1                   sets the skin flag
//   add DESCRIPTION MODULE     puts a provider in the table (or changes its module)
//   remove DESCRIPTION         takes it out
//   flag DESCRIPTION 0|1       sets its warning flag
//   save                       saves to the file read
//   save-killed                saves, and the process is killed once the new file is made
//   hold-lock PATH / release   takes the save lock of the file, and lets it go
#include <csignal>
#include <memory>

#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include "Settings.h"
#include "SettingsWrite.h"

namespace {

QString Providers(const CSettings& settings)
{
    QStringList rows;
    for (const auto& entry : settings.GetProviders())
        rows << CSettings::FromMapText(entry.first) + QLatin1Char('=') + CSettings::FromMapText(entry.second);
    return rows.join(QLatin1Char(','));
}

QString Answer(CSettings& settings, const QStringList& words, std::unique_ptr<settingsfile::CSaveLock>& lock)
{
    const QString command = words.value(0);
    if (command == "load") {
        settings.Load(words.value(1));
        return QStringLiteral("loaded providers=%1 skin=%2 error=%3")
            .arg(Providers(settings))
            .arg(int(settings.m_bSkinEnabled))
            .arg(settings.GetReadError());
    }
    if (command == "skin") {
        settings.m_bSkinEnabled = words.value(1) == "1";
        return QStringLiteral("ok");
    }
    if (command == "add") {
        settings.GetProviders()[CSettings::ToMapText(words.value(1))] = CSettings::ToMapText(words.value(2));
        return QStringLiteral("ok");
    }
    if (command == "remove") {
        settings.GetProviders().erase(CSettings::ToMapText(words.value(1)));
        return QStringLiteral("ok");
    }
    if (command == "flag") {
        settings.SetShowSEWarning(CSettings::ToMapText(words.value(1)), words.value(2) == "1");
        return QStringLiteral("ok");
    }
    if (command == "save" || command == "save-killed") {
        if (command == "save-killed")
            CSettings::SetOpenForWriting([](const char*) {
                ::kill(::getpid(), SIGKILL);
                return -1;
            });
        if (!settings.Save(settings.GetFilePath()))
            return QStringLiteral("failed ") + settings.GetWriteError();
        return QStringLiteral("saved merged=%1 overridden=%2 providers=%3")
            .arg(int(settings.WasTableMerged()))
            .arg(settings.GetTableOverridden().join(QLatin1Char(',')), Providers(settings));
    }
    if (command == "hold-lock") {
        lock.reset(new settingsfile::CSaveLock(words.value(1)));
        return QStringLiteral("held=%1").arg(int(lock->IsHeld()));
    }
    if (command == "release") {
        lock.reset();
        return QStringLiteral("ok");
    }
    return QStringLiteral("unknown command ") + command;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    CSettings& settings = CSettings::Instance();
    std::unique_ptr<settingsfile::CSaveLock> lock;
    QTextStream in(stdin);
    QTextStream out(stdout);
    in.setCodec("UTF-8");
    out.setCodec("UTF-8");
    QString line;
    while (in.readLineInto(&line)) {
        out << Answer(settings, line.split(QLatin1Char(' '), Qt::SkipEmptyParts), lock) << '\n';
        out.flush();
    }
    return 0;
}
