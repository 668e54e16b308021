// The settings file: where it lives, what Load and Save make of it, and how the
// provider array is read.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include "MemoryLogger.h"
#include "Settings.h"
#include "TestHome.h"
#include "Unprivileged.h"

namespace {
typedef std::map<std::string, std::string> Modules;
typedef std::map<std::string, bool> Flags;

QString PortablePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tessaly.ini");
}

Modules DefaultModules()
{
    return {{"Bit4id", "libbit4ipki.so"}, {"Charismathics", "libcmP11.so"},
            {"OpenSC", "onepin-opensc-pkcs11.so"}, {"Siemens", "libsiecap11.so"}};
}

QString Describe(const Modules& modules)
{
    QStringList rows;
    for (const auto& m : modules)
        rows << CSettings::FromMapText(m.first) + "=" + CSettings::FromMapText(m.second);
    return rows.join(QStringLiteral(", "));
}

// The provider flags as the file holds them after a Save.
Flags SavedFlags(const QString& path)
{
    Flags flags;
    QSettings file(path, QSettings::IniFormat);
    const int n = file.beginReadArray("Providers");
    for (int i = 0; i < n; ++i) {
        file.setArrayIndex(i);
        if (file.contains("ShowSEWarning"))
            flags[file.value("Description").toString().toStdString()] = file.value("ShowSEWarning").toBool();
    }
    file.endArray();
    return flags;
}

// The five providers every file of the table of files holds.
const QList<QPair<QString, QString>> kFive = {{"Alpha", "liba.so"},
                                              {"Beta", "/opt/b/libb.so"},
                                              {"Gamma", "libg.so"},
                                              {"Delta", "/opt/d/libd.so"},
                                              {"Epsilon", "libe.so"}};

QString FiveDescribed()
{
    Modules modules;
    for (const auto& provider : kFive)
        modules[provider.first.toStdString()] = provider.second.toStdString();
    return Describe(modules);
}

// Keys the settings object writes itself; every other key of a file is the person's.
bool IsOurKey(const QString& key)
{
    return QRegularExpression("^(WindowGeometry|MainWindowState|SkinEnabled|Language|Providers/.*)$")
        .match(key)
        .hasMatch();
}

// The person's keys of a file, as Qt reads them.
QMap<QString, QVariant> TheirKeys(QSettings& file)
{
    QMap<QString, QVariant> keys;
    for (const QString& key : file.allKeys())
        if (!IsOurKey(key))
            keys[key] = file.value(key);
    return keys;
}

QMap<QString, QVariant> TheirKeys(const QMap<QString, QVariant>& all)
{
    QMap<QString, QVariant> keys;
    for (auto it = all.begin(); it != all.end(); ++it)
        if (!IsOurKey(it.key()))
            keys.insert(it.key(), it.value());
    return keys;
}

// What a plain QSettings read finds in bytes, the status aside. Each read has a file of its own: Qt
// hands back what it parsed of a path before while the size and time to the millisecond stay.
QMap<QString, QVariant> PlainKeys(const QByteArray& bytes, QSettings::Status* status = nullptr)
{
    static int s_nRead = 0;
    const QString path = QDir::homePath() + QStringLiteral("/tessaly-plain-%1-%2.ini").arg(::getpid()).arg(++s_nRead);
    WriteFile(path, bytes);
    QMap<QString, QVariant> keys;
    {
        QSettings file(path, QSettings::IniFormat);
        for (const QString& key : file.allKeys())
            keys.insert(key, file.value(key));
        if (status)
            *status = file.status();
    }
    QFile::remove(path);
    return keys;
}

// Qt reads a line "=value" as a key named as its section with a slash, which its writer cannot
// write (it writes it as the section's name): no program keeps that name.
bool IsNamed(const QString& key)
{
    return !key.isEmpty() && !key.startsWith('/') && !key.endsWith('/') && !key.contains("//");
}

// The keys of read (the provider table aside, which is written whole) that kept lacks or holds
// with another value; empty when none. The program's own keys need only be there.
QString Missing(const QMap<QString, QVariant>& read, const QMap<QString, QVariant>& kept)
{
    QStringList missing;
    for (auto it = read.begin(); it != read.end(); ++it) {
        if (it.key() == "Providers" || it.key().startsWith("Providers/") || !IsNamed(it.key()))
            continue;
        if (!kept.contains(it.key()) || (!IsOurKey(it.key()) && kept.value(it.key()) != it.value()))
            missing << it.key() + "=" + it.value().toString().left(40);
    }
    return missing.join(", ");
}

QString TextOf(const QMap<QString, QVariant>& keys)
{
    QStringList lines;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        lines << it.key() + "=" + it.value().toString().left(40) + "(" + QString::number(it.value().toString().size()) + ")";
    return lines.join(", ");
}

// The files' folder as a person sees it.
QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}
}

class SettingsTest : public QObject
{
    Q_OBJECT
private:
    CSettings& settings = CSettings::Instance();
    QString m_home;
    // Temporary folders people set: read-only and full file systems (small tmpfs mounts where
    // this process may mount them), with what each was made of.
    QString m_tmpRoot, m_readOnlyTmp, m_fullTmp, m_tmpKinds;
    QStringList m_mounts;

    // A tmpfs at folder, or false where this process may not mount.
    bool Mount(const QString& folder, unsigned long flags, const char* options)
    {
        QDir().mkpath(folder);
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options) != 0)
            return false;
        m_mounts << folder;
        return true;
    }

    // The home settings file, its folder made as the program makes it.
    QString HomeFile()
    {
        bool portable = true;
        const QString path = CSettings::GetSettingsFilePath(portable);
        return portable ? QString() : path;
    }

    void Reset()
    {
        settings.LoadDefaultProviders();
        settings.m_baMainWindowState.clear();
        settings.m_baWindowGeometry.clear();
        settings.m_bSkinEnabled = false;
        settings.GetTranslationManager().SetLanguage(QStringLiteral("English (EN)"));
    }

