// Saving the settings file where more than this run touches it: two runs on one file, a file
// mounted in its place, a file of another group with an ACL, and what a save killed midway leaves.
// The runs are processes of their own (tessaly_settings_run), driven line by line.
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include "Settings.h"
#include "SettingsMerge.h"
#include "TestHome.h"

namespace {

// A run of the settings object in a process of its own. A launcher (a namespace of its own, an
// unprivileged user) goes before the program.
class CRun
{
public:
    explicit CRun(const QStringList& launcher = QStringList())
    {
        QStringList command = launcher;
        command << QStringLiteral(TESSALY_SETTINGS_RUN);
        m_process.start(command.takeFirst(), command);
    }
    ~CRun()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
    }
    // The answer to one command; what went wrong where none comes.
    QString Ask(const QString& command)
    {
        m_process.write(command.toUtf8() + '\n');
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(120000))
                return QStringLiteral("no answer to \"%1\": %2").arg(command, Errors());
        const QString answer = QString::fromUtf8(m_process.readLine()).trimmed();
        m_said << command + " -> " + answer;
        return answer;
    }
    // Until the process has ended: true where a signal ended it.
    bool EndedBySignal()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(120000);
        return m_process.exitStatus() == QProcess::CrashExit;
    }
    // Its standard error so far.
    QString Errors()
    {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors;
    }
    qint64 Pid() const { return m_process.processId(); }
    // The commands and their answers, for the log.
    QString Said() const { return m_said.join(QStringLiteral(" | ")); }

private:
    QProcess m_process;
    QStringList m_said;
    QString m_errors;
};

QString Value(const QString& answer, const QString& name)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\b%1=(\\S*)").arg(name)).match(answer);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(none in \"%1\")").arg(answer);
}

QStringList Listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// What a plain QSettings reads of the table, as the runs print it.
QString FileProviders(const QString& path)
{
    QSettings file(path, QSettings::IniFormat);
    QStringList rows;
    const int n = file.beginReadArray("Providers");
    for (int i = 0; i < n; ++i) {
        file.setArrayIndex(i);
        rows << file.value("Description").toString() + "=" + file.value("Module").toString();
    }
    file.endArray();
    rows.sort();
    return rows.join(",");
}

struct stat Stat(const QString& path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

QString Shell(const QString& command, int* pStatus = nullptr)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    shell.waitForFinished(120000);
    if (pStatus)
        *pStatus = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    return QString::fromLocal8Bit(shell.readAll());
}

QString Quoted(const QString& path)
{
    return QLatin1Char('\'') + QString(path).replace("'", "'\\''") + QLatin1Char('\'');
}

// The file's owner, group, rights and ACL, as getfacl shows them.
QString Facl(const QString& path)
{
    return Shell("getfacl -p " + Quoted(path) + " 2>&1").trimmed().replace('\n', "; ");
}

const QByteArray kThree = "[General]\nSkinEnabled=true\nLanguage=English (EN)\n\n[Providers]\n"
                          "1\\Description=Alpha\n1\\Module=liba.so\n"
                          "2\\Description=Beta\n2\\Module=libb.so\n"
                          "3\\Description=Gamma\n3\\Module=libg.so\nsize=3\n";

QString UnprivilegedScript()
{
    return qEnvironmentVariable("TESSALY_SOURCE_DIR") + "/tests/fixtures/unprivileged/run-unprivileged.sh";
}

} // namespace

// The start of a shell line run by `unshare --mount --propagation unchanged`: every mount made
// private, as `--propagation private` does; in a chroot, where "/" is no mount point and that
// fails, it goes on only when no mount is shared, so that nothing it mounts is seen outside.
const char kPrivateMounts[] = "{ mount --make-rprivate / 2>/dev/null || ! grep -q ' shared:' /proc/self/mountinfo; } && ";

class SettingsSaveTest : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    QString m_evidence;

    void Note(const QString& line)
    {
        qInfo().noquote() << line;
        if (m_evidence.isEmpty())
            return;
        QFile file(m_evidence);
        if (file.open(QIODevice::Append))
            file.write(line.toUtf8() + '\n');
    }

