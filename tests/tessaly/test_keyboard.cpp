// The keyboard's ways through the dialogs: Enter presses OK where a dialog has one and nothing
// else where none fits; Tab follows the form from top to bottom, OK before Cancel.
// Every dialog with a form: Tab goes round its shown controls in reading order, buttons last.
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWizard>
#include <QtTest>

#include "AboutDialog.h"
#include "AddProviderDialog.h"
#include "BrannickDialog.h"
#include "CertRequestDialog.h"
#include "CertViewDialog.h"
#include "ChangePINDialog.h"
#include "DownloadCertDialog.h"
#include "EnrolGuiSupport.h"
#include "EnrolSupport.h"
#include "EnrolmentKeys.h"
#include "ErrorReportWizard.h"
#include "Fixture.h"
#include "IProviderSettings.h"
#include "InView.h"
#include "LicenseDialog.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "MessageBoxEx.h"
#include "ProvidersDialog.h"
#include "SelectUserDialog.h"
#include "UnblockPINDialog.h"

namespace {

// The Preferences dialog's settings: one language, no providers.
class COneLanguage : public IProviderSettings
{
public:
    TProviderTable& GetProviders() override { return m_table; }
    void ResetProviders() override {}
    QStringList GetLanguages() const override { return {QStringLiteral("English (EN)")}; }
    QString GetCurrentLanguage() const override { return QStringLiteral("English (EN)"); }
    void SetLanguage(const QString&) override {}

private:
    TProviderTable m_table;
};

typedef std::function<QDialog*()> TOpen;

// A dialog with the given boxes filled (objectName=text), as a person typing would leave them.
TOpen Filled(std::function<QDialog*()> make, const QStringList& boxes)
{
    return [make, boxes] {
        QDialog* dialog = make();
        for (const QString& box : boxes) {
            QLineEdit* edit = dialog->findChild<QLineEdit*>(box.section('=', 0, 0));
            if (edit) {
                edit->setFocus();
                QTest::keyClicks(edit, box.section('=', 1));
            }
        }
        return dialog;
    };
}

// What a person reads on a focused widget: a button's text, else the object's name.
QString FocusName(QWidget* widget)
{
    if (!widget)
        return QStringLiteral("(nothing)");
    if (QAbstractButton* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().remove('&');
    return widget->objectName();
}

bool ShowActive(QDialog* dialog)
{
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

// A control with no name of its own (a request field) is named by the caption beside it.
QString StopName(QWidget* widget)
{
    const QString name = FocusName(widget);
    if (!name.isEmpty() || !widget->parentWidget())
        return name;
    const QList<QLabel*> captions = widget->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    return QStringLiteral("%1 \"%2\"").arg(widget->metaObject()->className(),
                                            captions.size() == 1 ? captions.first()->text() : QString());
}

// A stop on which a person sees where the focus is: a control that shows a value, an entry or
// an action of its own. A container (a scroll area, a frame, a plain group box) shows nothing.
bool ShowsItsFocus(QWidget* widget)
{
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
        qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
        qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QTabBar*>(widget) ||
        qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
        qobject_cast<QTextEdit*>(widget))
        return true;
    if (QGroupBox* box = qobject_cast<QGroupBox*>(widget))
        return box->isCheckable();
    if (QLabel* label = qobject_cast<QLabel*>(widget))
        return label->textInteractionFlags() & (Qt::LinksAccessibleByKeyboard | Qt::TextSelectableByKeyboard);
    return false;
}

QRect ScreenPlace(QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Reading order: a is read before b when it lies wholly above b, or beside it to the left.
bool ReadBefore(const QRect& a, const QRect& b)
{
    if (a.bottom() < b.top())
        return true;
    if (b.bottom() < a.top())
        return false;
    return a.center().x() < b.center().x();
}

// The stops Tab (or Shift+Tab) reaches from the focused control until the focus comes back to
// it, the focused one first; why is set when it never comes back.
QWidgetList WalkTheChain(bool forward, QString& why)
{
    QWidget* start = QApplication::focusWidget();
    QWidgetList chain{start};
    for (int step = 0; step < 100; ++step) {
        QWidget* from = QApplication::focusWidget();
        if (forward)
            QTest::keyClick(from, Qt::Key_Tab);
        else
            QTest::keyClick(from, Qt::Key_Backtab, Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        // A stop the focus reaches is brought whole into view (a field low in a scroll area).
        if (now && now != from && !fixture::WholeInView(now)) {
            why = QStringLiteral("%1 has the focus but is not whole in view").arg(StopName(now));
            return chain;
        }
        if (now == start)
            return chain;
        if (!now || now == from) {
            why = QStringLiteral("the key leaves the focus on %1").arg(StopName(from));
            return chain;
        }
        if (chain.contains(now)) {
            why = QStringLiteral("%1 comes again before the focus is back on %2").arg(StopName(now), StopName(start));
            return chain;
        }
        chain << now;
    }
    why = QStringLiteral("no way back to %1 in 100 stops").arg(StopName(start));
    return chain;
}

// Presses Enter on the widget and gives the buttons of the dialog it pressed; whatever else Enter
// opens is named in opened, and closed.
QStringList PressEnter(QDialog* dialog, QWidget* widget, QStringList* opened)
{
    QStringList clicked;
    QList<QMetaObject::Connection> connections;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        connections << QObject::connect(button, &QAbstractButton::clicked,
                                        [&clicked, button] { clicked << FocusName(button); });
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != dialog) {
            *opened << modal->metaObject()->className();
            modal->close();
        }
    });
    poll.start();
    QTest::keyClick(widget, Qt::Key_Return);
    poll.stop();
    for (const QMetaObject::Connection& connection : connections)
        QObject::disconnect(connection);
    return clicked;
}

} // namespace

