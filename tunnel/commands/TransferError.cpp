#include "tunnel/commands/TransferError.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <ctime>
#include <map>

#include "tunnel/client/dial/ForeignListener.h"

namespace ravlin::commands {

namespace {

const char* const errorCodesAddress = "https://curl.se/libcurl/c/libcurl-errors.html";
const char* const notOk = "SSL peer certificate or SSH remote key was not OK";

const std::map<int, std::string>& alertTable() {
    static const std::map<int, std::string> table = {
        {40, "error:0A000410:SSL routines::ssl/tls alert handshake failure"},
        {42, "error:0A000412:SSL routines::ssl/tls alert bad certificate"},
        {48, "error:0A000418:SSL routines::tlsv1 alert unknown ca"},
        {70, "error:0A00042E:SSL routines::tlsv1 alert protocol version"},
        {80, "error:0A000438:SSL routines::tlsv1 alert internal error"},
        {112, "error:0A000458:SSL routines::tlsv1 unrecognized name"},
    };
    return table;
}

std::int64_t millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Host and port of "host:port" or "[v6]:port"; the whole text as host when it has no port.
std::pair<std::string, std::string> splitHostPort(const std::string& addr) {
    if (!addr.empty() && addr[0] == '[') {
        auto close = addr.find(']');
        if (close != std::string::npos) {
            std::string port = close + 1 < addr.size() && addr[close + 1] == ':' ? addr.substr(close + 2) : "";
            return {addr.substr(1, close - 1), port};
        }
    }
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return {addr, ""};
    return {addr.substr(0, colon), addr.substr(colon + 1)};
}

std::string timedOut(std::int64_t elapsed) {
    return fmt::format("Connection timed out after {} milliseconds", elapsed);
}

std::time_t asTime(const ASN1_TIME* time) {
    struct tm parts {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return timegm(&parts);
}

bool selfSigned(X509* cert) {
    auto encoded = [](X509_NAME* name) {
        unsigned char* bytes = nullptr;
        int length = i2d_X509_NAME(name, &bytes);
        std::string out =
            length > 0 ? std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length)) : "";
        OPENSSL_free(bytes);
        return out;
    };
    if (encoded(X509_get_issuer_name(cert)) != encoded(X509_get_subject_name(cert))) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    return key && X509_verify(cert, key) == 1;
}

bool hostMatches(X509* cert, const std::string& host) {
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1)
        return X509_check_ip_asc(cert, host.c_str(), 0) == 1;
    return X509_check_host(cert, host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr) == 1;
}

}  // namespace

std::string proxyURI::user() const { return php::RawURLDecode(userInfo.substr(0, userInfo.find(':'))); }

std::string proxyURI::String() const {
    std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return scheme + "://" + (userInfo.empty() ? "" : userInfo + "@") + shownHost + ":" + std::to_string(port);
}

certificate shareCertificate(X509* owned) { return certificate(owned, X509_free); }

std::string curlError::Error() const { return fmt::format("cURL error {}: {}", number, text); }

bool isConnectionError(std::int64_t number) {
    return number == 6 || number == 7 || number == 28 || number == 35 || number == 52;
}

Exception curlError::exception(const psr7::URI& uri) const {
    std::string message = fmt::format("cURL error {}: {} (see {})", number, text, errorCodesAddress);
    if (!text.empty()) {
        std::string shown = redactUserInfo(uri);
        if (!shown.empty() && text.find(shown) == std::string::npos) message += " for " + shown;
    }
    if (isConnectionError(number))
        return Exception{"Corvantine\\Http\\Client\\ConnectionException", message, "PendingRequest.php", 941};
    return Exception{"GuzzleHttp\\Exception\\RequestException", message, "CurlFactory.php", 1141};
}

std::string redactUserInfo(const psr7::URI& uri) {
    std::string text = uri.String();
    const std::string& info = uri.UserInfo();
    auto colon = info.find(':');
    if (colon == std::string::npos) return text;
    std::string original = "//" + info + "@";
    auto at = text.find(original);
    if (at != std::string::npos) text.replace(at, original.size(), "//" + info.substr(0, colon) + ":***@");
    return text;
}

