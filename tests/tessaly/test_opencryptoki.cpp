// The window on openCryptoki's real module, in a world of the test's own as root (its own daemon
// and token store, the machine's left as they were; see OpenCryptoki.h): Reload several times
// (the module must stay mapped, or its next C_Initialize faults), then login, the objects, a
// certificate import (found again by issuer and serial number) and its deletion.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QMessageBox>
#include <QtTest>

#include <fcntl.h>

#include "Fixture.h"
#include "MemoryLogger.h"
#include "ModalDriver.h"
#include "OpenCryptoki.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
const char* const kProvider = "openCryptoki";
const char* const kToken = "Tessaly OCK";
const char* const kUserPin = "12345678";

// The machine's token store and run folder, opened before the test entered its own world: seen
// through these, they stay the machine's.
int g_machineStore = -1;
int g_machineRun = -1;

// openCryptoki's state as the machine has it: each file of its token store with its size and
// digest, and what its daemon's pid files say.
QStringList MachineState()
{
    QStringList state;
    if (g_machineStore < 0 || g_machineRun < 0)
        return {QStringLiteral("the machine's folders could not be opened")};
    const QString store = QStringLiteral("/proc/self/fd/%1").arg(g_machineStore);
    QDirIterator files(store, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QString entry = path.mid(store.size());
        if (files.fileInfo().isFile()) {
            QFile file(path);
            entry += QStringLiteral(" %1 ").arg(files.fileInfo().size());
            if (file.open(QIODevice::ReadOnly))
                entry += QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        state << entry;
    }
    for (const char* pidFile : {"pkcsslotd.pid", "opencryptoki/pkcsslotd.pid"}) {
        QFile file(QStringLiteral("/proc/self/fd/%1/").arg(g_machineRun) + QLatin1String(pidFile));
        if (file.open(QIODevice::ReadOnly))
            state << QString::fromLatin1(pidFile) + " " + QString::fromLatin1(file.readAll().trimmed());
    }
    state.sort();
    return state;
}
} // namespace

class OpenCryptokiTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<fixture::OpenCryptoki> m_ock;
    QString m_home;
    std::string m_certificate;
    QStringList m_machineBefore;

    QStringList Rows(MainWindow& window) { return TokenRows(window, kProvider, kToken); }