Q_DECLARE_METATYPE(TOpen)

class KeyboardTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<enroltest::SoftHsmToken> m_hsm;
    CPKCS11Token* m_token = nullptr;
    TKeysVector m_keys;
    enroltest::TestHost m_host;
    std::vector<unsigned char> m_certificate;
    QWidget m_boxParent; // a box always has a window above it

    // The request form of the shipped policy files on a token with one RSA key pair, showing
    // the policy with this identifier.
    TOpen RequestForm(const char* policy)
    {
        return [this, policy] {
            const QString folder = enroltest::ShippedFolder();
            CertRequestDialog* form =
                new CertRequestDialog(folder + QStringLiteral("/Schema.xml"),
                                      folder + QStringLiteral("/SchemaResources.en.xml"), m_keys, *m_token, m_host, nullptr);
            QComboBox* types = enroltest::Combo(form, "comboCertType");
            types->setCurrentIndex(types->findData(QLatin1String(policy)));
            return form;
        };
    }

private slots:
    void initTestCase()
    {
        m_hsm.reset(new enroltest::SoftHsmToken("keyboard_form", "Keyboard"));
        const fixture::KeyFiles key = enroltest::ImportKey(*m_hsm, "rsa", "rsa:1024", "0A01", "Keyboard RSA");
        m_token = &m_hsm->Open();
        m_keys = CollectEnrolmentKeys(*m_token, KeysForRequest, nullptr);
        QCOMPARE(int(m_keys.size()), 1);
        m_certificate = fixture::ReadBytes(
            fixture::MakeSelfSigned(m_hsm->Dir(), "view", key, "/CN=Keyboard View/O=Tessaly"));
        QVERIFY(!m_certificate.empty());
    }

    void cleanupTestCase()
    {
        m_hsm->Close();
        m_hsm.reset();
    }

    // Enter in a freshly opened dialog presses the button that says yes to it, never another
    // (Preferences opened "Add"); where that button is not enabled yet, Enter presses nothing;
    // where OK finds something missing, it says so.
    void enterPressesOkOrNothing_data()
    {
        QTest::addColumn<TOpen>("open");
        QTest::addColumn<QString>("pressed");  // empty: nothing
        QTest::addColumn<QString>("said");     // a note the dialog's own OK opens: what is missing
        static COneLanguage languages;
        QTest::newRow("preferences") << TOpen([] { return new ProvidersDialog(languages); }) << "OK" << "";
        QTest::newRow("add a device") << TOpen([] { return new AddProviderDialog(nullptr); }) << "OK" << "QMessageBox";
        QTest::newRow("login, no PIN yet") << TOpen([] { return new LoginDialog(NormalUser, nullptr); }) << "" << "";
        QTest::newRow("login")
            << Filled([] { return new LoginDialog(NormalUser, nullptr); }, {"edtPassword=1234"}) << "OK" << "";
        QTest::newRow("login, user chosen")
            << Filled([] { return new LoginDialog(TUserType(0), nullptr); }, {"edtPassword=1234"}) << "OK" << "";
        QTest::newRow("select user") << TOpen([] { return new SelectUserDialog(nullptr); }) << "OK" << "";
        QTest::newRow("change PIN, nothing typed") << TOpen([] { return new ChangePINDialog(nullptr); }) << "" << "";
        QTest::newRow("change PIN")
            << Filled([] { return new ChangePINDialog(nullptr); },
                      {"editPIN=1234", "editNewPIN=5678", "editNewPIN2=5678"})
            << "OK" << "";
        QTest::newRow("unblock PIN")
            << Filled([] { return new UnblockPINDialog(nullptr); },
                      {"editSOPIN=87654321", "editNewPIN=5678", "editNewPIN_2=5678"})
            << "OK" << "";
        QTest::newRow("initialise, nothing typed")
            << TOpen([] { return new BrannickDialog(4, 8, false, nullptr); }) << "OK" << "QMessageBox";
        QTest::newRow("about") << TOpen([] { return new AboutDialog(nullptr); }) << "Close" << "";
        QTest::newRow("licence") << TOpen([] { return new LicenseDialog(nullptr); }) << "Close" << "";
    }

    void enterPressesOkOrNothing()
    {
        QFETCH(TOpen, open);
        QFETCH(QString, pressed);
        QFETCH(QString, said);
        std::unique_ptr<QDialog> dialog(open());
        QVERIFY(ShowActive(dialog.get()));
        QStringList opened;
        const QStringList clicked = PressEnter(
            dialog.get(), QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(), &opened);
        QCOMPARE(clicked.join(", "), pressed);
        QCOMPARE(opened.join(", "), said);
    }

    // On every stop of the Tab chain: Enter on a button presses that button (Add in Preferences,
    // Cancel); anywhere else it does what it does in the freshly opened dialog, whichever buttons
    // the focus passed on its way there.
    void enterPressesTheFocusedButton_data() { enterPressesOkOrNothing_data(); }

    void enterPressesTheFocusedButton()
    {
        QFETCH(TOpen, open);
        QFETCH(QString, pressed);
        int stops = 0;
        {
            std::unique_ptr<QDialog> dialog(open());
            QVERIFY(ShowActive(dialog.get()));
            QWidget* first = QApplication::focusWidget();
            QVERIFY(first);
            do {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                ++stops;
            } while (QApplication::focusWidget() != first && stops < 50);
            QVERIFY2(QApplication::focusWidget() == first, "Tab does not come round to where it started");
        }
        int buttons = 0;
        for (int stop = 0; stop < stops; ++stop) {
            std::unique_ptr<QDialog> dialog(open());
            QVERIFY(ShowActive(dialog.get()));
            for (int i = 0; i < stop; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QPushButton* button = qobject_cast<QPushButton*>(focus);
            const QString expected = button ? FocusName(button) : pressed;
            QStringList opened;
            const QString clicked = PressEnter(dialog.get(), focus, &opened).join(", ");
            QVERIFY2(clicked == expected, qPrintable(QStringLiteral("Enter on %1 (stop %2) pressed \"%3\", not \"%4\"")
                                                         .arg(FocusName(focus))
                                                         .arg(stop)
                                                         .arg(clicked, expected)));
            buttons += button ? 1 : 0;
        }
        // The premise: the chain passes a button.
        QVERIFY(buttons > 0);
    }

    // Tab from the first control: each control of the form from top to bottom, then OK, then
    // Cancel, and round again (the login's PIN came before the choice of user above it).
    void tabFollowsTheForm_data()
    {
        QTest::addColumn<TOpen>("open");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("login")
            << Filled([] { return new LoginDialog(TUserType(0), nullptr); }, {"edtPassword=1234"})
            << QStringList{"cboxUserType", "edtPassword", "OK", "Cancel", "cboxUserType"};
        QTest::newRow("login, user locked")
            << Filled([] { return new LoginDialog(NormalUser, nullptr); }, {"edtPassword=1234"})
            << QStringList{"edtPassword", "OK", "Cancel", "edtPassword"};
        QTest::newRow("change PIN")
            << Filled([] { return new ChangePINDialog(nullptr); },
                      {"editPIN=1234", "editNewPIN=5678", "editNewPIN2=5678"})
            << QStringList{"cbUserType", "editPIN", "editNewPIN", "editNewPIN2", "OK", "Cancel", "cbUserType"};
        QTest::newRow("unblock PIN")
            << Filled([] { return new UnblockPINDialog(nullptr); },
                      {"editSOPIN=87654321", "editNewPIN=5678", "editNewPIN_2=5678"})
            << QStringList{"editSOPIN", "editNewPIN", "editNewPIN_2", "OK", "Cancel", "editSOPIN"};
    }

    // Typing in a freshly opened PIN dialog goes to its first PIN box, wherever Tab starts.
    void typingGoesToThePin_data()
    {
        QTest::addColumn<TOpen>("open");
        QTest::addColumn<QString>("box");
        QTest::newRow("login, user chosen") << TOpen([] { return new LoginDialog(TUserType(0), nullptr); }) << "edtPassword";
        QTest::newRow("login, user locked") << TOpen([] { return new LoginDialog(NormalUser, nullptr); }) << "edtPassword";
        QTest::newRow("change PIN") << TOpen([] { return new ChangePINDialog(nullptr); }) << "editPIN";
        QTest::newRow("unblock PIN") << TOpen([] { return new UnblockPINDialog(nullptr); }) << "editSOPIN";
    }

    void typingGoesToThePin()
    {
        QFETCH(TOpen, open);
        QFETCH(QString, box);
        std::unique_ptr<QDialog> dialog(open());
        QVERIFY(ShowActive(dialog.get()));
        QCOMPARE(FocusName(QApplication::focusWidget()), box);
    }

    // Every dialog with a form: Tab goes round all its stops, each one a control that is shown,
    // enabled and takes the focus, in reading order (top to bottom, then left to right) with
    // the buttons last, none twice; Shift+Tab goes the same way back.
    void tabGoesRoundEveryForm_data()
    {
        QTest::addColumn<TOpen>("open");
        QTest::addColumn<int>("stops"); // what the dialog shows: its controls that take the focus now
        QTest::addColumn<bool>("skinned");
        for (bool skinned : {false, true})
            AddForms(skinned);
    }

private:
    // The rows of every form in one look.
    void AddForms(bool skinned)
    {
        const auto newRow = [skinned](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(name, skinned ? "skinned" : "plain")));
        };
        static COneLanguage languages;
        newRow("preferences") << TOpen([] { return new ProvidersDialog(languages); }) << 6 << skinned;
        newRow("add a device") << TOpen([] { return new AddProviderDialog(nullptr); }) << 5 << skinned;
        newRow("login, user chosen") << TOpen([] { return new LoginDialog(TUserType(0), nullptr); }) << 3 << skinned;
        newRow("login, user locked") << TOpen([] { return new LoginDialog(NormalUser, nullptr); }) << 2 << skinned;
        newRow("select user") << TOpen([] { return new SelectUserDialog(nullptr); }) << 3 << skinned;
        newRow("change PIN") << TOpen([] { return new ChangePINDialog(nullptr); }) << 5 << skinned;
        newRow("unblock PIN") << TOpen([] { return new UnblockPINDialog(nullptr); }) << 4 << skinned;
        newRow("initialise") << TOpen([] { return new BrannickDialog(4, 8, false, nullptr); }) << 7 << skinned;
        newRow("initialise, label fixed") << TOpen([] { return new BrannickDialog(4, 8, true, nullptr); }) << 6 << skinned;
        newRow("certificate view") << TOpen([this] {
            return new CertViewDialog(_CPBLOB{m_certificate.data(), uint32_t(m_certificate.size())}, nullptr);
        }) << 3 << skinned;
        newRow("request, new key pair") << RequestForm("1.3.6.1.4.1.32473.1.1") << 8 << skinned;
        newRow("request, existing key pair") << RequestForm("1.3.6.1.4.1.32473.1.2") << 8 << skinned;
        newRow("download summary") << TOpen([] {
            DownloadCertDialog* summary = new DownloadCertDialog(nullptr);
            summary->AddStatusItem(0, QStringLiteral("Key pair"), QStringLiteral("Waiting for approval"));
            return summary;
        }) << 2 << skinned;
        newRow("error report, first page") << TOpen([] { return new ErrorReportWizard(L"details", nullptr); }) << 2 << skinned;
        newRow("error report, second page") << TOpen([] {
            ErrorReportWizard* wizard = new ErrorReportWizard(L"details", nullptr);
            wizard->restart();
            wizard->next();
            return wizard;
        }) << 5 << skinned;
        newRow("message with a choice") << TOpen([this] {
            QMessageBoxEx* box = new QMessageBoxEx(&m_boxParent);
            box->SetText(QStringLiteral("A message worth reading once."));
            return box;
        }) << 2 << skinned;
        newRow("about") << TOpen([] { return new AboutDialog(nullptr); }) << 2 << skinned;
        newRow("licence") << TOpen([] { return new LicenseDialog(nullptr); }) << 2 << skinned;
    }

