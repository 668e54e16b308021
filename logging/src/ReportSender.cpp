#include "ReportSender.h"

#include "ProxyTunnel.h"
#include "ReportWire.h"

#include "reportlogReportLogProxy.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

namespace Logging {

using namespace wire;

namespace {

// The TLS handshake on fd: only the configured certificates vouch for the service, and its
// certificate must name the address's host (its name, or its IP address).
SSL* Handshake(struct soap* soap, int fd, const std::string& host)
{
    TWire& wire = Wire(soap);
    SSL* ssl = soap->ctx ? SSL_new(soap->ctx) : nullptr;
    if (!ssl) {
        Fail(soap, SOAP_SSL_ERROR, "TLS cannot be set up");
        return nullptr;
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    bool named;
    if (IsAddress(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    }
    if (!named || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        Fail(soap, SOAP_SSL_ERROR, "TLS cannot be set up for " + host);
        return nullptr;
    }
    for (;;) {
        ERR_clear_error();
        const int n = SSL_connect(ssl);
        if (n == 1)
            break;
        const int error = SSL_get_error(ssl, n);
        const bool wait = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
        if (wait && Await(wire, fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
            continue;
        const long verified = SSL_get_verify_result(ssl);
        std::string why;
        if (wait)
            why = "no TLS handshake with " + host + " in time";
        else if (verified != X509_V_OK)
            why = "the certificate of " + host + " was refused: " + X509_verify_cert_error_string(verified);
        else {
            const unsigned long code = ERR_peek_error();
            const char* reason = code ? ERR_reason_error_string(code) : nullptr;
            why = "the TLS handshake with " + host + " failed" + (reason ? std::string(": ") + reason : std::string());
        }
        SSL_free(ssl);
        ERR_clear_error();
        Fail(soap, SOAP_SSL_ERROR, why);
        return nullptr;
    }
    if (SSL_get_verify_result(ssl) != X509_V_OK || !SSL_get0_peer_certificate(ssl)) {
        SSL_free(ssl);
        Fail(soap, SOAP_SSL_ERROR, "the certificate of " + host + " was refused");
        return nullptr;
    }
    return ssl;
}

// Stands in for the engine's connection: look-up, connection, proxy tunnel and TLS handshake,
// each wait within the limit and ended at once when the call is given up.
SOAP_SOCKET Open(struct soap* soap, const char* /*endpoint*/, const char* host, int port)
{
    TWire& wire = Wire(soap);
    const bool viaProxy = wire.proxyPort != 0;
    const int fd = viaProxy ? Connect(soap, wire.proxyHost, wire.proxyPort) : Connect(soap, host, port);
    if (fd < 0)
        return SOAP_INVALID_SOCKET;
    SSL* ssl = nullptr;
    if ((viaProxy && !Tunnel(soap, fd, host, port)) || !(ssl = Handshake(soap, fd, host))) {
        close(fd);
        return SOAP_INVALID_SOCKET;
    }
    soap->ssl = ssl;
    return fd;
}

// Ends the connection without waiting for the peer: a close_notify when the exchange ran its
// course, nothing when it was given up.
int Close(struct soap* soap)
{
    TWire& wire = Wire(soap);
    if (soap->ssl) {
        if (!wire.cancelled->load() && !wire.timedOut && !wire.tooLong)
            SSL_shutdown(soap->ssl); // the socket is non-blocking: sent or not, it returns
        SSL_free(soap->ssl);
        soap->ssl = nullptr;
        ERR_clear_error();
    }
    if (soap_valid_socket(soap->socket)) {
        shutdown(soap->socket, SHUT_RDWR);
        close(soap->socket);
        soap->socket = SOAP_INVALID_SOCKET;
    }
    return SOAP_OK;
}

void KeepNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Bytes of the answer, or 0 at its end, on an error, at the limit or once the call is given
// up. TLS records without data (session tickets) only lead to the next wait.
size_t Receive(struct soap* soap, char* data, size_t size)
{
    TWire& wire = Wire(soap);
    if (!soap->ssl || !GoOn(wire))
        return 0;
    KeepNonBlocking(soap->socket);
    const size_t room = size_t(CReportSender::kMaxAnswer) + 1 - wire.received;
    size = std::min(std::min(size, room), size_t(INT_MAX));
    int got;
    for (;;) {
        ERR_clear_error();
        got = SSL_read(soap->ssl, data, int(size));
        if (got > 0)
            break;
        const int error = SSL_get_error(soap->ssl, got);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !Await(wire, soap->socket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
            soap->errnum = error == SSL_ERROR_SYSCALL ? errno : 0;
            ERR_clear_error();
            return 0;
        }
    }
    wire.received += size_t(got);
    if (wire.received > size_t(CReportSender::kMaxAnswer)) {
        wire.tooLong = true;
        return 0;
    }
    return size_t(got);
}

int Send(struct soap* soap, const char* data, size_t size)
{
    TWire& wire = Wire(soap);
    if (!soap->ssl)
        return SOAP_EOF;
    KeepNonBlocking(soap->socket);
    while (size > 0) {
        if (!GoOn(wire))
            return SOAP_EOF;
        ERR_clear_error();
        const int n = SSL_write(soap->ssl, data, int(std::min(size, size_t(INT_MAX))));
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        const int error = SSL_get_error(soap->ssl, n);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !Await(wire, soap->socket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
            soap->errnum = error == SSL_ERROR_SYSCALL ? errno : 0;
            ERR_clear_error();
            return SOAP_EOF;
        }
    }
    return SOAP_OK;
}

// The answer is read as it comes over the wire, within its bound: a compressed one
// would inflate past it, so none is asked for.
int PostHeader(struct soap* soap, const char* key, const char* value)
{
    if (key && strcasecmp(key, "Accept-Encoding") == 0)
        return SOAP_OK;
    return Wire(soap).postHeader(soap, key, value);
}

// The request is HTTP/1.0: the answer then comes whole, its end told by its length or
// the connection's close. One framed otherwise, or with a length that is no number, is
// refused rather than read some way.
int ParseHeader(struct soap* soap, const char* key, const char* value)
{
    TWire& wire = Wire(soap);
    const std::string text = Trimmed(value);
    if (key && strcasecmp(key, "Transfer-Encoding") == 0)
        wire.framing = "it framed its answer as \"" + text + "\" (Transfer-Encoding), which an HTTP/1.0 request does not allow";
    else if (key && strcasecmp(key, "Content-Encoding") == 0 && strcasecmp(text.c_str(), "identity") != 0)
        wire.framing = "it sent its answer encoded as \"" + text + "\", which was not asked for";
    else if (key && strcasecmp(key, "Content-Length") == 0 &&
             (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos))
        wire.framing = "its Content-Length \"" + text + "\" is not a number";
    if (!wire.framing.empty())
        return SOAP_HTTP_ERROR;
    return wire.parseHeader(soap, key, value);
}

std::string EngineText(reportlog::ReportLogProxy& proxy)
{
    const char* reason = proxy.soap_fault_string();
    const char* detail = proxy.soap_fault_detail();
    std::string text = reason && *reason ? reason : "the exchange failed";
    if (detail && *detail)
        text += std::string(" (") + detail + ")";
    return text;
}

// The outcome of one call: empty when the service took the report.
std::string Exchange(const TReportCall& call, TWire& wire)
{
    const std::string& address = call.address;
    reportlog::ReportLogProxy proxy;
    proxy.user = &wire;
    proxy.http_version = "1.0";
    // The connection is this call's own, from the look-up to the close; the engine only
    // writes the request and reads the answer through it.
    proxy.fopen = Open;
    proxy.fclose = Close;
    proxy.fsend = Send;
    proxy.frecv = Receive;
    wire.postHeader = proxy.fposthdr;
    proxy.fposthdr = PostHeader;
    wire.parseHeader = proxy.fparsehdr;
    proxy.fparsehdr = ParseHeader;
    // The trusted certificates, read into the context the handshake takes.
    if (soap_ssl_client_context(&proxy, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_NO_DEFAULT_CA_PATH, nullptr,
                                nullptr, call.caFile.c_str(), nullptr, nullptr) != SOAP_OK)
        return "the trusted certificates of \"" + call.caFile + "\" cannot be used: " + EngineText(proxy) + ".";
    // The engine is not told of the proxy: it would name it in the request that goes through the tunnel.
    wire.proxyHost = call.proxyHost;
    wire.proxyPort = call.proxyPort;
    wire.proxyUser = call.proxyUser;
    wire.proxyPassword = call.proxyPassword;
    // Non-zero, so that the engine leaves the socket non-blocking; the hooks keep the limit.
    proxy.connect_timeout = proxy.send_timeout = proxy.recv_timeout = -1000;

    reportlog::_rl__ReportLog report;
    report.product = call.product;
    report.severity = call.severity;
    report.email = call.email;
    report.comment = call.comment;
    report.details = call.details;
    reportlog::_rl__ReportLogResponse answer;
    const int error = proxy.ReportLog(address.c_str(), nullptr, &report, answer);
    const int status = proxy.status;
    Wipe(wire.proxyUser);
    Wipe(wire.proxyPassword);

    if (!wire.framing.empty())
        return address + " sent a malformed answer: " + wire.framing + ".";
    if (wire.tooLong)
        return "the answer from " + address + " is longer than " + std::to_string(CReportSender::kMaxAnswer) +
               " bytes.";
    // A connection or handshake the engine gave up at the limit counts as the limit too.
    if (error != SOAP_OK && (wire.timedOut || Clock::now() + std::chrono::milliseconds(100) >= wire.deadline))
        return "no answer from " + address + " within " + std::to_string(call.timeoutMs) + " ms.";
    // Taken: an answer (its body may be empty), or an acceptance without one.
    if (error == SOAP_OK || (error == 202 && status == 202))
        return std::string();
    // A redirect is not followed: it could lead the report off the trusted service.
    if (status >= 200 && status < 600) {
        std::string why = address + " answered HTTP " + std::to_string(status);
        if (error == status)
            return why + (status < 300 ? " without a SOAP answer." : ".");
        const char* fault = proxy.soap_fault_string();
        return why + "." + (fault && *fault ? std::string(" Fault: ") + fault : std::string());
    }
    if (wire.received > 0 && (error == SOAP_HTTP_ERROR || error == SOAP_EOF || status == 0) &&
        error != SOAP_SSL_ERROR && error != SOAP_TCP_ERROR)
        return address + " did not answer in HTTP.";
    return EngineText(proxy);
}

} // namespace

void CReportSender::InitEngine()
{
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
}

CReportSender::CReportSender(TReportCall call, std::function<void(const std::string&)> done)
    : m_call(std::move(call)), m_cancelFd(eventfd(0, EFD_CLOEXEC))
{
    m_thread = std::thread([this, done] { Run(done); });
}

CReportSender::~CReportSender()
{
    m_cancelled = true;
    if (m_cancelFd >= 0) {
        const uint64_t one = 1;
        if (write(m_cancelFd, &one, sizeof one) < 0) {
            // The flag alone ends the call at its next wait.
        }
    }
    m_thread.join();
    if (m_cancelFd >= 0)
        close(m_cancelFd);
}

void CReportSender::Run(const std::function<void(const std::string&)>& done)
{
    // A peer that closes while TLS writes would raise SIGPIPE and end the program; this
    // thread never takes it, and what it leaves pending goes with the thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    TWire wire;
    wire.deadline = Clock::now() + std::chrono::milliseconds(m_call.timeoutMs);
    wire.cancelFd = m_cancelFd;
    wire.cancelled = &m_cancelled;
    const std::string why = Exchange(m_call, wire);
    Wipe(m_call.proxyUser);
    Wipe(m_call.proxyPassword);
    if (!m_cancelled)
        done(why);
}

} // namespace Logging
