// The window manager's close of the window (its close button: a WM_DELETE_WINDOW message, sent
// here as a window manager sends it) while an operation's modal dialog blocks the window: Qt
// drops such a close before the window sees it; the window holds it as any close during an
// operation, and closes once the dialog has gone. Runs on an X server with a window manager.
#include <QAction>
#include <QApplication>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "MainWindow.h"
#include "ModalDriver.h"
#include "TestModuleControl.h"
#include "WindowSupport.h"

namespace {

uint32_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const uint32_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
}

// Asks window to close as a window manager's close button does, from a connection of its own.
bool SendDeleteWindow(WId window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t message;
    memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window);
    message.type = Atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t cookie = xcb_send_event_checked(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                                            reinterpret_cast<const char*>(&message));
    xcb_generic_error_t* error = xcb_request_check(connection, cookie);
    const bool sent = message.type && message.data.data32[0] && !error;
    free(error);
    xcb_disconnect(connection);
    return sent;
}

} // namespace

class BlockedCloseTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(qgetenv("TESSALY_DESKTOP") == "x11-wm", "run through desktop-session.sh x11-wm");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // The premise first: with no dialog up, the same message closes the window.
    void closeWhileAModalDialogIsUpIsHeld_data()
    {
        QTest::addColumn<bool>("dialogUp");
        QTest::newRow("no dialog: the window closes") << false;
        QTest::newRow("the About dialog up: held until it has gone") << true;
    }

    void closeWhileAModalDialogIsUpIsHeld()
    {
        QFETCH(bool, dialogUp);
        const QString home = FreshHome(QString::fromLatin1(QTest::currentDataTag()).left(10));
        WriteProviderSettings(home, {{"Module", QString::fromLatin1(testmodule::ModulePath()), false}});
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (!dialogUp) {
            QVERIFY(SendDeleteWindow(window.winId()));
            QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
            return;
        }
        bool pendingWhileUp = false;
        bool visibleWhileUp = false;
        fixture::ModalDriver driver(30000);
        driver.RejectUnexpected();
        driver.Expect(
            [&](QWidget* dialog) {
                QVERIFY(QTest::qWaitForWindowExposed(dialog));
                QVERIFY(SendDeleteWindow(window.winId()));
                QTRY_VERIFY_WITH_TIMEOUT(window.IsClosePending(), 10000);
                pendingWhileUp = window.IsClosePending();
                visibleWhileUp = window.isVisible() && dialog->isVisible();
                dialog->close();
            },
            "AboutDialog");
        Action(window, "actionAbout")->trigger();
        QVERIFY2(driver.WaitFinished(30000), qPrintable(driver.Failures().join("; ")));
        QVERIFY2(driver.Unexpected().isEmpty(), qPrintable(driver.Unexpected().join("; ")));
        QVERIFY2(pendingWhileUp, "the close was dropped while the dialog was up");
        QVERIFY(visibleWhileUp);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
        QVERIFY(window.GetProviders().empty());
    }
};

QTEST_MAIN(BlockedCloseTest)
#include "test_blockedclose.moc"
