#include "TessalyStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionGroupBox>

#include <algorithm>

CTessalyStyle::CTessalyStyle() : QProxyStyle(nullptr) {}

QRect CTessalyStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                    const QWidget* widget) const
{
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control != CC_GroupBox || subControl != SC_GroupBoxLabel)
        return rect;
    const QStyleOptionGroupBox* groupBox = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (!groupBox || groupBox->text.isEmpty())
        return rect;
    QString text = groupBox->text;
    text.remove(QLatin1Char('&'));
    const int needed = std::max(groupBox->fontMetrics.horizontalAdvance(text),
                                groupBox->fontMetrics.boundingRect(text).width()) + 1;
    if (rect.width() < needed)
        rect.setRight(std::min(rect.left() + needed - 1, std::max(rect.right(), groupBox->rect.right())));
    return rect;
}

namespace {

// Two lines, black outside and white inside: whatever the colours beside the mark (a button's
// face, a dialog's body, a selected row), one of them stands out by more than 4.5 to 1, in a
// light palette and a dark one, with the skin and without it.
void DrawFocusMark(QPainter* painter, const QRect& rect)
{
    const QRect outer = rect.adjusted(0, 0, -1, -1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Qt::black, 1));
    painter->drawRect(outer);
    painter->setPen(QPen(Qt::white, 1));
    painter->drawRect(outer.adjusted(1, 1, -1, -1));
    painter->restore();
}

}

void CTessalyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    if (element == PE_FrameFocusRect && option && option->rect.width() >= 4 && option->rect.height() >= 4)
        DrawFocusMark(painter, option->rect);
    else
        QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void CTessalyStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // Fusion marks a focused button by an outline in the highlight colour, and only after a key
    // moved the focus.
    if (element == CE_PushButton && option && (option->state & State_HasFocus)) {
        const QRect rect = subElementRect(SE_PushButtonFocusRect, option, widget);
        if (rect.width() >= 4 && rect.height() >= 4)
            DrawFocusMark(painter, rect);
    }
}

void CTessalyStyle::PrepareHighDpi()
{
    // At 200 % the window is laid out as at 100 %, twice as large; the skin's sizes in pixels
    // follow. Qt 5 rounds the factor by default, so 150 % was drawn at 200 %.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void CTessalyStyle::Install()
{
    QApplication::setStyle(new CTessalyStyle);
}