private slots:
    void initTestCase()
    {
        // Where a person reading the results wants the lines of this run, besides the log.
        m_evidence = qEnvironmentVariable("TESSALY_SETTINGS_EVIDENCE");
    }
    void init() { m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction())); }

    // The merge over its whole input range: for two providers, each absent or with one of two
    // modules in what the run last saw, what it holds and what the file holds now, and for one of
    // them each flag absent, shown or not shown in the three. An entry is the run's where the run
    // changed it, else the file's; nothing comes that neither holds; both changed is said exactly
    // when both tables differ from the one seen, and an entry is named exactly when both changed it
    // differently. Merging the result with itself changes nothing. The own keys likewise.
    void mergeOverEveryCombination()
    {
        typedef std::optional<std::string> TEntry;
        const std::vector<TEntry> modules = {std::nullopt, std::string("m1.so"), std::string("m2.so")};
        const std::vector<std::optional<bool>> flags = {std::nullopt, true, false};
        auto put = [](CSettings::TModules& table, const char* name, const TEntry& entry) {
            if (entry)
                table[name] = *entry;
        };
        int cases = 0;
        for (int combination = 0; combination < 729 * 27; ++combination) {
            int rest = combination;
            auto next = [&rest](int n) {
                const int value = rest % n;
                rest /= n;
                return value;
            };
            const TEntry aBase = modules[next(3)], aOwn = modules[next(3)], aFile = modules[next(3)];
            const TEntry bBase = modules[next(3)], bOwn = modules[next(3)], bFile = modules[next(3)];
            const std::optional<bool> fBase = flags[next(3)], fOwn = flags[next(3)], fFile = flags[next(3)];
            CSettings::TModules base, own, file;
            put(base, "A", aBase);
            put(own, "A", aOwn);
            put(file, "A", aFile);
            put(base, "B", bBase);
            put(own, "B", bOwn);
            put(file, "B", bFile);
            CSettings::TWarningFlags baseFlags, ownFlags, fileFlags;
            if (fBase)
                baseFlags["A"] = *fBase;
            if (fOwn)
                ownFlags["A"] = *fOwn;
            if (fFile)
                fileFlags["A"] = *fFile;
            const settingsmerge::TTable merged =
                settingsmerge::MergeTable(base, baseFlags, own, ownFlags, file, fileFlags);
            const QString tag = QStringLiteral("case %1").arg(combination);
            QStringList named;
            for (const auto& [name, seen, mine, theirs] :
                 {std::make_tuple("A", aBase, aOwn, aFile), std::make_tuple("B", bBase, bOwn, bFile)}) {
                const auto found = merged.modules.find(name);
                const TEntry result = found == merged.modules.end() ? TEntry() : TEntry(found->second);
                QVERIFY2(result == (mine != seen ? mine : theirs), qPrintable(tag));
                QVERIFY2(!result || result == mine || result == theirs, qPrintable(tag));
                if (mine != seen && theirs != seen && theirs != mine)
                    named << name;
            }
            QCOMPARE(merged.overridden, named);
            QCOMPARE(merged.bBothChanged, own != base && file != base);
            // A's flag: the run's where the run changed it (no flag reads as shown), else the file's.
            const auto flag = merged.flags.find("A");
            if (merged.modules.count("A")) {
                const bool seenShown = fBase.value_or(true);
                const bool shown = fOwn.value_or(true) != seenShown ? fOwn.value_or(true) : fFile.value_or(true);
                QVERIFY2(flag == merged.flags.end() ? shown : flag->second == shown, qPrintable(tag));
            }
            QVERIFY2(!merged.flags.count("B") && (merged.modules.count("A") || flag == merged.flags.end()),
                     qPrintable(tag));
            const settingsmerge::TTable again = settingsmerge::MergeTable(
                merged.modules, merged.flags, merged.modules, merged.flags, merged.modules, merged.flags);
            QVERIFY2(again.modules == merged.modules && again.flags == merged.flags && !again.bBothChanged,
                     qPrintable(tag));
            ++cases;
        }
        // The own keys: each absent or one of two values in the file seen, the file now, the run's
        // value seen and its value now, kept or not.
        const QList<QVariant> values = {QVariant(), QVariant(QStringLiteral("x")), QVariant(QStringLiteral("y"))};
        for (int combination = 0; combination < 81 * 2; ++combination) {
            int rest = combination;
            auto next = [&rest](int n) {
                const int value = rest % n;
                rest /= n;
                return value;
            };
            settingsmerge::TKeys seenFile, file, seenOwn, own;
            auto put = [](settingsmerge::TKeys& keys, const QVariant& value) {
                if (value.isValid())
                    keys.insert(QStringLiteral("SkinEnabled"), value);
            };
            put(seenFile, values[next(3)]);
            put(file, values[next(3)]);
            put(seenOwn, values[next(3)]);
            put(own, values[next(3)]);
            const bool bKept = next(2) == 1;
            const QStringList set = settingsmerge::KeysToSet(
                seenFile, seenOwn, bKept ? QStringList{"SkinEnabled"} : QStringList(), file, own);
            const bool bOwnChanged = own != seenOwn;
            const bool bFileChanged = file != seenFile;
            QCOMPARE(set.contains("SkinEnabled"), bOwnChanged || (!bFileChanged && !bKept));
            // The keys the run does not hold are set always (neither side has them).
            QVERIFY(set.contains("Language"));
            ++cases;
        }
        Note(QStringLiteral("merge rules: %1 combinations checked").arg(cases));
    }

    // Two windows on one file: B changes and saves, then A changes and saves (twice). A writes what
    // it changed and keeps what B wrote; where both changed the table, A says so, and where both
    // changed one entry differently, A's stays and is named. A's second save changes nothing.
    void twoRunsOnOneFile_data()
    {
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QString>("providers");
        QTest::addColumn<bool>("skin");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<QString>("overridden");
        QTest::addColumn<QString>("alphaFlag");  // as the file holds it
        const QString all = "Alpha=liba.so,Beta=libb.so,Gamma=libg.so";
        QTest::newRow("B removes one, A changes nothing")
            << QStringList{"remove Beta"} << QStringList{} << "Alpha=liba.so,Gamma=libg.so" << true << false << ""
            << "true";
        QTest::newRow("B removes one, A adds one")
            << QStringList{"remove Beta"} << QStringList{"add Delta libd.so"}
            << "Alpha=liba.so,Delta=libd.so,Gamma=libg.so" << true << true << "" << "true";
        QTest::newRow("both remove the same one")
            << QStringList{"remove Beta"} << QStringList{"remove Beta"} << "Alpha=liba.so,Gamma=libg.so" << true
            << true << "" << "true";
        QTest::newRow("B changes a module A removes")
            << QStringList{"add Beta /opt/b2.so"} << QStringList{"remove Beta"} << "Alpha=liba.so,Gamma=libg.so"
            << true << true << "Beta" << "true";
        QTest::newRow("both change one module")
            << QStringList{"add Beta /opt/b2.so"} << QStringList{"add Beta /opt/b3.so"}
            << "Alpha=liba.so,Beta=/opt/b3.so,Gamma=libg.so" << true << true << "Beta" << "true";
        QTest::newRow("B turns the skin off, A adds one")
            << QStringList{"skin 0"} << QStringList{"add Delta libd.so"}
            << "Alpha=liba.so,Beta=libb.so,Delta=libd.so,Gamma=libg.so" << false << false << "" << "true";
        QTest::newRow("A turns the skin off, B removes one")
            << QStringList{"remove Gamma"} << QStringList{"skin 0"} << "Alpha=liba.so,Beta=libb.so" << false
            << false << "" << "true";
        QTest::newRow("B removes one, A turns a warning off")
            << QStringList{"remove Beta"} << QStringList{"flag Alpha 0"} << "Alpha=liba.so,Gamma=libg.so" << true
            << false << "" << "false";
        QTest::newRow("B turns a warning off, A adds one")
            << QStringList{"flag Alpha 0"} << QStringList{"add Delta libd.so"}
            << "Alpha=liba.so,Beta=libb.so,Delta=libd.so,Gamma=libg.so" << true << false << "" << "false";
        QTest::newRow("neither changes anything") << QStringList{} << QStringList{} << all << true << false << ""
                                                  << "true";
    }
    void twoRunsOnOneFile()
    {
        QFETCH(QStringList, b);
        QFETCH(QStringList, a);
        QFETCH(QString, providers);
        QFETCH(bool, skin);
        QFETCH(bool, merged);
        QFETCH(QString, overridden);
        QFETCH(QString, alphaFlag);
        const QString path = HomeSettingsPath(m_home);
        WriteFile(path, kThree);
        CRun runA, runB;
        const QString all = "Alpha=liba.so,Beta=libb.so,Gamma=libg.so";
        QCOMPARE(Value(runA.Ask("load " + path), "providers"), all);
        QCOMPARE(Value(runB.Ask("load " + path), "providers"), all);
        for (const QString& command : b)
            QCOMPARE(runB.Ask(command), QStringLiteral("ok"));
        const QString savedB = runB.Ask("save");
        QVERIFY2(savedB.startsWith("saved merged=0 "), qPrintable(savedB));
        for (const QString& command : a)
            QCOMPARE(runA.Ask(command), QStringLiteral("ok"));
        const QString savedA = runA.Ask("save");
        QVERIFY2(savedA.startsWith("saved "), qPrintable(savedA + runA.Errors()));
        QCOMPARE(Value(savedA, "merged"), QString::number(int(merged)));
        QCOMPARE(Value(savedA, "overridden"), overridden);
        // A now holds the table it saved.
        QCOMPARE(Value(savedA, "providers"), providers);
        QCOMPARE(FileProviders(path), providers);
        QSettings file(path, QSettings::IniFormat);
        QCOMPARE(file.value("SkinEnabled").toBool(), skin);
        QString flag;
        for (int i = 1; i <= file.value("Providers/size").toInt(); ++i)
            if (file.value(QStringLiteral("Providers/%1/Description").arg(i)).toString() == "Alpha")
                flag = file.value(QStringLiteral("Providers/%1/ShowSEWarning").arg(i)).toString();
        QCOMPARE(flag, alphaFlag);
        // A second save of A writes what the first did.
        const QByteArray first = ReadFile(path);
        const QString again = runA.Ask("save");
        QVERIFY2(again.startsWith("saved merged=0 overridden= "), qPrintable(again));
        QCOMPARE(ReadFile(path), first);
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList{"tessaly.ini"});
        const QString errors = runA.Errors();
        QCOMPARE(errors.contains("another run changed the provider table too"), merged);
        Note(QStringLiteral("two windows | %1 | B: %2 | A: %3 | A said: %4")
                 .arg(QString::fromLatin1(QTest::currentDataTag()), runB.Said(), runA.Said(),
                      errors.trimmed().isEmpty() ? QStringLiteral("nothing") : errors.trimmed()));
    }

    // A settings file bind-mounted in its place (as container set-ups do) cannot be renamed over
    // (EBUSY): it is written in place. Run in a mount namespace of its own, so nothing outside the
    // test sees the mount.
    void aMountedFileIsWrittenInPlace()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a file needs root (CI runs as root)");
        const QString path = HomeSettingsPath(m_home);
        WriteFile(path, "the mount point, never written\n");
        const QString real = m_home + "/volume/tessaly.ini";
        WriteFile(real, kThree);
        const ino_t inode = Stat(real).st_ino;
        CRun run({"unshare", "--mount", "--propagation", "unchanged", "sh", "-c",
                  QString::fromLatin1(kPrivateMounts) + "mount --bind \"$0\" \"$1\" && exec \"$2\"", real, path,
                  QStringLiteral(TESSALY_SETTINGS_RUN)});
        // The premise: the run reads the mounted file there.
        const QString loaded = run.Ask("load " + path);
        QVERIFY2(Value(loaded, "providers") == "Alpha=liba.so,Beta=libb.so,Gamma=libg.so",
                 qPrintable(loaded + run.Errors()));
        QCOMPARE(run.Ask("remove Beta"), QStringLiteral("ok"));
        QCOMPARE(run.Ask("skin 0"), QStringLiteral("ok"));
        const QString saved = run.Ask("save");
        QVERIFY2(saved.startsWith("saved "), qPrintable(saved + run.Errors()));
        QCOMPARE(FileProviders(real), QStringLiteral("Alpha=liba.so,Gamma=libg.so"));
        QCOMPARE(QSettings(real, QSettings::IniFormat).value("SkinEnabled").toBool(), false);
        QCOMPARE(Stat(real).st_ino, inode);
        QCOMPARE(ReadFile(path), QByteArray("the mount point, never written\n"));
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList{"tessaly.ini"});
        QCOMPARE(Listing(QFileInfo(real).absolutePath()), QStringList{"tessaly.ini"});
        Note(QStringLiteral("bind-mounted file | %1 | the file after: %2 | inode %3 before and after | beside: %4")
                 .arg(run.Said(), QString::fromUtf8(ReadFile(real)).replace('\n', "; "))
                 .arg(qulonglong(inode))
                 .arg(Listing(QFileInfo(real).absolutePath()).join(", ")));
    }

    // A mounted file on a full file system: the write in place takes its room first, so the file
    // stays as it was and the save says why (the new content needs more blocks than the file has).
    void aMountedFileOnAFullFileSystemIsLeftAsItWas()
    {
        if (::geteuid() != 0)
            QSKIP("mounting needs root (CI runs as root)");
        const QString path = HomeSettingsPath(m_home);
        WriteFile(path, "the mount point, never written\n");
        const QString volume = m_home + "/volume";
        QVERIFY(QDir().mkpath(volume));
        CRun run({"unshare", "--mount", "--propagation", "unchanged", "sh", "-c",
                  QString::fromLatin1(kPrivateMounts) + "mount -t tmpfs -o size=64k tmpfs \"$0\" && printf '%s' \"$3\" > \"$0/tessaly.ini\" && "
                  "{ cat /dev/zero > \"$0/fill\" 2>/dev/null; mount --bind \"$0/tessaly.ini\" \"$1\"; } && exec \"$2\"",
                  volume, path, QStringLiteral(TESSALY_SETTINGS_RUN), QString::fromLatin1(kThree)});
        const QString loaded = run.Ask("load " + path);
        QVERIFY2(Value(loaded, "providers") == "Alpha=liba.so,Beta=libb.so,Gamma=libg.so",
                 qPrintable(loaded + run.Errors()));
        // More than the one block the file has.
        QCOMPARE(run.Ask("add Long /opt/" + QString(5000, 'x') + ".so"), QStringLiteral("ok"));
        QCOMPARE(run.Ask("skin 0"), QStringLiteral("ok"));
        const QString saved = run.Ask("save");
        QCOMPARE(saved, QStringLiteral("failed ") + QString::fromLocal8Bit(std::strerror(ENOSPC)));
        // Read again there, the file is as it was.
        const QString again = run.Ask("load " + path);
        QCOMPARE(Value(again, "providers"), QStringLiteral("Alpha=liba.so,Beta=libb.so,Gamma=libg.so"));
        QCOMPARE(Value(again, "skin"), QStringLiteral("1"));
        QCOMPARE(Listing(QFileInfo(path).absolutePath()), QStringList{"tessaly.ini"});
        Note(QStringLiteral("bind-mounted file on a full file system | %1").arg(run.Said().left(600)));
    }

    // A save keeps the file's owner, group and ACL: the new file takes them where the system lets
    // the saving user (root), else the file is written in place (a user who is not in the file's
    // group cannot give a new file that group).
    void ownerGroupAndAclAreKept_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("user");  // who saves
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("root saves its file of group users") << "root" << "root" << false;
        QTest::newRow("root saves nobody's file of group users") << "nobody" << "root" << false;
        QTest::newRow("nobody saves its file of group users, not being in it") << "nobody" << "nobody" << true;
    }
    void ownerGroupAndAclAreKept()
    {
        QFETCH(QString, owner);
        QFETCH(QString, user);
        QFETCH(bool, inPlace);
        if (::geteuid() != 0)
            QSKIP("a file of another owner and group is made by root (CI runs as root)");
        const struct group* pUsers = ::getgrnam("users");
        const struct passwd* pOwner = ::getpwnam(qPrintable(owner));
        QVERIFY2(pUsers && pOwner, "the group users and the user are on every Debian machine");
        const gid_t users = pUsers->gr_gid;
        const uid_t ownerId = pOwner->pw_uid;
        // A folder the user may write, on the machine's own file system, reachable by everyone.
        const QString folder = QDir::tempPath() + QStringLiteral("/tessaly-settingssave-%1").arg(::getpid());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        auto cleanup = qScopeGuard([&] { QDir(folder).removeRecursively(); });
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), user == "root" ? 0 : ownerId, gid_t(-1)), 0);
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        const QString path = folder + "/tessaly.ini";
        WriteFile(path, kThree);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), ownerId, users), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        int status = 0;
        const QString set = Shell("setfacl -m u:daemon:rw,g:adm:r " + Quoted(path), &status);
        QVERIFY2(status == 0, qPrintable("setfacl (Debian's acl, from tools/install-deps.sh): " + set));
        const QString before = Facl(path);
        const mode_t mode = Stat(path).st_mode & 07777;
        QVERIFY2(before.contains("user:daemon:rw-") && before.contains("mask::rw-"), qPrintable(before));
        const ino_t inode = Stat(path).st_ino;

        QStringList launcher;
        if (user != "root")
            launcher << "sh" << UnprivilegedScript();
        CRun run(launcher);
        const QString loaded = run.Ask("load " + path);
        QVERIFY2(Value(loaded, "error").isEmpty(), qPrintable(loaded + run.Errors()));
        QCOMPARE(run.Ask("remove Beta"), QStringLiteral("ok"));
        const QString saved = run.Ask("save");
        QVERIFY2(saved.startsWith("saved "), qPrintable(saved + run.Errors()));
        QCOMPARE(FileProviders(path), QStringLiteral("Alpha=liba.so,Gamma=libg.so"));
        const struct stat after = Stat(path);
        const QString facl = Facl(path);
        QCOMPARE(facl, before);
        QCOMPARE(after.st_uid, ownerId);
        QCOMPARE(after.st_gid, users);
        QCOMPARE(after.st_mode & 07777, mode);
        QCOMPARE(after.st_ino == inode, inPlace);
        QCOMPARE(Listing(folder), QStringList{"tessaly.ini"});
        Note(QStringLiteral("owner, group, ACL | %1 | before: %2 | after: %3 | %4")
                 .arg(QString::fromLatin1(QTest::currentDataTag()), before, facl,
                      inPlace ? QStringLiteral("written in place (same inode)")
                              : QStringLiteral("replaced (new inode)")));
    }

    // A run killed during its save leaves its lock and its new file beside the settings file; a
    // killed writer of Qt's leaves its own (made up here, as a kill inside it cannot be timed). The
    // next run removes them at its start, unless a live run holds the save lock, and keeps every
    // file that is not named as a save names its own.
    void leftoversOfAKilledSaveAreTidied()
    {
        const QString path = HomeSettingsPath(m_home);
        const QString folder = QFileInfo(path).absolutePath();
        WriteFile(path, kThree);
        const QStringList theirs = {"tessaly.ini.2024.12", "tessaly.ini.backup", "tessaly.ini.saving-notes",
                                    "tessaly.ini.saving-12"};
        for (const QString& name : theirs)
            WriteFile(folder + "/" + name, "the person's\n");
        qint64 pid = 0;
        {
            CRun killed;
            QVERIFY(!Value(killed.Ask("load " + path), "providers").startsWith("("));
            QCOMPARE(killed.Ask("skin 0"), QStringLiteral("ok"));
            pid = killed.Pid();
            killed.Ask("save-killed");
            QVERIFY(killed.EndedBySignal());
        }
        const QString prefix = QStringLiteral("tessaly.ini.saving-%1-").arg(pid);
        const QStringList qtLeft = {prefix + "9.ini", prefix + "9.ini.lock", prefix + "9.ini.Xa7b2Q"};
        for (const QString& name : qtLeft)
            WriteFile(folder + "/" + name, "[General]\nSkinEnabled=false\n");
        const QStringList leftBehind = Listing(folder);
        QVERIFY2(leftBehind.contains("tessaly.ini.lock"), qPrintable(leftBehind.join(", ")));
        QVERIFY2(leftBehind.filter(QRegularExpression("^tessaly\\.ini\\.saving-[0-9]+-[0-9]+$")).size() == 1,
                 qPrintable(leftBehind.join(", ")));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("SkinEnabled").toBool(), true);
        QStringList expected = theirs;
        expected << "tessaly.ini";
        expected.sort();

        // While a live run holds the save lock, nothing is removed.
        CSettings& settings = CSettings::Instance();
        {
            CRun holder;
            QCOMPARE(holder.Ask("hold-lock " + path), QStringLiteral("held=1"));
            settings.Load(path);
            QCOMPARE(Listing(folder).size(), leftBehind.size());
            QCOMPARE(holder.Ask("release"), QStringLiteral("ok"));
        }
        settings.Load(path);
        const QStringList afterStart = Listing(folder);
        QCOMPARE(afterStart, expected);
        settings.m_bSkinEnabled = false;
        QVERIFY(settings.Save(path));
        QCOMPARE(Listing(folder), expected);
        for (const QString& name : theirs)
            QCOMPARE(ReadFile(folder + "/" + name), QByteArray("the person's\n"));
        Note(QStringLiteral("leftovers | after the killed save: %1 | after the next start: %2 | after its close: %3")
                 .arg(leftBehind.join(", "), afterStart.join(", "), Listing(folder).join(", ")));
    }
};

QTEST_MAIN(SettingsSaveTest)
#include "test_settingssave.moc"
