// Modules that behave as modules nobody here wrote do, scripted on the test module: a module whose
// own dependency must stay mapped (Reload), one that takes its library from its own folder, a
// write-protected token (shown read-only, no write actions), UTF-8 token and slot texts in the
// information pane, and the failure texts that say why (a module that does not initialise, key
// generation refused, an EC key, a login on a write-protected token, PIN actions on a token
// without a session).
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "Fixture.h"
#include "MemoryLogger.h"
#include "ModalDriver.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
// Runs the main window against a scripted test module made to act like modules from elsewhere, and
// checks what it shows and says. init gives each test function a fresh home, a new
// testmodule::Control and provider settings pointing at the test module; each test scripts slots,
// tokens and failing calls before building the MainWindow, which loads the module when created. A
// ModalDriver answers or rejects the dialogs that appear and collects any it did not expect.
// failureTexts is table driven: `setup` chooses the scripting, `action` what is triggered,
// `dialogs` the dialogs answered in order and `box` the exact message text required.
const char* const kModule = "Test Module";

// The visible governed actions, by name.
QStringList VisibleWriteActions(MainWindow& window)
{
    // Returns the names of the visible ones, in the listed order; an empty list means none of
    // these actions is offered.
    QStringList visible;
    for (const char* name : {"actionCertImport", "actionDelete", "actionInitialize", "actionChangePIN",
                             "actionUnblockPIN", "actionTestToken", "actionRequestCertificate",
                             "actionDownloadCertificate"})
        if (Action(window, name)->isVisible())
            visible << QLatin1String(name);
    return visible;
}
} // namespace

class ForeignModulesTest : public QObject
{
    Q_OBJECT
private:
    QString m_home;
    std::unique_ptr<testmodule::Control> m_tm;
    // Bytes of the self-signed certificate made once in initTestCase and reused by every token
    // that gets the "Pair" objects.
    std::vector<unsigned char> m_certificate;

    // A token in slot 1 with a certificate and its key pair, labelled "Pair".
    void TokenWithPair(const CK_TOKEN_INFO* info, const char* userPin = "1234")
    {
        m_tm->add_slot(1, "Reader One", "Tessaly");
        m_tm->insert_token(1, info, "87654321", userPin, 0);
        // QVERIFY returns only from this helper, so on failure the calling test records it but
        // carries on.
        QVERIFY(AddTestKeyPairFor(*m_tm, 1, m_certificate, 0x21, "Pair"));
        AddTestCertificate(*m_tm, 1, m_certificate, 0x21, "Pair");
    }

private slots:
    void initTestCase()
    {
        const std::string dir = fixture::ScratchDir("foreign");
        const fixture::KeyFiles key = fixture::MakeKey(dir, "pair", "rsa:1024");
        m_certificate = fixture::ReadBytes(fixture::MakeSelfSigned(dir, "pair", key, "/CN=Pair"));
        QVERIFY(!m_certificate.empty());
    }

    void init()
    {
        // The home is named after the running test function, so each test starts without settings
        // left over from another.
        m_home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        m_tm.reset(new testmodule::Control);
        // Default provider list with the test module alone; tests that need another module write
        // their own list over it.
        WriteProviderSettings(m_home, {{kModule, testmodule::ModulePath(), false}});
    }

    void cleanup() { m_tm.reset(); }

    // The module's dependency cannot be mapped twice in one process (as openCryptoki's libitm):
    // Reload, again and again, finds the module as it was, with no box.
    void reloadKeepsTheModuleMapped()
    {
        // Replaces the default control with one for the module that needs a dependency, so slots
        // and tokens are scripted on that module.
        m_tm.reset(new testmodule::Control(testmodule::NeedsDependencyPath()));
        m_tm->add_slot(1, "Reader One", "Tessaly");
        m_tm->insert_token(1, nullptr, "87654321", "1234", 0);
        WriteProviderSettings(m_home, {{"Dependent", testmodule::NeedsDependencyPath(), false}});
        MainWindow window;
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        window.show();
        QVERIFY(TokenOf(window, "Dependent", "Test token"));
        // From here on only the window's provider holds the module.
        m_tm->Close();
        // Four Reloads, each required to show no unexpected box, to still find the token and to
        // leave exactly one tab.
        for (int round = 0; round < 4; ++round) {
            Action(window, "actionReload")->trigger();
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
            QVERIFY2(TokenOf(window, "Dependent", "Test token"), qPrintable(QString::number(round)));
            QCOMPARE(TabLabels(window), QStringList{"Dependent"});
        }
        // A new control opened after all the Reloads still finds the module initialized, so the
        // window's provider never let it go.
        testmodule::Control after(testmodule::NeedsDependencyPath());
        QCOMPARE(after.is_initialized(), 1);
    }

