// The keyboard's road under a dark colour scheme, with the skin and without it: the start,
// Preferences, the tree and its pane, a certificate's view, the login, the certificate request
// and the card's initialisation, Tab by Tab. Wherever the focus stops, the control it leaves
// loses a mark that a person sees (3 to 1): the focus can be followed all the way. With
// TESSALY_FOCUS_ROAD_DIR set, a picture of the window at every stop goes there.
#include <QtTest>

#include <memory>

#include "EnrolmentSupport.h"
#include "Fixture.h"
#include "InView.h"
#include "ModalDriver.h"
#include "Contrast.h"
#include "TessalyStyle.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
// Drives the main window and its dialogs by keys alone under a dark palette, once with the skin
// turned on in the settings and once plain, and has CFocusRoad note every place the focus lands.
// At each stop it compares the control the focus just left with the picture taken while that
// control had the focus; MarkPixels counts the pixels that changed by a contrast of 3 or more, and
// the count must reach the control's width plus height. Failures and a table of measurements
// collect during the run and are checked only at the end, so one run reports every stop.
// initTestCase builds the token store and the request service once; each data row writes its own
// home, and cleanup puts the style sheet and palette back.
const char* const kSoft = "SoftHSM2 Road";
const char* const kModule = "Test Module";
const char* const kToken = "Road";
const char* const kUserPin = "1234";
const char* const kGenerate = "1.3.6.1.4.1.32473.1.1";
const char* const kExistingRsa = "1.3.6.1.4.1.32473.1.2";

// Scratch folder holding the token store; filled once in initTestCase and shared by the request
// service and the operator folder.
std::string g_store;

// The pixels that changed between two pictures of one control by 3 to 1 or more: a mark a
// person sees, not a shade.
int MarkPixels(const QImage& before, const QImage& after)
{
    // Walks `before`'s dimensions only, so both images must have the same size; Stop calls this
    // only after checking that.
    int changed = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            changed += fixture::Contrast(before.pixel(x, y), after.pixel(x, y)) >= 3.0;
    return changed;
}

// Follows the focus stop by stop: how the control looked while it had the focus, and how it
// looks once the focus moved on.
class CFocusRoad
{
public:
    // The folder is read once; when it is empty, no pictures are written.
    explicit CFocusRoad(const QString& look) : m_look(look), m_folder(qEnvironmentVariable("TESSALY_FOCUS_ROAD_DIR"))
    {
        if (!m_folder.isEmpty())
            QDir().mkpath(m_folder);
    }

    // Where the focus is now, at the step called name.
    void Stop(const QString& name)
    {
        QWidget* focus = QApplication::focusWidget();
        // Only a visible focus widget is checked, so a hidden widget that keeps the focus is not
        // counted as cut off.
        if (focus && focus->isVisible() && !fixture::WholeInView(focus))
            m_failures << QStringLiteral("%1: %2 has the focus but is cut off").arg(name, focus->metaObject()->className());
        // Compares only when the focus moved to another widget in the same window and the old one
        // is still shown. m_last is a QPointer, so a widget destroyed with its dialog reads null
        // and the check is skipped.
        if (m_last && m_last != focus && focus && m_last->window() == focus->window() && m_last->isVisible()) {
            const QImage now = m_last->grab().toImage();
            const QString what = QStringLiteral("%1 (%2)").arg(m_lastName, m_last->metaObject()->className());
            // A control whose size changed while losing the focus cannot be compared pixel by
            // pixel and is skipped, adding no table row and no failure.
            if (now.size() == m_lastImage.size()) {
                const int changed = MarkPixels(m_lastImage, now);
                // Example: a 120×24 button needs 144 changed pixels, about one line of pixels
                // along one long side and one short side.
                const int needed = now.width() + now.height();
                // Every comparison adds a table row, passing or not; the test later needs more
                // than 20 of them.
                m_table << QStringLiteral("%1 | %2 | %3 px (%4 needed)").arg(m_look, what).arg(changed).arg(needed);
                if (changed < needed)
                    m_failures << QStringLiteral("%1: %2 px mark the focus, %3 needed").arg(what).arg(changed).arg(needed);
            }
        }
        m_last = focus;
        m_lastName = name;
        // The new focus widget is captured now, while it still has the focus, ready for the
        // comparison at the next stop.
        m_lastImage = focus ? focus->grab().toImage() : QImage();
        if (!m_folder.isEmpty()) {
            // With nothing focused, the active window is pictured instead; with neither, no file
            // is written.
            QWidget* window = focus ? focus->window() : QApplication::activeWindow();
            if (window)
                window->grab().save(QStringLiteral("%1/%2-%3-%4.png")
                                        .arg(m_folder, m_look)
                                        .arg(++m_step, 2, 10, QLatin1Char('0'))
                                        .arg(QString(name).replace(QLatin1Char(' '), QLatin1Char('-'))));
        }
    }

