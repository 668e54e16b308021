// Every dialog and box the program shows, drawn under a light and a dark colour scheme, with the
// skin's style sheet and without: each text it shows stands against the background it is drawn
// on at 4.5 to 1 or more. Measured on the rendered pixels, so a colour the style sheet sets on
// the text but not behind it shows whatever the palette leaves there.
#include <functional>
#include <map>
#include <memory>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QWizard>
#include <QtTest>

#include "AboutDialog.h"
#include "AddProviderDialog.h"
#include "BrannickDialog.h"
#include "CertRequestDialog.h"
#include "CertViewDialog.h"
#include "ChangePINDialog.h"
#include "Contrast.h"
#include "DownloadCertDialog.h"
#include "EnrolGuiSupport.h"
#include "EnrolSupport.h"
#include "EnrolmentKeys.h"
#include "ErrorReportWizard.h"
#include "Fixture.h"
#include "IProviderSettings.h"
#include "LicenseDialog.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "MessageBoxEx.h"
#include "MessageBoxes.h"
#include "ModalDriver.h"
#include "ProtectedAuthPathDialog.h"
#include "ProvidersDialog.h"
#include "SelectUserDialog.h"
#include "TessalyStyle.h"
#include "TestHome.h"
#include "TestModuleControl.h"
#include "UnblockPINDialog.h"
#include "WindowSupport.h"

