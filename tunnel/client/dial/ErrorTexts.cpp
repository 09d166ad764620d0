/*
 * Builds the user-visible line for each way a connection attempt can fail, without keeping any
 * state but one constant table of alert texts. System errors go through strerror, with socketError
 * adding the symbolic name, and failed lookups through lookupMessage. handshakeMessage picks the
 * wording for TLS by testing causes in a fixed order: certificate, refused record header, lost
 * connection, system error, received alert, then OpenSSL's own reason. The TLS texts written here
 * in OpenSSL's form share the formatter sslError. closedByPeer stands apart and asks a socket
 * directly.
 */
#include "tunnel/client/dial/ErrorTexts.h"

#include <fmt/format.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace ravlin::dial {

namespace {

// Returns null for a number outside the list, and socketError then leaves out the parentheses.
const char* errnoName(int e) {
    switch (e) {
    case ECONNREFUSED: return "ECONNREFUSED";
    case ECONNRESET: return "ECONNRESET";
    case ECONNABORTED: return "ECONNABORTED";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EHOSTUNREACH: return "EHOSTUNREACH";
    case ENETUNREACH: return "ENETUNREACH";
    case EADDRNOTAVAIL: return "EADDRNOTAVAIL";
    case EADDRINUSE: return "EADDRINUSE";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case EHOSTDOWN: return "EHOSTDOWN";
    case ENETDOWN: return "ENETDOWN";
    case EMFILE: return "EMFILE";
    }
    return nullptr;
}

// Keyed by the alert number as the peer sent it. The table is built on the first call and only
// read afterwards; alertMessage has a fallback for numbers it lacks.
const std::map<int, std::string>& alertTable() {
    static const std::map<int, std::string> table = {
        {10, "ssl/tls alert unexpected message"},
        {20, "ssl/tls alert bad record mac"},
        {21, "tlsv1 alert decryption failed"},
        {22, "tlsv1 alert record overflow"},
        {30, "ssl/tls alert decompression failure"},
        {40, "ssl/tls alert handshake failure"},
        {41, "ssl/tls alert no certificate"},
        {42, "ssl/tls alert bad certificate"},
        {43, "ssl/tls alert unsupported certificate"},
        {44, "ssl/tls alert certificate revoked"},
        {45, "ssl/tls alert certificate expired"},
        {46, "ssl/tls alert certificate unknown"},
        {47, "ssl/tls alert illegal parameter"},
        {48, "tlsv1 alert unknown ca"},
        {49, "tlsv1 alert access denied"},
        {50, "tlsv1 alert decode error"},
        {51, "tlsv1 alert decrypt error"},
        {60, "tlsv1 alert export restriction"},
        {70, "tlsv1 alert protocol version"},
        {71, "tlsv1 alert insufficient security"},
        {80, "tlsv1 alert internal error"},
        {86, "tlsv1 alert inappropriate fallback"},
        {90, "tlsv1 alert user cancelled"},
        {100, "tlsv1 alert no renegotiation"},
        {109, "tlsv13 alert missing extension"},
        {110, "tlsv1 unsupported extension"},
        {111, "tlsv1 certificate unobtainable"},
        {112, "tlsv1 unrecognized name"},
        {113, "tlsv1 bad certificate status response"},
        {114, "tlsv1 bad certificate hash value"},
        {115, "tlsv1 alert unknown psk identity"},
        {116, "tlsv13 alert certificate required"},
        {120, "tlsv1 alert no application protocol"},
    };
    return table;
}

// Whether the error carries an operating-system error number.
bool isSystemError(const error_code& e) {
    return e.category() == boost::system::system_category() || e.category() == boost::system::generic_category();
}

}  // namespace

// Only an ASCII lower-case first letter is changed, by the distance of 32 between the cases: 'c'
// (99) becomes 'C' (67). Text that is empty or starts otherwise passes through.
std::string strerror(const error_code& failure) {
    std::string text = isSystemError(failure) ? std::string(std::strerror(failure.value())) : failure.message();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
    return text;
}

