/*
 * Shows the token operations' information, error and yes/no boxes through PlainBox, each under an
 * arrow cursor that a scoped COverrideCursor holds until the box returns. The information and
 * error boxes take their title from the parent's top-level window.
 */
#include "MessageBoxes.h"

#include <QMessageBox>
#include <QWidget>

#include "OverrideCursor.h"
#include "PlainText.h"

namespace tessaly {

namespace {
QString TitleOf(QWidget* parent)
{
    // A null parent gives an empty title instead of a dereference.
    return parent ? parent->window()->windowTitle() : QString();
}
} // namespace

void InformationBox(QWidget* parent, const QString& text)
{
    COverrideCursor arrow(Qt::ArrowCursor);
    PlainBox(QMessageBox::Information, parent, TitleOf(parent), text);
}

void CriticalBox(QWidget* parent, const QString& text)
{
    COverrideCursor arrow(Qt::ArrowCursor);
    PlainBox(QMessageBox::Critical, parent, TitleOf(parent), text);
}

bool QuestionBox(QWidget* parent, const QString& title, const QString& text)
{
    COverrideCursor arrow(Qt::ArrowCursor);
    return PlainBox(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) == QMessageBox::Yes;
}

} // namespace tessaly
