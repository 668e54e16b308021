#include "Settings.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "Resources.h"
#include "SettingsMerge.h"
#include "SettingsRead.h"
#include "SettingsWrite.h"

#include <logging/Logger.h>

namespace {
const char* const kFileName = "tessaly.ini";
const char* const kHomeFolder = ".Veskora";
const char* const kSystemLanguage = "C";
const char* const kProviders = "Providers";

CSettings::TOpenFile g_openForWriting = nullptr;

// Settings problems go to standard error and to the program's log.
void Warn(const QString& text)
{
    qWarning().noquote() << text;
    Logging::ILogger::instance().severity(16) << text.toUtf8().constData();
    Logging::ILogger::instance().flush();
}

QString NotRegularReason()
{
    return QCoreApplication::translate("CSettings", "it is not a regular file");
}

// Why a file that could not be read is not written over.
QString NotReadReason(const QString& reason)
{
    return QCoreApplication::translate("CSettings", "it could not be read (%1), so it is left as it is").arg(reason);
}

CSettings::TModules DefaultModules()
{
    return {{"Siemens", "libsiecap11.so"},
            {"Charismathics", "libcmP11.so"},
            {"OpenSC", "onepin-opensc-pkcs11.so"},
            {"Bit4id", "libbit4ipki.so"}};
}

// The provider table of a file that was read; false when it holds none. With bEveryFlag, an entry
// without a flag gets one (shown), as after a start.
bool ReadTable(const CSettingsRead& read, CSettings::TModules& modules, CSettings::TWarningFlags& flags,
               bool bEveryFlag = true)
{
    if (!read.Entries())
        return false;
    modules.clear();
    flags.clear();
    for (int number : *read.Entries()) {
        const QString entry = QStringLiteral("Providers/%1/").arg(number);
        const std::string description =
            CSettings::ToMapText(read.Value(entry + QStringLiteral("Description")).toString());
        modules[description] = CSettings::ToMapText(read.Value(entry + QStringLiteral("Module")).toString());
        const QString flag = entry + QStringLiteral("ShowSEWarning");
        if (bEveryFlag || read.Values().contains(flag))
            flags[description] = read.Value(flag, true).toBool();
    }
    return true;
}
}

CSettings& CSettings::Instance()
{
    static CSettings settings;
    return settings;
}

CSettings::CSettings()
    : m_translationManager((tessaly::InitResources(), QStringLiteral(":/translations/translations/")),
                           QStringLiteral("tessaly"), nullptr),
      m_bSkinEnabled(false)
{
    LoadDefaultProviders();
}

QString CSettings::GetSettingsFilePath(bool& portable)
{
    const QString candidate = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                       QLatin1Char('/') + QLatin1String(kFileName));
    if (QFile::exists(candidate)) {
        portable = true;
        return candidate;
    }
    const QString folder = QDir::toNativeSeparators(QDir::homePath() + QLatin1Char('/') + QLatin1String(kHomeFolder));
    QString reason;
    if (!QDir(folder).exists() && !settingsfile::MakeFolder(folder, reason))
        Instance().m_qsFolderError = reason;
    else
        Instance().m_qsFolderError.clear();
    portable = false;
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + QLatin1String(kFileName));
}