std::string alertText(int description) {
    auto it = alertTable().find(description);
    return it == alertTable().end() ? "" : it->second;
}

bool isTLSError(const transferFailure& failure) {
    return failure.find<recordHeaderError>() || failure.find<peerAlert>();
}

bool isTimeout(const transferFailure& failure) {
    if (failure.find<timeoutError>()) return true;
    const lookupError* lookup = failure.find<lookupError>();
    return lookup && lookup->timeout;
}

curlError handshakeFailure(const transferFailure& failure, std::int64_t elapsedMs, bool deadlinePassed) {
    if (isTimeout(failure) || deadlinePassed) return {28, timedOut(elapsedMs)};
    if (failure.find<recordHeaderError>())
        return {35, "TLS connect error: error:0A00010B:SSL routines::wrong version number"};
    const peerAlert* alert = failure.find<peerAlert>();
    if (alert) {
        std::string text = alertText(alert->description);
        if (!text.empty()) return {35, "TLS connect error: " + text};
    } else {
        if (failure.find<endOfInput>())
            return {35, "TLS connect error: error:0A000126:SSL routines::unexpected eof while reading"};
        if (const systemError* system = failure.find<systemError>()) {
            if (system->number == ECONNRESET) return {35, "Recv failure: Connection reset by peer"};
            if (system->number == EPIPE) return {35, "Send failure: Broken pipe"};
        }
    }
    return {35, "TLS connect error: " + failure.text};
}

curlError curlFailure(const transferFailure& failure, const transferProgress& progress,
                      std::chrono::steady_clock::time_point now) {
    std::int64_t elapsed = millisecondsBetween(progress.start, now);
    bool deadlinePassed = now >= progress.deadline;

    if (const foreignListener* foreign = failure.find<foreignListener>())
        return {7, ravlin::dial::foreignListenerRefusal(foreign->uri)};

    if (const lookupError* lookup = failure.find<lookupError>()) {
        if (lookup->timeout) return {28, fmt::format("Resolving timed out after {} milliseconds", elapsed)};
        if (progress.proxy && lookup->name == progress.proxy->host)
            return {5, "Could not resolve proxy: " + lookup->name};
        return {6, "Could not resolve host: " + lookup->name};
    }
    if (const socksError* socks = failure.find<socksError>()) return {97, socks->text};
    if (const tunnelError* tunnel = failure.find<tunnelError>())
        return {56, fmt::format("CONNECT tunnel failed, response {}", tunnel->status)};
    if (const verificationError* verification = failure.find<verificationError>()) {
        const handshakeError* handshake = failure.find<handshakeError>();
        return {60, certificateText(*verification, handshake ? handshake->host : progress.host)};
    }
    if (failure.find<handshakeError>() || isTLSError(failure))
        return handshakeFailure(failure, elapsed, deadlinePassed);
    if (const dialError* dial = failure.find<dialError>()) {
        if (isTimeout(failure)) return {28, timedOut(elapsed)};
        if (progress.proxy)
            return {7, fmt::format("Failed to connect to {} port {} via {} after {} ms: Could not connect to server",
                                   progress.host, progress.port, progress.proxy->host, elapsed)};
        auto [host, port] = splitHostPort(dial->addr);
        return {7, fmt::format("Failed to connect to {} port {} after {} ms: Could not connect to server", host, port,
                               elapsed)};
    }
    if (deadlinePassed || isTimeout(failure)) {
        if (!progress.connected) return {28, timedOut(elapsed)};
        std::string received =
            progress.response && progress.response->contentLength
                ? fmt::format("with {} out of {} bytes received", progress.received, *progress.response->contentLength)
                : fmt::format("with {} bytes received", progress.received);
        return {28, fmt::format("Operation timed out after {} milliseconds {}", elapsed, received)};
    }
    if (const systemError* system = failure.find<systemError>()) {
        if (system->number == ECONNRESET) return {56, "Recv failure: Connection reset by peer"};
        if (system->number == EPIPE) return {55, "Send failure: Broken pipe"};
    }
    if (failure.find<endOfInput>()) {
        if (!progress.response) return {52, "Empty reply from server"};
        if (!progress.response->contentLength) return {18, "transfer closed with outstanding read data remaining"};
        return {18, fmt::format("end of response with {} bytes missing",
                                *progress.response->contentLength - progress.received)};
    }
    return {0, failure.text};
}

