/*
 * Prints, previews and exports a QTextDocument to PDF, with millimetre margins and optional header
 * and footer bands whose HTML may hold &page; and &date;. Each entry point clones the caller's
 * document into m_pTempDocument, which is set only while that clone lives and is null otherwise.
 * PrintPages lays the clone out on the printer at the content rectangle's size and walks copies
 * and pages. For each page, PaintPage draws the rules, the bands and that page's slice of the
 * document. All geometry starts from the printer's paper rectangle, scaled to the DPI of the
 * device being painted.
 */
#include "TextPrinter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPalette>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QTextDocument>
#include <QTextFrame>
#include <QWidget>

namespace {

// Inches per millimetre, as the layout has always used it.
const double kInchesPerMm = 0.039370147;

double MmToX(double mm, const QPaintDevice* device)
{
    return mm * kInchesPerMm * device->logicalDpiX();
}

double MmToY(double mm, const QPaintDevice* device)
{
    return mm * kInchesPerMm * device->logicalDpiY();
}

// Whether a painter on printer has somewhere to go. Without a printer set up, native output
// silently stays PDF with no file, and a painter started on it fails with a warning on stderr.
bool CanPrint(const QPrinter& printer)
{
    if (!printer.isValid())
        return false;
    // PDF output needs a file name and native output needs a named printer.
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return !printer.outputFileName().isEmpty();
    return !printer.printerName().isEmpty();
}

// One typographic point (1/72 inch) in vertical device pixels, about 16.7 at 1200 dpi; rule widths
// are given in this unit.
double OnePoint(const QPaintDevice* device)
{
    return device->logicalDpiY() / 72.0;
}

// Paper's colours, whatever the screen's: the layout takes the text of a document without
// colours of its own from its paint context, whose palette is the application's by default
// (white under a dark colour scheme).
QPalette PrintPalette()
{
    // Text and window text are black, and base and window are white.
    QPalette palette(Qt::black, Qt::white, Qt::white, Qt::darkGray, Qt::gray, Qt::black, Qt::white, Qt::white,
                     Qt::white);
    palette.setColor(QPalette::All, QPalette::Link, Qt::blue);
    palette.setColor(QPalette::All, QPalette::LinkVisited, Qt::darkMagenta);
    return palette;
}

// What QTextDocument::drawContents does, with the paper's palette.
void DrawDocument(QTextDocument& document, QPainter* painter, const QRectF& clip)
{
    painter->save();
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = PrintPalette();
    // Only a valid clip limits drawing; an empty rectangle lets the whole layout paint.
    if (clip.isValid()) {
        painter->setClipRect(clip);
        context.clip = clip;
    }
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

} // namespace

// The parent serves as the dialogs' parent only when it is a widget, and is null otherwise. The
// defaults are 15 mm margins, 5 mm spacing, no bands, and half-point rules.
TextPrinter::TextPrinter(QObject* parent)
    : QObject(parent),
      m_pParentWidget(qobject_cast<QWidget*>(parent)),
      m_pPrinter(new QPrinter(QPrinter::HighResolution)),
      m_pTempDocument(nullptr),
      m_dLeftMargin(15.0), m_dRightMargin(15.0), m_dTopMargin(15.0), m_dBottomMargin(15.0),
      m_dSpacing(5.0),
      m_dHeaderSize(0.0), m_dHeaderRule(0.5),
      m_dFooterSize(0.0), m_dFooterRule(0.5),
      m_bAntialiasing(true), m_bTextAntialiasing(true), m_bSmoothPixmapTransform(true),
      m_bUsePrintDialog(true)
{
    // Full page puts the origin at the paper's corner, so the margins this class measures from
    // PaperPixels are the only ones applied.
    m_pPrinter->setFullPage(true);
    m_pPrinter->setPageOrientation(QPageLayout::Portrait);
    m_pPrinter->setPageSize(QPageSize(QPageSize::A4));
}

TextPrinter::~TextPrinter()
{
    delete m_pTempDocument;
    delete m_pPrinter;
}

QRectF TextPrinter::PaperPixels() const
{
    return m_pPrinter->paperRect(QPrinter::DevicePixel);
}

// The limits compare millimetres with device pixels, as they always have: at printer resolution
// they only keep out values that make no sense at all.
void TextPrinter::setLeftMargin(double margin)
{
    // Out-of-range input becomes 0; it is not clamped. At 1200 dpi, A4 is about 9921 pixels wide,
    // so any left margin under 4960 is kept.
    m_dLeftMargin = margin > 0 && margin < static_cast<int>(PaperPixels().width()) / 2 ? margin : 0;
}

void TextPrinter::setRightMargin(double margin)
{
    m_dRightMargin = margin > 0 && margin < static_cast<int>(PaperPixels().width()) / 2 ? margin : 0;
}

void TextPrinter::setTopMargin(double margin)
{
    // Top and bottom margins are limited to a quarter of the paper's height.
    m_dTopMargin = margin > 0 && margin < static_cast<int>(PaperPixels().height()) / 4 ? margin : 0;
}

void TextPrinter::setBottomMargin(double margin)
{
    m_dBottomMargin = margin > 0 && margin < static_cast<int>(PaperPixels().height()) / 4 ? margin : 0;
}

void TextPrinter::setMargins(double margin)
{
    // Both halves must accept the value, or all four margins become 0.
    const QRectF paper = PaperPixels();
    const bool ok = margin > 0 && margin < static_cast<int>(paper.height()) / 2 &&
                    margin < static_cast<int>(paper.width()) / 2;
    m_dLeftMargin = m_dRightMargin = m_dTopMargin = m_dBottomMargin = ok ? margin : 0;
}

void TextPrinter::setSpacing(double spacing)
{
    // Spacing and band sizes may reach an eighth of the height, inclusive.
    m_dSpacing = spacing > 0 && spacing <= static_cast<int>(PaperPixels().height()) / 8 ? spacing : 0;
}

void TextPrinter::setHeaderSize(double size)
{
    m_dHeaderSize = size > 0 && size <= static_cast<int>(PaperPixels().height()) / 8 ? size : 0;
}

void TextPrinter::setFooterSize(double size)
{
    m_dFooterSize = size > 0 && size <= static_cast<int>(PaperPixels().height()) / 8 ? size : 0;
}

void TextPrinter::setHeaderRule(double rule)
{
    // Zero or a negative value means no rule is drawn.
    m_dHeaderRule = rule > 0 ? rule : 0;
}

void TextPrinter::setFooterRule(double rule)
{
    m_dFooterRule = rule > 0 ? rule : 0;
}

QPageLayout::Orientation TextPrinter::orientation() const
{
    return m_pPrinter->pageLayout().orientation();
}

void TextPrinter::setOrientation(QPageLayout::Orientation orientation)
{
    m_pPrinter->setPageOrientation(orientation);
}

QPageSize TextPrinter::pageSize() const
{
    return m_pPrinter->pageLayout().pageSize();
}

void TextPrinter::setPageSize(const QPageSize& size)
{
    m_pPrinter->setPageSize(size);
}

void TextPrinter::addResource(const QUrl& name, const QVariant& resource)
{
    m_resources.insert(name, resource);
}

TextPrinter::TResult TextPrinter::printDocument(const QTextDocument* document, const QString& caption)
{
    if (!document)
        return Failed;
    // Resetting to native output with no file name keeps a file from an earlier writePdf from
    // being reused.
    m_pPrinter->setOutputFormat(QPrinter::NativeFormat);
    m_pPrinter->setOutputFileName(QString());
    if (m_bUsePrintDialog) {
        QPrintDialog dialog(m_pPrinter, m_pParentWidget);
        dialog.setWindowTitle(caption.isEmpty() ? tr("Print Document") : caption);
        if (dialog.exec() == QDialog::Rejected)
            return Cancelled;
    }
    // Without the dialog the printer may never have been set up, and CanPrint returns Failed
    // before a painter is started.
    if (!CanPrint(*m_pPrinter))
        return Failed;
    return PrintClone(document);
}

TextPrinter::TResult TextPrinter::exportToPdf(const QTextDocument* document, const QString& caption,
                                              const QString& fileName)
{
    if (!document)
        return Failed;
    QString name = fileName;
    // A name that names an existing file is used without asking. An empty or new name goes through
    // the save dialog, with fileName as the suggestion.
    if (name.isEmpty() || !QFileInfo::exists(name)) {
        name = QFileDialog::getSaveFileName(m_pParentWidget, caption.isEmpty() ? tr("Export PDF") : caption, fileName,
                                            QStringLiteral("*.pdf"));
        if (name.isEmpty())
            return Cancelled;
        // A suffix is added only when there is none: "report" becomes "report.pdf", while
        // "report.txt" stays as it is.
        if (QFileInfo(name).suffix().isEmpty())
            name += QStringLiteral(".pdf");
    }
    return writePdf(document, name);
}

TextPrinter::TResult TextPrinter::writePdf(const QTextDocument* document, const QString& fileName)
{
    if (!document || fileName.isEmpty())
        return Failed;
    // The file is made (or cut back) owner-only before anything goes into it; the PDF writer
    // opens it again and keeps the mode.
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failed;
    // open's mode applies only when it creates the file, so fchmod sets the mode of an existing
    // one; if fchmod fails, nothing is written.
    const bool bPrivate = fchmod(fd, 0600) == 0;
    close(fd);
    if (!bPrivate)
        return Failed;
    // The printer keeps PDF output until the next printDocument resets it.
    m_pPrinter->setOutputFormat(QPrinter::PdfFormat);
    m_pPrinter->setOutputFileName(fileName);
    return PrintClone(document);
}

void TextPrinter::showPreview(const QTextDocument* document, const QString& caption)
{
    if (!document)
        return;
    // The clone lives for the dialog's whole run, because paintRequested can fire many times and
    // each call to print lays it out again.
    std::unique_ptr<QTextDocument> pClone(document->clone());
    m_pTempDocument = pClone.get();
    QPrintPreviewDialog dialog(m_pPrinter, m_pParentWidget);
    dialog.setWindowTitle(caption.isEmpty() ? tr("Print Preview") : caption);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, &TextPrinter::print);
    dialog.exec();
    // Cleared before the unique_ptr frees the clone, so the pointer never dangles.
    m_pTempDocument = nullptr;
}