private slots:
    void initTestCase()
    {
        QString root = qEnvironmentVariable("TESSALY_TEST_SCRATCH");
        if (root.isEmpty())
            root = QDir::tempPath() + QStringLiteral("/tessaly-test");
        m_tmpRoot = root + QStringLiteral("/settings-tmpdirs-%1").arg(::getpid());
        m_readOnlyTmp = m_tmpRoot + "/read-only";
        m_fullTmp = m_tmpRoot + "/full";
        if (Mount(m_readOnlyTmp, MS_RDONLY, "size=64k")) {
            m_tmpKinds += "read-only: a read-only tmpfs; ";
        } else if (::geteuid() != 0) {
            QVERIFY(QFile::setPermissions(m_readOnlyTmp, QFile::ReadOwner | QFile::ExeOwner));
            m_tmpKinds += "read-only: a folder of mode 0500; ";
        } else {
            // Root writes in any folder of a writable file system; /proc takes no new files.
            m_readOnlyTmp = QStringLiteral("/proc");
            m_tmpKinds += "read-only: /proc; ";
        }
        if (Mount(m_fullTmp, 0, "size=64k")) {
            // Filled to the last block.
            QFile fill(m_fullTmp + "/fill");
            QVERIFY(fill.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (fill.write(block) == block.size() && fill.flush()) {
            }
            m_tmpKinds += "full: a full tmpfs";
        } else {
            // Without the right to mount: what lies there takes no file.
            m_fullTmp = QStringLiteral("/dev/full");
            m_tmpKinds += "full: /dev/full (no tmpfs could be mounted)";
        }
        qInfo().noquote() << "TMPDIR cases:" << m_tmpKinds;
    }
    void cleanupTestCase()
    {
        for (const QString& folder : m_mounts)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        if (m_readOnlyTmp.startsWith(m_tmpRoot))
            QFile::setPermissions(m_readOnlyTmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_tmpRoot).removeRecursively();
    }

    void init()
    {
        QFile::remove(PortablePath());
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        Reset();
    }
    void cleanup() { QFile::remove(PortablePath()); }

    void noFileAnywhereGivesDefaultsAndCreatesHomeFolder()
    {
        bool portable = true;
        const QString path = CSettings::GetSettingsFilePath(portable);
        QVERIFY(!portable);
        QCOMPARE(path, HomeSettingsPath(m_home));
        QVERIFY(QDir(m_home + "/.Veskora").exists());
        QVERIFY(!QFile::exists(path));

        settings.Load(path);
        QVERIFY(settings.m_bSkinEnabled);
        QVERIFY(settings.m_baWindowGeometry.isEmpty());
        QVERIFY(settings.m_baMainWindowState.isEmpty());
        QCOMPARE(settings.GetTranslationManager().GetCurrentLanguage(), QStringLiteral("English (EN)"));
        QCOMPARE(Describe(settings.GetProviders()), Describe(DefaultModules()));
        // Walked in byte order: Bit4id, Charismathics, OpenSC, Siemens.
        QCOMPARE(settings.GetProviders().begin()->first, std::string("Bit4id"));
        QVERIFY(settings.GetShowSEWarning("Siemens"));
    }

    void fileBesideTheProgramIsPortableAndCreatesNoHomeFolder()
    {
        WriteFile(PortablePath(), "[General]\nSkinEnabled=false\n");
        bool portable = false;
        const QString path = CSettings::GetSettingsFilePath(portable);
        QVERIFY(portable);
        QCOMPARE(path, PortablePath());
        QVERIFY(!QDir(m_home + "/.Veskora").exists());
        settings.Load(path);
        QVERIFY(!settings.m_bSkinEnabled);
    }

    void saveAndLoadRoundTrip_data()
    {
        QTest::addColumn<bool>("portable");
        QTest::newRow("home") << false;
        QTest::newRow("beside the program") << true;
    }
    void saveAndLoadRoundTrip()
    {
        QFETCH(bool, portable);
        if (portable)
            WriteFile(PortablePath(), QByteArray());
        bool isPortable = !portable;
        const QString path = CSettings::GetSettingsFilePath(isPortable);
        QCOMPARE(isPortable, portable);

        settings.GetProviders() = {{"SoftHSM", "/usr/lib/softhsm/libsofthsm2.so"}, {"A b", "liba.so"}};
        settings.SetShowSEWarning("SoftHSM", false);
        settings.m_baWindowGeometry = QByteArray("\x01\x02geometry\x00\xff", 13);
        settings.m_baMainWindowState = QByteArray("state");
        settings.m_bSkinEnabled = false;
        QVERIFY(settings.Save(path));

        Reset();
        settings.m_bSkinEnabled = true;
        settings.Load(path);
        QCOMPARE(settings.m_baWindowGeometry, QByteArray("\x01\x02geometry\x00\xff", 13));
        QCOMPARE(settings.m_baMainWindowState, QByteArray("state"));
        QVERIFY(!settings.m_bSkinEnabled);
        QCOMPARE(Describe(settings.GetProviders()),
                 QStringLiteral("A b=liba.so, SoftHSM=/usr/lib/softhsm/libsofthsm2.so"));
        QVERIFY(!settings.GetShowSEWarning("SoftHSM"));
        QVERIFY(settings.GetShowSEWarning("A b"));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value("Language").toString(), QStringLiteral("English (EN)"));
    }

    // Provider arrays as other versions or hands may have written them.
    void providerArrayRules_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("providers");
        QTest::addColumn<QString>("flagsAfterSave");

        const QString defaults = Describe(DefaultModules());
        QTest::newRow("one entry replaces the defaults")
            << QByteArray("[Providers]\n1\\Description=Mine\n1\\Module=libmine.so\nsize=1\n")
            << "Mine=libmine.so" << "Mine=1";
        QTest::newRow("size 0 is a table the user emptied") << QByteArray("[Providers]\nsize=0\n") << "" << "";
        QTest::newRow("no array keeps the defaults") << QByteArray("[General]\nSkinEnabled=true\n") << defaults << "";
        QTest::newRow("negative size empties the table")
            << QByteArray("[Providers]\n1\\Description=Mine\n1\\Module=libmine.so\nsize=-2\n") << "" << "";
        QTest::newRow("same description twice: the later entry wins")
            << QByteArray("[Providers]\n1\\Description=X\n1\\Module=first.so\n1\\ShowSEWarning=true\n"
                          "2\\Description=X\n2\\Module=second.so\n2\\ShowSEWarning=false\nsize=2\n")
            << "X=second.so" << "X=0";
        QTest::newRow("entry without description and module is no provider")
            << QByteArray("[Providers]\n1\\ShowSEWarning=false\nsize=1\n") << "" << "";
        QTest::newRow("size beyond the stored entries: the entries present")
            << QByteArray("[Providers]\n1\\Description=A\n1\\Module=a.so\nsize=3\n") << "A=a.so" << "A=1";
        QTest::newRow("damaged size does not spin")
            << QByteArray("[Providers]\n2\\Description=B\n2\\Module=b.so\n2\\ShowSEWarning=false\nsize=2000000000\n")
            << "B=b.so" << "B=0";
        QTest::newRow("size that is no number: the entries present")
            << QByteArray("[Providers]\n1\\Description=A\n1\\Module=a.so\nsize=x\n") << "A=a.so" << "A=1";
        QTest::newRow("entries beyond the size are not read")
            << QByteArray("[Providers]\n1\\Description=A\n1\\Module=a.so\n2\\Description=B\n2\\Module=b.so\nsize=1\n")
            << "A=a.so" << "A=1";
    }
    void providerArrayRules()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, providers);
        QFETCH(QString, flagsAfterSave);
        const QString path = HomeFile();
        WriteFile(path, ini);
        settings.Load(path);
        QCOMPARE(Describe(settings.GetProviders()), providers);

        // A provider read from a file always has a flag, so Save writes one for each;
        // the defaults alone write none.
        QVERIFY(settings.Save(path));
        QStringList flags;
        for (const auto& f : SavedFlags(path))
            flags << QString::fromStdString(f.first) + "=" + (f.second ? "1" : "0");
        QCOMPARE(flags.join(", "), flagsAfterSave);
    }

    void anEmptiedTableStaysEmpty()
    {
        const QString path = HomeFile();
        settings.GetProviders().clear();
        QVERIFY(settings.Save(path));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value("Providers/size").toInt(), 0);
        Reset();
        settings.Load(path);
        QCOMPARE(Describe(settings.GetProviders()), QString());
    }

    void flagOfARemovedProviderIsNotWritten()
    {
        const QString path = HomeFile();
        settings.SetShowSEWarning("Gone", false);
        settings.SetShowSEWarning("OpenSC", false);
        QVERIFY(settings.Save(path));
        const Flags saved = SavedFlags(path);
        QCOMPARE(saved.size(), size_t(1));
        QCOMPARE(saved.at("OpenSC"), false);
    }

    // A shorter list written over a longer one must not hand an old flag to the
    // provider that now sits at its index.
    void shorterListDoesNotInheritOldFlags()
    {
        const QString path = HomeFile();
        settings.GetProviders() = {{"A", "a.so"}, {"B", "b.so"}};
        settings.SetShowSEWarning("A", false);
        QVERIFY(settings.Save(path));
        settings.LoadDefaultProviders();
        settings.GetProviders() = {{"C", "c.so"}};
        QVERIFY(settings.Save(path));
        QVERIFY(SavedFlags(path).empty());
        settings.Load(path);
        QCOMPARE(Describe(settings.GetProviders()), QStringLiteral("C=c.so"));
        QVERIFY(settings.GetShowSEWarning("C"));
    }

    // Descriptions and module paths come back as they were typed, whatever their script; entries
    // the earlier Latin-1 code wrote read as before.
    void textsRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("descriptions");
        QTest::addColumn<QStringList>("modules");
        QTest::newRow("Cyrillic, two of one length")
            << QByteArray() << QStringList{QStringLiteral("Карта"), QStringLiteral("Токен")}
            << QStringList{QStringLiteral("/opt/модули/libкарта.so"), QStringLiteral("libтокен.so")};
        QTest::newRow("Latin-1 letters") << QByteArray() << QStringList{QStringLiteral("Café")}
                                         << QStringList{QStringLiteral("/opt/café/lib.so")};
        QTest::newRow("written by the Latin-1 code")
            << QByteArray("[Providers]\n1\\Description=Caf\\xe9\n1\\Module=/opt/caf\\xe9/lib.so\nsize=1\n")
            << QStringList{QStringLiteral("Café")} << QStringList{QStringLiteral("/opt/café/lib.so")};
    }
    void textsRoundTrip()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, descriptions);
        QFETCH(QStringList, modules);
        const QString path = HomeFile();
        if (ini.isEmpty()) {
            settings.GetProviders().clear();
            for (int i = 0; i < descriptions.size(); ++i)
                settings.GetProviders()[CSettings::ToMapText(descriptions.at(i))] = CSettings::ToMapText(modules.at(i));
            QVERIFY(settings.Save(path));
        } else {
            WriteFile(path, ini);
        }
        for (int pass = 0; pass < 2; ++pass) {
            Reset();
            settings.Load(path);
            QStringList expected, actual;
            for (int i = 0; i < descriptions.size(); ++i)
                expected << descriptions.at(i) + "=" + modules.at(i);
            for (const auto& p : settings.GetProviders())
                actual << CSettings::FromMapText(p.first) + "=" + CSettings::FromMapText(p.second);
            expected.sort();
            actual.sort();
            QCOMPARE(actual, expected);
            QVERIFY(settings.Save(path));   // the second pass reads what this code wrote
        }
    }

    void unknownLanguageLeavesEnglishAndIsReplacedOnSave()
    {
        const QString path = HomeFile();
        WriteFile(path, "[General]\nLanguage=Klingon (KL)\n");
        settings.Load(path);
        QCOMPARE(settings.GetTranslationManager().GetCurrentLanguage(), QStringLiteral("English (EN)"));
        QVERIFY(settings.Save(path));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value("Language").toString(), QStringLiteral("English (EN)"));
    }

    // A file that cannot be read at all (not a file) gives the defaults and a warning.
    void unreadableFileGivesDefaultsAndAWarning()
    {
        const QString path = HomeFile();
        QDir().mkpath(path);
        settings.m_bSkinEnabled = false;
        settings.m_baWindowGeometry = "old";
        MemoryLogger log(0xFF);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read; using the defaults"));
        settings.Load(path);
        // The warning also reaches the program's log, as an error entry.
        QCOMPARE(log.CountWith(L"cannot be read; using the defaults", 16), size_t(1));
        QVERIFY(settings.m_bSkinEnabled);
        QVERIFY(settings.m_baWindowGeometry.isEmpty());
        QCOMPARE(Describe(settings.GetProviders()), Describe(DefaultModules()));
        QVERIFY(!settings.IsDamaged());
    }

    // Files damaged as disks and crashes damage them. Each row: the file, the providers read from
    // it, what the settings object found. The save that follows writes a clean file with every key
    // Qt reads of the damaged one, and keeps the damaged one byte for byte as the one copy beside it.
    void damagedFileIsReadAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("providers");  // after the Load
        QTest::addColumn<QString>("found");
        const QByteArray general = "[General]\nSkinEnabled=false\nLanguage=English (EN)\n";
        const QByteArray entries = "1\\Description=Mine\n1\\Module=libmine.so\n1\\ShowSEWarning=false\n"
                                   "2\\Description=Yours\n2\\Module=/opt/yours/libyours.so\n2\\ShowSEWarning=true\n";
        const QByteArray table = "[Providers]\n" + entries + "size=2\n";
        const QString both = "Mine=libmine.so, Yours=/opt/yours/libyours.so";
        QTest::newRow("cut section head of the table") << general + "[Provid\n" + entries + "size=2\n" << both
                                                     << "a section head cut short";
        QTest::newRow("cut section head of another section")
            << general + table + "[Brok\nKey=1\n" << both
            << "a section head cut short; 1 lines that are no settings left out";
        QTest::newRow("torn section head at the end")
            << general + table + "[Brok" << both << "a section head cut short; its last line cut off";
        QTest::newRow("a block of zero bytes")
            << general + QByteArray(8192, '\0') + "\n" + table << both << "1 lines that are no settings left out";
        QTest::newRow("cut off inside the table, nothing usable")
            << general + "[Providers\n1\\Description=Mine\n" << Describe(DefaultModules())
            << "a section head cut short";
        // 1 MB of random bytes between the sections and after them (every key Qt reads of it is saved).
        QByteArray junk(1024 * 1024, '\0');
        QRandomGenerator random(46);
        random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
        const QByteArray withJunk = general + junk + "\n" + table + junk.left(4096);
        QTest::newRow("1 MB of junk") << withJunk << both << QString();
    }

    void damagedFileIsReadAndKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, providers);
        QFETCH(QString, found);
        const QString path = HomeFile();
        WriteFile(path, content);
        settings.m_bSkinEnabled = true;
        MemoryLogger log(0xFF);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged \\(.*\\); what could be read of it is used"));
        settings.Load(path);
        QCOMPARE(log.CountWith(L"is damaged", 16), size_t(1));
        QVERIFY(settings.IsDamaged());
        QVERIFY(!settings.m_bSkinEnabled);
        QCOMPARE(Describe(settings.GetProviders()), providers);
        if (!found.isEmpty())
            QCOMPARE(settings.GetDamage().Describe(), found);
        else
            QVERIFY2(settings.GetDamage().nDroppedLines > 1000, qPrintable(settings.GetDamage().Describe()));
        QCOMPARE(CSettings::DamagedFileName(path), path + ".damaged");

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not read cleanly; it is kept as " +
                                                             QRegularExpression::escape(path + ".damaged") + "$"));
        QVERIFY(settings.Save(path));
        QVERIFY(ReadFile(path + ".damaged") == content);
        // Every key Qt reads of the damaged file is in the new one, junk Qt reads as keys too.
        const QMap<QString, QVariant> saved = PlainKeys(ReadFile(path));
        QCOMPARE(saved.value("SkinEnabled").toBool(), false);
        QCOMPARE(saved.value("Providers/size").toInt(), int(settings.GetProviders().size()));
        QCOMPARE(Missing(PlainKeys(content), saved), QString());
        // The file saved reads cleanly: the next save keeps nothing more.
        settings.Load(path);
        QVERIFY(!settings.IsDamaged());
        QCOMPARE(Describe(settings.GetProviders()), providers);
        QVERIFY(settings.Save(path));
        QCOMPARE(QDir(m_home + "/.Veskora").entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList({"tessaly.ini", "tessaly.ini.damaged"}));
    }

    // Twenty starts with a damaged file: one copy beside the file, the newest, and every save
    // works.
    void damagedStartsKeepOneCopy()
    {
        const QString path = HomeFile();
        for (int start = 1; start <= 20; ++start) {
            const QByteArray content = "[General]\nSkinEnabled=false\nstray words\n[Providers]\n1\\Description=Start " +
                                       QByteArray::number(start) + "\n1\\Module=lib.so\n";
            WriteFile(path, content);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged"));
            settings.Load(path);
            QVERIFY(settings.IsDamaged());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not read cleanly; it is kept as"));
            QVERIFY2(settings.Save(path), qPrintable(settings.GetWriteError()));
            QCOMPARE(ReadFile(path + ".damaged"), content);
        }
        QCOMPARE(QDir(m_home + "/.Veskora").entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList({"tessaly.ini", "tessaly.ini.damaged"}));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Providers/1/Description").toString(),
                 QStringLiteral("Start 20"));
    }

    // A copy that cannot be made (something else holds its name) does not stop the save.
    void aCopyThatCannotBeMadeDoesNotBlockTheSave()
    {
        const QString path = HomeFile();
        QVERIFY(QDir().mkpath(path + ".damaged/inside"));
        WriteFile(path, "[General]\nSkinEnabled=false\n[Provid");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged"));
        settings.Load(path);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not read cleanly and cannot be kept as .*: "));
        QVERIFY(settings.Save(path));
        QCOMPARE(QSettings(path, QSettings::IniFormat).status(), QSettings::NoError);
        QVERIFY(QFileInfo(path + ".damaged").isDir());
    }

    // What lies in the settings file's place that is no regular file is never opened: Load gives
    // the defaults at once (an open of a FIFO waits for a writer, /dev/zero never ends), Save
    // leaves it and says why.
    void notARegularFileIsNeverOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "link to fifo";
        QTest::newRow("link to /dev/zero") << "link to /dev/zero";
        QTest::newRow("folder") << "folder";
    }
    void notARegularFileIsNeverOpened()
    {
        QFETCH(QString, kind);
        const QString path = HomeFile();
        const QString fifo = kind == "link to fifo" ? m_home + "/fifo" : path;
        if (kind.contains("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == "link to fifo")
            QVERIFY(QFile::link(fifo, path));
        if (kind == "link to /dev/zero")
            QVERIFY(QFile::link("/dev/zero", path));
        if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        settings.m_baWindowGeometry = "old";
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read; using the defaults: it is not a "
                                                             "regular file$"));
        std::atomic<bool> loaded(false);
        std::thread load([&] {
            settings.Load(path);
            loaded = true;
        });
        QElapsedTimer waited;
        waited.start();
        while (!loaded && waited.elapsed() < 30000)
            QThread::msleep(10);
        if (!loaded && kind.contains("fifo")) {
            // Let the open go on, so that the test ends.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        load.join();
        QVERIFY2(waited.elapsed() < 30000, "Load waited on what lies at the settings path");
        QVERIFY(settings.IsNotRegular());
        QVERIFY(!settings.IsDamaged());
        QVERIFY(settings.m_baWindowGeometry.isEmpty());
        QCOMPARE(Describe(settings.GetProviders()), Describe(DefaultModules()));

        QString reason;
        QVERIFY(!settings.CanWrite(path, reason));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be written: "));
        QVERIFY(!settings.Save(path));
        QCOMPARE(settings.GetWriteError(), kind == "folder" ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                                            : QStringLiteral("it is not a regular file"));
        QVERIFY(!QFileInfo(path).isFile());
    }

    // A save that fails names the system's reason: a full file system is "No space left on device"
    // (the new file's descriptor is one of /dev/full), and the old file stays with nothing beside it.
    void fullFileSystemIsNamed()
    {
        const QString path = HomeFile();
        WriteFile(path, "[General]\nSkinEnabled=true\n");
        settings.m_bSkinEnabled = false;
        CSettings::SetOpenForWriting([](const char*) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); });
        MemoryLogger log(0xFF);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be written: No space left on device$"));
        const bool saved = settings.Save(path);
        CSettings::SetOpenForWriting(nullptr);
        QVERIFY(!saved);
        QCOMPARE(settings.GetWriteError(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QCOMPARE(log.CountWith(L"No space left on device", 16), size_t(1));
        QCOMPARE(ReadFile(path), QByteArray("[General]\nSkinEnabled=true\n"));
        QCOMPARE(QDir(m_home + "/.Veskora").entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList{"tessaly.ini"});
    }

    // Qt refuses to write into a settings file it cannot parse; ours is replaced whole.
    void saveReplacesACorruptFile()
    {
        const QString path = HomeFile();
        WriteFile(path, "[General\nSkinEnabled=false\n");
        settings.m_bSkinEnabled = false;
        QVERIFY(settings.Save(path));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.status(), QSettings::NoError);
        QCOMPARE(file.value("SkinEnabled").toBool(), false);
        QCOMPARE(file.value("Providers/size").toInt(), 4);
    }

    void saveThatCannotWriteLeavesTheOldFile()
    {
        // The folder is a file: nothing can be created in it.
        const QString blocker = m_home + "/blocked";
        WriteFile(blocker, "not a folder");
        MemoryLogger log(0xFF);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be written"));
        QVERIFY(!settings.Save(blocker + "/tessaly.ini"));
        QCOMPARE(log.CountWith(L"cannot be written", 16), size_t(1));
        QCOMPARE(ReadFile(blocker), QByteArray("not a folder"));

        // A good save leaves only the settings file, no temporary one.
        const QString path = HomeFile();
        WriteFile(path, "[General]\nSkinEnabled=false\n");
        QVERIFY(settings.Save(path));
        QCOMPARE(QDir(m_home + "/.Veskora").entryList(QDir::Files), QStringList{"tessaly.ini"});
    }

    // The display name of a language outside Latin-1 goes through the INI file intact
    // and selects that language again at the next start.
    void storedLanguageComesBack()
    {
        TranslationManager& languages = settings.GetTranslationManager();
        QString other;
        for (const QString& name : languages.GetLanguages().keys())
            if (name != QLatin1String(TranslationManager::EnglishName))
                other = name;
        QVERIFY2(!other.isEmpty(), "the Bulgarian translation is built in");
        const QString path = HomeFile();
        languages.SetLanguage(other);
        QVERIFY(settings.Save(path));
        languages.SetLanguage(QStringLiteral("English (EN)"));
        settings.Load(path);
        QCOMPARE(languages.GetCurrentLanguage(), other);
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Language").toString(), other);
    }

    // A settings file that is a link (to a dotfiles folder, say) stays a link; its
    // target gets the new content.
    void saveThroughALinkKeepsTheLink()
    {
        const QString path = HomeFile();
        const QString real = m_home + "/dotfiles/tessaly.ini";
        WriteFile(real, "[General]\nSkinEnabled=true\n");
        QVERIFY(QFile::link(real, path));
        settings.m_bSkinEnabled = false;
        QVERIFY(settings.Save(path));
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(QSettings(real, QSettings::IniFormat).value("SkinEnabled").toBool(), false);
        QCOMPARE(QDir(m_home + "/dotfiles").entryList(QDir::Files), QStringList{"tessaly.ini"});
    }

    // A file the user made read-only is left as it was, as a write into it would fail (root
    // writes into read-only files: as root, the case runs as an unprivileged user).
    void readOnlyFileIsLeftAsItWas()
    {
        TESSALY_RUN_UNPRIVILEGED_AS_ROOT();
        const QString path = HomeFile();
        WriteFile(path, "[General]\nSkinEnabled=true\n");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        settings.m_bSkinEnabled = false;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be written"));
        QVERIFY(!settings.Save(path));
        QCOMPARE(ReadFile(path), QByteArray("[General]\nSkinEnabled=true\n"));
    }

    void keysOfOtherVersionsSurviveASave()
    {
        const QString path = HomeFile();
        WriteFile(path, "[General]\nSkinEnabled=false\n[Other]\nKey=kept\n");
        QVERIFY(settings.Save(path));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value("Other/Key").toString(), QStringLiteral("kept"));
    }

    // The table of files: each written by QSettings itself and by hand, each under the temporary
    // folders people set (TMPDIR unset, missing, read-only, full), through a start (Load) and a
    // close (Save). A file Qt reads without error (a size torn after its "=" or lost is none) comes
    // back key for key and is saved with the same keys and values, nothing said and nothing beside
    // it; a damaged one gives its five providers, the person's keys and every key Qt reads of it,
    // says what was found, and lies beside the new file as it was. The settings never pass through
    // the temporary folder.
    void fileTableUnderEveryTmpdir_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("byQt");
        QTest::addColumn<QString>("tmpdir");
        QTest::addColumn<QString>("found");  // in the damage's line; empty: read cleanly
        const QList<QPair<QString, QString>> kinds = {
            {"byte-order mark", ""},
            {"CR-only line ends", ""},
            {"value over 64 KiB", ""},
            {"Latin-1 bytes", ""},
            {"continuation", ""},
            {"[My+Section]", ""},
            {"torn last line", ""},
            {"cut section head", "a section head cut short"},
            {"lost size=", ""},
            {"a block of zero bytes", "1 lines that are no settings left out"},
            {"junk", "lines that are no settings left out"}};
        // Root may write in "/", where Qt puts temporary files when TMPDIR names a missing folder:
        // that case runs as a user too.
        for (const QString tmpdir : {"unset", "missing", "missing, as a user", "read-only", "full"})
            for (const auto& kind : kinds)
                for (const bool byQt : {true, false})
                    QTest::addRow("%s, %s, TMPDIR %s", qPrintable(kind.first), byQt ? "by QSettings" : "by hand",
                                  qPrintable(tmpdir))
                        << kind.first << byQt << tmpdir << kind.second;
    }
    void fileTableUnderEveryTmpdir()
    {
        QFETCH(QString, kind);
        QFETCH(bool, byQt);
        QFETCH(QString, tmpdir);
        QFETCH(QString, found);
        if (tmpdir == "missing, as a user")
            TESSALY_RUN_UNPRIVILEGED_AS_ROOT();
        const QString path = HomeFile();
        const QString folder = QFileInfo(path).absolutePath();

        // The file undamaged: its General keys, the person's own keys, then the table.
        QByteArray bytes;
        QByteArray theirs = "[Other]\nKey=kept\n";
        if (kind == "value over 64 KiB")
            theirs = "[Other]\nBig=" + QByteArray(70000, 'v') + "\n";
        if (kind == "Latin-1 bytes")
            theirs = "[Other]\nName=Caf\xe9 cr\xe8me\n";
        if (kind == "continuation")
            theirs = "[Other]\nNote=first \\\nsecond\n";
        if (kind == "[My+Section]")
            theirs = "[My+Section]\nKey=plus\n";
        if (byQt) {
            // Qt writes the person's keys as it reads them from the hand-written form.
            const QString written = m_home + "/written-by-qt.ini";
            WriteFile(written, "[General]\n" + theirs);
            QMap<QString, QVariant> keys;
            {
                QSettings hand(written, QSettings::IniFormat);
                keys = TheirKeys(hand);
            }
            QFile::remove(written);
            {
                QSettings file(written, QSettings::IniFormat);
                file.setValue("SkinEnabled", false);
                file.setValue("Language", "English (EN)");
                for (auto it = keys.begin(); it != keys.end(); ++it)
                    file.setValue(it.key(), it.value());
                file.beginWriteArray("Providers", kFive.size());
                for (int i = 0; i < kFive.size(); ++i) {
                    file.setArrayIndex(i);
                    file.setValue("Description", kFive.at(i).first);
                    file.setValue("Module", kFive.at(i).second);
                }
                file.endArray();
            }
            bytes = ReadFile(written);
            QFile::remove(written);
            if (kind == "continuation")
                bytes.replace("Note=first second", "Note=first \\\nsecond");
        } else {
            bytes = "[General]\nSkinEnabled=false\nLanguage=English (EN)\n" + theirs + "[Providers]\n";
            for (int i = 0; i < kFive.size(); ++i)
                bytes += QStringLiteral("%1\\Description=%2\n%1\\Module=%3\n")
                             .arg(i + 1)
                             .arg(kFive.at(i).first, kFive.at(i).second)
                             .toUtf8();
            bytes += "size=5\n";
        }
        QVERIFY2(bytes.endsWith("size=5\n"), bytes.right(40).constData());
        // What Qt reads of the undamaged file is what must come back.
        QMap<QString, QVariant> expected = TheirKeys(PlainKeys(bytes));
        if (kind == "byte-order mark")
            bytes.prepend("\xEF\xBB\xBF");
        if (kind == "CR-only line ends")
            bytes.replace('\n', '\r');
        if (kind == "a block of zero bytes")
            bytes.replace("[Other]", QByteArray(8192, '\0') + "\n[Other]");
        if (kind == "torn last line")
            bytes.chop(2);  // "size=5\n" torn after its "="
        if (kind == "cut section head")
            bytes.replace("[Providers]\n", "[Provid\n");
        if (kind == "lost size=")
            bytes.replace("size=5\n", "");
        if (kind == "junk") {
            QByteArray junk(64 * 1024, '\0');
            QRandomGenerator random(52);
            random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
            const int at = bytes.indexOf("[Providers]");
            bytes.insert(at, junk + "\n");
        }
        WriteFile(path, bytes);
        // The premise: Qt itself reads every key of an undamaged file as it is now. Of a damaged one
        // every key it reads is kept as well.
        const QMap<QString, QVariant> qtReads = TheirKeys(PlainKeys(bytes));
        if (found.isEmpty())
            QCOMPARE(TextOf(qtReads), TextOf(expected));
        for (auto it = qtReads.begin(); it != qtReads.end(); ++it)
            expected.insert(it.key(), it.value());

        const QByteArray oldTmpdir = qgetenv("TMPDIR");
        const bool bHadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
        auto restore = qScopeGuard([&] {
            if (bHadTmpdir)
                qputenv("TMPDIR", oldTmpdir);
            else
                qunsetenv("TMPDIR");
        });
        if (tmpdir == "unset")
            qunsetenv("TMPDIR");
        if (tmpdir.startsWith("missing"))
            qputenv("TMPDIR", QFile::encodeName(m_home + "/no-such-folder"));
        if (tmpdir == "read-only")
            qputenv("TMPDIR", QFile::encodeName(m_readOnlyTmp));
        if (tmpdir == "full")
            qputenv("TMPDIR", QFile::encodeName(m_fullTmp));
        const QStringList tmpBefore = tmpdir == "unset" ? QStringList() : Listing(QDir::tempPath());

        MemoryLogger log(0xFF);
        if (!found.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not read cleanly; it is kept as"));
        }
        settings.Load(path);
        QVERIFY2(settings.GetReadError().isEmpty(), qPrintable(settings.GetReadError()));
        QCOMPARE(Describe(settings.GetProviders()), FiveDescribed());
        QCOMPARE(settings.m_bSkinEnabled, false);
        QCOMPARE(settings.IsDamaged(), !found.isEmpty());
        QVERIFY2(found.isEmpty() ? settings.GetDamage().Describe().isEmpty()
                                 : settings.GetDamage().Describe().contains(found),
                 qPrintable(settings.GetDamage().Describe()));
        const QString said = settings.IsDamaged() ? settings.GetDamage().Describe() : QString();
        QVERIFY2(settings.Save(path), qPrintable(settings.GetWriteError()));

        const QMap<QString, QVariant> savedAll = PlainKeys(ReadFile(path));
        const QMap<QString, QVariant> saved = TheirKeys(savedAll);
        QCOMPARE(savedAll.value("Providers/size").toInt(), 5);
        // Nothing more than what Qt read: a key without a name comes back under its section's name.
        QMap<QString, QVariant> named;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            named.insert(IsNamed(it.key()) ? it.key() : it.key().split('/', Qt::SkipEmptyParts).join('/'), it.value());
        QCOMPARE(Missing(expected, saved), QString());
        QCOMPARE(Missing(saved, named), QString());
        if (kind == "value over 64 KiB")
            QCOMPARE(saved.value("Other/Big").toString().size(), 70000);
        if (kind == "Latin-1 bytes")
            QCOMPARE(saved.value("Other/Name").toString(), QStringLiteral("Café crème"));
        if (kind == "[My+Section]")
            QCOMPARE(saved.value("My+Section/Key").toString(), QStringLiteral("plus"));
        if (kind == "continuation")
            QVERIFY2(saved.value("Other/Note").toString().contains(QRegularExpression("^first +second$")),
                     qPrintable(saved.value("Other/Note").toString()));
        const QStringList beside = Listing(folder);
        const QStringList expectedBeside =
            found.isEmpty() ? QStringList{"tessaly.ini"} : QStringList{"tessaly.ini", "tessaly.ini.damaged"};
        QCOMPARE(beside, expectedBeside);
        if (!found.isEmpty())
            QCOMPARE(ReadFile(path + ".damaged"), bytes);
        if (tmpdir != "unset")
            QCOMPARE(Listing(QDir::tempPath()), tmpBefore);
        // The second start reads the saved file cleanly.
        settings.Load(path);
        QVERIFY(!settings.IsDamaged());
        QCOMPARE(Describe(settings.GetProviders()), FiveDescribed());
        qInfo().noquote() << QTest::currentDataTag() << "| kept:" << saved.size() << "of" << expected.size()
                          << "keys, providers" << settings.GetProviders().size() << "| said:"
                          << (said.isEmpty() ? QStringLiteral("nothing") : "damaged: " + said)
                          << "| beside:" << beside.join(", ");
    }

    // The saved file keeps the rights of the file it replaces; a file made anew follows the umask.
    void savedFileKeepsItsRights_data()
    {
        QTest::addColumn<int>("oldMode");  // -1: no file yet
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("newMode");
        QTest::newRow("0600 kept under umask 022") << 0600 << 022 << 0600;
        QTest::newRow("0640 kept under umask 077") << 0640 << 077 << 0640;
        QTest::newRow("new file under umask 077") << -1 << 077 << 0600;
        QTest::newRow("new file under umask 022") << -1 << 022 << 0644;
        QTest::newRow("new file under umask 027") << -1 << 027 << 0640;
    }
    void savedFileKeepsItsRights()
    {
        QFETCH(int, oldMode);
        QFETCH(int, umask);
        QFETCH(int, newMode);
        const QString path = HomeFile();
        const QByteArray name = QFile::encodeName(path);
        if (oldMode >= 0) {
            WriteFile(path, "[General]\nSkinEnabled=true\n");
            QCOMPARE(::chmod(name.constData(), mode_t(oldMode)), 0);
        }
        const mode_t before = ::umask(mode_t(umask));
        settings.Load(path);
        const bool saved = settings.Save(path);
        ::umask(before);
        QVERIFY2(saved, qPrintable(settings.GetWriteError()));
        struct stat info;
        QCOMPARE(::stat(name.constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), newMode);
    }

    // The path read at start is the one saved to, whatever the environment and the working folder
    // became since.
    void theFileReadAtStartIsTheOneSaved()
    {
        const QString path = HomeFile();
        WriteFile(path, "[General]\nSkinEnabled=true\n");
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_home));
        settings.Load(QStringLiteral(".Veskora/tessaly.ini"));
        const QString other = m_home + "/elsewhere";
        QDir().mkpath(other);
        qputenv("HOME", QFile::encodeName(other));
        QVERIFY(QDir::setCurrent(other));
        auto back = qScopeGuard([&] { QDir::setCurrent(cwd); });
        QCOMPARE(settings.GetFilePath(), path);
        settings.m_bSkinEnabled = false;
        QVERIFY(settings.Save(settings.GetFilePath()));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("SkinEnabled").toBool(), false);
        QVERIFY(!QFile::exists(other + "/.Veskora/tessaly.ini"));
    }

    // An existing file of 0 bytes is said, and then saved as any other.
    void anEmptyFileIsSaid()
    {
        const QString path = HomeFile();
        WriteFile(path, QByteArray());
        MemoryLogger log(0xFF);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is empty; using the defaults$"));
        settings.Load(path);
        QVERIFY(settings.IsEmptyFile());
        QVERIFY(!settings.IsDamaged());
        QCOMPARE(log.CountWith(L"is empty", 16), size_t(1));
        QCOMPARE(Describe(settings.GetProviders()), Describe(DefaultModules()));
        QVERIFY(settings.Save(path));
        settings.Load(path);
        QVERIFY(!settings.IsEmptyFile());
    }

    // A file that could not be read at start is never written over, and the reason is kept (a
    // file root may not read is hard to make: as root, the case runs as an unprivileged user).
    void aFileThatWasNotReadIsNeverWrittenOver()
    {
        TESSALY_RUN_UNPRIVILEGED_AS_ROOT();
        const QString path = HomeFile();
        const QByteArray content = "[Providers]\n1\\Description=Mine\n1\\Module=libmine.so\nsize=1\n";
        WriteFile(path, content);
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
        auto readable = qScopeGuard([&] { QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be read; using the defaults: "));
        settings.Load(path);
        QCOMPARE(settings.GetReadError(), QString::fromLocal8Bit(std::strerror(EACCES)));
        QCOMPARE(Describe(settings.GetProviders()), Describe(DefaultModules()));
        QString reason;
        QVERIFY(!settings.CanWrite(path, reason));
        // Readable again by the time of the close: still not written over.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot be written: it could not be read \\(.*\\), so "
                                                             "it is left as it is$"));
        QVERIFY(!settings.Save(path));
        QCOMPARE(ReadFile(path), content);
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList{"tessaly.ini"});
    }

    // A repair leaves what Qt reads of the lines it keeps: a stray line (Qt's format error) costs
    // no Latin-1 value, no continued value and no section name with "+".
    void aRepairKeepsWhatQtReads()
    {
        const QString path = HomeFile();
        const QByteArray theirs = "[My+Section]\nName=Caf\xe9\nNote=first \\\nsecond\n";
        const QByteArray table = "[Providers]\n1\\Description=Mine\n1\\Module=libmine.so\nsize=1\n";
        WriteFile(path, theirs + table);
        QMap<QString, QVariant> expected;
        {
            QSettings file(path, QSettings::IniFormat);
            expected = TheirKeys(file);
        }
        WriteFile(path, "[General]\nSkinEnabled=false\nstray words\n" + theirs + table);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged \\(1 lines that are no settings left out\\)"));
        settings.Load(path);
        QVERIFY(settings.IsDamaged());
        QVERIFY(!settings.m_bSkinEnabled);
        QCOMPARE(Describe(settings.GetProviders()), QStringLiteral("Mine=libmine.so"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not read cleanly; it is kept as"));
        QVERIFY(settings.Save(path));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(TextOf(TheirKeys(file)), TextOf(expected));
        QCOMPARE(file.value("My+Section/Name").toString(), QStringLiteral("Café"));
    }

    // The reader against Qt's own reading, over files people write by hand and files damaged as disks
    // damage them. Each row: the file, the providers the program reads from it, what it says (empty:
    // nothing, the file is clean). Every key Qt reads of the file comes back after read, save and
    // read (the table as its providers); nothing is left beside the file but the copy of a damaged
    // one; a second save writes the same bytes.
    void readerKeepsWhatQtReads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("providers");
        QTest::addColumn<QString>("said");
        const QByteArray general = "[General]\nSkinEnabled=false\nLanguage=English (EN)\n";
        const QByteArray mine = "1\\Description=Mine\n1\\Module=/opt/mine/libmine.so\n1\\ShowSEWarning=false\n";
        const QByteArray yours = "2\\Description=Yours\n2\\Module=libyours.so\n";
        const QString both = "Mine=/opt/mine/libmine.so, Yours=libyours.so";
        // A comment line around every line of a file.
        auto commented = [](const QByteArray& bytes, const QByteArray& mark) {
            QByteArray out;
            for (const QByteArray& line : bytes.split('\n'))
                if (!line.isEmpty())
                    out += mark + " about " + line.left(4) + "\n" + line + "\n";
            return out + mark + " the end\n";
        };
        QTest::newRow("# comments around every setting")
            << commented(general + "[Providers]\n" + mine + yours + "size=2\n", "#") << both << "";
        QTest::newRow("; comments around every setting")
            << commented(general + "[Providers]\n" + mine + yours + "size=2\n", ";") << both << "";
        QTest::newRow("# comments, tab-indented, one with an =")
            << general + "\t# a note\n# width=3\n[Providers]\n# mine\n" + mine + "size=1\n"
            << "Mine=/opt/mine/libmine.so" << "";
        QTest::newRow("section and key names beyond ASCII, a section name with :")
            << general + "# mine\n[\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8]\n"
                         "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87=1\nCaf\xE9=cr\xE8me\n[host:port]\nk=v\n# end\n[Providers]\n" +
                   mine + "size=1\n"
            << "Mine=/opt/mine/libmine.so" << "";
        QTest::newRow("a quoted value over two lines")
            << general + "# note\n[Other]\nNote=\"first\nsecond=2\nthird\"\n# end\n[Providers]\n" + mine + "size=1\n"
            << "Mine=/opt/mine/libmine.so" << "";
        QTest::newRow("a backslash before a closing quote")
            << general + "# q\n[Other]\nq=\"a;b\\\\\"\nr=\"x\\\"y\"\n# end\n[Providers]\n" + mine + "size=1\n"
            << "Mine=/opt/mine/libmine.so" << "";
        QTest::newRow("no size=, a last line break")
            << general + "[Providers]\n" + mine + yours << both << "";
        QTest::newRow("no size=, no last line break")
            << general + "[Providers]\n" + mine + yours.left(yours.size() - 1) << both << "";
        QTest::newRow("one entry, no size=, no last line break")
            << general + "[Providers]\n" + mine.left(mine.size() - 1) << "Mine=/opt/mine/libmine.so" << "";
        QTest::newRow("a module path cut short stays for the person to mend")
            << general + "[Providers]\n" + mine + "2\\Description=Yours\n2\\Module=/opt/you"
            << "Mine=/opt/mine/libmine.so, Yours=/opt/you" << "";
        QTest::newRow("an entry without a module is no provider")
            << general + "[Providers]\n" + mine + "2\\Description=Yours\n2\\ShowSEWarning=false\nsize=2\n"
            << "Mine=/opt/mine/libmine.so" << "";
        QTest::newRow("an entry without a description and a module is no provider")
            << general + "[Providers]\n1\\ShowSEWarning=false\nsize=1\n" << "" << "";
        QTest::newRow("a byte-order mark before a key")
            << "\xEF\xBB\xBFSkinEnabled=false\n[Providers]\n" + mine + "size=1\n" << "Mine=/opt/mine/libmine.so"
            << "";
        QTest::newRow("a torn section head")
            << general + "[Provid\n" + mine + yours + "size=2\n" << both << "a section head cut short";
        QTest::newRow("NUL bytes")
            << general + QByteArray(4096, '\0') + "\n[Providers]\n" + mine + yours + "size=2\n" << both
            << "1 lines that are no settings left out";
        QTest::newRow("a junk line whose quote runs over the table")
            << general + "\x01junk\"\xff\n[Providers]\n" + mine + yours + "size=2\n" << both
            << "1 lines that are no settings left out";
        QByteArray junk(64 * 1024, '\0');
        QRandomGenerator random(59);
        random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
        QTest::newRow("64 KiB of junk") << general + junk + "\n[Providers]\n" + mine + yours + "size=2\n" << both
                                        << "lines that are no settings left out";
    }
    void readerKeepsWhatQtReads()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, providers);
        QFETCH(QString, said);
        const QString path = HomeFile();
        const QString folder = QFileInfo(path).absolutePath();
        QSettings::Status status;
        const QMap<QString, QVariant> qtReads = PlainKeys(content, &status);
        WriteFile(path, content);
        settings.m_bSkinEnabled = true;
        if (!said.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged \\(.*\\); what could be read of it is used"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not read cleanly; it is kept as"));
        }
        settings.Load(path);
        QCOMPARE(Describe(settings.GetProviders()), providers);
        QVERIFY(!settings.m_bSkinEnabled);
        QCOMPARE(settings.IsDamaged(), !said.isEmpty());
        QVERIFY2(settings.GetDamage().Describe().contains(said), qPrintable(settings.GetDamage().Describe()));
        const Flags flags = [&] {
            Flags read;
            for (const auto& m : settings.GetProviders())
                read[m.first] = settings.GetShowSEWarning(m.first);
            return read;
        }();
        QVERIFY2(settings.Save(path), qPrintable(settings.GetWriteError()));
        const QByteArray saved = ReadFile(path);
        const QMap<QString, QVariant> kept = PlainKeys(saved);
        QCOMPARE(Missing(qtReads, kept), QString());
        const QStringList beside = Listing(folder);
        const QStringList expectedBeside =
            said.isEmpty() ? QStringList{"tessaly.ini"} : QStringList{"tessaly.ini", "tessaly.ini.damaged"};
        QCOMPARE(beside, expectedBeside);
        if (!said.isEmpty())
            QCOMPARE(ReadFile(path + ".damaged"), content);

        settings.Load(path);
        QVERIFY(!settings.IsDamaged());
        QCOMPARE(Describe(settings.GetProviders()), providers);
        for (const auto& flag : flags)
            QCOMPARE(settings.GetShowSEWarning(flag.first), flag.second);
        QVERIFY(settings.Save(path));
        QCOMPARE(ReadFile(path), saved);
        qInfo().noquote() << QTest::currentDataTag() << "| Qt reads" << qtReads.size() << "keys"
                          << (status == QSettings::NoError ? "without error" : "with a format error") << "| kept"
                          << (qtReads.size() - (Missing(qtReads, kept).isEmpty() ? 0 : 1)) << "| providers:"
                          << (providers.isEmpty() ? QStringLiteral("none") : providers)
                          << "| said:" << (said.isEmpty() ? QStringLiteral("nothing") : said)
                          << "| beside:" << beside.join(", ");
    }

    // Where /proc is not there (a sandbox, a minimal container) and where memfd_create is refused (a
    // seccomp filter), a file Qt reads is read: clean, with comments, and damaged (the repair). Each
    // case runs in a child of its own: a private mount namespace with a tmpfs over /proc, a filter
    // that refuses memfd_create. The save that follows is logged: Qt's own save file may need /proc.
    void readsWithoutProcAndMemoryFiles_data()
    {
        QTest::addColumn<bool>("hideProc");
        QTest::addColumn<int>("memfdError");  // 0: memfd_create works
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("said");
        const QByteArray table = "[Providers]\n1\\Description=Mine\n1\\Module=libmine.so\nsize=1\n";
        const QList<QPair<QByteArray, QString>> files = {
            {"[General]\nSkinEnabled=false\n" + table, ""},
            {"# mine\n[General]\n# the skin\nSkinEnabled=false\n" + table, ""},
            {"[General]\nSkinEnabled=false\n[Provid\n1\\Description=Mine\n1\\Module=libmine.so\nsize=1\n",
             "a section head cut short"}};
        const QStringList names = {"clean", "comments", "torn section head"};
        const QList<QPair<bool, int>> conditions = {{true, 0}, {false, ENOSYS}, {false, EPERM}, {true, ENOSYS}};
        for (const auto& condition : conditions)
            for (int i = 0; i < files.size(); ++i)
                QTest::addRow("%s%s%s, %s", condition.first ? "/proc hidden" : "",
                              condition.first && condition.second ? ", " : "",
                              condition.second ? qPrintable("memfd_create " + QString::fromLatin1(strerrorname_np(condition.second)))
                                               : "",
                              qPrintable(names.at(i)))
                    << condition.first << condition.second << files.at(i).first << files.at(i).second;
    }
    void readsWithoutProcAndMemoryFiles()
    {
        QFETCH(bool, hideProc);
        QFETCH(int, memfdError);
        QFETCH(QByteArray, content);
        QFETCH(QString, said);
        const QString path = HomeFile();
        WriteFile(path, content);
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(channel[0]);
            auto answer = [&](const QByteArray& text) {
                if (::write(channel[1], text.constData(), size_t(text.size())) < 0)
                    ::_exit(2);
                ::_exit(0);
            };
            if (hideProc) {
                if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                    answer("skip: no mount namespace: " + QByteArray(std::strerror(errno)));
                // In a chroot "/" is no mount point; /proc is one everywhere, and a mount over a
                // private one goes nowhere else.
                if ((::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
                     ::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ||
                    ::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0)
                    answer("skip: no tmpfs over /proc: " + QByteArray(std::strerror(errno)));
            }
            if (memfdError) {
                struct sock_filter filter[] = {
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(memfdError) & SECCOMP_RET_DATA)),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
                struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
                if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                    answer("fail: no seccomp filter: " + QByteArray(std::strerror(errno)));
            }
            // The premise, seen from inside.
            if (hideProc && ::access("/proc/self/fd", F_OK) == 0)
                answer("fail: /proc is still there");
            if (memfdError && (::syscall(__NR_memfd_create, "probe", 0) != -1 || errno != memfdError))
                answer("fail: memfd_create is not refused");
            settings.Load(path);
            const QByteArray read = QStringLiteral("providers %1; skin %2; read error \"%3\"; damage \"%4\"")
                                        .arg(Describe(settings.GetProviders()))
                                        .arg(settings.m_bSkinEnabled)
                                        .arg(settings.GetReadError(), settings.GetDamage().Describe())
                                        .toUtf8();
            const bool bSaved = settings.Save(path);
            answer(read + "\n" + (bSaved ? QByteArray("saved") : "not saved: " + settings.GetWriteError().toUtf8()));
        }
        ::close(channel[1]);
        QByteArray result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, int(n));
        ::close(channel[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, result.constData());
        // Root may always make the namespace; another user where the system lets it.
        if (result.startsWith("skip: ") && ::geteuid() != 0)
            QSKIP(result.constData());
        const QList<QByteArray> lines = result.split('\n');
        QCOMPARE(QString::fromUtf8(lines.first()),
                 QStringLiteral("providers Mine=libmine.so; skin 0; read error \"\"; damage \"%1\"").arg(said));
        qInfo().noquote() << QTest::currentDataTag() << "|" << lines.join(" | ");
    }

    // A UTF-8 byte-order mark is no damage (Qt reads every key but calls it a format error): before
    // a section head, and before a key, which Qt would read with the mark in its name. Its values
    // are UTF-8, as Qt reads them after a mark.
    void aByteOrderMarkIsNoDamage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("before a section head") << QByteArray("\xEF\xBB\xBF[General]\nSkinEnabled=false\nName=Caf\xC3\xA9\n");
        QTest::newRow("before a key") << QByteArray("\xEF\xBB\xBFSkinEnabled=false\nName=Caf\xC3\xA9\n");
    }
    void aByteOrderMarkIsNoDamage()
    {
        QFETCH(QByteArray, content);
        const QString path = HomeFile();
        WriteFile(path, content + "[Providers]\n1\\Description=Mine\n1\\Module=libmine.so\nsize=1\n");
        settings.m_bSkinEnabled = true;
        settings.Load(path);
        QVERIFY(!settings.IsDamaged());
        QVERIFY(!settings.m_bSkinEnabled);
        QCOMPARE(Describe(settings.GetProviders()), QStringLiteral("Mine=libmine.so"));
        QVERIFY(settings.Save(path));
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.status(), QSettings::NoError);
        QCOMPARE(file.value("Name").toString(), QStringLiteral("Café"));
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList{"tessaly.ini"});
    }
};

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
