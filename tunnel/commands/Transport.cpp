#include "tunnel/commands/Transport.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/net/LoopbackAddress.h"
#include "tunnel/commands/Proxy.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::commands {

namespace {

const char* const requestExceptionClass = "GuzzleHttp\\Exception\\RequestException";

std::string lowerText(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The process-wide connection pool: one share of connections, guarded for concurrent calls.
class pool {
public:
    static pool& instance() {
        static pool shared;
        return shared;
    }
    CURLSH* share() const { return share_; }

private:
    pool() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(
            share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* self) {
                static_cast<pool*>(self)->locks_[data].lock();
            });
        curl_share_setopt(
            share_, CURLSHOPT_UNLOCKFUNC,
            +[](CURL*, curl_lock_data data, void* self) { static_cast<pool*>(self)->locks_[data].unlock(); });
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* share_ = nullptr;
    std::mutex locks_[CURL_LOCK_DATA_LAST];
};

// What one transfer gathers while curl runs it.
struct transferState {
    transferProgress progress;
    std::optional<proxyURI> proxy;
    std::string target;  // host:port ([host]:port for IPv6): the SOCKS4 connector's, and what a failed connect names
    receivedHead head;
    bool headDone = false;
    std::string body;
    bool tooLarge = false;
    std::optional<transferFailure> dialFailure;  // of our own connector's last attempt
    std::vector<curl_socket_t> connectedHere;  // sockets our connector handed to curl connected, until curl asks
    std::optional<int> alert;
    std::vector<certificate> presented;  // the chain the server sent, as the verifier saw it
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<transferState*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        state->head = receivedHead{};
        state->headDone = false;
        auto space = line.find(' ');
        if (space != std::string::npos) state->head.status = std::atoi(line.c_str() + space + 1);
    } else if (line.empty()) {
        state->headDone = true;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (lowerText(name) == "content-length") {
            char* end = nullptr;
            long long length = std::strtoll(value.c_str(), &end, 10);
            if (end && *end == '\0' && !value.empty() && length >= 0) state->head.contentLength = length;
        }
        state->head.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<transferState*>(user);
    if (state->body.size() + size * count > limits().maxBody) {
        state->tooLarge = true;
        return 0;
    }
    state->body.append(data, size * count);
    return size * count;
}

// A SOCKS4 proxy is dialled by our connector, and so is every address of this machine (a proxy's or the platform's,
// loopback or its LAN address), whose listener must be the user's own before curl sends a byte; curl connects to any
// other address itself.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* state = static_cast<transferState*>(user);
    const auto deadline = state->progress.start + limits().connect;
    std::expected<socketHandle, transferFailure> connection;
    if (isSOCKS4(state->proxy))
        connection = dialSOCKS4(*state->proxy, state->target, deadline);
    else if (platform::net::reachesThisMachine(platform::net::addressStorage(&address->addr, address->addrlen)))
        connection = dialAddress(&address->addr, address->addrlen, address->socktype, address->protocol, deadline);
    else
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (!connection) {
        transferFailure failure = std::move(connection.error());
        // An address of this machine that could not be reached fails as curl's own connect would tell it.
        if (!isSOCKS4(state->proxy) && !failure.find<foreignListener>())
            failure.chain.insert(failure.chain.begin(), dialError{state->target});
        state->dialFailure = std::move(failure);
        return CURL_SOCKET_BAD;
    }
    state->dialFailure.reset();
    state->connectedHere.push_back(connection->get());
    return connection->release();
}

