// The access report's body: values go in as typed, escaped, in one pass; where the report
// goes for each value of TESSALY_PRINT_TO_FILE; the file its save dialog suggests; and the
// report's page in print colours whatever the screen's palette.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QRandomGenerator>
#include <QTextDocument>
#include <QtTest>

#include "AccessReport.h"
#include "Fixture.h"
#include "Resources.h"
#include "TestHome.h"

using tessaly::TAccessData;
using tessaly::TReportDestination;

Q_DECLARE_METATYPE(TReportDestination::TKind)

namespace {

const QString kTemplate = QStringLiteral(
    "<p style=\"white-space: pre-wrap\">P=&produser;|M=&model;|S=&serialnum;|L=&label;|A=&ain;|N=&pin;|&PIN;|&pin|&amp;pin;|&label;</p>");

// What a reader of the rendered body sees.
QString Rendered(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// The first page of a PDF file as a grey image (null when pdftoppm fails).
QImage FirstPage(const QString& pdf)
{
    const QString prefix = pdf + QStringLiteral("-page");
    if (fixture::Run("env -u LD_PRELOAD pdftoppm -gray -r 50 -f 1 -l 1 -singlefile " + fixture::Quote(pdf.toStdString()) +
                     " " + fixture::Quote(prefix.toStdString())) != 0)
        return QImage();
    return QImage(prefix + QStringLiteral(".pgm"));
}

// Pixels darker than mid-grey: the ink on the page.
int Ink(const QImage& page)
{
    int ink = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            ink += qGray(page.pixel(x, y)) < 128;
    return ink;
}

// Every role of every group.
QPalette Uniform(const QColor& text, const QColor& base)
{
    QPalette palette;
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = QPalette::ColorRole(role);
        const bool front = r == QPalette::WindowText || r == QPalette::Text || r == QPalette::ButtonText ||
                           r == QPalette::BrightText || r == QPalette::ToolTipText || r == QPalette::HighlightedText;
        palette.setColor(QPalette::All, r, front ? text : base);
    }
    return palette;
}

// A dark scheme as desktops have them (qt5ct's "darker" is of this kind).
QPalette Darker()
{
    QPalette palette = Uniform(QColor(0xd3, 0xd3, 0xd3), QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::All, QPalette::Window, QColor(0x35, 0x35, 0x35));
    palette.setColor(QPalette::All, QPalette::Link, QColor(0x5e, 0x9c, 0xe8));
    palette.setColor(QPalette::All, QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    return palette;
}

// Any colour in any role.
QPalette Random(quint32 seed)
{
    QRandomGenerator random(seed);
    QPalette palette;
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            palette.setColor(QPalette::ColorGroup(group), QPalette::ColorRole(role), QColor::fromRgb(random.generate()));
    return palette;
}

TAccessData ReportData()
{
    TAccessData data;
    data.manufacturer = QStringLiteral("Veskora");
    data.model = QStringLiteral("VK2");
    data.serialNumber = QStringLiteral("0042");
    data.label = QStringLiteral("Ink");
    data.ain = QStringLiteral("62840173");
    data.pin = QStringLiteral("739155");
    return data;
}

} // namespace

Q_DECLARE_METATYPE(QPalette)

class AccessReportTest : public QObject
{
    Q_OBJECT
    QImage m_defaultPage;
    QPalette m_defaultPalette;

    QImage ReportPage(const QString& name)
    {
        const QString pdf =
            QString::fromStdString(fixture::ScratchDir("ink-" + name.toStdString())) + QStringLiteral("/report.pdf");
        const TextPrinter::TResult result =
            tessaly::PrintAccessReport(nullptr, ReportData(), {TReportDestination::File, pdf});
        return result == TextPrinter::Done ? FirstPage(pdf) : QImage();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture::Run("command -v pdftoppm") == 0, "pdftoppm (poppler-utils) is needed");
        // The report's templates and logo.
        tessaly::InitResources();
        m_defaultPalette = QApplication::palette();
        m_defaultPage = ReportPage(QStringLiteral("default"));
        QVERIFY(!m_defaultPage.isNull());
    }

    void cleanup() { QApplication::setPalette(m_defaultPalette); }

