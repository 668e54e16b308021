// The window's life with its providers: a close that comes during an operation (from a timer,
// or the desktop's session: its dialog closed first) waits for the operation's end and frees
// nothing it uses; the desktop's logout request saves the settings and frees nothing; SoftHSM2
// and a pass-through wrapper over it as two providers close cleanly, process after process, and a
// Reload of one says in the other what happened; a module whose C_Initialize never returns is
// left behind after the time limit, and a close during that wait is honoured at once. The
// session's end leaves the box with a card's new PINs up until the person has closed it, and with
// Preferences open it saves the edited table and loads no module.
#include <csignal>
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSessionManager>
#include <QSettings>
#include <QSplashScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "BackgroundCall.h"
#include "CloseSignals.h"
#include "ContextLoad.h"
#include "EnrolmentSupport.h"
#include "Fixture.h"
#include "ModalDriver.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
const char* const kSoftHsm = "SoftHSM2";
const char* const kWrapper = "Wrapper";
const char* const kToken = "Road";
const char* const kKeyLabel = "Road RSA";
const char* const kUserPin = "1234";
// The test runs itself as a child for the cases that end a process: "start-and-close" closes the
// window from the event loop once it has started; "close-while-loading" asks for the close while
// the providers still load.
const char* const kChildMode = "TESSALY_LIFECYCLE_CHILD";

// Calls back on every event of one type that reaches the object, before the object sees it.
class CEventSpy : public QObject
{
public:
    CEventSpy(QObject* pWatched, QEvent::Type type, std::function<void()> onEvent)
        : m_type(type), m_onEvent(std::move(onEvent))
    {
        pWatched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == m_type)
            m_onEvent();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_onEvent;
};

const char* const kChildWait = "TESSALY_LIFECYCLE_WAIT";
// Set: the child ends its own session as the desktop's session manager does, instead of
// printing "ready" for the parent's signal.
const char* const kChildQuit = "TESSALY_LIFECYCLE_QUIT";

// The texts of a dialog's labels, one a line.
QString ModalText(QWidget* dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    return texts.join('\n');
}
const char* const kPad = "Pad";

const char* const kCards = "Cards";
const char* const kCardSOPIN = "51739284";
const char* const kCardUserPIN = "2046";
const char* const kNewCardSOPIN = "62840173";
const char* const kNewCardUserPIN = "739155";

// Asks for the session's end from where the child is: "ready" for the parent's signal, or the
// session manager's quit; then runs the events until the window has it, and once more round the
// loop, where the boxes' closer works.
void EndHere(MainWindow& window)
{
    if (qEnvironmentVariableIsSet(kChildQuit)) {
        std::printf("the session manager's quit\n");
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    } else {
        std::printf("ready\n");
    }
    std::fflush(stdout);
    QElapsedTimer held;
    held.start();
    while (!window.IsSessionEnding() && held.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    QCoreApplication::processEvents();
}

// A card initialisation on the test module's card, the end asked for where wait says: "init-save"
// at the report's save dialog, "init-pins" at the box with the new PINs, "init-unfinished" at the
// failure box that comes before the box with what the card has now. The box with the PINs is
// closed by the person (the child) once it has been seen to stay.
void DriveInitialization(MainWindow& window, const QByteArray& wait)
{
    const QString held = wait == "init-unfinished" ? QStringLiteral("Access information the card has now")
                                                   : QStringLiteral("successfully initialized");
    fixture::ModalDriver driver(60000);
    driver.RejectUnexpected();
    driver.Expect([](QWidget* w) { fixture::ModalDriver::Click(w, QStringLiteral("Yes")); }, "QMessageBox");
    driver.Expect([](QWidget* w) {
        const auto field = [w](const char* name) { return w->findChild<QLineEdit*>(QLatin1String(name)); };
        field("edtSOPIN")->setText(QLatin1String(kCardSOPIN));
        field("edtNewSOPIN")->setText(QLatin1String(kNewCardSOPIN));
        field("edtNewUserPIN")->setText(QLatin1String(kNewCardUserPIN));
        field("edtLabel")->setText(QStringLiteral("Ends"));
        fixture::ModalDriver::Click(w, QStringLiteral("OK"));
    }, "BrannickDialog");
    if (wait == "init-save" || wait == "init-unfinished")
        driver.Expect([&](QWidget* w) {
            std::printf("%s is open\n", w->metaObject()->className());
            EndHere(window);
            std::printf("%s after the end was asked: visible %d\n", w->metaObject()->className(),
                        w->isVisible() ? 1 : 0);
        }, wait == "init-save" ? "QFileDialog" : "QMessageBox");
    std::function<void(QWidget*)> box;
    box = [&](QWidget* w) {
        const QString text = qobject_cast<QMessageBox*>(w)->text();
        if (!text.contains(held)) {
            // A box before the one with the PINs: the end closes it, not the person.
            std::printf("a box before the PINs: %s\n", qPrintable(text.section('.', 0, 0)));
            driver.Expect(box, "QMessageBox");
            return;
        }
        if (!window.IsSessionEnding()) {
            std::printf("the box with the PINs is open\n");
            EndHere(window);
        } else {
            QCoreApplication::processEvents();
        }
        std::printf("the box with the PINs after the end was asked: visible %d, shows them %d, close pending %d, "
                    "window visible %d\n",
                    w->isVisible() ? 1 : 0,
                    text.contains(QLatin1String(kNewCardSOPIN)) || text.contains(QLatin1String(kCardSOPIN)) ? 1 : 0,
                    window.IsClosePending() ? 1 : 0, window.isVisible() ? 1 : 0);
        std::fflush(stdout);
        fixture::ModalDriver::Click(w, QStringLiteral("OK"));
        std::printf("the person closed the box with the PINs\n");
    };
    driver.Expect(box, "QMessageBox");
    if (SelectToken(window, kCards, "Test token"))
        Action(window, "actionInitialize")->trigger();
    if (!driver.Unexpected().isEmpty())
        std::printf("unexpected: %s\n", qPrintable(driver.Unexpected().join("; ")));
    if (!driver.Finished())
        std::printf("driver: %s, %d pending\n", qPrintable(driver.Failures().join("; ")), driver.Pending());
}

// Prints every message box that shows once the session's end was asked for.
class CBoxesAfterTheEnd : public QObject
{
public:
    explicit CBoxesAfterTheEnd(MainWindow& window) : m_window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Show && m_window.IsSessionEnding())
            if (const QMessageBox* box = qobject_cast<QMessageBox*>(pObject))
                std::printf("a box after the end: %s\n", qPrintable(box->text().section('\n', 0, 0)));
        return false;
    }