// Called once for each socket, right after it was opened.
int onSocketOptions(void* user, curl_socket_t socket, curlsocktype) {
    auto& connected = static_cast<transferState*>(user)->connectedHere;
    const auto found = std::ranges::find(connected, socket);
    if (found == connected.end()) return CURL_SOCKOPT_OK;
    connected.erase(found);
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

// The alerts a peer sends, for the handshake failure texts.
int alertIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

CURLcode onSSLContext(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, alertIndex(), user);
    // The verifier keeps curl's verdict and only notes the chain that the server presented.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), [](int verdict, X509_STORE_CTX* store) {
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* state =
            ssl ? static_cast<transferState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), alertIndex())) : nullptr;
        if (state && state->presented.empty()) {
            X509* leaf = X509_STORE_CTX_get0_cert(store);
            if (leaf) {
                X509_up_ref(leaf);
                state->presented.push_back(shareCertificate(leaf));
            }
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store);
            for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
                X509* cert = sk_X509_value(chain, i);
                if (leaf && X509_cmp(cert, leaf) == 0) continue;
                X509_up_ref(cert);
                state->presented.push_back(shareCertificate(cert));
            }
        }
        return verdict;
    });
    SSL_CTX_set_info_callback(ctx, [](const SSL* ssl, int where, int value) {
        if (!(where & SSL_CB_READ_ALERT)) return;
        auto* state = static_cast<transferState*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), alertIndex()));
        if (state && !state->alert) state->alert = value & 0xFF;
    });
    return CURLE_OK;
}

std::vector<certificate> presentedCertificates(CURL* easy) {
    std::vector<certificate> presented;
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info) return presented;
    for (int i = 0; i < info->num_of_certs; ++i)
        for (curl_slist* item = info->certinfo[i]; item; item = item->next) {
            std::string_view entry(item->data);
            if (entry.rfind("Cert:", 0) != 0) continue;
            entry.remove_prefix(5);
            BIO* bio = BIO_new_mem_buf(entry.data(), static_cast<int>(entry.size()));
            if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
                presented.push_back(shareCertificate(cert));
            BIO_free(bio);
        }
    return presented;
}

// The errors behind a failed curl transfer, in the chain the failure texts read.
transferFailure failureOf(CURL* easy, CURLcode code, const char* buffer, transferState& state) {
    std::string text = buffer[0] ? buffer : curl_easy_strerror(code);
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    const std::string& addr = state.target;
    auto system = [&](int fallback) { return systemError{osErrno ? static_cast<int>(osErrno) : fallback}; };
    if (state.dialFailure) return *state.dialFailure;
    if (state.tooLarge) return {fmt::format("the answer is larger than {} bytes", limits().maxBody), {}};
    if (connectCode != 0 && connectCode != 200) return {text, {tunnelError{static_cast<int>(connectCode)}}};
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return {text, {dialError{addr}, lookupError{state.progress.host}}};
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {text, {dialError{addr}, lookupError{state.proxy ? state.proxy->host : state.progress.host}}};
    case CURLE_COULDNT_CONNECT: return {text, {dialError{addr}, system(ECONNREFUSED)}};
    case CURLE_OPERATION_TIMEDOUT: return {text, {timeoutError{}}};
    case CURLE_GOT_NOTHING: return {text, {endOfInput{}}};
    case CURLE_PARTIAL_FILE: return {text, {endOfInput{}}};
    case CURLE_RECV_ERROR:
        if (osErrno == ECONNRESET || osErrno == 0) return {text, {systemError{ECONNRESET}}};
        return {text, {system(ECONNRESET)}};
    case CURLE_SEND_ERROR: return {text, {system(EPIPE)}};
    case CURLE_PROXY: return {text, {socksError{text}}};
    case CURLE_PEER_FAILED_VERIFICATION: {
        std::vector<certificate> presented = presentedCertificates(easy);
        if (presented.empty()) presented = state.presented;
        return {text, {handshakeError{state.progress.host}, verificationError{std::move(presented), nullptr}}};
    }
    case CURLE_SSL_CONNECT_ERROR: {
        transferFailure failure{text, {handshakeError{state.progress.host}}};
        if (state.alert) {
            failure.chain.emplace_back(peerAlert{*state.alert});
        } else if (text.find("wrong version number") != std::string::npos ||
                   text.find("packet length too long") != std::string::npos) {
            failure.chain.emplace_back(recordHeaderError{});
        } else if (text.find("unexpected eof") != std::string::npos ||
                   text.find("SSL_ERROR_SYSCALL") != std::string::npos) {
            if (osErrno == ECONNRESET)
                failure.chain.emplace_back(systemError{ECONNRESET});
            else
                failure.chain.emplace_back(endOfInput{});
        } else if (osErrno) {
            failure.chain.emplace_back(systemError{static_cast<int>(osErrno)});
        }
        return failure;
    }
    default: return {text, {}};
    }
}

struct easyHandle {
    CURL* easy = curl_easy_init();
    ~easyHandle() { curl_easy_cleanup(easy); }
};

