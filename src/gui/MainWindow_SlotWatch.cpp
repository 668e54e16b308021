// Watched slots: a provider whose slot-event waits failed after they had worked has its slots
// read by the window, off its own thread, until a wait reports a change again.
#include "MainWindow.h"
#include "ui_MainWindow.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "BackgroundCall.h"

#include "GuiLog.h"
#include "PKCS11Context.h"
#include "PKCS11Slot.h"
#include "PKCS11Token.h"
#include "ProviderTreeWidget.h"
#include "Settings.h"
#include "SlotEventThread.h"
#include "pkcs11provider.h"

namespace {

// A slot read once a second finds a change within a few; a removal reaches a working wait in
// well under a second, and a wait that has not reported one within three did not see it. A
// wait that blocks for a second after a burst of failures (OpenSC's after a restart of pcscd:
// a few failures within a second, an event or two between them, then deaf for good, its
// reading of the slots as stale as its wait) has its module loaded again: the service answers
// again, and the restart has ended the card's sessions anyway. (Loaded half a second after the
// failures, OpenSC mostly took 12 to 28 s to read an emulated CAC card again, against 4 s a
// second after them: pcscd is still setting up its readers.) One failure alone is no restart.
// A read of the slots that has not come back within five seconds is told.
std::atomic<int> g_nWatchPollMs(1000);
std::atomic<int> g_nWatchGraceMs(3000);
std::atomic<int> g_nWatchSettleMs(1000);
std::atomic<int> g_nWatchAnswerMs(5000);
constexpr unsigned kRestartFailures = 2;

} // namespace

void MainWindow::SetSlotWatchTiming(int nPollMs, int nGraceMs, int nSettleMs, int nAnswerMs)
{
    g_nWatchPollMs.store(nPollMs > 0 ? nPollMs : 1);
    g_nWatchGraceMs.store(nGraceMs > 0 ? nGraceMs : 1);
    g_nWatchSettleMs.store(nSettleMs > 0 ? nSettleMs : 1);
    g_nWatchAnswerMs.store(nAnswerMs > 0 ? nAnswerMs : 1);
}

bool MainWindow::IsWatchingSlots(const CPKCS11Provider* pProvider) const
{
    return pProvider && pProvider->GetContext() && m_slotWatches.count(pProvider->GetContext()->GetGeneration());
}

CPKCS11Provider* MainWindow::ProviderOfGeneration(uint64_t nGeneration) const
{
    for (const auto& entry : m_mapProviders)
        if (entry.first->GetGeneration() == nGeneration)
            return entry.second;
    return nullptr;
}

void MainWindow::OnSlotEventsFailing(CPKCS11Context* pContext, uint64_t nGeneration)
{
    // Nothing of the provider is touched here: an operation running meanwhile does not mind.
    if (!FindProvider(pContext, nGeneration))
        return;
    if (!m_slotWatches.count(nGeneration))
        qCDebug(lcGui) << "Slot events failed after they had worked: the slots are read until a wait reports again";
    WatchSlots(nGeneration);
    // A wait that blocks after this failure is looked at once it has blocked long enough, not
    // only at the next round of reading.
    const int nLookMs = static_cast<int>(CSlotEventThread::GetFirstRetryPause()) + g_nWatchSettleMs.load() + 50;
    QTimer::singleShot(nLookMs, this, [this, nGeneration] {
        if (m_nOperations == 0 && !m_bClosing && !m_bClosePending && m_slotWatches.count(nGeneration))
            CatchAll(tr("Unable to read the card."), [&] { PollWatchedSlots(nGeneration); });
    });
}

void MainWindow::WatchSlots(uint64_t nGeneration)
{
    // A new failure: what a wait reported before it proves nothing about the waits after it,
    // and a new outage may need a new load.
    m_slotWatches[nGeneration].bLoadedAgain = false;
    if (!m_pSlotWatchTimer) {
        m_pSlotWatchTimer = new QTimer(this);
        connect(m_pSlotWatchTimer, &QTimer::timeout, this, &MainWindow::OnSlotWatchTick);
    }
    if (!m_pSlotWatchTimer->isActive())
        m_pSlotWatchTimer->start(g_nWatchPollMs.load());
}

