#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWidget;

// Under X11 a window manager's close of a window that a modal dialog blocks (its close button)
// is dropped by Qt before the window sees it. This watch sees it on its way in and hands it to
// onClose, from the event loop, so that the window can hold it as it holds any close during an
// operation. It does nothing on other platforms.
class CBlockedCloseWatch : public QAbstractNativeEventFilter
{
public:
    CBlockedCloseWatch(QWidget* pWindow, std::function<void()> onClose);
    ~CBlockedCloseWatch() override;
    CBlockedCloseWatch(const CBlockedCloseWatch&) = delete;
    CBlockedCloseWatch& operator=(const CBlockedCloseWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    QWidget* m_pWindow;
    std::function<void()> m_onClose;
    uint32_t m_nProtocols = 0;   // WM_PROTOCOLS
    uint32_t m_nDeleteWindow = 0; // WM_DELETE_WINDOW
};
