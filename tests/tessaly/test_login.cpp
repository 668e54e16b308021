// Login and logout through each road: the PIN dialog (SoftHSM2 and the test module), the PIN
// pad of the test module (user choice, accepted, cancelled on the device, wrong PIN), a logout
// the module refuses, and the tree's context menu.
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QtTest>

#include "Fixture.h"
#include "LoginDialog.h"
#include "MemoryLogger.h"
#include "ModalDriver.h"
#include "PKCS11Token.h"
#include "ProtectedAuthPathDialog.h"
#include "SelectUserDialog.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
const char* const kSoft = "SoftHSM2 Login";
const char* const kModule = "Test Module";
const char* const kWrongPin = "7gQ9zX";  // distinctive, to be looked for in the logs

// Collects the object names of the visible, non-separator actions in menu order, so the tests
// compare the exact, ordered set a row kind shows; actions hidden for that row kind drop out.
QStringList VisibleActions(QMenu* menu)
{
    QStringList names;
    for (QAction* action : menu->actions())
        if (action->isVisible() && !action->isSeparator())
            names << action->objectName();
    return names;
}

// Runs the login action and types pin into its dialog; empty when that dialog came and
// nothing else did, else what went wrong.
QString LogInThroughDialog(MainWindow& window, const QString& pin)
{
    // The driver is built and told what to expect before the trigger, because the login dialog is
    // modal and the trigger does not return until the dialog and anything after it have closed.
    fixture::ModalDriver driver;
    // Any modal other than the expected LoginDialog is treated as unexpected, so a stray box after
    // the PIN makes this helper return a non-empty problem text.
    driver.RejectUnexpected();
    driver.Expect([&](QWidget* w) { AnswerLogin(w, pin); }, "LoginDialog");
    Action(window, "actionLogin")->trigger();
    // An empty QString means success, so callers can use isEmpty() and otherwise print the
    // returned text as the failure message.
    return AllAnswered(driver) ? QString() : QStringLiteral("login dialog: ") + Problems(driver);
}
} // namespace

// Each test function gets a new home directory and a new test module (init), while the SoftHSM2
// tokens are built once for the whole case (initTestCase).
class LoginTest : public QObject
{
    Q_OBJECT
private:
    // Home directory made fresh for each test function and named after it, so settings written by
    // one test cannot leak into the next.
    QString m_home;
    // Control of the test module: it adds slots and tokens, injects failures and records calls
    // such as C_Login and the last PIN. It is rebuilt in init and dropped in cleanup, so its
    // counters start over for every test.
    std::unique_ptr<testmodule::Control> m_tm;

private slots:
    // Runs once before all tests: token Demo gets a key only, and token WithCert gets a key plus a
    // self-signed certificate written under the same label and id, so key and certificate pair up.
    void initTestCase()
    {
        const std::string store = fixture::ScratchDir("tokens");
        fixture::SoftHsm hsm(store);
        QVERIFY(hsm.InitToken("Demo"));
        const fixture::KeyFiles key = fixture::MakeKey(store, "demo", "rsa:1024");
        QVERIFY(hsm.ImportKey(key.keyPem, "Demo", "Demo key", "01"));
        QVERIFY(hsm.InitToken("WithCert"));
        const fixture::KeyFiles other = fixture::MakeKey(store, "other", "rsa:1024");
        QVERIFY(hsm.ImportKey(other.keyPem, "WithCert", "Signer", "02"));
        QVERIFY(hsm.WriteCert(fixture::MakeSelfSigned(store, "other", other, "/CN=Signer"), "WithCert", "Signer", "02"));
    }

    void init()
    {
        // The test function name keeps each home directory distinct, including across data rows of
        // the same function.
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        m_tm.reset(new testmodule::Control);
        m_tm->add_slot(1, "Reader One", "Tessaly");
        m_tm->add_slot(2, "Pad Reader", "Tessaly");
        // The user PIN is stored as Latin-1 bytes; pinGoesAsTypedOrNotAtAll checks that a PIN
        // typed in the dialog reaches the module as exactly these bytes.
        m_tm->insert_token(1, nullptr, "87654321", "p\xE4" "55", 0);  // a Latin-1 user PIN
        // The protected-authentication-path flag makes the application log in on the device's pad
        // instead of asking for a PIN in its dialog.
        CK_TOKEN_INFO pad = TestTokenInfo("Pad token", CKF_PROTECTED_AUTHENTICATION_PATH);
        m_tm->insert_token(2, &pad, "87654321", "1234", 0);
        // Both slots get the same public and private key pair; the rows the tests expect list the
        // private key only after a user login.
        for (CK_SLOT_ID slot : {CK_SLOT_ID(1), CK_SLOT_ID(2)}) {
            AddTestKey(*m_tm, slot, CKO_PUBLIC_KEY, 0x21, "Pad key");
            AddTestKey(*m_tm, slot, CKO_PRIVATE_KEY, 0x21, "Pad key");
        }
        WriteSoftHsmAndModuleSettings(m_home, kSoft, kModule, testmodule::ModulePath(), false);
    }