    // The Preferences free every provider and load them again: the same holds there.
    void preferencesKeepTheModuleMapped()
    {
        m_tm.reset(new testmodule::Control(testmodule::NeedsDependencyPath()));
        m_tm->add_slot(1, "Reader One", "Tessaly");
        m_tm->insert_token(1, nullptr, "87654321", "1234", 0);
        WriteProviderSettings(m_home, {{"Dependent", testmodule::NeedsDependencyPath(), false},
                                       {"Other", testmodule::ModulePath(), false}});
        MainWindow window;
        window.show();
        QCOMPARE(TabLabels(window), QStringList({"Dependent", "Other"}));
        m_tm->Close();

        fixture::ModalDriver driver(15000);
        driver.RejectUnexpected();
        driver.Expect([](QWidget* prefs) {
            QTreeWidget* list = prefs->findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
            // Selects only "Other"; every other row is deselected so the removal cannot take
            // "Dependent" with it.
            for (int i = 0; list && i < list->topLevelItemCount(); ++i)
                list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == QLatin1String("Other"));
            // The remove click is deferred with a zero timer so it runs after this handler has
            // returned.
            QTimer::singleShot(0, [prefs] { fixture::ModalDriver::Click(prefs, "removeButton"); });
        }, "ProvidersDialog");
        driver.Expect([](QWidget* question) { fixture::ModalDriver::Click(question, "OK"); }, "QMessageBox");
        // The third expected dialog is Preferences again, closed by its close button after the
        // removal was confirmed.
        driver.Expect([](QWidget* prefs) { fixture::ModalDriver::Click(prefs, "closeButton"); }, "ProvidersDialog");
        Action(window, "actionPreferences")->trigger();
        QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        // After Preferences reloaded everything, only "Dependent" remains, and its token can still
        // be read.
        QCOMPARE(TabLabels(window), QStringList{"Dependent"});
        QVERIFY(TokenOf(window, "Dependent", "Test token"));
    }

    // A vendor's module that takes a library without SONAME from its own folder ($ORIGIN): its
    // tab lists the readers pkcs11-tool lists, with no box.
    void moduleTakingItsLibraryFromItsFolder()
    {
        const std::string dir = fixture::ScratchDir("beside");
        const std::string module = dir + "/libvendor-pkcs11.so";
        // Both built libraries are copied into one scratch folder under new names, so the module
        // must find its dependency beside itself.
        fixture::WriteBytes(module, fixture::ReadBytes(TESSALY_TM_ORIGIN_ORIGIN_PATH));
        fixture::WriteBytes(dir + "/libtessaly_tm_origin_dep.so", fixture::ReadBytes(TESSALY_TM_ORIGIN_DEP_PATH));
        std::string listed;
        // pkcs11-tool runs with LD_PRELOAD unset; its listing is the reference the window's tree
        // is compared with.
        QCOMPARE(fixture::Run("env -u LD_PRELOAD pkcs11-tool --module " + fixture::Quote(module) + " -L", &listed), 0);
        QVERIFY2(listed.find("Slot 0 (0x3): Reader beside the module") != std::string::npos, listed.c_str());
        QVERIFY2(listed.find("Slot 1 (0x9): Second reader beside the module") != std::string::npos, listed.c_str());
        WriteProviderSettings(m_home, {{"Vendor", QString::fromStdString(module), false}});
        MainWindow window;
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        window.show();
        QCOMPARE(TabLabels(window), QStringList{"Vendor"});
        CProviderTreeWidget* tree = ShowProvider(window, "Vendor");
        QVERIFY(tree);
        const QStringList rows = DumpTree(tree);
        // The two reader rows must appear in the tree, in the same order as pkcs11-tool listed
        // them.
        QCOMPARE(rows.filter(QRegularExpression(QStringLiteral("beside the module"))),
                 QStringList({"Reader beside the module [0]", "Second reader beside the module [0]"}));
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
    }

    void writeProtectedToken_data()
    {
        // Two ways a token can be write-protected: it says so in its token info, or it refuses
        // read-write sessions.
        QTest::addColumn<bool>("flagged");
        QTest::newRow("reports CKF_WRITE_PROTECTED") << true;
        QTest::newRow("refuses read-write sessions") << false;
    }

    // A write-protected token is opened read-only and shown in full, with no box; nothing that
    // would write to it is offered, while what only reads stays.
    void writeProtectedToken()
    {
        QFETCH(bool, flagged);
        const CK_TOKEN_INFO info = TestTokenInfo("Read only", flagged ? CKF_WRITE_PROTECTED : 0);
        TokenWithPair(&info);
        // For the unflagged row the module refuses a session with CKR_TOKEN_WRITE_PROTECTED, the
        // only sign the token gives.
        if (!flagged)
            m_tm->fail("C_OpenSession", CKR_TOKEN_WRITE_PROTECTED, 0, 1);
        MainWindow window;
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        window.show();
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        QCOMPARE(TokenRows(window, kModule, "Read only"),
                 QStringList({"Certificate(Pair) [5]", "  Public key(Pair) [7]"}));
        // The last session was opened with CKF_SERIAL_SESSION alone, without CKF_RW_SESSION, so
        // read-only.
        QCOMPARE(m_tm->last_session_flags(), CK_FLAGS(CKF_SERIAL_SESSION));

        // On the token row, the certificate and the public key, no write action is visible, while
        // login, view, export and key test stay.
        QVERIFY(SelectInToken(window, kModule, "Read only"));
        QVERIFY(Action(window, "actionLogin")->isVisible());
        QCOMPARE(VisibleWriteActions(window), QStringList());
        QVERIFY(SelectInToken(window, kModule, "Read only", "Certificate(Pair)"));
        QVERIFY(Action(window, "actionCertView")->isVisible());
        QVERIFY(Action(window, "actionCertExport")->isVisible());
        QCOMPARE(VisibleWriteActions(window), QStringList());
        QVERIFY(SelectInToken(window, kModule, "Read only", "Public key(Pair)"));
        QVERIFY(Action(window, "actionTestKey")->isVisible());
        QCOMPARE(VisibleWriteActions(window), QStringList());
    }

    // The same texts the tree shows, read as UTF-8, in the pane: token label, manufacturer,
    // model and serial number, and the slot description.
    void utf8TextsInThePane()
    {
        const char* const description = "Четец на карти";
        m_tm->add_slot(1, description, "Производител");
        CK_TOKEN_INFO info = TestTokenInfo("Тест карта", 0);
        // Token info text fields have a fixed width, are padded with spaces and carry no
        // terminating NUL; the copy is cut at the width in bytes, and each Cyrillic letter is two
        // bytes in UTF-8, so "Фирма" takes 10 of the 32 bytes of manufacturerID.
        auto pad = [](unsigned char* field, size_t width, const char* text) {
            memset(field, ' ', width);
            memcpy(field, text, std::min(width, strlen(text)));
        };
        pad(info.manufacturerID, sizeof info.manufacturerID, "Фирма");
        pad(info.model, sizeof info.model, "Модел");
        pad(info.serialNumber, sizeof info.serialNumber, "№7");
        m_tm->insert_token(1, &info, "87654321", "1234", 0);
        MainWindow window;
        window.show();
        CProviderTreeWidget* tree = ShowProvider(window, kModule);
        QVERIFY(tree);
        QTreeWidgetItem* slotRow = tree->topLevelItem(0);
        QVERIFY(slotRow);
        // The tree's slot row shows the description decoded as UTF-8, the reference for the pane's
        // text.
        QCOMPARE(slotRow->text(0), QString::fromUtf8(description));
        SelectRow(tree, slotRow);
        // The pane shows its data as "name=value" lines; the slot's description must match the
        // row's text exactly.
        QVERIFY2(PaneLines(tree).contains(QStringLiteral("Description=") + slotRow->text(0)),
                 qPrintable(PaneLines(tree).join(" | ")));
        QVERIFY2(PaneLines(tree).contains(QString::fromUtf8("Manufacturer=Производител")),
                 qPrintable(PaneLines(tree).join(" | ")));

        QTreeWidgetItem* tokenRow = TokenRow(tree, QString::fromUtf8("Тест карта"));
        QVERIFY(tokenRow);
        SelectRow(tree, tokenRow);
        const QStringList pane = PaneLines(tree);
        for (const char* line : {"Card label=Тест карта", "Manufacturer=Фирма", "Card model=Модел",
                                 "Serial number=№7"})
            QVERIFY2(pane.contains(QString::fromUtf8(line)), qPrintable(pane.join(" | ")));
    }

    void failureTexts_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<QString>("box");
        // Expected for both initialisation rows: the module's name, the call's failure and the
        // explanation of CKR_GENERAL_ERROR.
        const QString initFailed = QStringLiteral("%1: Unable to initialize the Cryptoki module\nThe module answered "
                                                  "CKR_GENERAL_ERROR.\nSome unrecoverable error has occurred.")
                                       .arg(QLatin1String(kModule));
        QTest::newRow("module that does not initialise, at start")
            << "no initialisation" << "start" << QString() << QStringList() << initFailed;
        QTest::newRow("module that does not initialise, on Reload")
            << "initialisation lost" << "actionReload" << QString() << QStringList() << initFailed;
        QTest::newRow("token test, no key generation")
            << "token" << "actionTestToken" << QString() << QStringList{"LoginDialog"}
            << "Unable to generate RSA keypair.\nThe module answered CKR_FUNCTION_NOT_SUPPORTED.\nThe requested "
               "operation is not supported by this token.";
        QTest::newRow("token test, session keys refused")
            << "no session keys" << "actionTestToken" << QString() << QStringList{"LoginDialog"}
            << "Unable to generate RSA keypair.\nThe module answered CKR_ATTRIBUTE_VALUE_INVALID.\nThe module does "
               "not accept temporary key pairs, which the token test generates.\nThe module does not accept the value "
               "of one of the attributes given to it.";
        QTest::newRow("key test on an EC key")
            << "EC key" << "actionTestKey" << "Public key(Curve)" << QStringList{"LoginDialog"}
            << "Unable to sign with the private key.\nThe program can sign only with RSA and DSA keys.";
        QTest::newRow("login on a write-protected token that needs none")
            << "trust store" << "actionLogin" << QString() << QStringList{"LoginDialog"}
            << "Unable to login.\nThe smart-card is write-protected and was opened read-only.\nThe smart-card does "
               "not require a login.\nThe normal user's PIN has not yet been initialized.";
        QTest::newRow("login on a write-protected token, wrong PIN")
            << "write-protected" << "actionLogin" << QString() << QStringList{"LoginDialog"}
            << "Unable to login.\nThe smart-card is write-protected and was opened read-only.\nThe specified PIN is "
               "incorrect.";
        // No box at all: the logout before the dialog has nothing to end on a token without a session.
        QTest::newRow("Change PIN on a token without a session")
            << "no session" << "actionChangePIN" << QString() << QStringList{"ChangePINDialog"} << QString();
        QTest::newRow("Unblock PIN on a token without a session")
            << "no session" << "actionUnblockPIN" << QString() << QStringList{"UnblockPINDialog"} << QString();
    }

    // What the box says, for each failure that used to give no reason (or a wrong one).
    void failureTexts()
    {
        QFETCH(QString, setup);
        QFETCH(QString, action);
        QFETCH(QString, row);
        QFETCH(QStringList, dialogs);
        QFETCH(QString, box);
        const char* token = "Test token";
        m_tm->add_slot(1, "Reader One", "Tessaly");
        // Every row starts with slot 1; the branches below decide which token it holds, if any,
        // and which calls fail.
        if (setup == "no initialisation") {
            // Here the initialize mode is set before the window starts, so the failure shows at
            // start; the "initialisation lost" row sets it only after the window is shown, so it
            // shows on Reload.
            m_tm->set_initialize_mode(2);
        } else if (setup == "EC key") {
            m_tm->insert_token(1, nullptr, "87654321", "1234", 0);
            // The program signs only with RSA and DSA keys.
            AddTestKey(*m_tm, 1, CKO_PUBLIC_KEY, 0x31, "Curve", CKK_EC);
            AddTestKey(*m_tm, 1, CKO_PRIVATE_KEY, 0x31, "Curve", CKK_EC);
        } else if (setup == "trust store" || setup == "write-protected") {
            token = "Read only";
            const CK_TOKEN_INFO info = setup == "trust store"
                                           ? testmodule::TokenInfo(token, "1", CKF_TOKEN_INITIALIZED | CKF_WRITE_PROTECTED)
                                           : TestTokenInfo(token, CKF_WRITE_PROTECTED);
            // The "trust store" token has no user PIN at all; the "write-protected" one has
            // "1234", which the row then answers wrongly.
            m_tm->insert_token(1, &info, nullptr, setup == "trust store" ? nullptr : "1234", 0);
        } else if (setup == "no session") {
            const CK_TOKEN_INFO info = testmodule::TokenInfo("Blank", "2", 0);
            token = "Blank";
            m_tm->insert_token(1, &info, nullptr, nullptr, 0);
            // Every session open on this token fails with CKR_TOKEN_NOT_RECOGNIZED, so the token
            // stays without a session.
            m_tm->fail("C_OpenSession", CKR_TOKEN_NOT_RECOGNIZED, 0, -1);
        } else {
            m_tm->insert_token(1, nullptr, "87654321", "1234", 0);
        }
        if (setup == "no session keys")
            m_tm->fail("C_GenerateKeyPair", CKR_ATTRIBUTE_VALUE_INVALID, 0, -1);

        MainWindow window;
        MemoryLogger logger(0xFF);
        QString shown;
        bool boxSeen = false;
        fixture::ModalDriver driver(15000);
        driver.RejectUnexpected();
        // The wrong PIN only where the row is about it.
        const QString pin = setup == "write-protected" ? QStringLiteral("9999") : QStringLiteral("1234");
        // One handler per expected dialog, in the table's order: a login is answered with `pin`,
        // any other dialog is rejected.
        for (const QString& dialog : dialogs) {
            driver.Expect([dialog, pin](QWidget* w) {
                if (dialog == "LoginDialog")
                    AnswerLogin(w, pin);
                else
                    fixture::ModalDriver::Reject(w);
            }, qPrintable(dialog));
        }
        // A box handler is added only when a text is expected; in the other rows any box is
        // rejected as unexpected and fails the check after the wait.
        if (!box.isEmpty())
            driver.Expect([&](QWidget* w) {
                boxSeen = true;
                shown = AnswerBox(w);
            }, "QMessageBox");

        if (action == "start") {
            window.show();
        } else {
            window.show();
            if (setup == "initialisation lost")
                m_tm->set_initialize_mode(2);
            // Reload works on the whole provider, so nothing has to be selected; every other
            // action needs its token or row selected.
            if (action != "actionReload")
                QVERIFY2(SelectInToken(window, kModule, QLatin1String(token), row), qPrintable(row));
            Action(window, qPrintable(action))->trigger();
        }
        // Waits until every expected dialog has been handled, or fails with the driver's problems.
        QVERIFY2(driver.WaitFinished(15000), qPrintable(Problems(driver)));
        QVERIFY2(driver.Unexpected().isEmpty(), qPrintable(Problems(driver)));
        if (!box.isEmpty()) {
            QVERIFY(boxSeen);
            // The text is compared whole, so the order of its lines matters as much as their
            // wording.
            QCOMPARE(shown, box);
        }
        m_tm->set_initialize_mode(0);
    }
};

QTEST_MAIN(ForeignModulesTest)
#include "test_foreign_modules.moc"