std::string CSettings::ToMapText(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString CSettings::FromMapText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

bool CSettings::CanWrite(const QString& path, QString& reason) const
{
    using settingsfile::SystemReason;
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        reason = m_qsFolderError.isEmpty() ? SystemReason(ENOENT) : m_qsFolderError;
        return false;
    }
    if (file.isDir()) {
        reason = SystemReason(EISDIR);
        return false;
    }
    // A FIFO or a device in the file's place is nothing this program made: it stays.
    struct stat info;
    if (::stat(QFile::encodeName(file.absoluteFilePath()).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        reason = NotRegularReason();
        return false;
    }
    // A file that was there at start and could not be read holds what the person kept: it stays.
    if (!m_qsUnreadFile.isEmpty() && settingsfile::WrittenFile(path).absoluteFilePath() == m_qsUnreadFile) {
        reason = NotReadReason(m_qsReadError);
        return false;
    }
    // The new file is made beside the old one and renamed over it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    if (file.exists() && ::access(QFile::encodeName(file.absoluteFilePath()).constData(), W_OK) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    return true;
}

QString CSettings::DamagedFileName(const QString& path)
{
    return settingsfile::WrittenFile(path).absoluteFilePath() + QStringLiteral(".damaged");
}

void CSettings::SetOpenForWriting(TOpenFile open)
{
    g_openForWriting = open;
}

void CSettings::Load(const QString& path)
{
    m_qsPath = QFileInfo(path).absoluteFilePath();
    CSettingsRead read(path);
    const bool bRead = read.State() == TSettingsFileState::Read;
    m_damage = bRead ? read.Damage() : TDamage();
    m_bDamaged = m_damage.Any();
    m_bNotRegular = read.State() == TSettingsFileState::NotRegular;
    m_bEmptyFile = bRead && read.IsEmpty();
    m_qsReadError.clear();
    if (m_bNotRegular)
        m_qsReadError = NotRegularReason();
    else if (read.State() == TSettingsFileState::Unreadable)
        m_qsReadError = settingsfile::SystemReason(read.Error());
    m_qsUnreadFile = m_qsReadError.isEmpty() ? QString() : settingsfile::WrittenFile(path).absoluteFilePath();
    if (!m_qsReadError.isEmpty())
        Warn(QStringLiteral("Settings file %1 cannot be read; using the defaults: %2").arg(path, m_qsReadError));
    if (m_bEmptyFile)
        Warn(QStringLiteral("Settings file %1 is empty; using the defaults").arg(path));

    m_baWindowGeometry = read.Value("WindowGeometry").toByteArray();
    m_baMainWindowState = read.Value("MainWindowState").toByteArray();
    m_bSkinEnabled = read.Value("SkinEnabled", true).toBool();
    m_sLanguage = read.Value("Language", kSystemLanguage).toString();
    m_qsRequestServiceURL = read.Value("RequestServiceURL").toString().trimmed();
    if (m_sLanguage == QLatin1String(kSystemLanguage))
        m_translationManager.LoadSystemLanguage();
    else
        m_translationManager.SetLanguage(m_sLanguage);

    if (m_bDamaged)
        Warn(QStringLiteral("Settings file %1 is damaged (%2); what could be read of it is used")
                 .arg(path, m_damage.Describe()));
    // What saves that were killed midway left beside the file goes, unless a save is under way.
    if (m_qsReadError.isEmpty()) {
        const QString written = settingsfile::WrittenFile(path).absoluteFilePath();
        const settingsfile::CSaveLock lock(written, false);
        if (lock.IsHeld())
            settingsfile::TidyLeftovers(written);
    }
    // Only a file without the table gets the defaults: a table the user emptied stays empty.
    ReadTable(read, m_mapModules, m_mapShowSEWarning);
    Seen(m_qsReadError.isEmpty() ? settingsfile::WrittenFile(path).absoluteFilePath() : QString(),
         settingsmerge::FileKeys(read.Values()), QStringList());
}

QMap<QString, QVariant> CSettings::OwnKeys() const
{
    return {{QStringLiteral("WindowGeometry"), m_baWindowGeometry},
            {QStringLiteral("MainWindowState"), m_baMainWindowState},
            {QStringLiteral("SkinEnabled"), m_bSkinEnabled},
            {QStringLiteral("Language"), m_translationManager.GetCurrentLanguage()}};
}

void CSettings::Seen(const QString& file, const QMap<QString, QVariant>& fileKeys, const QStringList& kept)
{
    m_seen.file = file;
    m_seen.fileKeys = fileKeys;
    m_seen.kept = kept;
    m_seen.ownKeys = OwnKeys();
    m_seen.modules = m_mapModules;
    m_seen.flags = m_mapShowSEWarning;
}

bool CSettings::Save(const QString& path)
{
    m_bTableMerged = false;
    m_qslTableOverridden.clear();
    auto fail = [&](const QString& reason) {
        m_qsWriteError = reason;
        Warn(QStringLiteral("Settings file %1 cannot be written: %2").arg(path, reason));
        return false;
    };
    // The new content goes to a file of its own beside the old one, which it replaces
    // in one rename only when it was written completely.
    const QFileInfo target = settingsfile::WrittenFile(path);
    // A rename would replace a file the user made read-only; that file stays as it is.
    QString reason;
    if (!CanWrite(target.absoluteFilePath(), reason))
        return fail(reason);
    const QString file = target.absoluteFilePath();
    // One save of the file at a time across runs: what is read here stays the file's content until
    // this save replaces it. No save is under way then, so what lies beside the file from a save is
    // a killed one's.
    const settingsfile::CSaveLock lock(file);
    if (lock.IsHeld())
        settingsfile::TidyLeftovers(file);
    // Every key of the old file is kept as Qt reads it; a file that cannot be read is never
    // written over.
    CSettingsRead old(file);
    if (old.State() == TSettingsFileState::Unreadable)
        return fail(NotReadReason(settingsfile::SystemReason(old.Error())));
    if (old.State() == TSettingsFileState::NotRegular)
        return fail(NotRegularReason());

    // In the file this run last read or wrote, what another run wrote since stays where this run
    // changed nothing.
    const QMap<QString, QVariant> own = OwnKeys();
    QStringList keysToSet = own.keys();
    TModules modules = m_mapModules;
    TWarningFlags flags = m_mapShowSEWarning;
    settingsmerge::TTable merged;
    const bool bMerge = m_seen.file == file && old.State() == TSettingsFileState::Read;
    if (bMerge) {
        keysToSet = settingsmerge::KeysToSet(m_seen.fileKeys, m_seen.ownKeys, m_seen.kept,
                                             settingsmerge::FileKeys(old.Values()), own);
        // A file without a table (none of this program's saves writes one) changed nothing of it.
        TModules fileModules = m_seen.modules;
        TWarningFlags fileFlags = m_seen.flags;
        ReadTable(old, fileModules, fileFlags, false);
        merged = settingsmerge::MergeTable(m_seen.modules, m_seen.flags, m_mapModules, m_mapShowSEWarning,
                                           fileModules, fileFlags);
        modules = merged.modules;
        flags = merged.flags;
    }

    QByteArray content;
    auto fill = [&](QSettings& out) {
        for (auto it = old.Values().begin(); it != old.Values().end(); ++it)
            out.setValue(it.key(), it.value());
        for (const QString& key : keysToSet)
            out.setValue(key, own.value(key));
        // The table is written whole: entries of removed providers must not linger past
        // the new size.
        out.remove(QLatin1String(kProviders));
        // With its size, so that an empty table is written as one (size 0).
        out.beginWriteArray(QLatin1String(kProviders), static_cast<int>(modules.size()));
        int index = 0;
        for (const auto& provider : modules) {
            out.setArrayIndex(index++);
            out.setValue("Description", FromMapText(provider.first));
            out.setValue("Module", FromMapText(provider.second));
            TWarningFlags::const_iterator flag = flags.find(provider.first);
            if (flag != flags.end())
                out.setValue("ShowSEWarning", flag->second);
        }
        out.endArray();
    };
    if (!settingsfile::MakeContent(file, fill, content, reason))
        return fail(reason);

    // A file that did not read cleanly holds what this one may lack: it stays beside it, as the one
    // copy of a damaged file (the newest). Saving goes on when it cannot be kept.
    if (old.State() == TSettingsFileState::Read && old.Damage().Any()) {
        const QString kept = DamagedFileName(file);
        if (settingsfile::KeepBeside(file, kept, reason))
            Warn(QStringLiteral("Settings file %1 did not read cleanly; it is kept as %2").arg(path, kept));
        else
            Warn(QStringLiteral("Settings file %1 did not read cleanly and cannot be kept as %2: %3")
                     .arg(path, kept, reason));
    }
    if (!settingsfile::ReplaceFile(file, content, g_openForWriting, reason))
        return fail(reason);
    m_qsWriteError.clear();
    if (bMerge) {
        // The flags of removed providers stay in the object until the next start.
        for (const auto& flag : m_mapShowSEWarning)
            if (!modules.count(flag.first))
                flags.insert(flag);
        m_mapModules = modules;
        m_mapShowSEWarning = flags;
        m_bTableMerged = merged.bBothChanged;
        m_qslTableOverridden = merged.overridden;
        if (m_bTableMerged)
            Warn(QStringLiteral("Settings file %1: another run changed the provider table too; both changes are "
                                "saved%2")
                     .arg(path, merged.overridden.isEmpty()
                                    ? QString()
                                    : QStringLiteral(", this run's kept for ") + merged.overridden.join(", ")));
    }
    QStringList kept = own.keys();
    for (const QString& key : keysToSet)
        kept.removeAll(key);
    const CSettingsRead written(file);
    Seen(file, settingsmerge::FileKeys(written.Values()), kept);
    return true;
}

QString CSettings::TDamage::Describe() const
{
    QStringList found;
    if (bTooLarge)
        found << QStringLiteral("larger than %1 MB, only its start read").arg(kSettingsFileLimitMB);
    if (bTornHead)
        found << QStringLiteral("a section head cut short");
    if (bTornEnd)
        found << QStringLiteral("its last line cut off");
    if (nDroppedLines > 0)
        found << QStringLiteral("%1 lines that are no settings left out").arg(nDroppedLines);
    if (bUnparsed)
        found << QStringLiteral("a line Qt cannot read");
    return found.join(QStringLiteral("; "));
}

bool CSettings::ResetProviders(const QString& path)
{
    // Save keeps the file's other keys and writes the table whole, flags included.
    LoadDefaultProviders();
    return Save(path);
}

void CSettings::LoadDefaultProviders()
{
    m_mapModules = DefaultModules();
    m_mapShowSEWarning.clear();
}

CSettings::TModules& CSettings::GetProviders()
{
    return m_mapModules;
}

const CSettings::TModules& CSettings::GetProviders() const
{
    return m_mapModules;
}

TranslationManager& CSettings::GetTranslationManager()
{
    return m_translationManager;
}

bool CSettings::GetShowSEWarning(const std::string& description) const
{
    TWarningFlags::const_iterator flag = m_mapShowSEWarning.find(description);
    return flag == m_mapShowSEWarning.end() ? true : flag->second;
}

void CSettings::SetShowSEWarning(const std::string& description, bool show)
{
    m_mapShowSEWarning[description] = show;
}