private slots:
    void initTestCase()
    {
        if (fixture::OpenCryptoki::OwnWorld())
            m_machineBefore = MachineState();
        m_ock.reset(new fixture::OpenCryptoki(kToken, kUserPin));
        if (!m_ock->Missing().empty())
            QSKIP(m_ock->Missing().c_str());
        QVERIFY2(m_ock->Failure().empty(), m_ock->Failure().c_str());
        const std::string dir = fixture::ScratchDir("opencryptoki");
        const fixture::KeyFiles key = fixture::MakeKey(dir, "demo", "rsa:2048");
        m_certificate = fixture::MakeSelfSigned(dir, "demo", key, "/CN=Demo/O=Tessaly");
        // The key pair goes on the token from another process, as a user's other tools put it there.
        const std::string keyDer = dir + "/demo-key.der", publicDer = dir + "/demo-public.der";
        QVERIFY(fixture::RunOrReport("openssl pkey -in " + fixture::Quote(key.keyPem) + " -outform DER -out " +
                                     fixture::Quote(keyDer)));
        QVERIFY(fixture::RunOrReport("openssl pkey -in " + fixture::Quote(key.keyPem) + " -pubout -outform DER -out " +
                                     fixture::Quote(publicDer)));
        const std::string tool = "pkcs11-tool --module " + fixture::Quote(fixture::OpenCryptoki::ModulePath()) +
                                 " --login --pin " + kUserPin + " --id 0a --label Demo --write-object ";
        QVERIFY2(fixture::RunOrReport(tool + fixture::Quote(keyDer) + " --type privkey"), m_ock->DaemonChanged().c_str());
        QVERIFY2(fixture::RunOrReport(tool + fixture::Quote(publicDer) + " --type pubkey"), m_ock->DaemonChanged().c_str());
    }

    // In its own world the test leaves the machine's token store and daemon as they were (in the
    // machine's world it may initialise only a blank token or its own, which the fixture sees to).
    void cleanupTestCase()
    {
        m_ock.reset();
        if (fixture::OpenCryptoki::OwnWorld())
            QCOMPARE(MachineState(), m_machineBefore);
    }

    // A module call that failed because the daemon went away or was taken over says so.
    void cleanup()
    {
        if (QTest::currentTestFailed() && m_ock && !m_ock->DaemonChanged().empty())
            qWarning("%s", m_ock->DaemonChanged().c_str());
    }

    void init()
    {
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        WriteProviderSettings(m_home,
                              {{kProvider, QString::fromStdString(fixture::OpenCryptoki::ModulePath()), false}});
    }

    void reloadThenTokenOperations()
    {
        MainWindow window;
        MemoryLogger logger(0xFF);
        {
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            window.show();
            QVERIFY2(TokenOf(window, kProvider, kToken), qPrintable(DumpTree(TreeOf(window, kProvider)).join("; ")));
            for (int round = 0; round < 3; ++round) {
                Action(window, "actionReload")->trigger();
                QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
                QVERIFY2(TokenOf(window, kProvider, kToken), qPrintable(QString::number(round)));
            }
        }
        QCOMPARE(Rows(window), QStringList{"Public key(Demo) [7]"});

        // Login: the private key appears beside its public key.
        QVERIFY(SelectInToken(window, kProvider, kToken));
        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            driver.Expect([](QWidget* w) { AnswerLogin(w, QLatin1String(kUserPin)); }, "LoginDialog");
            Action(window, "actionLogin")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        QCOMPARE(Rows(window), QStringList({"Public key(Demo) [7]", "Private key(Demo) [8]"}));

        // Import: the certificate joins its key pair and is found by issuer and serial number.
        QVERIFY(SelectInToken(window, kProvider, kToken));
        QString imported;
        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            driver.Expect([&](QWidget* w) { AnswerFileDialog(w, QString::fromStdString(m_certificate)); },
                          "QFileDialog");
            driver.Expect([&](QWidget* w) { imported = AnswerBox(w); }, "QMessageBox");
            Action(window, "actionCertImport")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        QCOMPARE(imported, QStringLiteral("The certificate was successfully imported."));
        QCOMPARE(Rows(window), QStringList({"Certificate(Demo) [5]", "  Public key(Demo) [7]", "  Private key(Demo) [8]"}));
        CPKCS11Token* token = TokenOf(window, kProvider, kToken);
        QVERIFY(token);
        QCOMPARE(CertificatesFoundByIssuerAndSerial(token->GetFunctionList(), token->GetSession(),
                                                    fixture::ReadBytes(m_certificate)),
                 1);

        // Delete: the warning for a certificate with keys, then it is gone.
        QVERIFY(SelectInToken(window, kProvider, kToken, "Certificate(Demo)"));
        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            driver.Expect([](QWidget* w) { AnswerBox(w, QMessageBox::Yes); }, "QMessageBox");
            Action(window, "actionDelete")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        QCOMPARE(Rows(window), QStringList({"Public key(Demo) [7]", "Private key(Demo) [8]"}));
        QCOMPARE(logger.Count(), size_t(0));
    }
};

int main(int argc, char** argv)
{
    g_machineStore = open("/var/lib/opencryptoki", O_PATH | O_DIRECTORY | O_CLOEXEC);
    g_machineRun = open("/run", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Before Qt starts a thread: namespaces are given to a process with a single thread.
    fixture::OpenCryptoki::EnterOwnWorld();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    OpenCryptokiTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_opencryptoki.moc"
