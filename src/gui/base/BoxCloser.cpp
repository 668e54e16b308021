#include "BoxCloser.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

#include "GuiLog.h"

namespace {
CBoxCloser* g_pCloser = nullptr;
}

void CBoxCloser::Start()
{
    if (g_pCloser || !qApp)
        return;
    g_pCloser = new CBoxCloser(qApp);
    g_pCloser->CloseAll();
}

bool CBoxCloser::IsStarted()
{
    return g_pCloser != nullptr;
}

bool CBoxCloser::IsEndHeld()
{
    for (const QWidget* pWidget : QApplication::topLevelWidgets())
        if (pWidget->property(kHoldsTheEndProperty).toBool())
            return true;
    return false;
}

CBoxCloser::CHold::CHold(QObject* pHolder) : m_pHolder(pHolder), m_previous(pHolder->property(kHoldsTheEndProperty))
{
    m_pHolder->setProperty(kHoldsTheEndProperty, true);
}

CBoxCloser::CHold::~CHold()
{
    if (m_pHolder)
        m_pHolder->setProperty(kHoldsTheEndProperty, m_previous);
}

CBoxCloser::CBoxCloser(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
    connect(this, &QObject::destroyed, [] { g_pCloser = nullptr; });
}

bool CBoxCloser::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // A box shown from now on is closed from the event loop it runs, once it is up.
    if (pEvent->type() == QEvent::Show && pWatched->isWidgetType() && !m_bQueued) {
        const QWidget* pWidget = static_cast<QWidget*>(pWatched);
        if (pWidget->isWindow() && (qobject_cast<const QDialog*>(pWidget) || pWidget->windowType() == Qt::Popup)) {
            m_bQueued = true;
            QMetaObject::invokeMethod(this, [this] { CloseAll(); }, Qt::QueuedConnection);
        }
    }
    return false;
}

void CBoxCloser::CloseAll()
{
    m_bQueued = false;
    // Menus first (a context menu runs its own loop), then the dialogs, innermost first.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    QList<QPointer<QDialog>> dialogs;
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (QDialog* pDialog = qobject_cast<QDialog*>(pWidget))
            if (pDialog->isVisible())
                dialogs.prepend(pDialog);
    if (QDialog* pActive = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialogs.removeAll(pActive);
        dialogs.prepend(pActive);
    }
    for (const QPointer<QDialog>& pDialog : dialogs) {
        if (!pDialog || !pDialog->isVisible() || pDialog->property(kHoldsTheEndProperty).toBool())
            continue;
        qCDebug(lcGui) << "The session ends: closing" << pDialog->metaObject()->className();
        // Its own Cancel first, so that it tidies up as it does for a person; a dialog that
        // refuses it (one that keeps itself open) is ended as a plain dialog, its loop too.
        pDialog->reject();
        if (pDialog && pDialog->isVisible())
            pDialog->QDialog::done(QDialog::Rejected);
    }
}