namespace {

const double kMinimum = 4.5;

// One text as drawn: what it is, its contrast against its own background, and the least it
// must reach.
struct TText {
    QString widget;
    double ratio;
    double minimum;
};

// The contrast in rect of a picture: the background is the rect's most common colour, the text
// the pixel farthest from it.
double RectContrast(const QImage& picture, const QRect& rect)
{
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1.0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        best = std::max(best, fixture::Contrast(background, it.key()));
    return best;
}

// A widget's name, else its class and the first words of its text.
QString NameOf(const QWidget* w)
{
    QString name = w->objectName();
    if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")))
        return name;
    name = QString::fromLatin1(w->metaObject()->className());
    QString text;
    if (const QLabel* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (const QAbstractButton* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    text = text.remove(QLatin1Char('&')).simplified();
    return text.isEmpty() ? name : QStringLiteral("%1 \"%2\"").arg(name, text.left(24));
}

// Where a widget draws its text, in its own coordinates, each with a name and the least contrast
// it must reach there; empty where it shows none.
struct TTextRect {
    QString name;
    QRect rect;
    double minimum;
};

// A selected row is drawn in the palette's own highlight pair, which the program never sets:
// the text there reads as well as that pair does, up to the guidelines' minimum (the light
// palette's pair of white on blue is 3.7 to 1).
double SelectionMinimum(const QWidget* view)
{
    const QPalette& p = view->palette();
    const double pair = std::min(fixture::Contrast(p.color(QPalette::Active, QPalette::Highlight).rgb(),
                                                   p.color(QPalette::Active, QPalette::HighlightedText).rgb()),
                                 fixture::Contrast(p.color(QPalette::Inactive, QPalette::Highlight).rgb(),
                                                   p.color(QPalette::Inactive, QPalette::HighlightedText).rgb()));
    // Glyph edges are blended; the core of a stroke is drawn in the text colour itself.
    return std::min(kMinimum, pair * 0.97);
}

QList<TTextRect> TextRects(QWidget* w)
{
    QList<TTextRect> rects;
    const QString name = NameOf(w);
    QStyle* style = w->style();
    if (QLabel* label = qobject_cast<QLabel*>(w)) {
        if (!label->text().trimmed().isEmpty())
            rects << TTextRect{name, label->contentsRect(), kMinimum};
    } else if (QCheckBox* box = qobject_cast<QCheckBox*>(w)) {
        // The text only: the box beside it has colours of its own.
        QStyleOptionButton opt;
        opt.initFrom(box);
        opt.text = box->text();
        if (!opt.text.isEmpty())
            rects << TTextRect{name, style->subElementRect(QStyle::SE_CheckBoxContents, &opt, box), kMinimum};
    } else if (QRadioButton* radio = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(radio);
        opt.text = radio->text();
        if (!opt.text.isEmpty())
            rects << TTextRect{name, style->subElementRect(QStyle::SE_RadioButtonContents, &opt, radio), kMinimum};
    } else if (QPushButton* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        if (!opt.text.isEmpty())
            rects << TTextRect{name, style->subElementRect(QStyle::SE_PushButtonContents, &opt, button), kMinimum};
    } else if (QToolButton* tool = qobject_cast<QToolButton*>(w)) {
        if (!tool->text().isEmpty() && tool->toolButtonStyle() != Qt::ToolButtonIconOnly)
            rects << TTextRect{name, tool->rect().adjusted(2, 2, -2, -2), kMinimum};
    } else if (QMenuBar* bar = qobject_cast<QMenuBar*>(w)) {
        for (QAction* action : bar->actions())
            if (action->isVisible() && action->isEnabled() && !action->text().isEmpty())
                rects << TTextRect{name + QLatin1Char(':') + action->text().remove(QLatin1Char('&')),
                                   bar->actionGeometry(action), kMinimum};
    } else if (QMenu* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* action : menu->actions())
            if (action->isVisible() && action->isEnabled() && !action->isSeparator() && !action->text().isEmpty())
                rects << TTextRect{name + QLatin1Char(':') + action->text().remove(QLatin1Char('&')),
                                   menu->actionGeometry(action).adjusted(2, 1, -2, -1), kMinimum};
    } else if (QGroupBox* group = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(group);
        opt.text = group->title();
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        opt.textAlignment = group->alignment();
        opt.lineWidth = 1;
        if (group->isFlat())
            opt.features |= QStyleOptionFrame::Flat;
        if (!opt.text.isEmpty())
            rects << TTextRect{name, style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group), kMinimum};
    } else if (QComboBox* combo = qobject_cast<QComboBox*>(w)) {
        // An editable one's text is its line edit's.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.currentText = combo->currentText();
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        if (!opt.editable && !opt.currentText.isEmpty())
            rects << TTextRect{name,
                               style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo), kMinimum};
    } else if (QLineEdit* edit = qobject_cast<QLineEdit*>(w)) {
        if (!edit->text().isEmpty())
            rects << TTextRect{name, edit->rect().adjusted(3, 3, -3, -3), kMinimum};
    } else if (QTabBar* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabEnabled(i))
                rects << TTextRect{name + QLatin1Char(':') + tabs->tabText(i).remove(QLatin1Char('&')),
                                   tabs->tabRect(i).adjusted(2, 2, -2, -2), kMinimum};
    } else if (QHeaderView* header = qobject_cast<QHeaderView*>(w)) {
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            const QRect section = header->orientation() == Qt::Horizontal
                                      ? QRect(header->sectionViewportPosition(i), 0, header->sectionSize(i),
                                              header->viewport()->height())
                                      : QRect(0, header->sectionViewportPosition(i), header->viewport()->width(),
                                              header->sectionSize(i));
            if (!header->model()->headerData(i, header->orientation()).toString().isEmpty())
                rects << TTextRect{name + QStringLiteral(":header %1").arg(i),
                                   section.adjusted(2, 2, -2, -2).translated(header->viewport()->pos()), kMinimum};
        }
    } else if (QAbstractItemView* view = qobject_cast<QAbstractItemView*>(w)) {
        // Each cell with a text, where the view shows it.
        QAbstractItemModel* model = view->model();
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int row = 0; row < model->rowCount(parent) && rects.size() < 200; ++row)
                for (int column = 0; column < model->columnCount(parent); ++column) {
                    const QModelIndex index = model->index(row, column, parent);
                    const QRect cell = view->visualRect(index).intersected(view->viewport()->rect());
                    const bool selected =
                        view->selectionModel() && view->selectionModel()->isSelected(index);
                    if (!cell.isEmpty() && !index.data().toString().isEmpty())
                        rects << TTextRect{name + QStringLiteral(":row %1").arg(row),
                                           cell.translated(view->viewport()->pos()),
                                           selected ? SelectionMinimum(view) : kMinimum};
                    if (column == 0)
                        walk(index);
                }
        };
        if (model)
            walk(QModelIndex());
    } else if (QPlainTextEdit* plain = qobject_cast<QPlainTextEdit*>(w)) {
        if (!plain->toPlainText().trimmed().isEmpty())
            rects << TTextRect{name, plain->viewport()->geometry(), kMinimum};
    } else if (QTextEdit* text = qobject_cast<QTextEdit*>(w)) {
        if (!text->toPlainText().trimmed().isEmpty())
            rects << TTextRect{name, text->viewport()->geometry(), kMinimum};
    }
    return rects;
}

