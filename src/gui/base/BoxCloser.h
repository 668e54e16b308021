#pragma once

#include <QObject>

// Once the session ends nobody is left to answer a box: every dialog, message box and menu
// open now is closed as its Cancel or Escape would close it, and so is every one that opens
// later (what the closing code shows on its way out). A dialog marked as waiting on a module
// call (kWaitsOnModuleProperty true, the PIN-pad notice) is left open: it ends with the call.
class CBoxCloser : public QObject
{
public:
    // Starts closing, for the rest of the process; once is enough, a second call does nothing.
    static void Start();
    static bool IsStarted();

    // A dialog's property: true while it waits on a module call that it cannot cut short.
    static constexpr const char* kWaitsOnModuleProperty = "tessalyWaitsOnModule";

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    explicit CBoxCloser(QObject* parent);
    void CloseAll();

    bool m_bQueued = false;
};