    void cleanup()
    {
        // Destroys the module control after each test, so the next init starts from empty slots.
        m_tm.reset();
    }

    // The PIN dialog: the private key appears with the login and goes with the logout; the
    // actions and the pane follow.
    void dialogLoginThenLogout()
    {
        MainWindow window;
        window.show();
        CPKCS11Token* token = SelectToken(window, kSoft, "Demo");
        QVERIFY(token);
        // Before the login, only the public key is listed on the token.
        QCOMPARE(TokenRows(window, kSoft, "Demo"), QStringList{"Public key(Demo key) [7]"});
        QVERIFY(Action(window, "actionLogin")->isEnabled());
        QVERIFY(!Action(window, "actionLogout")->isEnabled());

        // Each flag starts at the opposite of the value asserted later, so the checks fail if the
        // dialog callback never ran.
        bool choiceOpen = false;
        bool okBefore = true;
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) {
            // Both states are read before the PIN is typed: the user-type choice is open and OK
            // stays disabled while the PIN field is empty.
            choiceOpen = w->findChild<QComboBox*>("cboxUserType")->isEnabled();
            okBefore = OkButton(w)->isEnabled();
            AnswerLogin(w, "1234");
        }, "LoginDialog");
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        QVERIFY(choiceOpen);
        QVERIFY(!okBefore);

        QCOMPARE(token->GetLoggedInUser(), 2u);
        QCOMPARE(TokenRows(window, kSoft, "Demo"), QStringList({"Public key(Demo key) [7]", "Private key(Demo key) [8]"}));
        QVERIFY(!Action(window, "actionLogin")->isEnabled());
        QVERIFY(Action(window, "actionLogout")->isEnabled());
        QVERIFY(PaneLines(TreeOf(window, kSoft)).contains("Card label=Demo"));
        // After the login has finished, the window must not be left busy or with an override
        // cursor.
        QVERIFY(!window.IsOperationRunning());
        QVERIFY(!QApplication::overrideCursor());

        // A driver with no expectations: the logout must open no modal at all, and anything that
        // appears is collected in Unexpected().
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        Action(window, "actionLogout")->trigger();
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        QVERIFY(!token->IsLoggedIn());
        QCOMPARE(TokenRows(window, kSoft, "Demo"), QStringList{"Public key(Demo key) [7]"});
        QVERIFY(Action(window, "actionLogin")->isEnabled());
        QVERIFY(!Action(window, "actionLogout")->isEnabled());
        QVERIFY(PaneLines(TreeOf(window, kSoft)).contains("Card label=Demo"));
    }

    // A wrong PIN: the module's explanation in the box; the PIN in no log entry and no
    // debug line.
    void wrongPinIsExplainedAndNeverLogged()
    {
        // Captures debug output, so the test can check that the wrong PIN never appears in any
        // debug line.
        CDebugCapture debug;
        MainWindow window;
        MemoryLogger logger(0xFF);
        window.show();
        CPKCS11Token* token = SelectToken(window, kSoft, "Demo");
        QVERIFY(token);

        QString box;
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) { AnswerLogin(w, kWrongPin); }, "LoginDialog");
        // Expected second: the error box that follows the rejected PIN; its text is kept for the
        // comparison below.
        driver.Expect([&](QWidget* w) { box = AnswerBox(w); }, "QMessageBox");
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));

        QCOMPARE(box, QStringLiteral("Unable to login.\nThe specified PIN is incorrect."));
        QVERIFY(!token->IsLoggedIn());
        QCOMPARE(TokenRows(window, kSoft, "Demo"), QStringList{"Public key(Demo key) [7]"});
        // The log gets exactly one entry with the user-facing text and one naming the module's
        // return code.
        QCOMPARE(logger.CountWith(L"Unable to login."), size_t(1));
        QCOMPARE(logger.CountWith(L"CKR_PIN_INCORRECT"), size_t(1));
        // The logger counts in wide strings, so the PIN is widened from Latin-1 before the search;
        // it must occur zero times.
        QCOMPARE(logger.CountWith(QString::fromLatin1(kWrongPin).toStdWString()), size_t(0));
        QVERIFY(!CDebugCapture::Lines().join("\n").contains(QLatin1String(kWrongPin)));
        // The error was shown in the box, so nothing is left pending in the window's error sink.
        QVERIFY(!window.GetErrorSink().GetMessage());
    }

    // The PIN reaches the module byte for byte (Latin-1 here); a cancelled dialog sends
    // nothing and shows nothing.
    void pinGoesAsTypedOrNotAtAll()
    {
        MainWindow window;
        window.show();
        CPKCS11Token* token = SelectToken(window, kModule, "Test token");
        QVERIFY(token);

        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            // Cancelling the dialog must end the action before anything is sent to the module.
            driver.Expect([&](QWidget* w) { fixture::ModalDriver::Click(w, "Cancel"); }, "LoginDialog");
            Action(window, "actionLogin")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        // The call counter shows that the cancel never reached C_Login.
        QCOMPARE(m_tm->call_count("C_Login"), 0);
        QVERIFY(!token->IsLoggedIn());

        // The PIN is typed as a UTF-8 literal and must reach the module as the Latin-1 bytes the
        // token was given in init.
        const QString problems = LogInThroughDialog(window, QString::fromUtf8("p\xC3\xA4" "55"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(m_tm->LastPin(), std::string("p\xE4" "55"));
        QVERIFY(token->IsLoggedIn());
        QCOMPARE(TokenRows(window, kModule, "Test token"), QStringList({"Public key(Pad key) [7]", "Private key(Pad key) [8]"}));
        // No dialog or box may remain open once the login has finished.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void cardGoneUnderTheLoginDialog_data()
    {
        QTest::addColumn<bool>("putBack");
        QTest::addColumn<bool>("event");  // the module reports the removal
        // The rows expected under Reader One once it has been read again.
        QTest::addColumn<QStringList>("reader");
        // Only the reader row remains when the card is gone.
        const QStringList empty{"Reader One [0]"};
        // A card put back is read anew without a login, so only its public key is listed.
        const QStringList again{"Reader One [1]", "  Test token [3]", "    Public key(Pad key) [7]"};
        QTest::newRow("removed") << false << true << empty;
        QTest::newRow("removed, no event from the module") << false << false << empty;
        QTest::newRow("removed and put back") << true << true << again;
    }

    // The card goes (or goes and comes back) while the PIN dialog is open: OK says so and that
    // the token must be chosen anew, and the reader's rows are read again.
    void cardGoneUnderTheLoginDialog()
    {
        QFETCH(bool, putBack);
        QFETCH(bool, event);
        QFETCH(QStringList, reader);
        MainWindow window;
        window.show();
        QVERIFY(SelectToken(window, kModule, "Test token"));

        QString box;
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) {
            // The token is removed from inside the dialog callback, that is, while the PIN dialog
            // is open and before OK is pressed; the flag chooses whether the module reports the
            // removal.
            m_tm->remove_token(1, event ? 1 : 0);
            if (putBack)
                m_tm->insert_token(1, nullptr, "87654321", "1234", 1);
            AnswerLogin(w, "1234");
        }, "LoginDialog");
        driver.Expect([&](QWidget* w) { box = AnswerBox(w); }, "QMessageBox");
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        QCOMPARE(box, QStringLiteral("Unable to login.\nThe card was removed or replaced. Please select the token again."));
        CProviderTreeWidget* tree = TreeOf(window, kModule);
        auto readerRows = [&] {
            QStringList out;
            DumpRows(FindRow(tree, "Reader One"), 0, out);
            return out;
        };
        // QTRY_COMPARE retries until the rows match, because the reader may be read again only
        // after the box has closed and events have run.
        QTRY_COMPARE(readerRows(), reader);
        QVERIFY(!window.IsOperationRunning());
    }

    void selectionStaysAfterTheLogin_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("box");     // the box after the login
        QTest::addColumn<QString>("button");  // its answer
        QTest::addColumn<QStringList>("rows");
        const QStringList pair{"Public key(Demo key) [7]", "Private key(Demo key) [8]"};
        // Testing the key needs the private key, so the action logs in first and then reports its
        // result in a box answered with OK.
        QTest::newRow("test key on the public key") << "Public key(Demo key)" << "actionTestKey"
                                                    << "This key pair works fine!" << "OK" << pair;
        // Deleting one half of a pair asks for confirmation; answering No keeps both keys.
        QTest::newRow("delete of the public key, declined")
            << "Public key(Demo key)" << "actionDelete"
            << "You are trying to delete key from key-pair.\nIf you do so, you will not be able to use this "
               "key-pair.\nAre you sure you want to continue?"
            << "No" << pair;
    }

    // An action that logs in first re-reads the token; the row the user chose stays selected,
    // with its actions.
    void selectionStaysAfterTheLogin()
    {
        QFETCH(QString, row);
        QFETCH(QString, action);
        QFETCH(QString, box);
        QFETCH(QString, button);
        QFETCH(QStringList, rows);
        MainWindow window;
        window.show();
        CProviderTreeWidget* tree = SelectInToken(window, kSoft, "Demo", row);
        QVERIFY(tree);

        QString shown;
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) { AnswerLogin(w, "1234"); }, "LoginDialog");
        driver.Expect([&](QWidget* w) {
            shown = qobject_cast<QMessageBox*>(w)->text();
            fixture::ModalDriver::Click(w, button);
        }, "QMessageBox");
        // The action name goes to Action as a Latin-1 C string.
        Action(window, action.toLatin1().constData())->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        QCOMPARE(shown, box);
        QCOMPARE(TokenRows(window, kSoft, "Demo"), rows);
        // After the token is read again with the private key added, exactly the originally chosen
        // row is selected, and the window's selection is still an asymmetric key with its actions
        // visible.
        const QList<QTreeWidgetItem*> selected = tree->selectedItems();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first()->text(0), row);
        QVERIFY(window.GetSelectedItem());
        QCOMPARE(window.GetSelectedItem()->GetObjectType(), CryptokiAsymmetricKey);
        QVERIFY(Action(window, "actionTestKey")->isVisible());
    }

    void pinPadRoads_data()
    {
        // The index picked in cboxUserType; the rows use 0 for a CKU_USER login and 1 for a CKU_SO
        // login.
        QTest::addColumn<int>("choice");  // -1 cancels the user choice
        QTest::addColumn<qulonglong>("answer");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<qulonglong>("user");
        QTest::addColumn<QString>("box");
        QTest::newRow("user accepted") << 0 << qulonglong(CKR_OK) << true << qulonglong(CKU_USER) << QString();
        QTest::newRow("administrator accepted") << 1 << qulonglong(CKR_OK) << true << qulonglong(CKU_SO) << QString();
        QTest::newRow("cancelled on the device") << 0 << qulonglong(CKR_FUNCTION_CANCELED) << false
                                                 << qulonglong(CKU_USER) << QString();
        // Only the wrong-PIN row expects an error box; a cancel on the device ends silently.
        QTest::newRow("wrong PIN on the pad") << 0 << qulonglong(CKR_PIN_INCORRECT) << false << qulonglong(CKU_USER)
                                              << QStringLiteral("Unable to login.\nThe specified PIN is incorrect.");
        // A cancelled user choice never calls C_Login, so the expected user is not compared.
        QTest::newRow("user choice cancelled") << -1 << qulonglong(CKR_OK) << false << qulonglong(0) << QString();
    }

    // The PIN pad: the user choice, the wait that cannot be dismissed, and the three answers.
    void pinPadRoads()
    {
        QFETCH(int, choice);
        QFETCH(qulonglong, answer);
        QFETCH(bool, loggedIn);
        QFETCH(qulonglong, user);
        QFETCH(QString, box);

        MainWindow window;
        MemoryLogger logger(0xFF);
        window.show();
        CPKCS11Token* token = SelectToken(window, kModule, "Pad token");
        QVERIFY(token);
        QVERIFY(token->HasProtectedAuthenticationPath());

        // Both flags start at the opposite of the value asserted, so a callback that never ran
        // fails the test.
        bool stayedOpen = false;
        bool closeButton = true;
        QString shown;
        // The driver is built with a longer setting here than elsewhere, because the pad wait
        // keeps the login busy until the module is answered.
        fixture::ModalDriver driver(15000);
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) {
            if (choice < 0) {
                fixture::ModalDriver::Click(w, "Cancel");
                return;
            }
            ChooseIndex(w, "cboxUserType", choice);
            OkButton(w)->click();
        }, "SelectUserDialog");
        if (choice >= 0) {
            driver.Expect([&](QWidget* w) {
                const Qt::WindowFlags flags = w->windowFlags();
                // A close button counts as shown if its hint is set, or if no customization hint
                // is set and default decorations apply; the assertion later requires the close
                // button to be absent.
                closeButton = flags.testFlag(Qt::WindowCloseButtonHint) || !flags.testFlag(Qt::CustomizeWindowHint);
                // Neither Escape nor closing ends the wait while the login runs.
                QTest::keyClick(w, Qt::Key_Escape);
                w->close();
                if (QDialog* d = qobject_cast<QDialog*>(w))
                    d->reject();
                // Pending events are run before visibility is checked, so any deferred close would
                // already have taken effect.
                QCoreApplication::processEvents();
                stayedOpen = w->isVisible();
                // The wait must report the module blocked in the pad login before the answer is
                // given; the answer then lets the login return and the notice close.
                QCOMPARE(m_tm->wait_for_pinpad(5000), 1);
                m_tm->pinpad_answer(CK_RV(answer));
            }, "ProtectedAuthPathDialog");
        }
        // The box expectation is added only for rows that name one, so RejectUnexpected catches a
        // box in any other row.
        if (!box.isEmpty())
            driver.Expect([&](QWidget* w) { shown = AnswerBox(w); }, "QMessageBox");
        Action(window, "actionLogin")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));

        QCOMPARE(shown, box);
        QCOMPARE(token->IsLoggedIn(), loggedIn);
        if (choice >= 0) {
            QVERIFY(stayedOpen);
            QVERIFY(!closeButton);
            QCOMPARE(qulonglong(m_tm->last_login_user()), user);
            // A pad login sends no PIN; the module records the PIN it last received as "<null>".
            QCOMPARE(m_tm->LastPin(), std::string("<null>"));
        } else {
            QCOMPARE(m_tm->call_count("C_Login"), 0);
        }
        // A cancel on the device leaves nothing behind to report.
        QVERIFY(!window.GetErrorSink().GetMessage());
        QCOMPARE(window.GetErrorSink().GetCode(), 0UL);
        // Exactly one log entry when a box is shown; none for success or for either cancel.
        QCOMPARE(logger.Count(), size_t(box.isEmpty() ? 0 : 1));
        // An SO login does not reveal the private key, so only a user login adds its row.
        QCOMPARE(TokenRows(window, kModule, "Pad token"),
                 loggedIn && user == CKU_USER ? QStringList({"Public key(Pad key) [7]", "Private key(Pad key) [8]"})
                                              : QStringList{"Public key(Pad key) [7]"});
        QCOMPARE(Action(window, "actionLogin")->isEnabled(), !loggedIn);
        QCOMPARE(Action(window, "actionLogout")->isEnabled(), loggedIn);
        QVERIFY(!window.IsOperationRunning());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A second PIN-pad login shows the same notice again; it belongs to the window.
    void pinPadNoticeIsReused()
    {
        MainWindow window;
        window.show();
        CPKCS11Token* token = SelectToken(window, kModule, "Pad token");
        QVERIFY(token);
        QList<QWidget*> notices;
        for (int round = 0; round < 2; ++round) {
            fixture::ModalDriver driver(15000);
            driver.RejectUnexpected();
            // OK is clicked with the default user choice left as it is.
            driver.Expect([&](QWidget* w) { OkButton(w)->click(); }, "SelectUserDialog");
            driver.Expect([&](QWidget* w) {
                notices << w;
                QCOMPARE(m_tm->wait_for_pinpad(5000), 1);
                m_tm->pinpad_answer(CKR_OK);
            }, "ProtectedAuthPathDialog");
            Action(window, "actionLogin")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
            QVERIFY(token->IsLoggedIn());
            Action(window, "actionLogout")->trigger();
            QVERIFY(!token->IsLoggedIn());
        }
        QCOMPARE(notices.size(), 2);
        // Both rounds were answered through the same widget pointer, whose parent is the window,
        // and the window has only one such child; the notice is reused, not created again.
        QCOMPARE(notices[0], notices[1]);
        QCOMPARE(notices[0]->parentWidget(), static_cast<QWidget*>(&window));
        QCOMPARE(window.findChildren<ProtectedAuthPathDialog*>().size(), 1);
    }

    // A logout the module refuses is reported; the token gets a new session, so the window
    // shows it logged out and the module agrees.
    void refusedLogoutIsReportedAndTheLoginEnds()
    {
        MainWindow window;
        window.show();
        CPKCS11Token* token = SelectToken(window, kModule, "Test token");
        QVERIFY(token);
        const QString loginProblems = LogInThroughDialog(window, QString::fromUtf8("p\xC3\xA4" "55"));
        QVERIFY2(loginProblems.isEmpty(), qPrintable(loginProblems));
        QVERIFY(token->IsLoggedIn());

        // C_Logout is made to fail with CKR_DEVICE_ERROR, so the application's fallback after a
        // refused logout is exercised.
        m_tm->fail("C_Logout", CKR_DEVICE_ERROR, 0, 1);
        QString shown;
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) { shown = AnswerBox(w); }, "QMessageBox");
        Action(window, "actionLogout")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        // Only the prefix is compared, because the rest of the text is the module's explanation of
        // the error.
        QVERIFY2(shown.startsWith("Unable to logout.\n"), qPrintable(shown));

        QVERIFY(!token->IsLoggedIn());
        CK_SESSION_INFO info;
        // The module is asked directly: CKS_RW_PUBLIC_SESSION is the PKCS#11 state of a read-write
        // session that is not logged in, so the module also treats the token as logged out.
        QCOMPARE(token->GetFunctionList()->C_GetSessionInfo(token->GetSession(), &info), CKR_OK);
        QCOMPARE(info.state, CK_STATE(CKS_RW_PUBLIC_SESSION));
        QCOMPARE(TokenRows(window, kModule, "Test token"), QStringList{"Public key(Pad key) [7]"});
        QVERIFY(Action(window, "actionLogin")->isEnabled());
        QVERIFY(!Action(window, "actionLogout")->isEnabled());
    }

    void contextMenuShowsTheActionsOfTheRowKind_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("actions");
        // A token row shows every token-level action in this order.
        QTest::newRow("token") << "WithCert"
                               << QStringList{"actionLogin", "actionLogout", "actionChangePIN", "actionUnblockPIN",
                                              "actionInitialize", "actionTestToken", "actionCertImport",
                                              "actionRequestCertificate", "actionDownloadCertificate"};
        QTest::newRow("certificate") << "Certificate(Signer)"
                                     << QStringList{"actionCertExport", "actionCertView", "actionTestCertificate",
                                                    "actionDelete"};
        QTest::newRow("key with certificate") << "Public key(Signer)" << QStringList{"actionTestKey", "actionDelete"};
        // "@slot" stands for the slot row, the parent of the WithCert token row; like an empty
        // selection, it is expected to open no menu.
        QTest::newRow("slot") << "@slot" << QStringList();
        QTest::newRow("nothing selected") << QString() << QStringList();
    }

    void contextMenuShowsTheActionsOfTheRowKind()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, actions);
        MainWindow window;
        window.show();
        CProviderTreeWidget* tree = TreeOf(window, kSoft);
        QVERIFY(tree);
        if (row.isEmpty()) {
            tree->clearSelection();
        } else {
            QTreeWidgetItem* item = row == "@slot" ? TokenRow(tree, "WithCert")->parent() : FindRow(tree, row);
            QVERIFY(item);
            SelectRow(tree, item);
        }
        QStringList shown;
        bool popup = false;
        // Opening the menu blocks in its own event loop, so a 10 ms timer running inside that loop
        // reads the active popup, records its actions and closes it.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                popup = true;
                shown = VisibleActions(menu);
                menu->close();
            }
        });
        poll.start();
        // The signal is emitted directly, exercising the tree's context-menu handler without a
        // real right click.
        emit tree->customContextMenuRequested(QPoint(1, 1));
        // The wait lets the timer fire, so a menu that opens late is still caught before the poll
        // stops.
        QTest::qWait(50);
        poll.stop();
        // A menu must open exactly when the row kind has actions to show.
        QCOMPARE(popup, !actions.isEmpty());
        QCOMPARE(shown, actions);
        QVERIFY(!window.IsOperationRunning());
    }

    // The Menu key asks for the context menu as Qt asks for it (a keyboard event at the focus
    // widget's cursor rectangle): the menu opens at the current row, wherever the pointer is.
    void menuKeyOpensTheMenuAtTheCurrentRow()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CProviderTreeWidget* tree = TreeOf(window, kSoft);
        QVERIFY(tree);
        QTreeWidgetItem* item = FindRow(tree, "Certificate(Signer)");
        QVERIFY(item);
        SelectRow(tree, item);
        tree->setFocus();
        // The row rectangle is mapped to global coordinates so it can be compared with the cursor
        // and with the menu's position.
        const QRect row(tree->viewport()->mapToGlobal(tree->visualItemRect(item).topLeft()),
                        tree->visualItemRect(item).size());
        // The pointer is parked 40 pixels past the window's bottom-right corner, so a menu placed
        // at the pointer would fail the position check.
        QCursor::setPos(window.frameGeometry().bottomRight() + QPoint(40, 40));
        // The rectangle is extended by one row height, so the pointer is also kept away from the
        // area just below the row.
        QVERIFY2(!row.adjusted(0, 0, 0, row.height()).contains(QCursor::pos()), "the pointer is away from the row");
        QPoint opened(-1, -1);
        QStringList shown;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                opened = menu->pos();
                shown = VisibleActions(menu);
                menu->close();
            }
        });
        poll.start();
        // The point comes from Qt::ImCursorRectangle on the tree, which is where Qt places a
        // keyboard-triggered context menu.
        const QPoint at = tree->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, tree->mapToGlobal(at));
        // sendEvent delivers synchronously; the menu's event loop runs inside this call, so the
        // poll catches the menu before stop().
        QApplication::sendEvent(tree, &event);
        poll.stop();
        QCOMPARE(shown, QStringList({"actionCertExport", "actionCertView", "actionTestCertificate", "actionDelete"}));
        // Its corner lies on the row's text, just below the row's top edge.
        QVERIFY2(opened.y() > row.top() && opened.y() <= row.bottom() + 1 && opened.x() >= row.left() &&
                     opened.x() < row.right(),
                 qPrintable(QStringLiteral("menu at %1,%2; row %3,%4 %5x%6")
                                .arg(opened.x()).arg(opened.y()).arg(row.x()).arg(row.y())
                                .arg(row.width()).arg(row.height())));
        QVERIFY(!window.IsOperationRunning());
    }

    // Enter on a row does what a double click does: a certificate's opens its view, a token's
    // opens nothing.
    void enterOnARowDoesWhatADoubleClickDoes_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("view");
        QTest::newRow("certificate") << "Certificate(Signer)" << true;
        QTest::newRow("key") << "Public key(Signer)" << false;
    }

    void enterOnARowDoesWhatADoubleClickDoes()
    {
        QFETCH(QString, row);
        QFETCH(bool, view);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CProviderTreeWidget* tree = TreeOf(window, kSoft);
        QVERIFY(tree);
        QTreeWidgetItem* item = FindRow(tree, row);
        QVERIFY(item);
        SelectRow(tree, item);
        tree->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree));
        // Each row is tried first with Enter and then with a double click; both must open the same
        // dialog or none.
        for (const bool doubleClick : {false, true}) {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            // Only a certificate row expects its view dialog, which is rejected; for a key row,
            // RejectUnexpected makes any dialog a failure.
            if (view)
                driver.Expect([](QWidget* w) { fixture::ModalDriver::Reject(w); }, "CertViewDialog");
            if (doubleClick) {
                const QPoint at = tree->visualItemRect(item).center();
                // A single click before the double click gives the press-release sequence that
                // comes before a real double-click event.
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            } else {
                QTest::keyClick(tree, Qt::Key_Return);
            }
            // The failure message says which of the two gestures went wrong.
            QVERIFY2(AllAnswered(driver), qPrintable((doubleClick ? "double click: " : "Enter: ") + Problems(driver)));
        }
        QVERIFY(!window.IsOperationRunning());
    }
};

// QTEST_MAIN creates the application and runs the private slots; the moc include is needed because
// LoginTest declares Q_OBJECT inside this .cpp file.
QTEST_MAIN(LoginTest)
#include "test_login.moc"