    // Tab through the dialog's chain once, round to where it started, at most limit times.
    void Walk(QWidget* dialog, const QString& name, int limit = 20)
    {
        // Offscreen, no window manager hands a new dialog the activation every time: once shown,
        // it asks for it.
        QTest::qWaitForWindowExposed(dialog);
        // Up to three requests for activation, each followed by a wait of up to 2000 ms for the
        // window to become active.
        for (int i = 0; i < 3 && !dialog->isActiveWindow(); ++i) {
            dialog->activateWindow();
            QTest::qWaitForWindowActive(dialog, 2000);
        }
        // The walk is abandoned after recording the failure, but the handler from WalkThen still
        // closes the dialog afterwards.
        if (!dialog->isActiveWindow() || !dialog->focusWidget()) {
            m_failures << name + QStringLiteral(": the dialog never had the focus (active: %1, focus: %2)")
                                     .arg(QLatin1String(QApplication::activeWindow()
                                                            ? QApplication::activeWindow()->metaObject()->className()
                                                            : "none"),
                                          QLatin1String(dialog->focusWidget()
                                                            ? dialog->focusWidget()->metaObject()->className()
                                                            : "none"));
            return;
        }
        Stop(name + QStringLiteral(" opens"));
        // The focus at opening marks the start of the chain; the loop ends when Tab returns there
        // or after `limit` presses.
        QWidget* first = dialog->focusWidget();
        for (int i = 1; i <= limit; ++i) {
            // The key goes to whatever holds the focus, falling back to the dialog itself when
            // nothing inside it does.
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Tab);
            Stop(QStringLiteral("%1 tab %2").arg(name).arg(i));
            if (dialog->focusWidget() == first)
                break;
        }
    }

    const QStringList& Failures() const { return m_failures; }
    const QStringList& Table() const { return m_table; }

private:
    QString m_look;
    QString m_folder;
    int m_step = 0;
    // QPointer, so the comparison in Stop sees null instead of a dangling widget once a dialog is
    // destroyed.
    QPointer<QWidget> m_last;
    QString m_lastName;
    QImage m_lastImage;
    QStringList m_failures;
    QStringList m_table;
};

// The dialog, walked, then closed by its button (none: Escape's way).
fixture::ModalDriver::Handler WalkThen(CFocusRoad& road, const QString& name, const QString& button = QString())
{
    // `road` is captured by reference, so the handler must run while the CFocusRoad still exists;
    // every use here runs inside the test function that owns it.
    return [&road, name, button](QWidget* w) {
        road.Walk(w, name);
        if (button.isEmpty())
            fixture::ModalDriver::Reject(w);
        else
            fixture::ModalDriver::Click(w, button);
    };
}
} // namespace

class FocusRoadTest : public QObject
{
    Q_OBJECT
private:
    // Started once in initTestCase and kept for both data rows.
    std::unique_ptr<fixture::RequestService> m_service;
    std::unique_ptr<testmodule::Control> m_tm;
    QString m_xdg;
    // Application palette as it was after the style was installed; restored after each row.
    QPalette m_saved;

private slots:
    void initTestCase()
    {
        // The style is installed before the palette is saved, so m_saved is the palette as it
        // stands once the style is in place.
        CTessalyStyle::Install();  // as the program does
        m_saved = qApp->palette();
        g_store = fixture::ScratchDir("tokens");
        fixture::SoftHsm hsm(g_store);
        QVERIFY(hsm.InitToken(kToken));
        // Two key pairs: the signer gets a self-signed certificate under id 0A, the spare only its
        // key under id 0B.
        const fixture::KeyFiles signer = fixture::MakeKey(g_store, "signer", "rsa:1024");
        const fixture::KeyFiles spare = fixture::MakeKey(g_store, "spare", "rsa:1024");
        QVERIFY(hsm.ImportKey(signer.keyPem, kToken, "Signer", "0A"));
        QVERIFY(hsm.WriteCert(fixture::MakeSelfSigned(g_store, "signer", signer, "/CN=Signer gjpqy"), kToken,
                              "Signer", "0A"));
        QVERIFY(hsm.ImportKey(spare.keyPem, kToken, "Spare", "0B"));
        m_service = MakeRequestService(g_store, {kGenerate, kExistingRsa});
        QVERIFY(m_service->Start(600));
        m_xdg = MakeOperatorFolder(QString::fromStdString(g_store), *m_service);
    }

    void cleanup()
    {
        // The skinned row leaves a style sheet applied to the application; clearing it keeps it
        // out of the plain row.
        qApp->setStyleSheet(QString());
        qApp->setPalette(m_saved);
        m_tm.reset();
    }