TextPrinter::TResult TextPrinter::PrintClone(const QTextDocument* document)
{
    // Layout changes below (metrics, page size, root margin) touch only the clone, not the
    // caller's document.
    std::unique_ptr<QTextDocument> pClone(document->clone());
    m_pTempDocument = pClone.get();
    const bool ok = PrintPages(m_pPrinter);
    m_pTempDocument = nullptr;
    return ok ? Done : Failed;
}

void TextPrinter::print(QPrinter* printer)
{
    PrintPages(printer);
}

bool TextPrinter::PrintPages(QPrinter* printer)
{
    if (!printer || !m_pTempDocument)
        return false;

    m_pTempDocument->setUseDesignMetrics(true);
    // Laying out against the printer and the content size makes pageCount match the slices that
    // PaintPage draws.
    m_pTempDocument->documentLayout()->setPaintDevice(printer);
    m_pTempDocument->setPageSize(ContentRect(printer).size());
    QTextFrameFormat frame = m_pTempDocument->rootFrame()->frameFormat();
    // With no root frame margin, each page slice is exactly one content height.
    frame.setMargin(0);
    m_pTempDocument->rootFrame()->setFrameFormat(frame);

    // A printer that makes the copies itself is asked for one.
    const int copies = printer->supportsMultipleCopies() ? 1 : printer->copyCount();
    // The copy count goes either to repeats of the whole page run or to repeats of each page, as
    // the collate flag decides; the other factor is 1.
    const int documentCopies = printer->collateCopies() ? 1 : copies;
    const int pageCopies = printer->collateCopies() ? copies : 1;

    int first = printer->fromPage();
    int last = printer->toPage();
    // A range of 0 to 0 means none was chosen, so every page from 1 to pageCount is printed.
    if (first == 0 && last == 0) {
        first = 1;
        last = m_pTempDocument->pageCount();
    }
    const bool bAscending = printer->pageOrder() != QPrinter::LastPageFirst;
    // Last page first swaps the bounds and counts down, so pages 1–4 print as 4, 3, 2, 1.
    if (!bAscending)
        std::swap(first, last);

    QPainter painter;
    if (!painter.begin(printer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing, m_bAntialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing, m_bTextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_bSmoothPixmapTransform);

    for (int dc = 0; dc < documentCopies; ++dc) {
        for (int page = first; bAscending ? page <= last : page >= last; page += bAscending ? 1 : -1) {
            for (int pc = 0; pc < pageCopies; ++pc) {
                // The state is checked before each page so that an aborted or failed job stops at
                // once.
                if (printer->printerState() == QPrinter::Aborted || printer->printerState() == QPrinter::Error) {
                    painter.end();
                    return false;
                }
                PaintPage(&painter, page);
                // newPage comes only between copies, pages and document runs, never after the last
                // page, so no blank sheet trails.
                if (pc < pageCopies - 1)
                    printer->newPage();
            }
            if (page != last)
                printer->newPage();
        }
        if (dc < documentCopies - 1)
            printer->newPage();
    }
    const bool ok = painter.end();
    return ok && printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted;
}

QRectF TextPrinter::PaperRect(QPaintDevice* device) const
{
    QRectF rect = PaperPixels();
    // Scales the paper rectangle from printer pixels to this device's DPI: 9921 pixels at 1200 dpi
    // become about 793.7 on a 96-dpi device.
    rect.setWidth(rect.width() * device->logicalDpiX() / m_pPrinter->logicalDpiX());
    rect.setHeight(rect.height() * device->logicalDpiY() / m_pPrinter->logicalDpiY());
    return rect;
}

QRectF TextPrinter::HeaderRect(QPaintDevice* device) const
{
    QRectF rect = PaperRect(device);
    rect.setLeft(rect.left() + MmToX(m_dLeftMargin, device));
    rect.setRight(rect.right() - MmToX(m_dRightMargin, device));
    rect.setTop(rect.top() + MmToY(m_dTopMargin, device));
    // The header band lies directly under the top margin.
    rect.setHeight(MmToY(m_dHeaderSize, device));
    return rect;
}

QRectF TextPrinter::FooterRect(QPaintDevice* device) const
{
    QRectF rect = PaperRect(device);
    rect.setLeft(rect.left() + MmToX(m_dLeftMargin, device));
    rect.setRight(rect.right() - MmToX(m_dRightMargin, device));
    rect.setBottom(rect.bottom() - MmToY(m_dBottomMargin, device));
    // The footer band lies directly above the bottom margin.
    rect.setTop(rect.bottom() - MmToY(m_dFooterSize, device));
    return rect;
}

QRectF TextPrinter::ContentRect(QPaintDevice* device) const
{
    QRectF rect = PaperRect(device);
    rect.setLeft(rect.left() + MmToX(m_dLeftMargin, device));
    rect.setRight(rect.right() - MmToX(m_dRightMargin, device));
    rect.setTop(rect.top() + MmToY(m_dTopMargin, device));
    rect.setBottom(rect.bottom() - MmToY(m_dBottomMargin, device));
    // The content shrinks only for bands that exist: a 15 mm top margin with a 10 mm header and 5
    // mm spacing starts the content 30 mm down.
    if (m_dHeaderSize > 0)
        rect.setTop(rect.top() + MmToY(m_dHeaderSize + m_dSpacing, device));
    if (m_dFooterSize > 0)
        rect.setBottom(rect.bottom() - MmToY(m_dFooterSize + m_dSpacing, device));
    return rect;
}

void TextPrinter::PaintBand(QPainter* painter, const QString& html, const QRectF& rect, bool alignBottom, int page)
{
    QString text = html;
    // Placeholders are replaced before parsing; the date uses m_qsDateFormat when it is set and
    // QDate's default text otherwise.
    text.replace(QLatin1String("&page;"), QString::number(page));
    const QDate today = QDate::currentDate();
    text.replace(QLatin1String("&date;"), m_qsDateFormat.isEmpty() ? today.toString() : today.toString(m_qsDateFormat));

    QTextDocument band;
    band.setUseDesignMetrics(true);
    // Registers the resources from addResource so that images named by those URLs in the band's
    // HTML can load.
    for (auto it = m_resources.constBegin(); it != m_resources.constEnd(); ++it)
        band.addResource(QTextDocument::ImageResource, it.key(), it.value());
    band.setHtml(text);
    band.documentLayout()->setPaintDevice(painter->device());
    band.setTextWidth(rect.width());
    // The height is measured at the band's width, so it includes wrapping.
    const double height = band.documentLayout()->documentSize().height();

    painter->save();
    // A header sits on its bottom edge, a footer hangs from its top edge.
    const double top = alignBottom ? rect.top() + rect.height() - height : rect.top();
    painter->translate(rect.left(), top);
    // A header is drawn at its full height, even past the band's top: in a band at 100 with height
    // 50, text 70 high starts at 80. A footer is cut at the band's height.
    DrawDocument(band, painter, QRectF(0, 0, rect.width(), alignBottom ? height : std::min(height, rect.height())));
    painter->restore();
}

void TextPrinter::PaintPage(QPainter* painter, int page)
{
    QPaintDevice* device = painter->device();
    const double point = OnePoint(device);

    if (m_dHeaderSize > 0) {
        const QRectF rect = HeaderRect(device);
        if (m_dHeaderRule > 0) {
            const double width = m_dHeaderRule * point;
            painter->save();
            painter->setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            // The rule lies one point below the header band; offsetting by half the pen width
            // keeps its upper edge at that point.
            const double y = rect.bottom() + point + width / 2;
            painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
            painter->restore();
        }
        PaintBand(painter, m_qsHeaderText, rect, true, page);
    }

    if (m_dFooterSize > 0) {
        const QRectF rect = FooterRect(device);
        if (m_dFooterRule > 0) {
            const double width = m_dFooterRule * point;
            painter->save();
            painter->setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            // The mirror of the header rule: one point above the footer band.
            const double y = rect.top() - point - width / 2;
            painter->drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
            painter->restore();
        }
        PaintBand(painter, m_qsFooterText, rect, false, page);
    }

    const QRectF content = ContentRect(device);
    // Page n shows document y from (n−1) × height. With a content height of 1000, page 3 covers
    // 2000–3000, shifted up to the content's top and clipped to it.
    const double bandTop = (page - 1) * content.height();
    painter->save();
    painter->translate(content.left(), content.top() - bandTop);
    DrawDocument(*m_pTempDocument, painter, QRectF(0, bandTop, content.width(), content.height()));
    painter->restore();
}
