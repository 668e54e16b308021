#include "TessalyStyle.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionTab>
#include <QTabBar>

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

// From a text's line box to the mark: the mark's two lines, one empty line, and one for the
// accents of capitals (É, Й) that reach a pixel above the font's ascent.
constexpr int kMarkRoom = 4;

// Two lines, black outside and white inside: whatever the colours beside the mark (a button's
// face, a dialog's body, a selected row), one of them stands out by more than 4.5 to 1, in a
// light palette and a dark one, with the skin and without it.
void DrawFocusMark(QPainter* painter, const QRect& rect)
{
    if (rect.width() < 4 || rect.height() < 4)
        return;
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

// Where the mark goes for the place a style hands over. A check box's place is its text's line
// box, which the letters' tails reach: the mark goes around it (the skin's style sheet gives the
// room). A button's place lies a pixel or two from its text: the mark goes on the button's edge.
QRect MarkRect(const QRect& given, const QWidget* widget)
{
    // The platform's mark of a focused tab runs through its label: the tab's own edge carries
    // the mark instead (the skin's frame, or the one drawn with the tab's shape).
    if (qobject_cast<const QTabBar*>(widget))
        return QRect();
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return given.adjusted(-kMarkRoom, -kMarkRoom, kMarkRoom, kMarkRoom) & widget->rect();
    if (qobject_cast<const QAbstractButton*>(widget))
        return widget->rect();
    return given;
}

}

void CTessalyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    if (element == PE_FrameFocusRect && option && option->rect.width() >= 4 && option->rect.height() >= 4) {
        DrawFocusMark(painter, MarkRect(option->rect, widget));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // A focused text field had only Fusion's outline in the highlight colour, faint on a light
    // palette: the mark goes on the field's frame, clear of the text inside.
    if (element == PE_FrameLineEdit && option && (option->state & State_HasFocus))
        DrawFocusMark(painter, option->rect);
}

void CTessalyStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    const bool focus = option && (option->state & State_HasFocus);
    // Fusion tints a focused tab's label, under the letters: the label is drawn unfocused.
    if (element == CE_TabBarTabLabel && focus) {
        if (const QStyleOptionTab* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
            QStyleOptionTab unfocused(*tab);
            unfocused.state &= ~State_HasFocus;
            QProxyStyle::drawControl(element, &unfocused, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    // The line a list's or text box's frame gained for the mark is the contents' colour while it
    // has no focus: the frame looks as before.
    if (element == CE_ShapedFrame && !focus) {
        const QAbstractScrollArea* area = qobject_cast<const QAbstractScrollArea*>(widget);
        if (area && area->frameWidth() == 2 && QProxyStyle::pixelMetric(PM_DefaultFrameWidth, option, widget) == 1) {
            painter->save();
            painter->setPen(QPen(option->palette.color(area->viewport()->backgroundRole()), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option->rect.adjusted(1, 1, -2, -2));
            painter->restore();
        }
    }
    if (!focus)
        return;
    switch (element) {
    case CE_PushButton:
        // Fusion marks a focused button by an outline in the highlight colour, and only after a
        // key moved the focus. The mark goes on the button's edge, clear of its label.
        DrawFocusMark(painter, option->rect);
        break;
    case CE_TabBarTabShape:
        // Inside the tab's outline, clear of the label centred in it.
        DrawFocusMark(painter, option->rect.adjusted(1, 1, -1, -1));
        break;
    case CE_ShapedFrame:
        // A focused list or text box shows it by its frame: a read-only text box has no cursor,
        // and a list without a current row (one taken away, which the focus does not put back)
        // has no row to mark.
        if (qobject_cast<const QAbstractScrollArea*>(widget))
            DrawFocusMark(painter, option->rect);
        break;
    default:
        break;
    }
}

void CTessalyStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    // Fusion marks a focused combo box by a faint outline, and only after a key moved the focus:
    // a combo box that has the focus as its dialog opens showed none. The mark goes over the
    // box's edge, clear of the text. An editable box's text field shows its own focus.
    if (control == CC_ComboBox && option && (option->state & State_HasFocus)) {
        const QStyleOptionComboBox* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (combo && !combo->editable)
            DrawFocusMark(painter, option->rect);
    }
}

QSize CTessalyStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                      const QWidget* widget) const
{
    QSize size = QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    if (!option)
        return size;
    // Room for the focus mark around a check box's text and inside a list row, one pixel clear
    // of the letters.
    switch (type) {
    case CT_CheckBox:
    case CT_RadioButton:
        if (!contentsSize.isEmpty())
            size = size.expandedTo(QSize(0, contentsSize.height() + 2 * kMarkRoom)) + QSize(kMarkRoom, 0);
        break;
    case CT_ItemViewItem:
        size.setHeight(std::max(size.height(), option->fontMetrics.height() + 2 * kMarkRoom));
        break;
    case CT_TabBarTab:
        // The mark goes inside the tab's outline.
        if (const QStyleOptionTab* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
            const int needed = option->fontMetrics.height() + 2 * (kMarkRoom + 1);
            const bool across = tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::RoundedSouth
                                || tab->shape == QTabBar::TriangularNorth || tab->shape == QTabBar::TriangularSouth;
            if (across)
                size.setHeight(std::max(size.height(), needed));
            else
                size.setWidth(std::max(size.width(), needed));
        }
        break;
    default:
        break;
    }
    return size;
}

int CTessalyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    // Both lines of a focused list's or text box's frame mark show beside its contents.
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QAbstractScrollArea*>(widget))
        return std::max(value, 2);
    return value;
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
