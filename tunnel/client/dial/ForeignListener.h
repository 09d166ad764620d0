#pragma once
// What a client of ours says when the loopback listener it reached is another account's: any account can listen
// first on a free loopback port, so the connection is closed before anything is sent.
#include <string>

namespace ravlin::dial {

// uri: what was dialled, as "tcp://127.0.0.1:8000" or "tcp://[::1]:8000".
inline std::string foreignListenerRefusal(const std::string& uri) {
    return "Connection to " + uri + " refused: the server listening there belongs to another account; nothing was sent";
}

}  // namespace ravlin::dial