// On Linux ECONNREFUSED gives "Connection refused (ECONNREFUSED)". The category is tested first
// because the same value in another category is not an errno.
std::string socketError(const error_code& failure) {
    std::string text = strerror(failure);
    if (isSystemError(failure))
        if (const char* name = errnoName(failure.value())) text += fmt::format(" ({})", name);
    return text;
}

// Family 4 is worded as an A query and every other value as AAAA. noSuchName and noData share
// their wording, which depends on the other family instead: if that one had addresses the name
// exists, so the answer is NODATA, otherwise it is NXDOMAIN.
std::string lookupMessage(std::string_view host, int family, LookupFailure error, bool otherFamilyAnswered) {
    std::string prefix = fmt::format("DNS query for {} ({})", host, family == 4 ? "A" : "AAAA");
    switch (error) {
    case LookupFailure::noSuchName:
    case LookupFailure::noData:
        return otherFamilyAnswered ? prefix + " did not return a valid answer (NOERROR / NODATA)"
                                   : prefix + " returned an error response (Non-Existent Domain / NXDOMAIN)";
    case LookupFailure::timeout: return prefix + " failed: too many retries";
    // Leaves the switch for the final return, which also gives a value outside the enumeration a
    // text.
    case LookupFailure::serverFailure: break;
    }
    return prefix + " returned an error response (Server Failure)";
}

// Joins the entries with single spaces in the order given. The reason goes into the low bits of
// the code: 267 is 0x10B, so the entry reads "error:0A00010B:SSL routines::wrong version number".
std::string sslError(const std::vector<std::pair<int, std::string>>& entries) {
    std::string out = "SSL operation failed with code 1. OpenSSL Error messages: ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ' ';
        out +=
            fmt::format("error:{:08X}:SSL routines::{}", 0x0A000000u | unsigned(entries[i].first), entries[i].second);
    }
    return out;
}

// Reads the five bytes as a TLS record header: type, two version bytes, big-endian length. The
// length is judged before the version, so plain text is sorted by its fourth and fifth bytes
// first: "HTTP/" gives 80 * 256 + 47 = 20527 and is "packet length too long", while "GET /" gives
// 32 * 256 + 47 = 8239 and goes on to be "http request".
std::string recordHeaderMessage(unsigned b0, unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
    unsigned length = b3 * 256 + b4;
    if (length > 16711) return sslError({{198, "packet length too long"}, {313, "record layer failure"}});
    if (b1 != 3) {
        char bytes[5] = {char(b0), char(b1), char(b2), char(b3), char(b4)};
        std::string_view start(bytes, 5);
        if (start.starts_with("GET ") || start.starts_with("POST ") || start.starts_with("HEAD ") ||
            start.starts_with("PUT "))
            return sslError({{156, "http request"}});
        if (start == "CONNE") return sslError({{155, "https proxy request"}});
        return sslError({{267, "wrong version number"}});
    }
    // The version byte is 3 here and the length at most 16711, so lengths from 16385 to 16711 get
    // the second text.
    if (length <= 16384) return sslError({{244, "unexpected message"}});
    return sslError({{146, "data length too long"}, {313, "record layer failure"}});
}

// The reason is the alert number plus 1000: alert 40 becomes 1040, or 0x410, and prints as
// error:0A000410. An alert without a table entry, such as 99, is named "reason(1099)".
std::string alertMessage(int alert) {
    auto it = alertTable().find(alert);
    std::string text = it != alertTable().end() ? it->second : fmt::format("reason({})", alert + 1000);
    return sslError({{alert + 1000, text}});
}

// Returns nothing when the subject's first CN equals the host, ignoring case, and the complaint
// otherwise. The comparison is literal, so a CN of "*.blog.test" does not match "a.blog.test".
std::optional<std::string> peerNameMismatch(X509* certificate, std::string_view host) {
    X509_NAME* subject = certificate ? X509_get_subject_name(certificate) : nullptr;
    int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return "Unable to locate peer certificate CN";
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    std::string value;
    if (data) {
        int type = ASN1_STRING_type(data);
        if (type == V_ASN1_UTF8STRING || type == V_ASN1_PRINTABLESTRING || type == V_ASN1_IA5STRING ||
            type == V_ASN1_T61STRING || type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING ||
            type == V_ASN1_VISIBLESTRING)
            value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
    }
    // The value was copied by its ASN.1 length, so a zero byte inside it survives to be found
    // here. Only the part before it is printed.
    if (auto zero = value.find('\0'); zero != std::string::npos)
        return "Peer certificate CN=`" + value.substr(0, zero) + "' is malformed";
    // Equal sizes are required first, since the bounded comparison alone would accept a longer CN
    // that merely begins with the host.
    if (value.size() == host.size() && strncasecmp(value.data(), host.data(), host.size()) == 0) return std::nullopt;
    return "Peer certificate CN=`" + value + "' did not match expected CN=`" + std::string(host) + "'";
}