    void focusIsSeenAllTheWay_data()
    {
        QTest::addColumn<bool>("skin");
        QTest::newRow("skin") << true;
        QTest::newRow("plain") << false;
    }
    void focusIsSeenAllTheWay()
    {
        QFETCH(bool, skin);
        // The operator folder must be in place before the window reads its settings.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_xdg));
        const QString home = SoftHsmAndTestModuleHome(m_tm, kSoft, kModule, kUserPin);
        AddRequestServiceUrl(home, QByteArray::fromStdString(m_service->Endpoint()));
        if (skin) {
            QByteArray ini = ReadFile(HomeSettingsPath(home));
            // The skin is switched on by editing the settings text, which works only if the
            // written home contains exactly "SkinEnabled=false".
            ini.replace("SkinEnabled=false", "SkinEnabled=true");
            WriteFile(HomeSettingsPath(home), ini);
        }
        qApp->setPalette(fixture::DarkPalette());
        CFocusRoad road(QLatin1String(skin ? "skin" : "plain"));

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Confirms the row really runs with the skin it names: a style sheet is present exactly
        // when skin is true.
        QVERIFY(!qApp->styleSheet().isEmpty() == skin);
        road.Stop(QStringLiteral("start"));

        {
            fixture::ModalDriver driver;
            // Any modal dialog other than the ones expected is rejected.
            driver.RejectUnexpected();
            driver.Expect(WalkThen(road, QStringLiteral("preferences")), "ProvidersDialog");
            Action(window, "actionPreferences")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }

        // Back in the window (offscreen, nobody gives it back its activation).
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The tree, by the keys alone: Tab until it has the focus, then down its rows.
        CProviderTreeWidget* tree = ShowProvider(window, kSoft);
        QVERIFY(tree);
        // At most ten Tabs, each recorded as a stop; the check after the loop fails if the tree
        // never got the focus.
        for (int i = 0; i < 10 && !tree->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
            road.Stop(QStringLiteral("window tab %1").arg(i + 1));
        }
        QVERIFY(tree->hasFocus());
        QTreeWidgetItem* certificate = FindRow(tree, QStringLiteral("Certificate(Signer)"));
        QVERIFY(certificate);
        // At most twelve keys: Right opens the current row when it is collapsed and has children,
        // Down moves on otherwise, until the Signer certificate row is current.
        for (int i = 0; i < 12 && tree->currentItem() != certificate; ++i) {
            QTest::keyClick(tree, tree->currentItem() && !tree->currentItem()->isExpanded() &&
                                          tree->currentItem()->childCount() ? Qt::Key_Right : Qt::Key_Down);
            road.Stop(QStringLiteral("tree key %1").arg(i + 1));
        }
        QCOMPARE(tree->currentItem(), certificate);
        // Tab from the tree must reach the info pane, and Backtab from the pane must return to the
        // tree, so both directions of that link are checked.
        QTest::keyClick(tree, Qt::Key_Tab);
        QVERIFY(tree->GetInfoWidget()->hasFocus());
        road.Stop(QStringLiteral("pane"));
        QTest::keyClick(tree->GetInfoWidget(), Qt::Key_Backtab);
        QVERIFY(tree->hasFocus());
        road.Stop(QStringLiteral("tree again"));

        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            driver.Expect([&road](QWidget* w) {
                road.Walk(w, QStringLiteral("certificate view"));
                // Walking by Tab may never put the focus on the view's list, so it is focused
                // directly and moved once to record its marks too.
                if (QTreeWidget* list = w->findChild<QTreeWidget*>()) {
                    list->setFocus(Qt::TabFocusReason);
                    road.Stop(QStringLiteral("certificate view list"));
                    QTest::keyClick(list, Qt::Key_Down);
                    road.Stop(QStringLiteral("certificate view down"));
                }
                fixture::ModalDriver::Reject(w);
            }, "CertViewDialog");
            Action(window, "actionCertView")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The login action works on the token selected in the window, so the token is selected
        // again after each dialog.
        QVERIFY(SelectInToken(window, kSoft, kToken));
        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            driver.Expect(WalkThen(road, QStringLiteral("login")), "LoginDialog");
            Action(window, "actionLogin")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        {
            fixture::ModalDriver driver(20000);
            driver.RejectUnexpected();
            // Requesting a certificate first asks for a login, answered here with the user PIN;
            // only then does the request dialog appear to be walked.
            driver.Expect([](QWidget* w) { AnswerLogin(w, QString::fromLatin1(kUserPin)); }, "LoginDialog");
            driver.Expect([&road](QWidget* w) {
                road.Walk(w, QStringLiteral("request"));
                fixture::ModalDriver::Reject(w);
            }, "CertRequestDialog");
            Action(window, "actionRequestCertificate")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(SelectInToken(window, kSoft, kToken));
        {
            fixture::ModalDriver driver;
            driver.RejectUnexpected();
            // The initialisation first asks a question, walked and answered "Yes"; then the
            // initialisation dialog itself is walked and dismissed.
            driver.Expect(WalkThen(road, QStringLiteral("initialisation question"), QStringLiteral("Yes")),
                          "QMessageBox");
            driver.Expect(WalkThen(road, QStringLiteral("initialisation")), "BrannickDialog");
            Action(window, "actionInitialize")->trigger();
            QVERIFY2(AllAnswered(driver), qPrintable(Problems(driver)));
        }

        qInfo().noquote() << road.Table().join(QLatin1Char('\n'));
        // Requires more than 20 comparisons, so a run in which most stops could not be compared
        // fails instead of passing empty.
        QVERIFY2(road.Table().size() > 20, qPrintable(road.Table().join("; ")));
        QVERIFY2(road.Failures().isEmpty(), qPrintable(road.Failures().join("\n")));
    }
};

QTEST_MAIN(FocusRoadTest)
#include "test_focusroad.moc"
