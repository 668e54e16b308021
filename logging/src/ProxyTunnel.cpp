#include "ProxyTunnel.h"

#include "ReportWire.h"

#include <stdsoap2.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

// OpenSSL's OSSL_HTTP_proxy_connect (3.0 to 3.6) is not used: it reads the proxy's status line
// in a loop that ends only on a line of 13 bytes or more, or when its own time limit (in whole
// seconds) has passed; a read that fails comes back short, and the loop reads again, napping
// 100 ms each time where the BIO hands out no descriptor. A proxy that closes or goes silent
// before its status line would hold the call to that limit, and a call given up could not end
// at once. The exchange is small: the request is written here and the answer's head read with
// the call's own waits.

namespace Logging {
namespace wire {

namespace {

// What a proxy may say before its tunnel opens.
const size_t kMaxProxyHead = 16384;

enum class TEnd { None, Closed, Late, TooLong };

// Writes all of data to the socket, each wait within the call's limit.
TEnd WriteAll(TWire& wire, int fd, const std::string& data)
{
    for (size_t at = 0; at < data.size();) {
        const ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n > 0)
            at += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return TEnd::Closed;
        else if (!Await(wire, fd, POLLOUT))
            return GoOn(wire) ? TEnd::Closed : TEnd::Late;
    }
    return TEnd::None;
}

// Reads one line of the proxy's answer into line (its end dropped). One byte at a time: no
// byte of the TLS stream behind the answer is taken.
TEnd ReadLine(TWire& wire, int fd, size_t& read, std::string& line)
{
    line.clear();
    for (;;) {
        if (read >= kMaxProxyHead)
            return TEnd::TooLong;
        char c;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n == 1) {
            ++read;
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return TEnd::None;
            }
            line += c;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return TEnd::Closed;
        if (!Await(wire, fd, POLLIN))
            return TEnd::Late;
    }
}

// The CONNECT request; the credentials, if any, in its Proxy-Authorization only.
std::string Request(const std::string& target, const std::string& user, const std::string& password)
{
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!user.empty()) {
        std::string pair = user + ":" + password;
        std::vector<unsigned char> coded(4 * ((pair.size() + 2) / 3) + 1);
        const int n = EVP_EncodeBlock(coded.data(), reinterpret_cast<const unsigned char*>(pair.data()), int(pair.size()));
        request += "Proxy-Authorization: Basic " + std::string(reinterpret_cast<const char*>(coded.data()), size_t(n)) + "\r\n";
        OPENSSL_cleanse(coded.data(), coded.size());
        Wipe(pair);
    }
    return request + "\r\n";
}

} // namespace

bool Tunnel(struct soap* soap, int fd, const std::string& host, int port)
{
    TWire& wire = Wire(soap);
    const std::string proxy = HostPort(wire.proxyHost, wire.proxyPort);
    const std::string target = HostPort(host, port);
    // The name goes into the request as it stands: one with blanks or control characters
    // could add lines of its own.
    const bool named = std::none_of(target.begin(), target.end(), [](char c) { return c >= 0 && c <= ' '; });
    if (!named) {
        Wipe(wire.proxyUser);
        Wipe(wire.proxyPassword);
        return Fail(soap, SOAP_TCP_ERROR, "no tunnel to " + target + " can be asked of the proxy " + proxy);
    }
    std::string request = Request(target, wire.proxyUser, wire.proxyPassword);
    Wipe(wire.proxyUser);
    Wipe(wire.proxyPassword);
    TEnd end = WriteAll(wire, fd, request);
    Wipe(request);

    // The status line: HTTP/1.x, then any 2xx opens the tunnel; the rest of the head is read
    // past up to its empty line.
    size_t read = 0;
    std::string line;
    std::string refusal;
    bool refused = false;
    if (end == TEnd::None)
        end = ReadLine(wire, fd, read, line);
    if (end == TEnd::None) {
        const bool http = line.size() >= 8 && line.compare(0, 7, "HTTP/1.") == 0;
        const std::string status = http ? Trimmed(line.c_str() + 8) : std::string();
        refused = !http || status.size() < 3 || status[0] != '2' || line[8] != ' ';
        if (refused)
            refusal = http ? status.substr(0, 200) : "its answer is not HTTP";
    }
    while (end == TEnd::None && !refused) {
        end = ReadLine(wire, fd, read, line);
        if (end == TEnd::None && line.empty())
            break;
    }
    switch (end) {
    case TEnd::Closed:
        return Fail(soap, SOAP_TCP_ERROR, "the proxy " + proxy + " closed the connection");
    case TEnd::Late:
        return Fail(soap, SOAP_TCP_ERROR, "no answer from the proxy " + proxy + " in time");
    case TEnd::TooLong:
        return Fail(soap, SOAP_TCP_ERROR, "the proxy " + proxy + " sent an answer without end");
    case TEnd::None:
        break;
    }
    if (refused)
        return Fail(soap, SOAP_TCP_ERROR, "the proxy " + proxy + " did not open a tunnel to " + target, refusal);
    return true;
}

} // namespace wire
} // namespace Logging
