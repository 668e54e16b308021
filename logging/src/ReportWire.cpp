/*
 * Bounds every wait of one report's exchange by the TWire that the engine's user pointer carries.
 * Connect calls Resolve, which reads a literal address at once and hands a name to a detached
 * thread that signals through an eventfd. Connect then tries each address with a non-blocking
 * connect, waiting in Await. Await polls the descriptor beside the cancel descriptor until the
 * deadline, and failures are recorded on the engine through Fail.
 */
#include "ReportWire.h"

#include <stdsoap2.h>

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Logging {
namespace wire {

namespace {

// One name look-up on a thread of its own. The call waits for it only within its limit and
// leaves it behind when given up; the thread holds what it writes to for as long as it runs.
struct TLookup {
    std::mutex mutex;
    // May be -1 when eventfd fails; Resolve checks this before starting a thread.
    int readyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int error = EAI_SYSTEM;
    addrinfo* result = nullptr;

    // Runs when the last owner lets go, whether that is the caller or the detached thread, so the
    // result is freed by whichever finishes later.
    ~TLookup()
    {
        if (result)
            freeaddrinfo(result);
        if (readyFd >= 0)
            close(readyFd);
    }
};

} // namespace

TWire& Wire(struct soap* soap)
{
    // No check: soap->user must already point to this call's TWire.
    return *static_cast<TWire*>(soap->user);
}

long long LeftMs(const TWire& wire)
{
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(wire.deadline - Clock::now()).count();
    // Rounds up so poll never gets 0 while time remains: 1500 us gives 2 ms, 1 us gives 1 ms.
    return us <= 0 ? 0 : (us + 999) / 1000;
}

bool GoOn(TWire& wire)
{
    if (wire.cancelled->load())
        return false;
    // Only an expired deadline sets timedOut; a cancel leaves it false, so callers can tell the
    // two apart.
    if (!LeftMs(wire)) {
        wire.timedOut = true;
        return false;
    }
    return true;
}

bool Await(TWire& wire, int fd, short events)
{
    while (GoOn(wire)) {
        // Built anew each turn, since poll writes revents into the array.
        pollfd fds[2] = {{fd, events, 0}, {wire.cancelFd, POLLIN, 0}};
        // Clamped because poll takes an int of milliseconds.
        const int n = poll(fds, 2, int(std::min<long long>(LeftMs(wire), INT_MAX)));
        if (n < 0 && errno != EINTR)
            return false;
        // Checked before the descriptor, so a cancel wins even when both are ready.
        if (n > 0 && fds[1].revents)
            return false; // given up
        if (n > 0 && fds[0].revents)
            return true; // ready, an end or an error: the next call tells which
    }
    return false;
}

bool Fail(struct soap* soap, int error, const std::string& why, const std::string& detail)
{
    // Copied into the engine's memory because why and detail may be temporaries; an empty detail
    // is passed as null.
    soap_set_sender_error(soap, soap_strdup(soap, why.c_str()), detail.empty() ? nullptr : soap_strdup(soap, detail.c_str()),
                          error);
    return false;
}

bool IsAddress(const std::string& host)
{
    // Sized for the longer IPv6 form; the parsed bytes are thrown away.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string HostPort(const std::string& host, int port)
{
    // A colon marks IPv6, which gets brackets: "::1" and 443 give "[::1]:443".
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The addresses of host, within the limit. An address is read at once; a name is looked up on
// a thread that the call does not wait for past its limit or once it is given up.
static std::shared_ptr<TLookup> Resolve(struct soap* soap, const std::string& host, int port)
{
    TWire& wire = Wire(soap);
    auto lookup = std::make_shared<TLookup>();
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric flags keep a literal from going to name resolution.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (IsAddress(host)) {
        lookup->error = getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->result);
    } else {
        if (lookup->readyFd < 0) {
            Fail(soap, SOAP_TCP_ERROR, "the address of " + host + " cannot be looked up", strerror(errno));
            return nullptr;
        }
        hints.ai_flags = AI_NUMERICSERV;
        try {
            // Holds the lookup by shared_ptr and copies its arguments, so the thread may outlive
            // this call.
            std::thread([lookup, host, service, hints] {
                // Built in a local and published under the mutex in one step.
                addrinfo* result = nullptr;
                const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->result = result;
                lookup->error = error;
                const uint64_t one = 1;
                if (write(lookup->readyFd, &one, sizeof one) < 0) {
                    // Nobody waits any longer.
                }
            }).detach();
        } catch (const std::system_error& e) {
            Fail(soap, SOAP_TCP_ERROR, "the address of " + host + " cannot be looked up", e.what());
            return nullptr;
        }
        uint64_t count = 0;
        // A non-blocking eventfd read fails until the thread writes, then returns its eight bytes.
        while (read(lookup->readyFd, &count, sizeof count) != sizeof count) {
            if (!Await(wire, lookup->readyFd, POLLIN)) {
                Fail(soap, SOAP_TCP_ERROR, "the address of " + host + " was not found in time");
                return nullptr;
            }
        }
    }
    std::lock_guard<std::mutex> lock(lookup->mutex);
    if (lookup->error != 0 || !lookup->result) {
        Fail(soap, SOAP_TCP_ERROR, "the address of " + host + " cannot be looked up",
             lookup->error == EAI_SYSTEM ? strerror(errno) : gai_strerror(lookup->error));
        return nullptr;
    }
    return lookup;
}

int Connect(struct soap* soap, const std::string& host, int port)
{
    TWire& wire = Wire(soap);
    const std::shared_ptr<TLookup> lookup = Resolve(soap, host, port);
    if (!lookup)
        return -1;
    // Kept when no address produced an attempt.
    int lastError = ECONNREFUSED;
    for (const addrinfo* at = lookup->result; at; at = at->ai_next) {
        const int fd = socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = connect(fd, at->ai_addr, at->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            if (!Await(wire, fd, POLLOUT)) {
                close(fd);
                // Cancel or deadline ends all remaining addresses, not just this one.
                break;
            }
            socklen_t size = sizeof error;
            // SO_ERROR holds the outcome of the pending connect.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
        if (!error)
            return fd;
        close(fd);
        lastError = error;
    }
    // Tells a cancel or timeout apart from a refusal.
    if (!GoOn(wire))
        Fail(soap, SOAP_TCP_ERROR, "no connection to " + HostPort(host, port) + " in time");
    else
        Fail(soap, SOAP_TCP_ERROR, strerror(lastError), "cannot connect to " + HostPort(host, port));
    return -1;
}

std::string Trimmed(const char* text)
{
    std::string s = text ? text : "";
    const size_t first = s.find_first_not_of(" \t");
    const size_t last = s.find_last_not_of(" \t");
    // " a b\t" gives "a b"; an all-blank text gives an empty one.
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

void Wipe(std::string& secret)
{
    // Overwritten first, since clear alone leaves the characters in the buffer.
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

} // namespace wire
} // namespace Logging