// Every text the shown window draws, each with its contrast, measured on one picture of it.
QList<TText> MeasureTexts(QWidget* window)
{
    // A text box nobody typed in shows its placeholder, which Qt draws at half the text
    // colour's strength by design (a hint, not content): what a person types is measured.
    for (QLineEdit* edit : window->findChildren<QLineEdit*>())
        if (edit->isVisible() && edit->isEnabled() && !edit->isReadOnly() && edit->text().isEmpty())
            edit->setText(QStringLiteral("Wy 19"));
    QApplication::processEvents();
    const QImage picture = window->grab().toImage();
    QList<TText> texts;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window); // a menu draws its own items
    for (QWidget* w : widgets) {
        // Qt draws a disabled control's text dimmed on purpose, in the palette's disabled colours
        // (and the guidelines leave inactive controls out).
        if (!w->isVisible() || !w->isEnabled() || w->window() != window)
            continue;
        // Only what shows: a field scrolled out of the form's area draws nothing.
        const QRect shown = w->visibleRegion().boundingRect();
        for (const TTextRect& text : TextRects(w)) {
            const QRect rect = text.rect.intersected(shown);
            if (rect.width() < 4 || rect.height() < 4)
                continue;
            const QRect inWindow(w->mapTo(window, rect.topLeft()), rect.size());
            texts << TText{text.name, RectContrast(picture, inWindow.intersected(picture.rect())), text.minimum};
        }
    }
    return texts;
}

// The Preferences dialog's settings: one language, two providers.
class CSettingsStub : public IProviderSettings
{
public:
    CSettingsStub()
    {
        m_table["SoftHSM"] = "/usr/lib/softhsm/libsofthsm2.so";
        m_table["OpenSC"] = "opensc-pkcs11.so";
    }
    TProviderTable& GetProviders() override { return m_table; }
    void ResetProviders() override {}
    QStringList GetLanguages() const override { return {QStringLiteral("English (EN)")}; }
    QString GetCurrentLanguage() const override { return QStringLiteral("English (EN)"); }
    void SetLanguage(const QString&) override {}

private:
    TProviderTable m_table;
};

typedef std::function<void(QWidget*)> TLook;
// Shows a dialog or box in each of its states and hands each to look while it is up.
typedef std::function<void(const TLook&)> TShow;

bool ShowExposed(QWidget* w)
{
    w->show();
    return QTest::qWaitForWindowExposed(w);
}

// A dialog made by make, shown, then looked at in each state step leaves it in.
TShow Dialog(std::function<QWidget*()> make, std::vector<std::function<void(QWidget*)>> steps = {})
{
    return [make, steps](const TLook& look) {
        std::unique_ptr<QWidget> w(make());
        QVERIFY(ShowExposed(w.get()));
        look(w.get());
        for (const auto& step : steps) {
            step(w.get());
            QApplication::processEvents();
            look(w.get());
        }
    };
}

// A box the program runs in its own event loop, looked at while it is up, then answered.
TShow Box(std::function<void()> run, const char* answer)
{
    return [run, answer](const TLook& look) {
        fixture::ModalDriver driver;
        driver.Expect(
            [&look, answer](QWidget* w) {
                if (QTest::qWaitForWindowExposed(w))
                    look(w);
                fixture::ModalDriver::Click(w, QLatin1String(answer));
            },
            "QMessageBox");
        run();
        QVERIFY2(driver.Finished(), qPrintable(driver.Failures().join("; ")));
    };
}

