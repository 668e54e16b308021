// What a module and a certificate write, as every place of the window shows it: the test
// module's slots and tokens carry a right-to-left override, a tab, an escape, a bell, a
// zero-width space, CR and LF, a NUL, and markup, in every text a module gives (slot description
// and manufacturer; token label, manufacturer, model and serial number; a certificate's label)
// and in a certificate's name. The tree, the information pane, the pane's tool tip, the certificate view and a
// box show the same written-out text, and markup as written.
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CertViewDialog.h"
#include "Fixture.h"
#include "ModalDriver.h"
#include "TestModuleControl.h"
#include "TestTokenInfo.h"
#include "TokenOpsSupport.h"
#include "WindowSupport.h"

namespace {
const char* const kModule = "Test Module";

// A text as a module or a certificate writes it, and as the window shows it. The expected
// forms are written here by hand: \xNN for a control character, \uNNNN for the others.
struct TName {
    const char* tag;
    std::string bytes;
    QString shown;
    // In the certificate's name too (openssl cannot put a NUL into one): else only in its label.
    bool inCertificate;
};

const std::vector<TName>& Names()
{
    static const std::vector<TName> names = {
        {"right-to-left override", "inv\xE2\x80\xAE" "fdp.exe", "inv\\u202efdp.exe", true},
        {"tab", "Tab\tStop", "Tab\\x09Stop", true},
        {"escape", "Esc\x1B[8mX", "Esc\\x1b[8mX", true},
        {"bell", "Bel\x07l", "Bel\\x07l", true},
        {"zero-width space", "Zero\xE2\x80\x8B" "width", "Zero\\u200bwidth", true},
        {"CR and LF", "CR\rLF\nx", "CR\\x0dLF\\x0ax", true},
        {"NUL", std::string("Nul\0x", 5), "Nul\\x00x", false},
        {"bold markup", "<b>x</b>", "<b>x</b>", true},
        {"image markup", "<img src=x.png>", "<img src=x.png>", true},
        {"entity", "A&lt;b&gt;", "A&lt;b&gt;", true},
    };
    return names;
}

// The field padded with blanks, as PKCS#11 writes texts.
void Pad(unsigned char* field, size_t width, const std::string& text)
{
    memset(field, ' ', width);
    memcpy(field, text.data(), std::min(width, text.size()));
}

// What a tool tip shows: Qt wraps a tool tip only when it reads it as rich text, so a plain one
// is reported as such; a rich one as the text it draws.
QString ToolTipShows(const QString& tip)
{
    if (tip.isEmpty())
        return QStringLiteral("(no tool tip)");
    if (!Qt::mightBeRichText(tip))
        return QStringLiteral("(not wrapped: plain text) ") + tip;
    QTextDocument document;
    document.setHtml(tip);
    // Break opportunities that draw nothing, where a long word may wrap.
    return document.toPlainText().remove(QChar(0x200B));
}

// The pane's line with this name: its text and what its tool tip shows.
struct TPaneLine {
    QString text;
    QString tip;
    int height = 0;
};
TPaneLine PaneLine(const CProviderTreeWidget* tree, const QString& name)
{
    QTreeWidget* pane = tree->GetInfoWidget();
    for (int i = 0; i < pane->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = pane->topLevelItem(i);
        if (row->text(0) == name)
            return {row->text(1), ToolTipShows(row->toolTip(1)), pane->visualItemRect(row).height()};
    }
    return {QStringLiteral("(no line %1)").arg(name), QString(), 0};
}

// The subject as the certificate view shows it: its short value and its whole name.
QStringList ViewedSubject(MainWindow& window)
{
    QStringList seen;
    fixture::ModalDriver view;
    view.RejectUnexpected();
    view.Expect([&](QWidget* w) {
        CertViewDialog* dialog = qobject_cast<CertViewDialog*>(w);
        QTreeWidget* list = w->findChild<QTreeWidget*>("treeWidget");
        for (int i = 0; dialog && list && i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == QLatin1String("Subject"))
                seen << list->topLevelItem(i)->text(1) << dialog->GetFullValue(list->topLevelItem(i));
        fixture::ModalDriver::Click(w, "Close");
    }, "CertViewDialog");
    Action(window, "actionCertView")->trigger();
    if (!view.WaitFinished() || !view.Unexpected().isEmpty())
        seen << QStringLiteral("(no view: %1)").arg(Problems(view));
    return seen;
}

// One line of the evidence table: what each place shows, tab-separated.
void Note(QStringList& table, const QString& place, const QString& shown)
{
    table << place + QLatin1Char('\t') + shown;
}
} // namespace

class ModuleTextsTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<testmodule::Control> m_tm;
    std::string m_dir;

    void Home()
    {
        const QString home = FreshHome(QString::fromLatin1(QTest::currentTestFunction()));
        WriteProviderSettings(home, {{kModule, QString::fromLatin1(testmodule::ModulePath()), false}});
        m_tm.reset(new testmodule::Control);
    }

    // A certificate of this subject on the token of the slot, labelled label.
    void AddCertificate(CK_SLOT_ID slot, const std::string& subject, const std::string& label)
    {
        const fixture::KeyFiles key = fixture::MakeKey(m_dir, "k" + std::to_string(slot), "rsa:1024");
        const std::vector<unsigned char> der =
            fixture::ReadBytes(fixture::MakeSelfSigned(m_dir, "c" + std::to_string(slot), key, subject, 365, "", "-utf8"));
        QVERIFY(!der.empty());
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        unsigned char id = 1;
        CK_ATTRIBUTE a[] = {{CKA_CLASS, &cls, sizeof cls},
                            {CKA_ID, &id, 1},
                            {CKA_LABEL, const_cast<char*>(label.data()), CK_ULONG(label.size())},
                            {CKA_VALUE, const_cast<unsigned char*>(der.data()), CK_ULONG(der.size())}};
        m_tm->add_object(slot, a, 4);
    }

