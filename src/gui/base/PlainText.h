#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Texts that may carry what a card, a certificate or a module wrote, shown as written: Qt reads a
// text as rich text when its first line looks like markup (Qt::mightBeRichText), so a label such
// as "<b>x</b>" or "<img src=...>" would be drawn as markup in a tool tip or a box.
namespace tessaly {

// The most of a text a tool tip shows; the rest is cut with an ellipsis (a dozen lines or so: a
// tool tip taller than the screen would be cut by the screen instead).
constexpr int kToolTipChars = 1000;

// A tool tip showing text as written and wrapped to a readable width: Qt wraps only rich-text
// tool tips, so the text goes in as rich text with every markup character escaped. Empty for
// an empty text (no tool tip).
QString PlainToolTip(const QString& text);

// A message box whose text is shown as written, never as markup; otherwise as QMessageBox's own
// static functions (the button pressed, Cancel when the box was closed without one).
QMessageBox::StandardButton PlainBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

} // namespace tessaly
