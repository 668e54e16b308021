// The tunnel through an HTTP proxy to the report service (CONNECT), each wait within the
// call's limit and ended at once when the call is given up. Internal to the report sender.
#pragma once

#include <string>

struct soap;

namespace Logging {
namespace wire {

// Asks the proxy on fd for a tunnel to host:port. What passes it afterwards is the TLS stream
// alone: the credentials for the proxy go in this request only, and the call's copies of them
// are wiped once it is made. False with the reason set on the engine.
bool Tunnel(struct soap* soap, int fd, const std::string& host, int port);

} // namespace wire
} // namespace Logging