private slots:
    void initTestCase() { m_dir = fixture::ScratchDir("moduletexts"); }
    void cleanup() { m_tm.reset(); }

    // One slot per name, the name in every text of the slot and its token, and a certificate of
    // that name: each place shows the same written-out text.
    void everyPlaceShowsTheNameWrittenOut()
    {
        Home();
        CK_SLOT_ID slot = 1;
        for (const TName& name : Names()) {
            CK_SLOT_INFO info;
            memset(&info, 0, sizeof info);
            Pad(info.slotDescription, sizeof info.slotDescription, name.bytes);
            Pad(info.manufacturerID, sizeof info.manufacturerID, name.bytes);
            info.flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT;
            m_tm->add_slot(slot, "", "");
            m_tm->set_slot_info(slot, &info);
            CK_TOKEN_INFO token = testmodule::TokenInfo("", "", CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED |
                                                                    CKF_USER_PIN_INITIALIZED);
            Pad(token.label, sizeof token.label, name.bytes);
            Pad(token.manufacturerID, sizeof token.manufacturerID, name.bytes);
            Pad(token.model, sizeof token.model, name.bytes);
            Pad(token.serialNumber, sizeof token.serialNumber, name.bytes);
            m_tm->insert_token(slot, &token, "87654321", "1234", 0);
            std::string subject = name.inCertificate ? name.bytes : "Plain";
            for (size_t at = subject.find('/'); at != std::string::npos; at = subject.find('/', at + 2))
                subject.insert(at, 1, '\\');
            AddCertificate(slot, "/O=Org/CN=" + subject, name.bytes);
            if (QTest::currentTestFailed())
                return;
            ++slot;
        }

        MainWindow window;
        {
            fixture::ModalDriver modals;
            modals.RejectUnexpected();
            window.show();
            QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
        }
        CProviderTreeWidget* tree = TreeOf(window, kModule);
        QVERIFY(tree);
        QCOMPARE(tree->topLevelItemCount(), int(Names().size()));
        QTreeWidget* pane = tree->GetInfoWidget();

        QStringList table;
        QStringList failures;
        const auto expect = [&](const TName& name, const QString& place, const QString& shown,
                                const QString& wanted) {
            Note(table, QString::fromLatin1(name.tag) + QLatin1Char('\t') + place, shown);
            if (shown != wanted)
                failures << QStringLiteral("%1, %2: \"%3\", not \"%4\"")
                                .arg(QLatin1String(name.tag), place, shown, wanted);
        };
        for (int i = 0; i < int(Names().size()); ++i) {
            const TName& name = Names()[size_t(i)];
            const QString& shown = name.shown;
            QTreeWidgetItem* slotRow = tree->topLevelItem(i);
            expect(name, "slot row", slotRow->text(0), shown);
            SelectRow(tree, slotRow);
            for (const char* field : {"Description", "Manufacturer"}) {
                const TPaneLine line = PaneLine(tree, QLatin1String(field));
                expect(name, QStringLiteral("slot pane: %1").arg(QLatin1String(field)), line.text, shown);
                expect(name, QStringLiteral("slot tool tip: %1").arg(QLatin1String(field)), line.tip, shown);
            }
            expect(name, "slot pane: accessible description", pane->accessibleDescription(), shown);

            QTreeWidgetItem* tokenRow = slotRow->childCount() ? slotRow->child(0) : nullptr;
            QVERIFY2(tokenRow, name.tag);
            expect(name, "token row", tokenRow->text(0), shown);
            SelectRow(tree, tokenRow);
            for (const char* field : {"Card label", "Manufacturer", "Card model", "Serial number"}) {
                const TPaneLine line = PaneLine(tree, QLatin1String(field));
                expect(name, QStringLiteral("token pane: %1").arg(QLatin1String(field)), line.text, shown);
                expect(name, QStringLiteral("token tool tip: %1").arg(QLatin1String(field)), line.tip, shown);
            }
            expect(name, "token pane: accessible description", pane->accessibleDescription(), shown);

            QTreeWidgetItem* certRow = tokenRow->childCount() ? tokenRow->child(0) : nullptr;
            QVERIFY2(certRow, name.tag);
            expect(name, "certificate row", certRow->text(0), QStringLiteral("Certificate(%1)").arg(shown));
            if (!name.inCertificate)
                continue;
            SelectRow(tree, certRow);
            for (const char* field : {"Subject", "Issuer"}) {
                const TPaneLine line = PaneLine(tree, QLatin1String(field));
                expect(name, QStringLiteral("certificate pane: %1").arg(QLatin1String(field)), line.text, shown);
                expect(name, QStringLiteral("certificate tool tip: %1").arg(QLatin1String(field)), line.tip, shown);
            }
            const QStringList viewed = ViewedSubject(window);
            expect(name, "certificate view: Subject", viewed.value(0), shown);
            expect(name, "certificate view: whole subject", viewed.value(1),
                   QStringLiteral("CN=") + shown + QStringLiteral("\nO=Org"));
        }
        const QByteArray evidence = qgetenv("TESSALY_EVIDENCE_DIR");
        if (!evidence.isEmpty())
            WriteFile(QString::fromLocal8Bit(evidence) + QStringLiteral("/module-texts.tsv"),
                      (QStringLiteral("name\tplace\tshown\n") + table.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                          .toUtf8());
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // A box that quotes a token's label shows the label as written, not as markup.
    void boxQuotesALabelAsWritten()
    {
        Home();
        const std::string label = "<b>Bold</b> <img src=x.png>";
        m_tm->add_slot(1, "Reader", "Tessaly");
        CK_TOKEN_INFO token =
            testmodule::TokenInfo("", "0001", CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED);
        Pad(token.label, sizeof token.label, label);
        m_tm->insert_token(1, &token, "87654321", "1234", 0);
        // A failed search: the window says which token it could not list in full.
        m_tm->fail_search(CKO_PUBLIC_KEY, CKR_DEVICE_ERROR);

        QString text;
        int format = -1;
        QString drawn;
        fixture::ModalDriver driver;
        driver.RejectUnexpected();
        driver.Expect([&](QWidget* w) {
            if (QMessageBox* box = qobject_cast<QMessageBox*>(w)) {
                format = box->textFormat();
                // What the box's label draws, markup read or not.
                if (QLabel* shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                    drawn = shown->textFormat() == Qt::PlainText || (shown->textFormat() == Qt::AutoText &&
                                                                     !Qt::mightBeRichText(shown->text()))
                                ? shown->text()
                                : QStringLiteral("(rich text) ") + shown->text();
            }
            text = AnswerBox(w);
        }, "QMessageBox");
        MainWindow window;
        window.show();
        QVERIFY2(driver.WaitFinished(), qPrintable(Problems(driver)));
        const QByteArray evidence = qgetenv("TESSALY_EVIDENCE_DIR");
        if (!evidence.isEmpty())
            WriteFile(QString::fromLocal8Bit(evidence) + QStringLiteral("/box.txt"),
                      QStringLiteral("format %1 (0 plain, 1 rich, 2 auto)\ntext: %2\ndrawn: %3\n")
                          .arg(format).arg(text, drawn).toUtf8());
        QVERIFY2(driver.Unexpected().isEmpty(), qPrintable(driver.Unexpected().join("; ")));
        QVERIFY2(text.startsWith(QStringLiteral("Not everything on the token \"<b>Bold</b> <img src=x.png>\"")),
                 qPrintable(text));
        QCOMPARE(format, int(Qt::PlainText));
        QCOMPARE(drawn, text);
    }

    void longNameTakesAFewLinesAndAWrappedToolTip_data()
    {
        QTest::addColumn<QString>("name");
        QString words;
        while (words.size() < 5000)
            words += QStringLiteral("Name%1 ").arg(words.size());
        QTest::newRow("words") << words.trimmed();
        QTest::newRow("one word") << QString(5000, QLatin1Char('n'));
    }

    // A name of 5,000 characters: a few lines of the pane, and a tool tip that wraps within
    // the screen; the row keeps the whole text.
    void longNameTakesAFewLinesAndAWrappedToolTip()
    {
        QFETCH(QString, name);
        Home();
        m_tm->add_slot(1, "Reader", "Tessaly");
        m_tm->insert_token(1, nullptr, "87654321", "1234", 0);
        AddCertificate(1, "/O=Org/tessalyLongName=" + name.toStdString(), "Long");

        fixture::ModalDriver modals;
        modals.RejectUnexpected();
        MainWindow window;
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        CProviderTreeWidget* tree = SelectInToken(window, kModule, "Test token", "Certificate(Long)");
        QVERIFY(tree);
        QTreeWidget* pane = tree->GetInfoWidget();
        const TPaneLine subject = PaneLine(tree, QStringLiteral("Subject"));
        const TPaneLine issuer = PaneLine(tree, QStringLiteral("Issuer"));
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < pane->topLevelItemCount() && !row; ++i)
            if (pane->topLevelItem(i)->text(0) == QLatin1String("Subject"))
                row = pane->topLevelItem(i);
        QVERIFY(row);
        const QRect cell = pane->visualItemRect(row);
        QToolTip::showText(pane->viewport()->mapToGlobal(cell.center()), row->toolTip(1), pane->viewport());
        QLabel* tip = nullptr;
        const auto shownTip = [&tip] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
                    tip = qobject_cast<QLabel*>(w);
            return tip != nullptr;
        };
        QTRY_VERIFY(shownTip());
        const QRect screen = tip->screen()->geometry();
        const QFontMetrics metrics(pane->font());
        const QString measured =
            QStringLiteral("%1: pane line %2 px high (lines of %3 px, pane %4 px high); tool tip %5x%6 px, %7, on a "
                           "screen of %8x%9")
                .arg(QLatin1String(QTest::currentDataTag())).arg(subject.height).arg(metrics.lineSpacing())
                .arg(pane->viewport()->height()).arg(tip->width()).arg(tip->height())
                .arg(tip->wordWrap() ? "wrapped" : "one line").arg(screen.width()).arg(screen.height());
        const QByteArray evidence = qgetenv("TESSALY_EVIDENCE_DIR");
        if (!evidence.isEmpty()) {
            QFile file(QString::fromLocal8Bit(evidence) + QStringLiteral("/long-name.txt"));
            if (file.open(QIODevice::Append))
                file.write(measured.toUtf8() + '\n');
        }

        QCOMPARE(subject.text, name);
        // Premise: the name is far longer than the pane is wide.
        QVERIFY(metrics.horizontalAdvance(name) > 20 * pane->width());
        // At most eight lines, and the pane's other lines stay in view below it.
        QVERIFY2(subject.height <= 8 * metrics.lineSpacing() + 2 * metrics.height(), qPrintable(measured));
        QVERIFY(issuer.height > 0);
        // The tool tip shows the start of the name, wrapped within the screen; cut with an ellipsis.
        QVERIFY2(subject.tip.startsWith(name.left(200)), qPrintable(subject.tip.left(300)));
        QVERIFY(subject.tip.endsWith(QChar(0x2026)));
        QVERIFY2(tip->wordWrap(), qPrintable(measured));
        QVERIFY2(tip->width() <= screen.width() && tip->height() <= screen.height(), qPrintable(measured));
        QToolTip::hideText();
        QVERIFY2(modals.Unexpected().isEmpty(), qPrintable(modals.Unexpected().join("; ")));
    }
};

QTEST_MAIN(ModuleTextsTest)
#include "test_moduletexts.moc"
