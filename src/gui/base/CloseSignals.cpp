/*
 * Turns SIGTERM, SIGHUP and SIGINT into a Qt signal. The constructor opens a non-blocking,
 * close-on-exec pipe, watches its read end with a QSocketNotifier, and installs a handler that
 * writes the signal's number into the pipe as one byte. Read() empties the pipe and emits
 * CloseRequested once for each byte. The pipe and the caught flags are file-level state shared
 * between the handler and the object; the destructor resets the signals it caught to their default
 * action and closes the pipe.
 */
#include "CloseSignals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "GuiLog.h"

namespace {

const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
const int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));
int g_pipe[2] = {-1, -1};
// The signals this object caught; one ignored at start (nohup, a launcher) is left ignored,
// as a shell leaves it.
bool g_caught[kSignalCount] = {};

extern "C" void OnCloseSignal(int signalNumber)
{
    // Async-signal-safe: one write that never blocks (the pipe's write end does not wait).
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    ssize_t written = ::write(g_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

} // namespace

CCloseSignals::CCloseSignals(QObject* parent) : QObject(parent)
{
    // If a pipe already exists or pipe2 fails, no handler is installed. m_pNotifier then stays
    // null, so the destructor does nothing.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcGui) << "Termination signals cannot be turned into a close";
        return;
    }
    m_pNotifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CCloseSignals::Read);
    struct sigaction action = {};
    action.sa_handler = OnCloseSignal;
    // All three signals are blocked while the handler runs, so one of them cannot interrupt
    // another.
    sigemptyset(&action.sa_mask);
    for (int number : kSignals)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction previous = {};
        // When SA_SIGINFO is set, the handler field holds a different member, so only a plain
        // handler equal to SIG_IGN counts as ignored.
        if (::sigaction(kSignals[i], nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
            previous.sa_handler == SIG_IGN) {
            qCDebug(lcGui) << "Signal" << kSignals[i] << "was ignored at start and stays ignored";
            continue;
        }
        // Only signals installed successfully are recorded, so the destructor resets only those.
        g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

CCloseSignals::~CCloseSignals()
{
    if (!m_pNotifier)
        return;
    struct sigaction action = {};
    // The signals go back to SIG_DFL, not to whatever handler was there before.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        if (g_caught[i])
            ::sigaction(kSignals[i], &action, nullptr);
    for (bool& caught : g_caught)
        caught = false;
    delete m_pNotifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void CCloseSignals::Read()
{
    unsigned char bytes[64];
    ssize_t got;
    // Reads until the pipe is empty (the non-blocking read fails) or closed, and retries when
    // interrupted. For example, two queued SIGTERMs produce two emits.
    while ((got = ::read(g_pipe[0], bytes, sizeof(bytes))) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < got; ++i) {
            qCDebug(lcGui) << "Signal" << int(bytes[i]) << "asks the window to close";
            emit CloseRequested(int(bytes[i]));
        }
    }
}