struct transferResult {
    receivedHead head;
    std::string body;
    std::optional<curlError> error;
};

transferResult transfer(CURL* easy, const std::string& method, const psr7::URI& uri,
                        const std::optional<proxyURI>& proxy, const headerMap& headers,
                        const std::optional<std::string>& body) {
    transferState state;
    state.progress.start = std::chrono::steady_clock::now();
    state.progress.deadline = state.progress.start + limits().overall;
    std::string host = uri.Host();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    state.progress.host = host;
    state.progress.port = uri.Port().value_or(uri.Scheme() == "https" ? 443 : 80);
    state.progress.proxy = proxy;
    state.proxy = proxy;
    state.target =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(state.progress.port);

    char buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_SHARE, pool::instance().share());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, buffer);
    std::string url = uri.String();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits().connect.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits().overall.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CERTINFO, 1L);
    // The system's trust store, or the file OpenSSL's own SSL_CERT_FILE names in its place.
    const char* trustFile = std::getenv("SSL_CERT_FILE");
    curl_easy_setopt(easy, CURLOPT_CAINFO, trustFile && *trustFile ? trustFile : "/etc/ssl/certs/ca-certificates.crt");
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &state);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, onSocketOptions);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &state);

    // curl reads no proxy variable of its own: the choice is ours.
    std::optional<proxyURI> driven = transferProxy(proxy);
    std::string proxyText = driven ? driven->String() : "";
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // A SOCKS4 proxy is dialled by our connector in place of the target, so curl must not resolve the target itself.
    curl_slist* connectTo = nullptr;
    if (isSOCKS4(proxy))
        connectTo = curl_slist_append(nullptr, fmt::format("::127.0.0.1:{}", state.progress.port).c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);

    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& [name, values] : headers)
        for (const auto& value : values) list = curl_slist_append(list, (name + ": " + value).c_str());
    // No header of curl's own that the caller did not ask for.
    if (!headers.contains("Accept")) list = curl_slist_append(list, "Accept:");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    CURLcode code = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);
    curl_slist_free_all(connectTo);

    transferResult result;
    if (code != CURLE_OK) {
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        state.progress.connected = pretransfer > 0 || state.head.status != 0;
        if (state.headDone) {
            state.progress.response = responseHead{state.head.status, state.head.contentLength};
            state.progress.received = static_cast<std::int64_t>(state.body.size());
        }
        transferFailure failure = failureOf(easy, code, buffer, state);
        result.error = curlFailure(failure, state.progress);
        return result;
    }
    result.head = std::move(state.head);
    result.body = std::move(state.body);
    return result;
}

Exception sendError(std::string message, std::int64_t line, const char* file = "CurlFactory.php",
                    const char* cls = requestExceptionClass) {
    return Exception{cls, std::move(message), file, line};
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

transportLimits& limits() {
    static transportLimits shared;
    return shared;
}

std::vector<std::string> receivedHead::values(const std::string& name) const {
    std::vector<std::string> out;
    std::string wanted = lowerText(name);
    for (const auto& [key, value] : headers)
        if (lowerText(key) == wanted) out.push_back(value);
    return out;
}

Exception uriException(const psr7::Error& error) {
    std::int64_t line = error.Message.rfind("Unable to parse URI: ", 0) == 0 ? 69 : 76;
    return Exception{error.Class, error.Message, "Uri.php", line};
}

std::string escapeHost(const std::string& text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E)
            out += fmt::format("\\x{:02X}", c);
        else
            out += ch;
    }
    return out;
}

bool isNumericIPv4Host(const std::string& text) {
    if (text.empty()) return false;
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        auto dot = text.find('.', from);
        parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    if (parts.size() > 4) return false;
    for (const auto& part : parts) {
        if (part.empty()) return false;
        if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            if (part.size() == 2) return false;
            for (std::size_t i = 2; i < part.size(); ++i)
                if (!isHex(part[i])) return false;
        } else if (part[0] == '0') {
            for (char c : part)
                if (c < '0' || c > '7') return false;
        } else {
            for (char c : part)
                if (c < '0' || c > '9') return false;
        }
    }
    return true;
}

