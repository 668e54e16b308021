// The keyboard's ways through the dialogs: Enter presses OK where a dialog has one and nothing
// else where none fits; Tab follows the form from top to bottom, OK before Cancel.
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "AboutDialog.h"
#include "AddProviderDialog.h"
#include "BrannickDialog.h"
#include "ChangePINDialog.h"
#include "IProviderSettings.h"
#include "LicenseDialog.h"
#include "LoginDialog.h"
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
private slots:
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