private slots:
    void tabGoesRoundEveryForm()
    {
        QFETCH(TOpen, open);
        QFETCH(int, stops);
        QFETCH(bool, skinned);
        struct Look {
            explicit Look(bool skinned)
            {
                qApp->setStyleSheet(skinned ? MainWindow::SkinStyleSheet(QString::fromLatin1(qVersion())) : QString());
            }
            ~Look() { qApp->setStyleSheet(QString()); }
        } look(skinned);
        // The premise: the look is the one asked for.
        QCOMPARE(qApp->styleSheet().contains(QLatin1String("QResizeCentralWidget")), skinned);
        std::unique_ptr<QDialog> dialog(open());
        QVERIFY(ShowActive(dialog.get()));
        QWidget* start = QApplication::focusWidget();
        // The premise: the dialog opens with the focus on one of its own controls.
        QVERIFY2(start && dialog->isAncestorOf(start), qPrintable(start ? StopName(start) : QString("no focus")));

        QString why;
        const QWidgetList chain = WalkTheChain(true, why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QStringList names;
        for (QWidget* stop : chain)
            names << StopName(stop);
        QVERIFY2(chain.size() == stops, qPrintable(QStringLiteral("%1 stops, not %2: %3")
                                                        .arg(chain.size()).arg(stops).arg(names.join(", "))));
        for (QWidget* stop : chain) {
            const QString name = StopName(stop);
            QVERIFY2(dialog->isAncestorOf(stop), qPrintable(name + " is outside the dialog"));
            QVERIFY2(stop->isVisible() && !stop->visibleRegion().isEmpty(), qPrintable(name + " is not shown"));
            QVERIFY2(stop->isEnabled(), qPrintable(name + " is not enabled"));
            QVERIFY2(stop->focusPolicy() & Qt::TabFocus, qPrintable(name + " takes no keyboard focus"));
            QVERIFY2(ShowsItsFocus(stop), qPrintable(name + " shows nothing of its own"));
            for (QWidget* other : chain)
                QVERIFY2(other == stop || !stop->isAncestorOf(other),
                         qPrintable(name + " holds another stop, " + StopName(other)));
        }

        // In reading order from the stop read first; the buttons close it.
        int first = 0;
        for (int i = 1; i < chain.size(); ++i) {
            const QRect a = ScreenPlace(chain.at(i)), b = ScreenPlace(chain.at(first));
            if (a.top() < b.top() || (a.top() == b.top() && a.left() < b.left()))
                first = i;
        }
        const QWidgetList order = chain.mid(first) + chain.mid(0, first);
        names = names.mid(first) + names.mid(0, first);
        for (int i = 0; i < order.size(); ++i)
            for (int j = i + 1; j < order.size(); ++j)
                QVERIFY2(!ReadBefore(ScreenPlace(order.at(j)), ScreenPlace(order.at(i))),
                         qPrintable(QStringLiteral("%1 is read before %2, Tab goes: %3")
                                        .arg(names.at(j), names.at(i), names.join(", "))));
        QVERIFY2(qobject_cast<QPushButton*>(order.last()),
                 qPrintable("the chain ends with " + names.last() + ", not a button: " + names.join(", ")));

        // Shift+Tab: the same stops the other way round.
        QCOMPARE(QApplication::focusWidget(), start);
        QWidgetList back = WalkTheChain(false, why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QWidgetList expected{start};
        for (int i = chain.size() - 1; i > 0; --i)
            expected << chain.at(i);
        QStringList backNames, expectedNames;
        for (QWidget* stop : back)
            backNames << StopName(stop);
        for (QWidget* stop : expected)
            expectedNames << StopName(stop);
        QCOMPARE(backNames, expectedNames);
        QVERIFY(back == expected);
    }

    // The request form opens on its first field where the key pair (or its length) is
    // already chosen: what is left to do is the subject.
    void requestFormOpensOnItsFirstField_data()
    {
        QTest::addColumn<TOpen>("open");
        QTest::newRow("new key pair") << RequestForm("1.3.6.1.4.1.32473.1.1");
        QTest::newRow("existing key pair") << RequestForm("1.3.6.1.4.1.32473.1.2");
    }

    void requestFormOpensOnItsFirstField()
    {
        QFETCH(TOpen, open);
        std::unique_ptr<QDialog> form(open());
        QVERIFY(ShowActive(form.get()));
        const QList<QOIDInput*> fields = enroltest::Fields(form.get());
        QVERIFY(!fields.isEmpty());
        QWidget* control = fields.first()->TextBox() ? static_cast<QWidget*>(fields.first()->TextBox())
                                                     : fields.first()->List();
        QCOMPARE(StopName(QApplication::focusWidget()), StopName(control));
        QCOMPARE(QApplication::focusWidget(), control);
    }

    void tabFollowsTheForm()
    {
        QFETCH(TOpen, open);
        QFETCH(QStringList, order);
        std::unique_ptr<QDialog> dialog(open());
        QVERIFY(ShowActive(dialog.get()));
        // From the top of the form.
        QWidget* first = dialog->findChild<QWidget*>(order.first());
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        QStringList seen{FocusName(QApplication::focusWidget())};
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << FocusName(QApplication::focusWidget());
        }
        QCOMPARE(seen, order);
    }
};

QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
