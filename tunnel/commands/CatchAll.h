#pragma once
// The catch-all server of `catch-all`: a minimal HTTP/1.x server on loopback that answers every request with 200
// and "OK", so that webhooks sent to a share are logged without a local site. Heads are capped at 8192 bytes and
// bodies are read and dropped, never kept.
#include <expected>
#include <string>

namespace ravlin::commands {

struct catchAllListener {
    int fd = -1;
    std::string address;  // 127.0.0.1:PORT
};

// A listener on 127.0.0.1 with a port the system chooses.
std::expected<catchAllListener, std::string> listenCatchAll();

// Accepts until accepting fails; each connection is served on a thread of its own. Connections from other
// accounts are closed unanswered.
void serveCatchAll(int listener);
// Serves requests on one connection until it ends, then closes it.
void handleCatchAll(int connection);

}  // namespace ravlin::commands
