// What every wait of one report's exchange shares, and the waits themselves: the look-up and
// the connection to a host, each within the call's limit and ended at once when the call is
// given up. Internal to the report sender.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

struct soap;

namespace Logging {
namespace wire {

using Clock = std::chrono::steady_clock;

// What this call's hooks into the engine share: its limits, its proxy, the engine's own header
// hooks they stand in front of, and what they found on the wire. Every wait of the exchange
// (look-up, connection, proxy, TLS handshake, request, answer) is one poll that also watches
// the cancel descriptor and ends at the deadline.
struct TWire {
    Clock::time_point deadline;
    int cancelFd = -1;
    const std::atomic<bool>* cancelled = nullptr;
    std::string proxyHost, proxyUser, proxyPassword;
    int proxyPort = 0;
    size_t received = 0; // bytes of the answer, head included
    bool timedOut = false, tooLong = false;
    std::string framing; // why the answer's head was refused
    int (*postHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*parseHeader)(struct soap*, const char*, const char*) = nullptr;
};

TWire& Wire(struct soap* soap);
long long LeftMs(const TWire& wire);
// False once the call is given up or its time has run out.
bool GoOn(TWire& wire);
// Waits until fd is ready for events; false when the call was given up or its time ran out first.
bool Await(TWire& wire, int fd, short events);
// Sets why the call failed on the engine; always false.
bool Fail(struct soap* soap, int error, const std::string& why, const std::string& detail = std::string());
bool IsAddress(const std::string& host);
std::string HostPort(const std::string& host, int port);
// A connected, non-blocking socket to host, or -1 (the reason set on the engine).
int Connect(struct soap* soap, const std::string& host, int port);
std::string Trimmed(const char* text);
void Wipe(std::string& secret);

} // namespace wire
} // namespace Logging
