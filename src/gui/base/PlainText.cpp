#include "PlainText.h"

#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTextDocument>

namespace tessaly {

namespace {
// Qt wraps rich text between words only: after this many characters without a space, a run
// gets a break opportunity that draws nothing (U+200B), so a long word wraps as well.
const int kLongestRun = 20;

QString Breakable(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / kLongestRun);
    // Whole characters as drawn: a combining mark stays on its letter.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    int run = 0;
    for (int next = graphemes.toNextBoundary(); next != -1; next = graphemes.toNextBoundary()) {
        out += text.midRef(start, next - start);
        run = text.at(start).isSpace() ? 0 : run + 1;
        if (run >= kLongestRun) {
            out += QChar(0x200B);
            run = 0;
        }
        start = next;
    }
    return out;
}
} // namespace

QString PlainToolTip(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QString shown = text;
    if (shown.size() > kToolTipChars) {
        int cut = kToolTipChars;
        // Not between the two halves of a character beyond U+FFFF.
        if (shown.at(cut - 1).isHighSurrogate())
            --cut;
        shown = shown.left(cut) + QChar(0x2026);
    }
    // Qt's own conversion: markup characters escaped, line breaks kept, long lines wrapped.
    return Qt::convertFromPlainText(Breakable(shown), Qt::WhiteSpaceNormal);
}

QMessageBox::StandardButton PlainBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // The buttons and the default one as QMessageBox's static functions choose them: the one
    // asked for, else the first that accepts.
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const uint standard = uint(buttons) & mask;
        if (!standard)
            continue;
        QPushButton* button = box.addButton(QMessageBox::StandardButton(standard));
        if (box.defaultButton())
            continue;
        if (defaultButton == QMessageBox::NoButton ? box.buttonRole(button) == QMessageBox::AcceptRole
                                                   : standard == uint(defaultButton))
            box.setDefaultButton(button);
    }
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace tessaly