std::optional<Exception> assertRequestHost(const psr7::URI& uri) {
    const std::string& host = uri.Host();
    const std::string quoted = "\"" + escapeHost(host) + "\"";
    for (char ch : host) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E)
            return sendError(
                "The request URI host " + quoted +
                    " must contain only printable ASCII characters, because a handler can otherwise connect "
                    "to a host that differs from the one the request names. An internationalized host "
                    "name has an A-label form that this rule accepts.",
                50, "HostValidator.php");
    }
    if (host.find('%') != std::string::npos)
        return sendError("The request URI host " + quoted +
                             " must not contain a percent escape, because a handler can decode it and then connect to "
                             "a host that differs from the one the request names.",
                         54, "HostValidator.php");
    if (!host.empty() && host.back() == '.') {
        std::string bare = host;
        while (!bare.empty() && bare.back() == '.') bare.pop_back();
        if (isNumericIPv4Host(bare))
            return sendError("The request URI host " + quoted +
                                 " must not be written as one to four decimal, octal or hexadecimal parts followed by "
                                 "one or more trailing dots, because a handler can read that spelling as an IPv4 "
                                 "address and connect to that address while the rest of the process reads a name.",
                             135, "HostValidator.php");
    }
    return std::nullopt;
}

std::expected<psr7::URI, Exception> requestURI(const std::string& url) {
    std::string text = url;
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) {
        std::size_t slashes = text.find_first_not_of('/');
        text.erase(0, slashes == std::string::npos ? text.size() : slashes);
    }
    // Brace-enclosed placeholders go: \{[^}]+\}
    std::string cleaned;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '{') {
            auto close = text.find('}', i + 1);
            if (close != std::string::npos && close > i + 1) {
                i = close + 1;
                continue;
            }
        }
        cleaned += text[i++];
    }
    auto uri = psr7::NewURI(cleaned);
    if (!uri) return std::unexpected(uriException(uri.error()));
    if (!uri->Host().empty() && uri->Scheme().empty()) {
        auto withScheme = uri->WithScheme("http");
        if (!withScheme) return std::unexpected(uriException(withScheme.error()));
        uri = *withScheme;
    }
    if (auto refused = assertRequestHost(*uri)) return std::unexpected(*refused);
    if (uri->Scheme().empty())
        return std::unexpected(
            sendError("URI must include a scheme and host. Use an absolute URI, a network-path "
                      "reference starting with //, or configure a base_uri.",
                      2434));
    if (uri->Scheme() != "http" && uri->Scheme() != "https")
        return std::unexpected(sendError("The scheme '" + uri->Scheme() + "' is not supported.", 2438));
    return *uri;
}

