// The desktop's logout through a real session manager (the test's own, over X11 session
// management): while a card's new PINs are only on screen the program refuses the logout and
// leaves their box up; otherwise it lets the logout go on. Runs on an X server of its own.
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSessionManager>
#include <QTimer>
#include <QtTest>

#include "BoxCloser.h"
#include "MainWindow.h"
#include "ModalDriver.h"
#include "TestModuleControl.h"
#include "WindowSupport.h"

namespace {

const char* const kChildMode = "TESSALY_LOGOUT_CHILD";
const char* const kSOPIN = "51739284";
const char* const kUserPIN = "2046";

void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Runs the events until done() or a minute has passed.
void WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

// The child the session manager asks to log out: "idle" once its window is up, "pins" while
// the box with a card's new PINs is up. It prints "ready" for the parent's logout, then what it
// saw once the logout request has been handled, and ends.
int RunChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray mode = qgetenv(kChildMode);
    testmodule::Control tm;
    tm.add_slot(7, "Reader", "Tessaly");
    tm.insert_token(7, nullptr, kSOPIN, kUserPIN, 0);
    MainWindow window;
    // After the window's own answer to the request.
    bool handled = false;
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, [&](QSessionManager&) { handled = true; });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        Say("the window did not show");
    if (mode == "idle") {
        Say("ready");
        WaitFor([&] { return handled; });
        std::printf("logout request handled %d, window visible %d\n", handled ? 1 : 0, window.isVisible() ? 1 : 0);
    } else {
        fixture::ModalDriver driver(60000);
        driver.RejectUnexpected();
        driver.Expect([](QWidget* w) { fixture::ModalDriver::Click(w, QStringLiteral("Yes")); }, "QMessageBox");
        driver.Expect([](QWidget* w) {
            const auto field = [w](const char* name) { return w->findChild<QLineEdit*>(QLatin1String(name)); };
            field("edtSOPIN")->setText(QLatin1String(kSOPIN));
            field("edtNewSOPIN")->setText(QStringLiteral("62840173"));
            field("edtNewUserPIN")->setText(QStringLiteral("739155"));
            field("edtLabel")->setText(QStringLiteral("Logout"));
            fixture::ModalDriver::Click(w, QStringLiteral("OK"));
        }, "BrannickDialog");
        driver.Expect([&](QWidget* box) {
            Say("ready");
            WaitFor([&] { return handled; });
            QCoreApplication::processEvents();
            std::printf("logout request handled %d, the box with the PINs visible %d, end held %d\n", handled ? 1 : 0,
                        box->isVisible() ? 1 : 0, CBoxCloser::IsEndHeld() ? 1 : 0);
            fixture::ModalDriver::Click(box, QStringLiteral("OK"));
        }, "QMessageBox");
        if (SelectToken(window, "Cards", "Test token"))
            Action(window, "actionInitialize")->trigger();
        if (!driver.Finished() || !driver.Unexpected().isEmpty())
            std::printf("driver: %s %s\n", qPrintable(driver.Failures().join("; ")),
                        qPrintable(driver.Unexpected().join("; ")));
        std::printf("end held after the box %d\n", CBoxCloser::IsEndHeld() ? 1 : 0);
    }
    std::fflush(stdout);
    QTimer::singleShot(0, &window, &QWidget::close);
    return app.exec();
}

struct TLogout {
    QString manager;  // the session manager's lines
    QString child;    // the program's
    int status = -1;
};

// Starts the session manager and the child under it; once the child is ready, asks it to log out.
TLogout LogOut(const QByteArray& mode)
{
    TLogout run;
    QProcess manager;
    manager.start(QStringLiteral(TESSALY_TEST_SESSION_MANAGER), QStringList());
    QByteArray managerOut;
    while (!managerOut.contains('\n') && manager.waitForReadyRead(10000))
        managerOut += manager.readAllStandardOutput();
    const QByteArray address = managerOut.split('\n').first();
    if (!address.startsWith("SESSION_MANAGER=")) {
        run.manager = QString::fromLocal8Bit(managerOut + manager.readAllStandardError());
        return run;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLocal8Bit(address.mid(16)));
    env.insert(kChildMode, QString::fromLatin1(mode));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QByteArray childOut;
    QElapsedTimer timer;
    timer.start();
    while (!childOut.contains("ready\n") && child.state() != QProcess::NotRunning && timer.elapsed() < 120000)
        if (child.waitForReadyRead(1000))
            childOut += child.readAll();
    if (childOut.contains("ready\n")) {
        manager.write("logout\n");
        manager.waitForBytesWritten(10000);
    }
    if (child.waitForFinished(120000) && child.exitStatus() == QProcess::NormalExit)
        run.status = child.exitCode();
    else
        child.kill();
    child.waitForFinished(10000);
    childOut += child.readAll();
    manager.closeWriteChannel();
    manager.waitForFinished(10000);
    managerOut += manager.readAllStandardOutput();
    run.manager = QString::fromLocal8Bit(managerOut.mid(managerOut.indexOf('\n') + 1)).trimmed().replace('\n', QStringLiteral(" | "));
    run.child = QString::fromLocal8Bit(childOut);
    return run;
}

} // namespace

class SessionLogoutTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void logout_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("manager");  // what the session manager heard
        QTest::addColumn<QString>("child");    // what the program saw
        QTest::newRow("idle window: the logout goes on")
            << QByteArray("idle") << "registered | saved" << "logout request handled 1, window visible 1";
        QTest::newRow("the box with the new PINs up: refused")
            << QByteArray("pins") << "registered | interaction asked | logout refused | not saved"
            << "logout request handled 1, the box with the PINs visible 1, end held 1";
    }

    void logout()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, manager);
        QFETCH(QString, child);
        const QString home = FreshHome(QStringLiteral("logout-") + QString::fromLatin1(mode));
        WriteProviderSettings(home, {{"Cards", QString::fromLatin1(testmodule::ModulePath()), false}});
        qputenv("TESSALY_PRINT_TO_FILE", QFile::encodeName(home + QStringLiteral("/report.pdf")));
        const TLogout run = LogOut(mode);
        const QString what = QStringLiteral("session manager: %1\nprogram (status %2):\n%3")
                                 .arg(run.manager)
                                 .arg(run.status)
                                 .arg(run.child.right(3000));
        qInfo().noquote() << mode << "| session manager:" << run.manager;
        QVERIFY2(run.manager.startsWith(manager), qPrintable(what));
        QVERIFY2(run.child.contains(child), qPrintable(what));
        QVERIFY2(!run.child.contains(QLatin1String("driver:")), qPrintable(what));
        if (mode == "pins")
            QVERIFY2(run.child.contains(QLatin1String("end held after the box 0")), qPrintable(what));
        QCOMPARE(run.status, 0);
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildMode))
        return RunChild(argc, argv);
    QApplication app(argc, argv);
    SessionLogoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sessionlogout.moc"