private:
    MainWindow& m_window;
};

// Preferences: the provider SoftHSM2 removed from the table ("preferences"), or every provider
// ("preferences-all"), then the end asked for.
void DrivePreferences(MainWindow& window, bool bAll)
{
    CBoxesAfterTheEnd boxes(window);
    fixture::ModalDriver driver(60000);
    driver.RejectUnexpected();
    driver.Expect([&](QWidget* w) {
        QTreeWidget* tree = w->findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setSelected(bAll || tree->topLevelItem(i)->text(0) == QLatin1String(kSoftHsm));
        // The question that comes is answered by the next step.
        fixture::ModalDriver::Click(w, QStringLiteral("removeButton"));
    }, "ProvidersDialog");
    driver.Expect([](QWidget* w) { fixture::ModalDriver::Click(w, QStringLiteral("OK")); }, "QMessageBox");
    // The dialog again, edited, once the question has gone.
    driver.Expect([&](QWidget* w) {
        std::printf("ProvidersDialog is open, %d providers left in it\n",
                    w->findChild<QTreeWidget*>(QStringLiteral("treeWidget"))->topLevelItemCount());
        EndHere(window);
        std::printf("ProvidersDialog after the end was asked: visible %d\n", w->isVisible() ? 1 : 0);
    }, "ProvidersDialog");
    Action(window, "actionPreferences")->trigger();
    if (!driver.Unexpected().isEmpty())
        std::printf("unexpected: %s\n", qPrintable(driver.Unexpected().join("; ")));
    if (!driver.Finished())
        std::printf("driver: %s, %d pending\n", qPrintable(driver.Failures().join("; ")), driver.Pending());
}

// The child that is ended from outside ("signal"): its window takes the termination signals as
// the program does. It prints "ready" once it is where the parent's signal is to find it
// (TESSALY_LIFECYCLE_WAIT): "idle" after the start, "initialize" while a module's C_Initialize is
// waited for, "pinpad" while a PIN-pad login waits in the module's C_Login, which it then lets
// answer once the close is held, "box" while the box of the start (the damaged settings file) is
// up, "download" while the certificate download's summary is open. "close-the-splash" closes the
// splash, the only window shown while a module's C_Initialize is waited for. It prints each
// signal that asked it to close.
int RunChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = qgetenv(kChildMode);
    const QByteArray wait = qgetenv(kChildWait);
    std::unique_ptr<testmodule::Control> tm;
    if (wait.startsWith("init-") || wait.startsWith("preferences")) {
        tm.reset(new testmodule::Control);
        if (!wait.startsWith("preferences")) {
            tm->add_slot(7, "Reader", "Tessaly");
            tm->insert_token(7, nullptr, kCardSOPIN, kCardUserPIN, 0);
            if (wait == "init-unfinished")
                tm->fail("C_InitPIN", CKR_PIN_INCORRECT, 0, -1);
        }
    }
    if (wait == "pinpad") {
        tm.reset(new testmodule::Control);
        tm->add_slot(2, "Pad Reader", "Tessaly");
        CK_TOKEN_INFO pad = TestTokenInfo("Pad token", CKF_PROTECTED_AUTHENTICATION_PATH);
        tm->insert_token(2, &pad, "87654321", "1234", 0);
        AddTestKey(*tm, 2, CKO_PUBLIC_KEY, 0x21, "Pad key");
        AddTestKey(*tm, 2, CKO_PRIVATE_KEY, 0x21, "Pad key");
    }
    auto ready = [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    };
    CCloseSignals closeSignals;
    MainWindow window;
    QObject::connect(&closeSignals, &CCloseSignals::CloseRequested, &window, [&window](int number) {
        std::printf("close asked by signal %d\n", number);
        std::fflush(stdout);
        window.EndSession();
    });
    // The box or dialog the parent's signal is to find open.
    QTimer boxPoll;
    boxPoll.setInterval(10);
    QObject::connect(&boxPoll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || qApp->property(tessaly::kBackgroundCallsProperty).toInt() != 0)
            return;
        // A certificate an earlier case installed on the token: replaced.
        if (wait == "download" && modal->inherits("QMessageBox") &&
            ModalText(modal).contains(QStringLiteral("already exists"))) {
            AnswerBox(modal, QMessageBox::Yes);
            return;
        }
        const bool summary = wait == "download" && modal->inherits("DownloadCertDialog") &&
                             ModalText(modal).contains(QStringLiteral("summarized"));
        if (summary || (wait == "box" && modal->inherits("QMessageBox"))) {
            boxPoll.stop();
            std::printf("%s is open\n", modal->metaObject()->className());
            // The desktop's session manager ends a program so (its "die").
            if (qEnvironmentVariableIsSet(kChildQuit)) {
                std::printf("the session manager's quit\n");
                QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
            } else {
                ready();
            }
        }
    });
    if (wait == "box" || wait == "download")
        boxPoll.start();
    if (mode == "close-while-loading")
        QTimer::singleShot(300, &window, &QWidget::close);
    // What the window held when its close was let through.
    QString atClose;
    CEventSpy spy(&window, QEvent::Close, [&] {
        if (window.IsOperationRunning() || !atClose.isEmpty())
            return;
        CPKCS11Token* token = tm ? TokenOf(window, kPad, "Pad token") : nullptr;
        atClose = QStringLiteral("closed with %1 providers, logged in %2")
                      .arg(window.GetProviders().size())
                      .arg(token && token->IsLoggedIn() ? 1 : 0);
    });
    QTimer poll;
    poll.setInterval(10);
    bool bDone = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (bDone || qApp->property(tessaly::kBackgroundCallsProperty).toInt() == 0)
            return;
        bDone = true;
        if (mode == "signal" && wait == "initialize") {
            ready();
        } else if (mode == "close-the-splash") {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (QSplashScreen* splash = qobject_cast<QSplashScreen*>(w))
                    if (splash->isVisible()) {
                        std::fputs("closing the splash\n", stdout);
                        splash->close();
                    }
        }
    });
    poll.start();
    window.show();
    poll.stop();
    if (mode == "start-and-close")
        QTimer::singleShot(0, &window, &QWidget::close);
    if (wait == "idle")
        QTimer::singleShot(0, ready);
    if (wait == "download") {
        // Logged in beforehand: the download's only dialog is its summary.
        CPKCS11Token* token = SelectToken(window, kSoftHsm, kToken);
        if (token && token->Login(kUserPin, NormalUser)) {
            window.RefreshTokenRow(token);
            if (SelectToken(window, kSoftHsm, kToken))
                Action(window, "actionDownloadCertificate")->trigger();
        }
        std::printf("the download has ended\n");
    }
    if (wait == "pinpad") {
        fixture::ModalDriver driver(60000);
        driver.RejectUnexpected();
        driver.Expect([](QWidget* w) {
            ChooseIndex(w, "cboxUserType", 0);
            OkButton(w)->click();
        }, "SelectUserDialog");
        driver.Expect([&](QWidget*) {
            if (tm->wait_for_pinpad(30000) != 1)
                return;
            ready();
            QElapsedTimer held;
            held.start();
            while (!window.IsClosePending() && held.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            std::printf("close pending %d, visible %d, providers %d, in C_Login %d\n", window.IsClosePending() ? 1 : 0,
                        window.isVisible() ? 1 : 0, int(window.GetProviders().size()), tm->pinpad_waiting());
            tm->pinpad_answer(CKR_OK);
        }, "ProtectedAuthPathDialog");
        if (SelectToken(window, kPad, "Pad token"))
            Action(window, "actionLogin")->trigger();
        if (!driver.Unexpected().isEmpty())
            std::printf("unexpected: %s\n", qPrintable(driver.Unexpected().join("; ")));
    }
    if (wait.startsWith("init-"))
        DriveInitialization(window, wait);
    if (wait.startsWith("preferences"))
        DrivePreferences(window, wait == "preferences-all");
    const int status = app.exec();
    std::printf("%s\n", qPrintable(atClose));
    if (tm)
        std::printf("C_Initialize calls %d\n", tm->call_count("C_Initialize"));
    return status;
}