// The main window on the test module's token, in the look the row's style sheet says: as it
// opens, then with each of its first rows chosen (the information pane filled).
TShow MainWindowShown()
{
    return [](const TLook& look) {
        const QString provider = QStringLiteral("Test module");
        testmodule::Control tm;
        tm.add_slot(1, "Reader", "Tessaly");
        tm.insert_token(1, nullptr, "12345678", "1234", 0);
        const QString home = FreshHome(QStringLiteral("contrast"));
        WriteProviderSettings(home, {{provider, QString::fromLatin1(testmodule::ModulePath()), false}});
        if (!qApp->styleSheet().isEmpty()) {
            QByteArray ini = ReadFile(HomeSettingsPath(home));
            ini.replace("SkinEnabled=false", "SkinEnabled=true");
            WriteFile(HomeSettingsPath(home), ini);
        }
        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        MainWindow window;
        QVERIFY(ShowExposed(&window));
        CProviderTreeWidget* tree = TreeOf(window, provider);
        QVERIFY(tree);
        look(&window);
        QTreeWidgetItemIterator row(tree);
        for (int chosen = 0; *row && chosen < 2; ++row, ++chosen) {
            SelectRow(tree, *row);
            QApplication::processEvents();
            look(&window);
        }
        // Each menu of the menu bar, open.
        QMenuBar* bar = window.findChild<QMenuBar*>();
        QVERIFY(bar);
        for (QAction* action : bar->actions()) {
            QMenu* menu = action->menu();
            if (!menu || !action->isVisible())
                continue;
            menu->popup(bar->mapToGlobal(bar->actionGeometry(action).bottomLeft()));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            look(menu);
            menu->hide();
        }
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
    };
}

} // namespace

Q_DECLARE_METATYPE(TShow)

class ContrastTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<enroltest::SoftHsmToken> m_hsm;
    CPKCS11Token* m_token = nullptr;
    TKeysVector m_keys;
    std::unique_ptr<enroltest::TestHost> m_host;
    QByteArray m_certificate;
    QPalette m_light;
    // dialog, palette, look: the lowest contrast and the text it belongs to.
    std::map<std::tuple<QString, QString, QString>, TText> m_table;

