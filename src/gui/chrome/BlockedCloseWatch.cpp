#include "BlockedCloseWatch.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// The atom of name on the display the application uses, or 0. Atoms are the server's, so a
// connection of its own (opened and closed here, once) finds the ones Qt's connection sees.
uint32_t Atom(xcb_connection_t* pConnection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(pConnection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* pReply = xcb_intern_atom_reply(pConnection, cookie, nullptr);
    const uint32_t atom = pReply ? pReply->atom : 0;
    free(pReply);
    return atom;
}

} // namespace

CBlockedCloseWatch::CBlockedCloseWatch(QWidget* pWindow, std::function<void()> onClose)
    : m_pWindow(pWindow), m_onClose(std::move(onClose))
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    if (pConnection && !xcb_connection_has_error(pConnection)) {
        m_nProtocols = Atom(pConnection, "WM_PROTOCOLS");
        m_nDeleteWindow = Atom(pConnection, "WM_DELETE_WINDOW");
    }
    if (pConnection)
        xcb_disconnect(pConnection);
    if (m_nProtocols && m_nDeleteWindow)
        qApp->installNativeEventFilter(this);
}

CBlockedCloseWatch::~CBlockedCloseWatch()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

bool CBlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, long* /*result*/)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* pEvent = static_cast<const xcb_generic_event_t*>(message);
    if ((pEvent->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* pMessage = static_cast<const xcb_client_message_event_t*>(message);
    if (pMessage->format != 32 || pMessage->type != m_nProtocols || pMessage->data.data32[0] != m_nDeleteWindow ||
        pMessage->window != xcb_window_t(m_pWindow->internalWinId()))
        return false;
    // Blocked: a modal window other than this one is up. Qt drops the close; it is handed on.
    const QWindow* pModal = QGuiApplication::modalWindow();
    if (pModal && pModal != m_pWindow->windowHandle()) {
        std::function<void()> onClose = m_onClose;
        QMetaObject::invokeMethod(m_pWindow, [onClose] { onClose(); }, Qt::QueuedConnection);
    }
    return false;
}
