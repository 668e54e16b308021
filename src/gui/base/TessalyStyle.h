#pragma once

#include <QProxyStyle>

// The program's style: the platform's own, except that a group box's title gets room for all
// of it (the style measures the title with the font's rounded metrics, which can come out a few
// pixels short of the text as drawn, so a title lost its last letter, in Bulgarian often), and
// that the focus mark of a button, a check box or a list row can be seen in every palette (the
// platform's faint mark in the highlight colour all but vanished in a dark one).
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

    // Makes it the application's style; the skin's style sheet draws on top of it.
    static void Install();
    // The screen's scale as the desktop sets it (125 %, 150 %, 200 %), pictures at twice the
    // size where there are any. Before the application object: only then does Qt read these.
    static void PrepareHighDpi();
};