// Checks the chain alone: no host name is given to the context, so true says nothing about whom
// the certificate names. A null leaf or null settings, or roots that cannot be loaded, count as
// not verified.
bool chainVerifies(X509* leaf, STACK_OF(X509) * chain, const TLSSettings* settings) {
    if (!leaf || !settings) return false;
    X509_STORE* store = X509_STORE_new();
    if (!store) return false;
    bool loaded = settings->caFile.empty() ? X509_STORE_set_default_paths(store) == 1
                                           : X509_STORE_load_file(store, settings->caFile.c_str()) == 1;
    bool ok = false;
    if (loaded) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        if (ctx && X509_STORE_CTX_init(ctx, store, leaf, chain) == 1) ok = X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
    }
    // Freed after the context, which refers to the store.
    X509_STORE_free(store);
    return ok;
}

std::string handshakeMessage(const HandshakeFailure& f, const TLSSettings* settings) {
    const error_code& e = f.error;
    bool ssl = e.category() == asio::error::get_ssl_category();
    int reason = ssl ? ERR_GET_REASON(static_cast<unsigned long>(e.value())) : 0;
    if (ssl && reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        // The CN is discussed only when the name is the sole problem; an untrusted chain gets the
        // general text below. chainVerifies also returns false for null settings, which is why the
        // next line may dereference them.
        if (f.verifyResult == X509_V_ERR_HOSTNAME_MISMATCH && chainVerifies(f.leaf, f.chain, settings)) {
            if (auto text = peerNameMismatch(f.leaf, settings->serverName)) return *text;
            // Reached when the CN equals the host and verification still refused the name, as
            // happens when the certificate's alternative names list other hosts.
            return X509_verify_cert_error_string(f.verifyResult);
        }
        return sslError({{134, "certificate verify failed"}});
    }
    // The saved header is consulted only for reasons that concern the record itself. The text then
    // comes from the bytes, not from the reason OpenSSL gave.
    if (f.firstRecordHeader && f.firstRecordHeader->size() == 5 && ssl &&
        (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
         reason == SSL_R_HTTP_REQUEST || reason == SSL_R_HTTPS_PROXY_REQUEST || reason == SSL_R_UNEXPECTED_MESSAGE ||
         reason == SSL_R_DATA_LENGTH_TOO_LONG || reason == SSL_R_ENCRYPTED_LENGTH_TOO_LONG ||
         reason == SSL_R_UNEXPECTED_RECORD)) {
        const auto& b = *f.firstRecordHeader;
        return recordHeaderMessage(b[0], b[1], b[2], b[3], b[4]);
    }
    // Neither of these belongs to the system category, so the next test would not catch them.
    if (e == asio::error::eof || e == asio::ssl::error::stream_truncated)
        return "Connection lost during TLS handshake (ECONNRESET)";
    if (isSystemError(e)) return "SSL: " + strerror(e);
    // Comes before OpenSSL's reason so that a received alert is worded from the table.
    if (f.alert) return alertMessage(*f.alert);
    if (ssl) {
        if (const char* text = ERR_reason_error_string(static_cast<unsigned long>(e.value()))) return text;
    }
    return e.message();
}

// Peeks without blocking. Zero bytes mean an orderly close; waiting data counts as open, even if a
// close follows behind it. A negative descriptor counts as not closed.
bool closedByPeer(int fd) {
    if (fd < 0) return false;
    char byte;
    ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0) return false;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EMSGSIZE;
}

}  // namespace ravlin::dial