void MainWindow::OnSlotWatchTick()
{
    // A running operation may use the slots' objects; the next tick after it reads them.
    if (m_nOperations > 0 || m_bClosing || m_bClosePending)
        return;
    std::vector<uint64_t> watched;
    for (const auto& entry : m_slotWatches)
        watched.push_back(entry.first);
    for (uint64_t nGeneration : watched) {
        if (m_nOperations > 0)
            break;
        CatchAll(tr("Unable to read the card."), [&] {
            if (!ProviderOfGeneration(nGeneration))
                m_slotWatches.erase(nGeneration);
            else
                PollWatchedSlots(nGeneration);
        });
    }
    if (m_slotWatches.empty() && m_pSlotWatchTimer)
        m_pSlotWatchTimer->stop();
}

bool MainWindow::PollWatchedSlots(uint64_t nGeneration)
{
    CPKCS11Provider* pProvider = ProviderOfGeneration(nGeneration);
    auto watchIt = m_slotWatches.find(nGeneration);
    if (!pProvider || watchIt == m_slotWatches.end())
        return true;
    TSlotWatch& watch = watchIt->second;
    const auto now = std::chrono::steady_clock::now();
    if (watch.bReading) {
        // Nothing else goes into the module meanwhile, nor is it loaded again under the read.
        if (!watch.bToldNoAnswer && now - watch.readStarted > std::chrono::milliseconds(g_nWatchAnswerMs.load())) {
            watch.bToldNoAnswer = true;
            ShowNotAnswering(pProvider, true);
            const CPKCS11Context* pContext = pProvider->GetContext();
            const QString module = QFile::decodeName(pContext->GetModuleName());
            const QString text = tr("The provider %1 does not answer: its card readers could not be read for %2 "
                                    "seconds. Its cards may not be shown as they are until it answers.")
                                     .arg(CSettings::FromMapText(pContext->GetDescription()))
                                     .arg((g_nWatchAnswerMs.load() + 999) / 1000);
            m_lastError.Reset();
            ShowErrorOfModule(text, false, false, &module);
        }
        return true;
    }
    const auto grace = std::chrono::milliseconds(g_nWatchGraceMs.load());
    // A change left unreported while the thread sits in the module's wait, or a wait that blocks
    // after a burst of failures: the waits may no longer tell, and a new initialisation of the
    // module makes them tell again. (Waits that fail at once, the service still gone, are no
    // reason: the module would load without its readers.)
    bool bUnreported = false;
    for (const auto& found : watch.unreported)
        bUnreported = bUnreported || now - found.second > grace;
    CSlotEventThread* pThread = pProvider->GetThread();
    const long long nWaiting = pThread ? pThread->GetWaitingMs() : -1;
    const bool bMissed = bUnreported && nWaiting > g_nWatchGraceMs.load();
    const bool bRestarted =
        pThread && pThread->GetFailuresInBurst() >= kRestartFailures && nWaiting > g_nWatchSettleMs.load();
    if (!watch.bLoadedAgain && (bMissed || bRestarted)) {
        CProviderTreeWidget* pTreeBefore = pProvider->GetTreeWidget();
        qCDebug(lcGui) << (bMissed ? "A card change went unreported by the slot-event wait of"
                                   : "The slot-event wait blocks again after a burst of failures in")
                       << pProvider->GetContext()->GetDescription() << ": the provider is loaded again";
        m_slotWatches.erase(watchIt);
        RunOperation(tr("Unable to reload the provider."), [&] { ReloadProvider(pProvider, true); }, WaitCursor);
        // The new load is watched too, until its waits report a change.
        for (const auto& entry : m_mapProviders)
            if (entry.second->GetTreeWidget() && entry.second->GetTreeWidget() == pTreeBefore) {
                WatchSlots(entry.first->GetGeneration());
                m_slotWatches[entry.first->GetGeneration()].bLoadedAgain = true;
            }
        return false;
    }

    // Through a restart of its service the module is not read: OpenSC's reads then hang for
    // ten seconds and more, holding the module's lock against the new load.
    if (pThread && pThread->GetFailuresInBurst() >= kRestartFailures)
        return true;
    // The module's answers are read on a thread of the provider's: a module (or a pcscd) that
    // hangs in them leaves the window as it is, and the module is neither finalised nor
    // initialised again while the read is inside it. The thread keeps the module's code mapped.
    CPKCS11Context* pContext = pProvider->GetContext();
    void* hLibrary = pContext->AcquireLibraryReference();
    CK_FUNCTION_LIST_PTR pFunctions = pContext->GetFunctionList();
    if (!hLibrary || !pFunctions) {
        CPKCS11Context::ReleaseLibraryReference(hLibrary);
        return true;
    }
    std::vector<unsigned long> slotIDs;
    for (const auto& slot : pProvider->GetSlots())
        slotIDs.push_back(slot.first);
    auto readings = std::make_shared<TSlotReadings>();
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    QPointer<MainWindow> window(this);
    const bool bStarted = pProvider->StartRead(
        [readings, hLibrary, pFunctions, slotIDs] {
            for (unsigned long nSlotID : slotIDs)
                readings->emplace_back(nSlotID, CPKCS11Slot::ReadModule(pFunctions, nSlotID));
            CPKCS11Context::ReleaseLibraryReference(hLibrary);
        },
        [app, window, nGeneration, readings] {
            if (QCoreApplication* pApp = app.data())
                QMetaObject::invokeMethod(
                    pApp,
                    [window, nGeneration, readings] {
                        if (window)
                            window->OnWatchedSlotsRead(nGeneration, *readings);
                    },
                    Qt::QueuedConnection);
        });
    if (!bStarted) {
        CPKCS11Context::ReleaseLibraryReference(hLibrary);
        return true;
    }
    watch.bReading = true;
    watch.readStarted = now;
    return true;
}

