#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

// Once the session ends nobody is left to answer a box: every dialog, message box and menu
// open now is closed as its Cancel or Escape would close it, and so is every one that opens
// later (what the closing code shows on its way out). A dialog that holds the end
// (kHoldsTheEndProperty true) is left open: it ends with the module call it waits on (the
// PIN-pad notice), or when the person closes it (the only copy of a card's new PINs).
class CBoxCloser : public QObject
{
public:
    // Starts closing, for the rest of the process; once is enough, a second call does nothing.
    static void Start();
    static bool IsStarted();

    // A window's property: true while the session's end waits for it. On a dialog: it waits on a
    // module call that it cannot cut short, or it shows what exists nowhere else; on the main
    // window: a run whose only result is still to be shown.
    static constexpr const char* kHoldsTheEndProperty = "tessalyHoldsTheEnd";
    // Whether a window holds the end now.
    static bool IsEndHeld();

    // Holds the end through a window for its own life (the property as it was, after).
    class CHold
    {
    public:
        explicit CHold(QObject* pHolder);
        ~CHold();
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        QPointer<QObject> m_pHolder;
        QVariant m_previous;
    };

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    explicit CBoxCloser(QObject* parent);
    void CloseAll();

    bool m_bQueued = false;
};
