#pragma once
// A platform request that failed below HTTP, told as a PHP HTTP client on curl tells it: curl's error number and
// words, the request URI with its password hidden, and the PHP exception class chosen by the number.
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tunnel/commands/Exception.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::commands {

struct curlError {
    std::int64_t number = 0;
    std::string text;

    std::string Error() const;
    Exception exception(const psr7::URI& uri) const;
    bool operator==(const curlError&) const = default;
};

// The errors a failed transfer wraps, as the transport found them.
using certificate = std::shared_ptr<X509>;
certificate shareCertificate(X509* owned);

struct lookupError {  // a host name that did not resolve
    std::string name;
    bool timeout = false;
};
struct socksError {
    std::string text;
};
struct tunnelError {  // a proxy's answer other than 200 to CONNECT
    int status = 0;
};
struct verificationError {  // the presented chain was refused
    std::vector<certificate> presented;  // leaf first
    certificate mismatch;  // set when the refusal was a host-name mismatch of this certificate
};
struct handshakeError {
    std::string host;  // the server name of the handshake
};
struct dialError {
    std::string addr;  // host and port dialled
};
struct timeoutError {};
struct recordHeaderError {};  // the peer answered with something that is not TLS
struct peerAlert {  // a TLS alert the peer sent
    int description = 0;
};
struct systemError {  // an errno from the socket layer
    int number = 0;
};
struct endOfInput {};
struct foreignListener {  // a loopback listener of another account, left before anything was sent
    std::string uri;  // "tcp://127.0.0.1:8000", "tcp://[::1]:8000"
};

using failureCause = std::variant<lookupError, socksError, tunnelError, verificationError, handshakeError, dialError,
                                  timeoutError, recordHeaderError, peerAlert, systemError, endOfInput, foreignListener>;

// A failed transfer: its own text (the outermost error's) and every error it wraps.
struct transferFailure {
    std::string text;
    std::vector<failureCause> chain;

    template <typename T>
    const T* find() const {
        for (const auto& cause : chain)
            if (const T* found = std::get_if<T>(&cause)) return found;
        return nullptr;
    }
};

// A proxy as a transfer uses it: lower-case scheme, host without brackets, and always a port.
struct proxyURI {
    std::string scheme;
    std::string userInfo;  // as written, percent-escapes kept
    std::string host;
    int port = 0;

    std::string user() const;  // the decoded user name
    std::string String() const;
    bool operator==(const proxyURI&) const = default;
};

struct responseHead {
    int status = 0;
    std::optional<std::int64_t> contentLength;  // announced length, when the response gave one
};

struct transferProgress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::string host;
    int port = 0;
    std::optional<proxyURI> proxy;
    bool connected = false;
    std::optional<responseHead> response;
    std::int64_t received = 0;
};

curlError curlFailure(const transferFailure& failure, const transferProgress& progress,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
curlError handshakeFailure(const transferFailure& failure, std::int64_t elapsedMs, bool deadlinePassed = false);

std::string certificateText(const verificationError& error, const std::string& host);
// Whether the leaf does not verify against the system's trust store for a reason other than its validity period.
bool untrustedChain(const std::vector<certificate>& presented);
std::string chainText(const std::vector<certificate>& presented);
std::string hostnameText(X509* cert, const std::string& host);

std::string redactUserInfo(const psr7::URI& uri);
// OpenSSL's text for a peer's alert, empty for an alert outside the table.
std::string alertText(int description);
bool isTLSError(const transferFailure& failure);
bool isTimeout(const transferFailure& failure);

// The numbers that a PHP HTTP client raises as connection failures.
bool isConnectionError(std::int64_t number);

}  // namespace ravlin::commands