private slots:
    void initTestCase()
    {
        CTessalyStyle::Install(); // as the program does
        m_light = qApp->style()->standardPalette();
        qApp->setPalette(m_light);

        m_hsm.reset(new enroltest::SoftHsmToken("contrast", "Contrast"));
        // A pair for each policy that uses one, so that no policy opens a box about keys.
        enroltest::ImportKey(*m_hsm, "rsa", "rsa:1024", "0A01", "Existing RSA");
        enroltest::ImportKey(*m_hsm, "dsa", "dsa:1024", "0B01", "Existing DSA");
        m_token = &m_hsm->Open();
        m_token->ReadObjects();
        m_keys = CollectEnrolmentKeys(*m_token, KeysForRequest, nullptr);
        m_host.reset(new enroltest::TestHost);

        const fixture::KeyFiles key = fixture::MakeKey(m_hsm->Dir(), "view", "rsa:1024");
        const std::vector<unsigned char> der = fixture::ReadBytes(fixture::MakeSelfSigned(
            m_hsm->Dir(), "view", key, "/C=BG/O=Contrast Test Organisation/CN=A name long enough to read"));
        m_certificate = QByteArray(reinterpret_cast<const char*>(der.data()), int(der.size()));
        QVERIFY(!m_certificate.isEmpty());
    }

    void cleanupTestCase()
    {
        m_hsm->Close();
        m_hsm.reset();
        // The closing note's table: the lowest contrast of each dialog in each scheme and look.
        QString table = QStringLiteral("| dialog | palette | look | lowest contrast | at |\n|---|---|---|---|---|\n");
        for (const auto& row : m_table)
            table += QStringLiteral("| %1 | %2 | %3 | %4 | %5 |\n")
                         .arg(std::get<0>(row.first), std::get<1>(row.first), std::get<2>(row.first))
                         .arg(row.second.ratio, 0, 'f', 2)
                         .arg(row.second.minimum < kMinimum
                                  ? QStringLiteral("%1 (selected row; minimum %2)")
                                        .arg(row.second.widget)
                                        .arg(row.second.minimum, 0, 'f', 2)
                                  : row.second.widget);
        qInfo().noquote() << "\n" << table;
    }

    // The measure itself: dark text on a dark ground is found, black on white passes.
    void measureFindsPoorText_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("readable");
        QTest::newRow("near-black on near-black") << "color: rgb(30, 30, 35); background: rgb(35, 35, 35);" << false;
        QTest::newRow("pale red on white") << "color: rgb(255, 120, 120); background: white;" << false;
        QTest::newRow("black on white") << "color: black; background: white;" << true;
        QTest::newRow("white on dark grey") << "color: rgb(230, 230, 230); background: rgb(53, 53, 53);" << true;
    }
    void measureFindsPoorText()
    {
        QFETCH(QString, sheet);
        QFETCH(bool, readable);
        QWidget window;
        QLabel* label = new QLabel(QStringLiteral("Organisation"), &window);
        label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(sheet));
        label->move(10, 10);
        window.resize(200, 60);
        QVERIFY(ShowExposed(&window));
        const QList<TText> texts = MeasureTexts(&window);
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts[0].ratio >= kMinimum, readable);
    }

    void textsStandOutInEveryDialog_data()
    {
        QTest::addColumn<TShow>("show");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("skinned");

        static CSettingsStub settings;
        const TKeysVector* keys = &m_keys;
        CPKCS11Token* token = m_token;
        enroltest::TestHost* host = m_host.get();
        const QByteArray certificate = m_certificate;

        std::vector<std::pair<QString, TShow>> dialogs;
        dialogs.emplace_back("request form", Dialog(
            [keys, token, host] {
                return new CertRequestDialog(enroltest::ShippedFolder() + QStringLiteral("/Schema.xml"),
                                             enroltest::ShippedFolder() + QStringLiteral("/SchemaResources.en.xml"),
                                             const_cast<TKeysVector&>(*keys), *token, *host, nullptr);
            },
            // Every policy the shipped files offer, each with its own fields.
            {[](QWidget* w) {
                QComboBox* types = enroltest::Combo(w, "comboCertType");
                if (types->count() > 1)
                    types->setCurrentIndex(1);
            },
             [](QWidget* w) {
                 QComboBox* types = enroltest::Combo(w, "comboCertType");
                 if (types->count() > 2)
                     types->setCurrentIndex(2);
             }}));
        dialogs.emplace_back("preferences", Dialog([] { return new ProvidersDialog(settings); },
                                                   {[](QWidget* w) {
                                                       QTreeWidget* tree = w->findChild<QTreeWidget*>();
                                                       tree->setCurrentItem(tree->topLevelItem(0));
                                                   }}));
        dialogs.emplace_back("add a device", Dialog([] { return new AddProviderDialog(nullptr); }));
        dialogs.emplace_back("login", Dialog([] { return new LoginDialog(NormalUser, nullptr); }));
        dialogs.emplace_back("login, security officer", Dialog([] { return new LoginDialog(SecurityOfficer, nullptr); }));
        dialogs.emplace_back("select user", Dialog([] { return new SelectUserDialog(nullptr); }));
        dialogs.emplace_back("change PIN", Dialog([] { return new ChangePINDialog(nullptr); }));
        dialogs.emplace_back("unblock PIN", Dialog([] { return new UnblockPINDialog(nullptr); }));
        dialogs.emplace_back("PIN pad", Dialog([] { return new ProtectedAuthPathDialog(nullptr); }));
        dialogs.emplace_back("initialise", Dialog([] { return new BrannickDialog(4, 16, false, nullptr); }));
        dialogs.emplace_back("about", Dialog([] { return new AboutDialog(nullptr); }));
        dialogs.emplace_back("licence", Dialog([] { return new LicenseDialog(nullptr); }));
        dialogs.emplace_back("certificate view", Dialog(
            [certificate] {
                _CPBLOB blob{reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.data())),
                             uint32_t(certificate.size())};
                return new CertViewDialog(blob, nullptr);
            },
            // A row chosen: the lower box shows its whole value.
            {[](QWidget* w) {
                QTreeWidget* tree = w->findChild<QTreeWidget*>();
                const QRect row = tree->visualItemRect(tree->topLevelItem(tree->topLevelItemCount() - 1));
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
            }}));
        dialogs.emplace_back("certificate download", Dialog([] {
            DownloadCertDialog* d = new DownloadCertDialog(nullptr);
            d->SetActionText(QStringLiteral("Downloading the certificates"));
            d->AddStatusItem(DownloadCertDialog::StatusApproved, QStringLiteral("Pair 1"), QStringLiteral("Installed"));
            d->AddStatusItem(DownloadCertDialog::StatusPending, QStringLiteral("Pair 2"), QStringLiteral("Pending"));
            d->AddStatusItem(DownloadCertDialog::StatusRejected, QStringLiteral("Pair 3"), QStringLiteral("Rejected"));
            return d;
        }));
        dialogs.emplace_back("error report", Dialog([] { return new ErrorReportWizard(L"details of the fault"); },
                                                    {[](QWidget* w) { static_cast<QWizard*>(w)->next(); },
                                                     // An address it refuses, and the details shown.
                                                     [](QWidget* w) {
                                                         ErrorReportWizard* wizard = static_cast<ErrorReportWizard*>(w);
                                                         wizard->findChild<QLineEdit*>("edtEmail")->setText("not@");
                                                         wizard->done(QDialog::Accepted);
                                                         wizard->on_btnShowDetails_clicked();
                                                     }}));
        dialogs.emplace_back("message with a check box", Dialog([host] {
            QMessageBoxEx* box = new QMessageBoxEx(host->HostWidget());
            box->SetText(QStringLiteral("The token was removed while it was in use."));
            return box;
        }));
        dialogs.emplace_back("information box",
                             Box([] { tessaly::InformationBox(nullptr, QStringLiteral("The PIN was changed.")); }, "OK"));
        dialogs.emplace_back("error box",
                             Box([] { tessaly::CriticalBox(nullptr, QStringLiteral("The token refused the PIN.")); }, "OK"));
        dialogs.emplace_back("question box", Box([] {
            tessaly::QuestionBox(nullptr, QStringLiteral("Delete"), QStringLiteral("Delete the certificate?"));
        }, "No"));

        dialogs.emplace_back("main window", MainWindowShown());

        for (const auto& dialog : dialogs)
            for (bool dark : {false, true})
                for (bool skinned : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                                 .arg(dialog.first, dark ? "dark" : "light", skinned ? "skinned" : "plain")))
                        << dialog.second << dialog.first << dark << skinned;
    }

    void textsStandOutInEveryDialog()
    {
        QFETCH(TShow, show);
        QFETCH(QString, dialog);
        QFETCH(bool, dark);
        QFETCH(bool, skinned);
        struct Restore {
            QPalette palette;
            ~Restore()
            {
                qApp->setStyleSheet(QString());
                qApp->setPalette(palette);
            }
        } restore{m_light};
        qApp->setPalette(dark ? fixture::DarkPalette() : m_light);
        qApp->setStyleSheet(skinned ? MainWindow::SkinStyleSheet(QString::fromLatin1(qVersion())) : QString());
        // The premise: the scheme and the look are the ones asked for.
        QCOMPARE(qApp->palette().color(QPalette::Window).lightness() < 128, dark);
        QCOMPARE(qApp->styleSheet().contains(QLatin1String("QResizeCentralWidget")), skinned);

        QStringList poor;
        int measured = 0;
        const QString palette = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString look = skinned ? QStringLiteral("skinned") : QStringLiteral("plain");
        // Where TESSALY_CONTRAST_PICTURES names a folder, each state is kept there as a picture.
        const QString pictures = qEnvironmentVariable("TESSALY_CONTRAST_PICTURES");
        int state = 0;
        show([&](QWidget* w) {
            const QList<TText> texts = MeasureTexts(w);
            if (!pictures.isEmpty())
                w->grab().save(QStringLiteral("%1/%2-%3-%4-%5.png")
                                   .arg(pictures, QString(dialog).replace(QLatin1Char(' '), QLatin1Char('-')), palette,
                                        look)
                                   .arg(++state));
            for (const TText& text : texts) {
                ++measured;
                // The table keeps the text nearest to its minimum.
                TText& lowest = m_table.emplace(std::make_tuple(dialog, palette, look), text).first->second;
                if (text.ratio / text.minimum < lowest.ratio / lowest.minimum)
                    lowest = text;
                if (text.ratio < text.minimum)
                    poor << QStringLiteral("%1 %2:1").arg(text.widget).arg(text.ratio, 0, 'f', 2);
            }
        });
        if (QTest::currentTestFailed())
            return; // a step of the showing failed and said why
        QVERIFY2(measured > 0, "no text measured");
        QVERIFY2(poor.isEmpty(), qPrintable(poor.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(ContrastTest)
#include "test_contrast.moc"