std::string removeDotSegments(const std::string& path) {
    if (path.empty() || path == "/") return path;
    std::vector<std::string> segments, stack;
    std::size_t from = 0;
    while (true) {
        auto slash = path.find('/', from);
        segments.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    for (const auto& segment : segments) {
        if (segment == ".") continue;
        if (segment == "..") {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        stack.push_back(segment);
    }
    std::string joined;
    for (std::size_t i = 0; i < stack.size(); ++i) joined += (i ? "/" : "") + stack[i];
    if (path[0] == '/' && (joined.empty() || joined[0] != '/'))
        joined = "/" + joined;
    else if (!joined.empty() && (segments.back() == "." || segments.back() == ".."))
        joined += "/";
    return joined;
}

std::expected<psr7::URI, Exception> composeURI(const std::string& scheme, const std::string& authorityIn,
                                               const std::string& path, const std::string& query,
                                               const std::string& fragment) {
    std::string authority = authorityIn;
    if (authority.empty() && (scheme == "http" || scheme == "https")) authority = "localhost";
    std::string text;
    if (!scheme.empty()) text += scheme + ":";
    if (!authority.empty() || scheme == "file") text += "//" + authority;
    if (!authority.empty() && !path.empty() && path[0] != '/')
        text += "/" + path;
    else
        text += path;
    if (!query.empty()) text += "?" + query;
    if (!fragment.empty()) text += "#" + fragment;
    auto uri = psr7::NewURI(text);
    if (!uri) return std::unexpected(uriException(uri.error()));
    return *uri;
}

std::expected<psr7::URI, Exception> resolveURI(const psr7::URI& base, const psr7::URI& reference) {
    if (reference.String().empty()) return base;
    if (!reference.Scheme().empty()) {
        std::string path = removeDotSegments(reference.Path());
        if (path == reference.Path()) return reference;
        return composeURI(reference.Scheme(), reference.Authority(), path, reference.Query(), reference.Fragment());
    }
    if (!reference.Authority().empty())
        return composeURI(base.Scheme(), reference.Authority(), removeDotSegments(reference.Path()), reference.Query(),
                          reference.Fragment());
    std::string path, query;
    if (reference.Path().empty()) {
        path = base.Path();
        query = !reference.Query().empty() ? reference.Query() : base.Query();
    } else {
        if (reference.Path()[0] == '/') {
            path = reference.Path();
        } else if (!base.Authority().empty() && base.Path().empty()) {
            path = "/" + reference.Path();
        } else {
            auto slash = base.Path().rfind('/');
            path = slash == std::string::npos ? reference.Path() : base.Path().substr(0, slash + 1) + reference.Path();
        }
        path = removeDotSegments(path);
        query = reference.Query();
    }
    return composeURI(base.Scheme(), base.Authority(), path, query, reference.Fragment());
}

std::expected<psr7::URI, Exception> redirectURI(const psr7::URI& current, const std::string& location) {
    auto reference = psr7::NewURI(location);
    if (!reference) return std::unexpected(uriException(reference.error()));
    auto resolved = resolveURI(current, *reference);
    if (!resolved) return resolved;
    if (resolved->Scheme() != "http" && resolved->Scheme() != "https")
        return std::unexpected(sendError(
            "Redirect URI, " + resolved->String() + ", does not use one of the allowed redirect protocols: http, https",
            243, "RedirectMiddleware.php", "GuzzleHttp\\Exception\\BadResponseException"));
    return resolved;
}

std::expected<guzzleResponse, Exception> send(const std::string& methodIn, const std::string& url,
                                              const headerMap& headers, const std::optional<std::string>& bodyIn) {
    auto uri = requestURI(url);
    if (!uri) return std::unexpected(uri.error());
    easyHandle handle;
    // An in-memory jar for this call alone: cookies set by one hop go with the next.
    curl_easy_setopt(handle.easy, CURLOPT_COOKIEFILE, "");
    std::string method = methodIn;
    std::optional<std::string> body = bodyIn;
    psr7::URI current = *uri;
    for (int hops = 0;;) {
        auto proxy = proxyURL(resolveProxy(current));
        if (!proxy) {
            if (auto* curl = std::get_if<curlError>(&proxy.error())) return std::unexpected(curl->exception(current));
            if (auto* exception = std::get_if<Exception>(&proxy.error())) return std::unexpected(*exception);
            return std::unexpected(uriException(std::get<psr7::Error>(proxy.error())));
        }
        transferResult result = transfer(handle.easy, method, current, *proxy, headers, body);
        if (result.error) return std::unexpected(result.error->exception(current));
        std::vector<std::string> location = result.head.values("Location");
        if (location.empty() || std::to_string(result.head.status)[0] != '3')
            return guzzleResponse{result.head.status, std::move(result.body)};
        if (++hops > 5)
            return std::unexpected(sendError("Will not follow more than 5 redirects", 160, "RedirectMiddleware.php",
                                             "GuzzleHttp\\Exception\\TooManyRedirectsException"));
        if (result.head.status >= 300 && result.head.status <= 303) {
            if (method != "GET" && method != "HEAD" && method != "OPTIONS") method = "GET";
            body.reset();
        }
        std::string joined;
        for (std::size_t i = 0; i < location.size(); ++i) joined += (i ? ", " : "") + location[i];
        auto next = redirectURI(current, joined);
        if (!next) return std::unexpected(next.error());
        if (auto refused = assertRequestHost(*next)) return std::unexpected(*refused);
        current = *next;
    }
}

std::expected<php::Value, Exception> getJSON(const std::string& url) {
    auto response = send("GET", url, {{"User-Agent", {"GuzzleHttp/7"}}}, std::nullopt);
    if (!response) return std::unexpected(response.error());
    return php::JSONDecodeAssoc(response->body).value_or(php::Value());
}

}  // namespace ravlin::commands