void MainWindow::OnWatchedSlotsRead(uint64_t nGeneration, const TSlotReadings& readings)
{
    // A wait for the reads to end looks again.
    if (m_pReadWait)
        m_pReadWait->quit();
    auto watch = m_slotWatches.find(nGeneration);
    if (watch == m_slotWatches.end())
        return;
    watch->second.bReading = false;
    if (watch->second.bToldNoAnswer) {
        watch->second.bToldNoAnswer = false;
        ShowNotAnswering(ProviderOfGeneration(nGeneration), false);
        qCDebug(lcGui) << "A watched provider answers again";
    }
    // A running operation may use the slots' objects; the next tick reads them again.
    if (m_nOperations > 0 || m_bClosing || m_bClosePending)
        return;
    CatchAll(tr("Unable to read the card."), [&] {
        CPKCS11Provider* pProvider = ProviderOfGeneration(nGeneration);
        if (!pProvider)
            return;
        std::vector<unsigned long> changed;
        for (const auto& reading : readings) {
            auto slot = pProvider->GetSlots().find(reading.first);
            if (slot != pProvider->GetSlots().end() && slot->second->DiffersFrom(reading.second))
                changed.push_back(reading.first);
        }
        for (unsigned long nSlotID : changed) {
            // A read of the card can run the event loop (its splash): the provider may be gone after.
            pProvider = ProviderOfGeneration(nGeneration);
            if (!pProvider || !m_slotWatches.count(nGeneration))
                return;
            qCDebug(lcGui) << "Slot" << nSlotID << "changed unreported in" << pProvider->GetContext()->GetDescription();
            HandleSlotEvent(nSlotID, pProvider);
            auto found = m_slotWatches.find(nGeneration);
            if (found != m_slotWatches.end())
                found->second.unreported.emplace(nSlotID, std::chrono::steady_clock::now());
        }
    });
}