struct TChildRun {
    int status = -1;  // -1: ended by a signal, or did not end
    qint64 ms = 0;
    qint64 signalledAtMs = -1;
    QString output;
};

// The child's own lines (what it was asked and what it held at its close), one line.
QString ChildLines(const TChildRun& run)
{
    QStringList lines;
    for (const QString& line : run.output.split('\n'))
        if (line.contains(QLatin1String("close asked")) || line.contains(QLatin1String(" is open")) ||
            line.contains(QLatin1String("closed with")) || line.contains(QLatin1String("has ended")) ||
            line.contains(QLatin1String("still running")) || line.contains(QLatin1String("nobody answers")) ||
            line.contains(QLatin1String("session manager")))
            lines << line;
    return lines.join(QStringLiteral(" | "));
}

// signalNumber not 0: sent to the child (times times) once it has printed "ready", then
// thenSignal if not 0. launcher: a program that starts the child (nohup, env). A child that has
// not ended waitMs after that is killed (status -1).
TChildRun RunSelf(const char* mode, const QProcessEnvironment& extra, int signalNumber = 0,
                  const QStringList& launcher = QStringList(), int thenSignal = 0, int times = 1,
                  int waitMs = 120000)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    env.insert(kChildMode, QString::fromLatin1(mode));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    if (launcher.isEmpty())
        child.start(QCoreApplication::applicationFilePath(), QStringList());
    else
        child.start(launcher.first(), launcher.mid(1) << QCoreApplication::applicationFilePath());
    TChildRun run;
    if (signalNumber) {
        QByteArray seen;
        while (!seen.contains("ready\n") && child.state() != QProcess::NotRunning && timer.elapsed() < 120000)
            if (child.waitForReadyRead(1000))
                seen += child.readAll();
        run.output = QString::fromLocal8Bit(seen);
        if (seen.contains("ready\n")) {
            run.signalledAtMs = timer.elapsed();
            for (int i = 0; i < times; ++i)
                ::kill(pid_t(child.processId()), signalNumber);
            if (thenSignal)
                ::kill(pid_t(child.processId()), thenSignal);
        }
    }
    if (child.waitForFinished(waitMs) && child.exitStatus() == QProcess::NormalExit)
        run.status = child.exitCode();
    run.ms = timer.elapsed();
    if (child.state() != QProcess::NotRunning) {
        run.output += QStringLiteral("[still running %1 ms after the signal: killed]\n").arg(run.ms - run.signalledAtMs);
        child.kill();
        child.waitForFinished(10000);
    }
    run.output += QString::fromLocal8Bit(child.readAll());
    return run;
}

// The environment that makes the test module's wrapper wrap SoftHSM2, its calls noted in a file.
// The wrapper plays the part of a tracing wrapper such as OpenSC's pkcs11-spy.so, which from
// OpenSC 0.27 opens its module with RTLD_DEEPBIND, refused by the sanitizers' runtime.
QProcessEnvironment WrapperEnvironment(const QString& home)
{
    QProcessEnvironment env;
    env.insert("TESSALY_WRAPPED_MODULE", QString::fromStdString(fixture::SoftHsm::ModulePath()));
    env.insert("TESSALY_WRAPPER_LOG", home + "/wrapper.log");
    return env;
}

// What the window looked like right after a close was asked for.
struct TAtClose {
    bool asked = false;
    bool visible = false;
    int providers = -1;
};

void AskToClose(MainWindow& window, TAtClose& seen)
{
    seen.asked = true;
    window.close();
    seen.visible = window.isVisible();
    seen.providers = int(window.GetProviders().size());
}
} // namespace

class LifecycleTest : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    QString m_xdg;
    std::string m_store;
    std::unique_ptr<fixture::RequestService> m_service;
    std::string m_keyId;

    void WriteSoftHsmSettings()
    {
        WriteProviderSettings(m_home, {{kSoftHsm, QString::fromStdString(fixture::SoftHsm::ModulePath()), false}});
        AddRequestServiceUrl(m_home, QByteArray::fromStdString(m_service->Endpoint()));
    }

    void WriteSoftHsmAndWrapperSettings()
    {
        WriteProviderSettings(m_home, {{kSoftHsm, QString::fromStdString(fixture::SoftHsm::ModulePath()), false},
                                       {kWrapper, QStringLiteral(TESSALY_TESTMODULE_WRAPPER_PATH), false}});
    }

