#pragma once

#include <QProxyStyle>

// The program's style: the platform's own, except that a group box's title gets room for all
// of it (the style measures the title with the font's rounded metrics, which can come out a few
// pixels short of the text as drawn, so a title lost its last letter, in Bulgarian often), and
// that every control that takes the keyboard's focus shows it, in every palette (the platform's
// faint mark in the highlight colour all but vanished in a dark one, a combo box and a tab showed
// none) and clear of its text (the mark ran through a tab's label and the letters' tails of a check
// box and a list row).
class CTessalyStyle : public QProxyStyle
{
    Q_OBJECT
public:
    CTessalyStyle();

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // Makes it the application's style; the skin's style sheet draws on top of it.
    static void Install();
    // The screen's scale as the desktop sets it (125 %, 150 %, 200 %), pictures at twice the
    // size where there are any. Before the application object: only then does Qt read these.
    static void PrepareHighDpi();
};