    void reportInPrintColours_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("dark scheme") << Darker();
        QTest::newRow("white on black") << Uniform(Qt::white, Qt::black);
        QTest::newRow("white on white") << Uniform(Qt::white, Qt::white);
        QTest::newRow("yellow on navy") << Uniform(Qt::yellow, QColor(0, 0, 0x80));
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("random colours %1").arg(seed))) << Random(seed);
    }

    // The report's first page comes out as under the default colours: dark text on white, the
    // same ink, whatever the screen's palette.
    void reportInPrintColours()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        // The premise: a document drawn as the screen draws it would take the palette's text.
        QCOMPARE(QAbstractTextDocumentLayout::PaintContext().palette.color(QPalette::Text),
                 palette.color(QPalette::Text));
        const QImage page = ReportPage(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(!page.isNull());
        const int ink = Ink(page);
        const int expected = Ink(m_defaultPage);
        qInfo("ink of the first page: %d pixels, under the default colours %d", ink, expected);
        // The text is most of the ink: the logo and the rules alone are far less.
        QVERIFY2(expected > 2000, qPrintable(QString::number(expected)));
        QVERIFY2(ink == expected, qPrintable(QStringLiteral("ink %1, under the default colours %2").arg(ink).arg(expected)));
        QVERIFY2(page == m_defaultPage, "the page differs from the one under the default colours");
    }

    void valuesShowAsTyped_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("pin");
        QTest::newRow("plain") << "Veskora" << "1234";
        QTest::newRow("markup and an entity in the label") << "A&B <b>&pin;" << "5678";
        QTest::newRow("another entity in the label") << "&ain;&serialnum;" << "5678";
        QTest::newRow("argument markers") << "%1 %2" << "%1";
        QTest::newRow("Cyrillic") << QString::fromUtf8("АБВГДЕЖЗИЙКЛМНОП") << "0000";
        QTest::newRow("quotes and blanks") << "  \"x\" 'y'  " << "12 34";
    }

    void valuesShowAsTyped()
    {
        QFETCH(QString, label);
        QFETCH(QString, pin);
        TAccessData data;
        data.manufacturer = QStringLiteral("Maker <i>");
        data.model = QStringLiteral("M&1");
        data.serialNumber = QStringLiteral("0042");
        data.label = label;
        data.ain = QStringLiteral("87654321");
        data.pin = pin;
        const QString html = tessaly::FillAccessReport(kTemplate, data);
        QVERIFY2(!html.contains(QStringLiteral("<b>")) && !html.contains(QStringLiteral("<i>")), qPrintable(html));
        QCOMPARE(Rendered(html),
                 QStringLiteral("P=Maker <i>|M=M&1|S=0042|L=%1|A=87654321|N=%2|&PIN;|&pin|&pin;|%1").arg(label, pin));
    }

    // A token that is gone gives empty token fields; the rest of the report stays.
    void emptyTokenFields()
    {
        TAccessData data;
        data.label = QStringLiteral("L");
        data.ain = QStringLiteral("A");
        data.pin = QStringLiteral("N");
        QCOMPARE(Rendered(tessaly::FillAccessReport(kTemplate, data)),
                 QStringLiteral("P=|M=|S=|L=L|A=A|N=N|&PIN;|&pin|&pin;|L"));
    }

    void destination_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<TReportDestination::TKind>("kind");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("unset") << QByteArray() << TReportDestination::Printer << QString();
        QTest::newRow("ask") << QByteArray("ask") << TReportDestination::AskForFile << QString();
        QTest::newRow("a path") << QByteArray("/tmp/r.pdf") << TReportDestination::File << "/tmp/r.pdf";
        QTest::newRow("a path without suffix") << QByteArray("out/report") << TReportDestination::File << "out/report";
        QTest::newRow("ASK is a file") << QByteArray("ASK") << TReportDestination::File << "ASK";
    }

    void destination()
    {
        QFETCH(QByteArray, variable);
        QFETCH(TReportDestination::TKind, kind);
        QFETCH(QString, fileName);
        const TReportDestination d = tessaly::ReportDestinationOf(variable);
        QCOMPARE(d.kind, kind);
        QCOMPARE(d.fileName, fileName);
    }

    void suggestedFile_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain label") << "Tessaly Demo" << QStringList() << "access-report-Tessaly-Demo.pdf";
        QTest::newRow("Cyrillic label") << QString::fromUtf8("Карта №1") << QStringList()
                                        << QString::fromUtf8("access-report-Карта-1.pdf");
        // A label never leads the file out of the folder.
        QTest::newRow("slashes and dots") << "../a/b\\c." << QStringList() << "access-report-a-b-c.pdf";
        QTest::newRow("nothing usable") << " / " << QStringList() << "access-report.pdf";
        QTest::newRow("empty label") << "" << QStringList() << "access-report.pdf";
        // An earlier report is never offered for overwriting.
        QTest::newRow("taken twice") << "Card" << QStringList{"access-report-Card.pdf", "access-report-Card-2.pdf"}
                                     << "access-report-Card-3.pdf";
    }

    void suggestedFile()
    {
        QFETCH(QString, label);
        QFETCH(QStringList, existing);
        QFETCH(QString, file);
        const QString dir = FreshHome(QStringLiteral("suggested-") + QString::fromLatin1(QTest::currentDataTag()));
        for (const QString& name : existing)
            WriteFile(dir + QLatin1Char('/') + name, "older report");
        QCOMPARE(tessaly::SuggestedReportFile(dir, label), dir + QLatin1Char('/') + file);
    }

    // The documents folder of the home folder when there is one, else the home folder itself.
    void reportFolder()
    {
        const QString home = FreshHome(QStringLiteral("folder"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        QCOMPARE(tessaly::ReportFolder(), home);
        QVERIFY(QDir().mkpath(home + "/Documents"));
        QCOMPARE(tessaly::ReportFolder(), home + "/Documents");
        // The user's own name for it, as the desktop's folder settings give it.
        WriteFile(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
        QCOMPARE(tessaly::ReportFolder(), home);
        QVERIFY(QDir().mkpath(home + "/Papers"));
        QCOMPARE(tessaly::ReportFolder(), home + "/Papers");
    }
};

QTEST_MAIN(AccessReportTest)
#include "test_accessreport.moc"