std::string MainWindow::ShownSlotState(CPKCS11Provider* pProvider, unsigned long nSlotID) const
{
    auto it = pProvider->GetSlots().find(nSlotID);
    if (it == pProvider->GetSlots().end())
        return std::string();
    CPKCS11Slot* pSlot = it->second;
    std::string state = pSlot->IsTokenPresent() ? (pSlot->IsTokenRecognized() ? "card" : "unknown") : "empty";
    CProviderTreeWidget* pTree = pProvider->GetTreeWidget();
    QTreeWidgetItem* pSlotRow = pTree ? pTree->FindItem(pSlot) : nullptr;
    CPKCS11Base* pObject = pSlotRow && pSlotRow->childCount() > 0 ? pTree->GetObject(pSlotRow->child(0)) : nullptr;
    if (pObject && pObject->GetObjectType() == CryptokiToken) {
        const CPKCS11Token* pToken = static_cast<const CPKCS11Token*>(pObject);
        for (const char* pszText : {pToken->GetManufacturer(), pToken->GetModel(), pToken->GetSerialNumber()})
            state.append(1, '\n').append(pszText);
    }
    return state;
}

void MainWindow::NoteReportedEvent(uint64_t nGeneration, unsigned long nSlotID, const std::string& before)
{
    auto watch = m_slotWatches.find(nGeneration);
    CPKCS11Provider* pProvider = ProviderOfGeneration(nGeneration);
    if (watch == m_slotWatches.end() || !pProvider)
        return;
    // Waits that failed again since (the report held back meanwhile) tell nothing yet.
    if (pProvider->GetThread() && pProvider->GetThread()->GetFailuresInRow() > 0)
        return;
    // The wait reported a change the window had found itself, or one it had not: it tells again.
    if (watch->second.unreported.count(nSlotID) || ShownSlotState(pProvider, nSlotID) != before) {
        qCDebug(lcGui) << "Slot events are reported again by" << pProvider->GetContext()->GetDescription();
        m_slotWatches.erase(watch);
    }
}

void MainWindow::ShowNotAnswering(CPKCS11Provider* pProvider, bool bNotAnswering)
{
    CProviderTreeWidget* pTree = pProvider ? pProvider->GetTreeWidget() : nullptr;
    const int nTab = TabOfProvider(pProvider);
    if (!pTree || nTab == -1)
        return;
    // In the tab's title and at the top of its tree: both looks show them (the skinned one has
    // no status bar).
    const QString provider = CSettings::FromMapText(pProvider->GetContext()->GetDescription());
    ui->tabWidget->setTabText(nTab, bNotAnswering ? tr("%1 (does not answer)").arg(provider) : provider);
    if (!bNotAnswering)
        pTree->SetNotice(QString());
    else
        pTree->SetNotice(tr("Does not answer: its card readers cannot be read now."),
                         tr("The provider %1 does not answer: its card readers cannot be read now. Its cards may "
                            "not be shown as they are until it answers; Edit->Reload tries it again.")
                             .arg(provider));
}

bool MainWindow::AwaitSlotReads(const std::vector<CPKCS11Provider*>& providers,
                                std::chrono::steady_clock::time_point deadline)
{
    auto reading = [&providers] {
        for (CPKCS11Provider* pProvider : providers)
            if (pProvider->IsReading())
                return true;
        return false;
    };
    if (!reading())
        return true;
    qCDebug(lcGui) << "Waiting for a read of the slots to leave the module";
    // The window paints meanwhile; what the person does is dropped, as while a provider loads.
    m_bWaitingForRead = true;
    while (reading() && std::chrono::steady_clock::now() < deadline && !(m_bClosePending && !m_bClosing)) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &MainWindow::CloseRequested, &loop, &QEventLoop::quit);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        limit.start(int(std::max<long long>(1, left.count())));
        m_pReadWait = &loop;
        tessaly::RunWaitLoop(loop, tessaly::TUserInput::Dropped);
        m_pReadWait = nullptr;
    }
    m_bWaitingForRead = false;
    return !reading();
}