std::string hostnameText(X509* cert, const std::string& host) {
    bool named = false;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        int type = sk_GENERAL_NAME_value(names, i)->type;
        if (type == GEN_DNS || type == GEN_IPADD) named = true;
    }
    GENERAL_NAMES_free(names);
    if (named) {
        unsigned char address[16];
        std::string kind = "hostname";
        if (inet_pton(AF_INET, host.c_str(), address) == 1) {
            kind = "ipv4 address";
        } else if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
            static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            kind = std::equal(mapped, mapped + 12, address) ? "ipv4 address" : "ipv6 address";
        }
        return "SSL: no alternative certificate subject name matches target " + kind + " '" + host + "'";
    }
    X509_NAME* subject = X509_get_subject_name(cert);
    int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return "SSL: unable to obtain common name from peer certificate";
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    std::string commonName(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                           static_cast<std::size_t>(ASN1_STRING_length(data)));
    return "SSL: certificate subject name '" + commonName + "' does not match target hostname '" + host + "'";
}

bool untrustedChain(const std::vector<certificate>& presented) {
    if (presented.empty()) return true;
    X509* leaf = presented.front().get();
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    STACK_OF(X509)* intermediates = sk_X509_new_null();
    for (std::size_t i = 1; i < presented.size(); ++i) sk_X509_push(intermediates, presented[i].get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool untrusted = true;
    if (X509_STORE_CTX_init(context, store, leaf, intermediates) == 1) {
        std::time_t from = asTime(X509_get0_notBefore(leaf)), until = asTime(X509_get0_notAfter(leaf));
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context), from + (until - from) / 2);
        if (X509_verify_cert(context) == 1) {
            untrusted = false;
        } else {
            int error = X509_STORE_CTX_get_error(context);
            untrusted = error != X509_V_ERR_CERT_HAS_EXPIRED && error != X509_V_ERR_CERT_NOT_YET_VALID;
        }
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(intermediates);
    X509_STORE_free(store);
    return untrusted;
}

std::string chainText(const std::vector<certificate>& presented) {
    if (!presented.empty() && selfSigned(presented.front().get()))
        return "SSL certificate OpenSSL verify result: self-signed certificate (18)";
    if (presented.size() > 1 && selfSigned(presented.back().get()))
        return "SSL certificate OpenSSL verify result: self-signed certificate in certificate chain (19)";
    return "SSL certificate OpenSSL verify result: unable to get local issuer certificate (20)";
}

std::string certificateText(const verificationError& error, const std::string& host) {
    if (error.presented.empty()) return notOk;
    if (error.mismatch) return hostnameText(error.mismatch.get(), host);
    X509* leaf = error.presented.front().get();
    if (!hostMatches(leaf, host)) return hostnameText(leaf, host);
    if (untrustedChain(error.presented)) return chainText(error.presented);
    std::time_t now = std::time(nullptr);
    for (auto it = error.presented.rbegin(); it != error.presented.rend(); ++it) {
        if (X509_cmp_time(X509_get0_notBefore(it->get()), &now) > 0)
            return "SSL certificate OpenSSL verify result: certificate is not yet valid (9)";
        if (X509_cmp_time(X509_get0_notAfter(it->get()), &now) < 0)
            return "SSL certificate OpenSSL verify result: certificate has expired (10)";
    }
    return notOk;
}

}  // namespace ravlin::commands