private slots:
    void initTestCase()
    {
        m_store = fixture::ScratchDir("tokens");
        fixture::SoftHsm hsm(m_store);
        QVERIFY(hsm.InitToken(kToken));
        const fixture::KeyFiles key = fixture::MakeKey(m_store, "road", "rsa:1024");
        QVERIFY2(hsm.ImportKey(key.keyPem, kToken, kKeyLabel, "2A"), hsm.LastOutput().c_str());
        m_service = MakeRequestService(m_store, {fixture::RequestService::kDefaultPolicy});
        QVERIFY(m_service->Start(600));
        m_xdg = MakeOperatorFolder(QString::fromStdString(m_store), *m_service);
        m_keyId = m_service->FileRequest(fixture::MakeCsr(m_store, key, "/CN=Road User"), "approved");
        QVERIFY(!m_keyId.empty());
    }

    void init()
    {
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_xdg));
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
    }

    void cleanupTestCase() { m_service.reset(); }

    // A close from a timer while the download waits for the service's answer: the window stays
    // with every provider until the download has ended (the certificate is installed with the
    // token the close would have freed), then closes.
    void closeDuringBackgroundCall()
    {
        WriteSoftHsmSettings();
        MainWindow window;
        window.show();
        CPKCS11Token* token = SelectToken(window, kSoftHsm, kToken);
        QVERIFY(token);
        QVERIFY(token->Login(kUserPin, NormalUser));
        window.RefreshTokenRow(token);
        QVERIFY(SelectToken(window, kSoftHsm, kToken));

        m_service->HoldAnswers(true);
        TAtClose seen;
        QTimer poll;
        poll.setInterval(5);
        connect(&poll, &QTimer::timeout, [&] {
            if (seen.asked || qApp->property(tessaly::kBackgroundCallsProperty).toInt() == 0)
                return;
            AskToClose(window, seen);
            m_service->HoldAnswers(false);
        });
        poll.start();
        QStringList rows;
        fixture::ModalDriver driver(30000);
        driver.RejectUnexpected();
        driver.Expect(Summary(rows), "DownloadCertDialog");
        Action(window, "actionDownloadCertificate")->trigger();
        poll.stop();
        m_service->HoldAnswers(false);
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        QVERIFY(seen.asked);
        QVERIFY(seen.visible);
        QCOMPARE(seen.providers, 1);
        QCOMPARE(rows, QStringList{QStringLiteral("Road RSA: The request is approved and the certificate was "
                                                  "installed.")});
        QVERIFY(!m_service->IssuedCertificate(m_keyId).empty());
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(window.GetProviders().empty());
    }

    // A close while an operation's dialog is open: from a timer, the dialog staying open (the
    // person then logs in with the token the close would have freed; a failed login would show a
    // box), or as the desktop's session does it, the dialog closed first. The window closes once
    // the operation has ended.
    void closeDuringModalDialog_data()
    {
        QTest::addColumn<bool>("dialogClosedFirst");
        QTest::newRow("timer, the login dialog stays") << false;
        QTest::newRow("session: the login dialog, then the window") << true;
    }

    void closeDuringModalDialog()
    {
        QFETCH(bool, dialogClosedFirst);
        WriteSoftHsmSettings();
        MainWindow window;
        window.show();
        QVERIFY(SelectToken(window, kSoftHsm, kToken));
        TAtClose seen;
        fixture::ModalDriver driver(30000);
        driver.RejectUnexpected();
        driver.Expect(
            [&](QWidget* dialog) {
                if (dialogClosedFirst)
                    dialog->close();
                AskToClose(window, seen);
                if (!dialogClosedFirst)
                    AnswerLogin(dialog, QString::fromLatin1(kUserPin));
            },
            "LoginDialog");
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        QVERIFY(seen.asked);
        QVERIFY(seen.visible);
        QCOMPARE(seen.providers, 1);
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(window.GetProviders().empty());
    }

    // The desktop's logout request while a dialog is open: the settings are saved and nothing
    // is freed or closed (Qt's own answer, which closes the dialog and the window, is off); the
    // operation goes on to its end.
    void logoutRequestSavesAndFreesNothing()
    {
        WriteSoftHsmSettings();
        const QString settings = HomeSettingsPath(m_home);
        MainWindow window;
        window.show();
        QVERIFY(!QGuiApplication::isFallbackSessionManagementEnabled());
        QSessionManager* session = qApp->findChild<QSessionManager*>();
        QVERIFY(session);
        QVERIFY(SelectToken(window, kSoftHsm, kToken));
        bool saved = false;
        bool dialogOpen = false;
        int providers = -1;
        fixture::ModalDriver driver(30000);
        driver.RejectUnexpected();
        driver.Expect(
            [&](QWidget* dialog) {
                QFile::remove(settings);
                emit qApp->commitDataRequest(*session);
                saved = QFile::exists(settings);
                dialogOpen = dialog->isVisible();
                providers = int(window.GetProviders().size());
                AnswerLogin(dialog, QString::fromLatin1(kUserPin));
            },
            "LoginDialog");
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        QVERIFY(saved);
        QVERIFY(dialogOpen);
        QCOMPARE(providers, 1);
        QVERIFY(window.isVisible());
        QVERIFY(!window.IsClosePending());
        CPKCS11Token* token = TokenOf(window, kSoftHsm, kToken);
        QVERIFY(token && token->IsLoggedIn());
    }

    // A module and a wrapper of it as two providers reach one library instance: their modules
    // are finalised one after the other, so that every close ends the process normally.
    void moduleAndItsWrapperCloseCleanly()
    {
        WriteSoftHsmAndWrapperSettings();
        QStringList statuses;
        QStringList problems;
        for (int run = 0; run < 10; ++run) {
            const TChildRun child = RunSelf("start-and-close", WrapperEnvironment(m_home));
            statuses << QString::number(child.status);
            if (child.status != 0)
                problems << child.output.right(3000);
        }
        QVERIFY2(statuses == QStringList({"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}),
                 qPrintable(statuses.join(" ") + "\n" + problems.join("\n----\n")));
        QVERIFY2(ReadFile(m_home + "/wrapper.log").contains("C_Finalize"), "the wrapper was not in the way");
    }

    // A Reload of SoftHSM2 finalises the library the wrapper's provider reaches too: a login there
    // then says that its module was closed under it and to reload it, not that a card was
    // removed; once reloaded, it works.
    void reloadOfTheModuleIsToldInItsWrapper()
    {
        const QProcessEnvironment wrapper = WrapperEnvironment(m_home);
        for (const QString& name : wrapper.keys())
            qputenv(name.toLatin1().constData(), wrapper.value(name).toLocal8Bit());
        WriteSoftHsmAndWrapperSettings();
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList() << kSoftHsm << kWrapper);
        QVERIFY(SelectToken(window, kSoftHsm, kToken));
        Action(window, "actionReload")->trigger();
        QVERIFY(SelectToken(window, kSoftHsm, kToken));

        QVERIFY(SelectToken(window, kWrapper, kToken));
        QStringList boxes;
        {
            fixture::ModalDriver driver(30000);
            driver.RejectUnexpected();
            driver.Expect([](QWidget* w) { AnswerLogin(w, QString::fromLatin1(kUserPin)); }, "LoginDialog");
            driver.Expect([&](QWidget* w) { boxes << AnswerBox(w); }, "QMessageBox");
            Action(window, "actionLogin")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        QCOMPARE(boxes, QStringList{QStringLiteral(
                            "Unable to login.\nThe module of the provider Wrapper was closed under it: another provider "
                            "reaches the same module and was reloaded or closed. Reload the provider Wrapper to use it "
                            "again.")});

        Action(window, "actionReload")->trigger();
        fixture::ModalDriver again(30000);
        again.RejectUnexpected();
        again.Expect([](QWidget* w) { AnswerLogin(w, QString::fromLatin1(kUserPin)); }, "LoginDialog");
        QVERIFY(SelectToken(window, kWrapper, kToken));
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(again), qPrintable(Problems(again)));
        QVERIFY(TokenOf(window, kWrapper, kToken)->IsLoggedIn());
        window.close();
        for (const QString& name : wrapper.keys())
            qunsetenv(name.toLatin1().constData());
    }

    // A Reload of the wrapper closes the library under SoftHSM2's tab, logged in there: the Logout
    // that finds it says so (no C_Logout on a handle that may be the wrapper's session now), and the
    // tab is read again from the library the wrapper initialised anew: no private key, Login offered.
    // No session of the wrapper's is closed by it, and a new login on the tab works. A second
    // Reload of the wrapper in the same load of the tab is handled as the first.
    void moduleClosedUnderATabIsReadAgain()
    {
        const QProcessEnvironment wrapper = WrapperEnvironment(m_home);
        for (const QString& name : wrapper.keys())
            qputenv(name.toLatin1().constData(), wrapper.value(name).toLocal8Bit());
        WriteSoftHsmAndWrapperSettings();
        MainWindow window;
        window.show();
        CPKCS11Token* token = SelectToken(window, kSoftHsm, kToken);
        QVERIFY(token && token->Login(kUserPin, NormalUser));
        window.RefreshTokenRow(token);
        const QStringList loggedIn = TokenRows(window, kSoftHsm, kToken);
        QVERIFY2(loggedIn.filter("Private key").size() == 1, qPrintable(loggedIn.join('\n')));

        // Every closure of the load is read again as the first is.
        for (int closure = 1; closure <= 2; ++closure) {
            ShowProvider(window, kWrapper);
            Action(window, "actionReload")->trigger();
            CPKCS11Token* wrapperToken = TokenOf(window, kWrapper, kToken);
            QVERIFY(wrapperToken && wrapperToken->GetSession() != 0);
            const CK_SESSION_HANDLE wrapperSession = wrapperToken->GetSession();
            CK_FUNCTION_LIST_PTR wrapperFunctions = ProviderNamed(window, kWrapper)->GetContext()->GetFunctionList();

            // The tab as the module left it: the login's rows and Logout.
            QVERIFY(SelectToken(window, kSoftHsm, kToken));
            QCOMPARE(TokenRows(window, kSoftHsm, kToken), loggedIn);
            QVERIFY(Action(window, "actionLogout")->isEnabled());
            QStringList boxes;
            {
                fixture::ModalDriver driver(30000);
                driver.RejectUnexpected();
                driver.Expect([&](QWidget* w) { boxes << AnswerBox(w); }, "QMessageBox");
                Action(window, "actionLogout")->trigger();
                QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
            }
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].startsWith(QStringLiteral(
                         "Unable to logout.\nThe module of the provider SoftHSM2 was closed under it: another provider "
                         "reaches the same module and was reloaded or closed.")),
                     qPrintable(boxes[0]));

            // Read again.
            QTRY_VERIFY(TokenOf(window, kSoftHsm, kToken) && !TokenOf(window, kSoftHsm, kToken)->IsLoggedIn());
            const QStringList readAgain = TokenRows(window, kSoftHsm, kToken);
            QVERIFY2(readAgain.filter("Private key").isEmpty() && !readAgain.isEmpty(), qPrintable(readAgain.join('\n')));
            QVERIFY(SelectToken(window, kSoftHsm, kToken));
            QVERIFY(Action(window, "actionLogin")->isVisible() && Action(window, "actionLogin")->isEnabled());
            QVERIFY(!Action(window, "actionLogout")->isEnabled());
            qInfo("SoftHSM2 tab after its module was found closed (closure %d): %s; Login %s, Logout %s", closure,
                  qPrintable(readAgain.join(" | ")), Action(window, "actionLogin")->isEnabled() ? "enabled" : "disabled",
                  Action(window, "actionLogout")->isEnabled() ? "enabled" : "disabled");
            CK_SESSION_INFO info;
            QCOMPARE(wrapperFunctions->C_GetSessionInfo(wrapperSession, &info), CKR_OK);

            // A later failure there is the tab's own again, and a login works.
            token = TokenOf(window, kSoftHsm, kToken);
            QVERIFY(token->Login(kUserPin, NormalUser));
            window.RefreshTokenRow(token);
            QCOMPARE(TokenRows(window, kSoftHsm, kToken), loggedIn);
        }
        window.close();
        for (const QString& name : wrapper.keys())
            qunsetenv(name.toLatin1().constData());
    }

    // A close asked for while a module sits in C_Initialize ends the wait at once: the process
    // ends normally long before the module would answer.
    void closeWhileAModuleInitialises()
    {
        WriteProviderSettings(m_home, {{"A Slow", TESSALY_SLOWINIT_MODULE_PATH, false},
                                       {"B SoftHSM2", QString::fromStdString(fixture::SoftHsm::ModulePath()), false}});
        QProcessEnvironment env;
        env.insert("TESSALY_SLOW_INITIALIZE_MS", "60000");
        const TChildRun child = RunSelf("close-while-loading", env);
        QVERIFY2(child.status == 0, qPrintable(QString::number(child.status) + "\n" + child.output.right(3000)));
        QVERIFY2(child.ms < 20000, qPrintable(QString::number(child.ms)));
    }

    // SIGTERM, SIGHUP and SIGINT (the session's end, kill, a closed terminal) are the window's own
    // close: sent to a started window, the process ends normally with the settings saved.
    void terminationSignalsCloseTheWindow_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationSignalsCloseTheWindow()
    {
        QFETCH(int, signalNumber);
        WriteProviderSettings(m_home, {{"Module", QString::fromLatin1(testmodule::ModulePath()), false}});
        QVERIFY(!ReadFile(HomeSettingsPath(m_home)).contains("WindowGeometry"));
        QProcessEnvironment env;
        env.insert(kChildWait, "idle");
        const TChildRun child = RunSelf("signal", env, signalNumber);
        const QString what = QStringLiteral("status %1, %2 ms after the signal\n%3")
                                 .arg(child.status)
                                 .arg(child.ms - child.signalledAtMs)
                                 .arg(child.output.right(3000));
        qInfo().noquote() << "idle window, signal" << signalNumber << ":" << what.section('\n', 0, 0);
        QVERIFY2(child.signalledAtMs >= 0, qPrintable(what));
        QVERIFY2(child.status == 0, qPrintable(what));
        QVERIFY2(child.output.contains("closed with 1 providers"), qPrintable(what));
        QSettings saved(HomeSettingsPath(m_home), QSettings::IniFormat);
        QVERIFY(!saved.value("WindowGeometry").toByteArray().isEmpty());
        QCOMPARE(saved.value("Providers/1/Description").toString(), QStringLiteral("Module"));
    }

    // A signal ignored when the program started (nohup, a launcher that ignores SIGINT) stays
    // ignored: the closed terminal or the Ctrl+C does not end the program, which still closes
    // on SIGTERM, the settings saved.
    void signalIgnoredAtStartStaysIgnored_data()
    {
        QTest::addColumn<QStringList>("launcher");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("nohup, the terminal closed (SIGHUP)") << QStringList{"nohup"} << int(SIGHUP);
        QTest::newRow("SIGINT ignored by the launcher, Ctrl+C") << QStringList{"env", "--ignore-signal=INT"}
                                                                << int(SIGINT);
    }
    void signalIgnoredAtStartStaysIgnored()
    {
        QFETCH(QStringList, launcher);
        QFETCH(int, signalNumber);
        WriteProviderSettings(m_home, {{"Module", QString::fromLatin1(testmodule::ModulePath()), false}});
        QProcessEnvironment env;
        env.insert(kChildWait, "idle");
        // The ignored signal first, SIGTERM after it: pending together, the lower number is
        // delivered first, so a caught SIGHUP or SIGINT would be the one that closed.
        const TChildRun child = RunSelf("signal", env, signalNumber, launcher, SIGTERM);
        const QString what = QStringLiteral("status %1, %2 ms after the signals\n%3")
                                 .arg(child.status)
                                 .arg(child.ms - child.signalledAtMs)
                                 .arg(child.output.right(3000));
        qInfo("%s, then signal %d and SIGTERM: %s", qPrintable(launcher.join(' ')), signalNumber,
              qPrintable(ChildLines(child)));
        QVERIFY2(child.signalledAtMs >= 0, qPrintable(what));
        QVERIFY2(!child.output.contains(QStringLiteral("close asked by signal %1\n").arg(signalNumber)),
                 qPrintable(what));
        QVERIFY2(child.output.contains(QStringLiteral("close asked by signal %1\n").arg(SIGTERM)), qPrintable(what));
        QVERIFY2(child.status == 0, qPrintable(what));
        QVERIFY2(child.output.contains("closed with 1 providers"), qPrintable(what));
        QCOMPARE(QSettings(HomeSettingsPath(m_home), QSettings::IniFormat).value("Providers/1/Description").toString(),
                 QStringLiteral("Module"));
    }

    // The session's end (SIGTERM) while a box waits for a person: the damaged-settings box at
    // start, once or twice, or the certificate download's summary. Nobody answers: the settings
    // are saved, the box closed, and the process ends normally at once, the provider table in
    // the file as it was read.
    void sessionEndWithABoxOpen_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<int>("times"); // SIGTERMs; 0: the session manager's quit
        QTest::newRow("damaged-settings box, SIGTERM") << "box" << 1;
        QTest::newRow("damaged-settings box, SIGTERM twice") << "box" << 2;
        QTest::newRow("damaged-settings box, the session manager's quit") << "box" << 0;
        QTest::newRow("download summary, SIGTERM") << "download" << 1;
        QTest::newRow("download summary, the session manager's quit") << "download" << 0;
    }
    void sessionEndWithABoxOpen()
    {
        QFETCH(QString, wait);
        QFETCH(int, times);
        QString description;
        if (wait == "box") {
            description = QStringLiteral("Module");
            // Cut short inside its last section head.
            WriteFile(HomeSettingsPath(m_home),
                      "[General]\nSkinEnabled=false\n\n[Providers]\n1\\Description=Module\n1\\Module=" +
                          QByteArray(testmodule::ModulePath()) + "\n1\\ShowSEWarning=false\nsize=1\n[Brok");
        } else {
            description = QString::fromLatin1(kSoftHsm);
            WriteSoftHsmSettings();
        }
        QProcessEnvironment env;
        env.insert(kChildWait, wait);
        if (!times)
            env.insert(kChildQuit, "1");
        const TChildRun child = RunSelf("signal", env, times ? SIGTERM : 0, QStringList(), 0, times, 30000);
        QSettings saved(HomeSettingsPath(m_home), QSettings::IniFormat);
        QStringList providers;
        for (int i = 1; i <= saved.value("Providers/size").toInt(); ++i)
            providers << saved.value(QStringLiteral("Providers/%1/Description").arg(i)).toString();
        const QString what = QStringLiteral("status %1, %2, providers in the file: %3\n%4")
                                 .arg(child.status)
                                 .arg(times ? QStringLiteral("%1 ms after the signal").arg(child.ms - child.signalledAtMs)
                                            : QStringLiteral("%1 ms for the whole run").arg(child.ms))
                                 .arg(providers.join(", "))
                                 .arg(child.output.right(3000));
        qInfo("%s, SIGTERM x%d: %s | %s", qPrintable(wait), times, qPrintable(what.section('\n', 0, 0)),
              qPrintable(ChildLines(child)));
        QVERIFY2(times ? child.signalledAtMs >= 0 : child.output.contains("the session manager's quit"), qPrintable(what));
        QVERIFY2(child.output.contains(wait == "box" ? "QMessageBox is open" : "DownloadCertDialog is open"),
                 qPrintable(what));
        // Closed by the program, not by the test fixture's guard against boxes nobody answers.
        QVERIFY2(!child.output.contains("nobody answers"), qPrintable(what));
        QVERIFY2(child.status == 0, qPrintable(what));
        QVERIFY2(child.output.contains("closed with"), qPrintable(what));
        if (wait == "download")
            QVERIFY2(child.output.contains("the download has ended"), qPrintable(what));
        QCOMPARE(providers, QStringList{description});
        QVERIFY(!saved.value("WindowGeometry").toByteArray().isEmpty());
    }

    // SIGTERM while a module call runs (a PIN-pad login waiting in C_Login): the close is held, with
    // the window and its provider, until the call has answered and the login has ended; then the
    // window closes, the settings saved, and the process ends normally.
    void terminationSignalDuringAModuleCall()
    {
        WriteProviderSettings(m_home, {{kPad, QString::fromLatin1(testmodule::ModulePath()), false}});
        QProcessEnvironment env;
        env.insert(kChildWait, "pinpad");
        const TChildRun child = RunSelf("signal", env, SIGTERM);
        const QString what = QStringLiteral("status %1\n%2").arg(child.status).arg(child.output.right(3000));
        qInfo().noquote() << "SIGTERM in C_Login:" << child.output.trimmed().replace('\n', QStringLiteral(" | "));
        QVERIFY2(child.signalledAtMs >= 0, qPrintable(what));
        QVERIFY2(child.status == 0, qPrintable(what));
        QVERIFY2(child.output.contains("close pending 1, visible 1, providers 1, in C_Login 1"), qPrintable(what));
        QVERIFY2(child.output.contains("closed with 1 providers, logged in 1"), qPrintable(what));
        QVERIFY(!QSettings(HomeSettingsPath(m_home), QSettings::IniFormat).value("WindowGeometry").isNull());
    }

    // The session's end during a card initialisation: at the report's save dialog, at the box
    // with the new PINs, or at the failure box before the box with what the card has now. The
    // box with the PINs is the only copy of them: it stays until the person has closed it, then
    // the process ends normally, the settings saved; every other box closes at once.
    void sessionEndLeavesTheNewPINsOnScreen_data()
    {
        QTest::addColumn<QByteArray>("wait");
        QTest::addColumn<bool>("quit");  // the session manager's quit instead of SIGTERM
        QTest::newRow("report's save dialog, SIGTERM") << QByteArray("init-save") << false;
        QTest::newRow("report's save dialog, the session manager's quit") << QByteArray("init-save") << true;
        QTest::newRow("box with the PINs, SIGTERM") << QByteArray("init-pins") << false;
        QTest::newRow("box with the PINs, the session manager's quit") << QByteArray("init-pins") << true;
        QTest::newRow("failure box of an unfinished initialisation, SIGTERM") << QByteArray("init-unfinished") << false;
    }
    void sessionEndLeavesTheNewPINsOnScreen()
    {
        QFETCH(QByteArray, wait);
        QFETCH(bool, quit);
        WriteProviderSettings(m_home, {{kCards, QString::fromLatin1(testmodule::ModulePath()), false}});
        const QString report = m_home + QStringLiteral("/report.pdf");
        QProcessEnvironment env;
        env.insert(kChildWait, QString::fromLatin1(wait));
        env.insert("TESSALY_PRINT_TO_FILE", wait == "init-save" ? QStringLiteral("ask") : report);
        env.insert("XDG_CONFIG_HOME", m_home + "/.config");
        if (quit)
            env.insert(kChildQuit, "1");
        const TChildRun child = RunSelf("signal", env, quit ? 0 : SIGTERM, QStringList(), 0, 1, 60000);
        QSettings saved(HomeSettingsPath(m_home), QSettings::IniFormat);
        const QString what = QStringLiteral("status %1, %2\n%3")
                                 .arg(child.status)
                                 .arg(quit ? QStringLiteral("%1 ms for the whole run").arg(child.ms)
                                           : QStringLiteral("%1 ms from the signal to the end").arg(child.ms - child.signalledAtMs))
                                 .arg(child.output.right(4000));
        qInfo("%s, %s: %s | %s", wait.constData(), quit ? "quit" : "SIGTERM", qPrintable(what.section('\n', 0, 0)),
              qPrintable(child.output.split('\n').filter(QRegularExpression("box|dialog|Dialog|closed|quit|unexpected|driver")).join(" | ")));
        QVERIFY2(quit ? child.output.contains("the session manager's quit") : child.signalledAtMs >= 0, qPrintable(what));
        if (wait != "init-pins")
            QVERIFY2(child.output.contains(wait == "init-save" ? "QFileDialog after the end was asked: visible 0"
                                                               : "QMessageBox after the end was asked: visible 0"),
                     qPrintable(what));
        QVERIFY2(child.output.contains("the box with the PINs after the end was asked: visible 1, shows them 1, "
                                       "close pending 1, window visible 1"),
                 qPrintable(what));
        QVERIFY2(child.output.contains("the person closed the box with the PINs"), qPrintable(what));
        QVERIFY2(!child.output.contains("unexpected") && !child.output.contains("driver:") &&
                     !child.output.contains("nobody answers"),
                 qPrintable(what));
        QVERIFY2(child.status == 0, qPrintable(what));
        QVERIFY2(child.output.contains("closed with 1 providers"), qPrintable(what));
        QVERIFY(!saved.value("WindowGeometry").toByteArray().isEmpty());
        QCOMPARE(saved.value("Providers/1/Description").toString(), QString::fromLatin1(kCards));
        QCOMPARE(QFile::exists(report), wait == "init-pins");
        QVERIFY(!QFile::exists(m_home + QStringLiteral("/access-report-Ends.pdf")));
    }

    // The session's end with Preferences open after an edit: the edited table is saved and
    // nothing else happens on the way out: no module is loaded again (none freed before the
    // close, which frees them after the save), no box is shown; the process ends normally.
    void sessionEndWithPreferencesOpen_data()
    {
        QTest::addColumn<QByteArray>("wait");
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QStringList>("table");  // in the file afterwards
        QTest::newRow("one removed, SIGTERM") << QByteArray("preferences") << false << QStringList{"Module"};
        QTest::newRow("one removed, the session manager's quit") << QByteArray("preferences") << true
                                                                 << QStringList{"Module"};
        QTest::newRow("all removed, SIGTERM") << QByteArray("preferences-all") << false << QStringList();
    }
    void sessionEndWithPreferencesOpen()
    {
        QFETCH(QByteArray, wait);
        QFETCH(bool, quit);
        QFETCH(QStringList, table);
        WriteProviderSettings(m_home, {{"Module", QString::fromLatin1(testmodule::ModulePath()), false},
                                       {kSoftHsm, QString::fromStdString(fixture::SoftHsm::ModulePath()), false}});
        QProcessEnvironment env;
        env.insert(kChildWait, QString::fromLatin1(wait));
        if (quit)
            env.insert(kChildQuit, "1");
        const TChildRun child = RunSelf("signal", env, quit ? 0 : SIGTERM, QStringList(), 0, 1, 60000);
        QSettings saved(HomeSettingsPath(m_home), QSettings::IniFormat);
        QStringList providers;
        for (int i = 1; i <= saved.value("Providers/size").toInt(); ++i)
            providers << saved.value(QStringLiteral("Providers/%1/Description").arg(i)).toString();
        const QString what = QStringLiteral("status %1, %2, providers in the file: %3\n%4")
                                 .arg(child.status)
                                 .arg(quit ? QStringLiteral("%1 ms for the whole run").arg(child.ms)
                                           : QStringLiteral("%1 ms from the signal to the end").arg(child.ms - child.signalledAtMs))
                                 .arg(providers.join(", "))
                                 .arg(child.output.right(3000));
        qInfo("%s, %s: %s | %s", wait.constData(), quit ? "quit" : "SIGTERM", qPrintable(what.section('\n', 0, 0)),
              qPrintable(ChildLines(child) + " | " +
                         child.output.split('\n').filter(QRegularExpression("C_Initialize|box after")).join(" | ")));
        QVERIFY2(quit ? child.output.contains("the session manager's quit") : child.signalledAtMs >= 0, qPrintable(what));
        QVERIFY2(child.output.contains(QStringLiteral("ProvidersDialog is open, %1 providers left in it").arg(table.size())),
                 qPrintable(what));
        QVERIFY2(child.output.contains("ProvidersDialog after the end was asked: visible 0"), qPrintable(what));
        QVERIFY2(!child.output.contains("unexpected") && !child.output.contains("driver:") &&
                     !child.output.contains("nobody answers") && !child.output.contains("a box after the end"),
                 qPrintable(what));
        QVERIFY2(child.status == 0, qPrintable(what));
        // Loaded once, at the start, and still there when the window closed.
        QVERIFY2(child.output.contains("C_Initialize calls 1\n"), qPrintable(what));
        QVERIFY2(child.output.contains("closed with 2 providers"), qPrintable(what));
        QCOMPARE(providers, table);
        QVERIFY(!saved.value("WindowGeometry").toByteArray().isEmpty());
    }

    // SIGTERM, or a close of the splash (the only window that shows then), while a module's
    // C_Initialize is waited for at start: the wait ends at once, the module's thread is left in
    // it, and the process ends normally with the settings saved, the provider table as it was.
    void endWhileAModuleInitialises_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("SIGTERM") << "signal";
        QTest::newRow("close of the splash") << "close-the-splash";
    }
    void endWhileAModuleInitialises()
    {
        QFETCH(QString, how);
        WriteProviderSettings(m_home, {{"A Slow", TESSALY_SLOWINIT_MODULE_PATH, false},
                                       {"B Module", QString::fromLatin1(testmodule::ModulePath()), false}});
        QProcessEnvironment env;
        env.insert("TESSALY_SLOW_INITIALIZE_MS", "60000");
        env.insert(kChildWait, "initialize");
        const TChildRun child = how == "signal" ? RunSelf("signal", env, SIGTERM) : RunSelf("close-the-splash", env);
        const QString what = QStringLiteral("status %1 after %2 ms\n%3").arg(child.status).arg(child.ms).arg(
            child.output.right(3000));
        qInfo().noquote() << how << "during C_Initialize:" << what.section('\n', 0, 0);
        QVERIFY2(child.status == 0, qPrintable(what));
        QVERIFY2(child.ms < 20000, qPrintable(what));
        if (how == "signal")
            QVERIFY2(child.signalledAtMs >= 0, qPrintable(what));
        else
            QVERIFY2(child.output.contains("closing the splash"), qPrintable(what));
        QVERIFY2(child.output.contains("closed with 0 providers"), qPrintable(what));
        QSettings saved(HomeSettingsPath(m_home), QSettings::IniFormat);
        QVERIFY(!saved.value("WindowGeometry").toByteArray().isEmpty());
        QCOMPARE(saved.value("Providers/size").toInt(), 2);
    }

    // A module whose C_Initialize does not return: after the time limit a box names it, the
    // window goes on with the other provider, and a new load leaves it out while it hangs.
    // (Last: the module stays in C_Initialize for the rest of the process.)
    void moduleThatNeverFinishesInitialising()
    {
        qputenv("TESSALY_SLOW_INITIALIZE_MS", "60000");
        const unsigned long previous = CContextLoad::GetTimeout();
        CContextLoad::SetTimeout(1500);
        WriteProviderSettings(m_home, {{"A Slow", TESSALY_SLOWINIT_MODULE_PATH, false},
                                       {"B SoftHSM2", QString::fromStdString(fixture::SoftHsm::ModulePath()), false}});
        QStringList boxes;
        QElapsedTimer timer;
        qint64 boxAfterMs = -1;
        {
            MainWindow window;
            fixture::ModalDriver driver(30000);
            driver.Expect(
                [&](QWidget* w) {
                    boxAfterMs = timer.elapsed();
                    boxes << AnswerBox(w);
                },
                "QMessageBox");
            timer.start();
            window.show();
            QVERIFY2(driver.WaitFinished(30000), qPrintable(driver.Failures().join("; ")));
            QCOMPARE(boxes, QStringList{QStringLiteral(
                                "The provider A Slow does not answer: its module has not finished its start after 2 "
                                "seconds.\ntessaly goes on without it; it is tried again at the next start of "
                                "tessaly.")});
            QVERIFY2(boxAfterMs >= 1400 && boxAfterMs < 15000, qPrintable(QString::number(boxAfterMs)));
            QCOMPARE(TabLabels(window), QStringList() << "B SoftHSM2");
            QVERIFY(SelectToken(window, "B SoftHSM2", kToken));
            QVERIFY(Action(window, "actionLogin")->isVisible());
            QVERIFY(CContextLoad::IsPending(TESSALY_SLOWINIT_MODULE_PATH));

            // While it hangs a new load leaves it out, without a box.
            MainWindow other;
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            other.show();
            QCOMPARE(TabLabels(other), QStringList() << "B SoftHSM2");
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
            other.close();
            window.close();
        }
        CContextLoad::SetTimeout(previous);
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildMode))
        return RunChild(argc, argv);
    QApplication app(argc, argv);
    LifecycleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_lifecycle.moc"
