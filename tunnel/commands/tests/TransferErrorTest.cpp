// Failed transfers in curl's numbers and words, the certificate texts read from real certificates, and the PHP
// exception each number becomes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tunnel/client/tests/support/Certificates.h"
#include "tunnel/commands/TransferError.h"

using namespace ravlin::commands;
using namespace std::chrono_literals;
namespace psr7 = ravlin::psr7;

namespace {

psr7::URI uri(const std::string& text) { return psr7::NewURI(text).value(); }

struct Case {
    const char* name;
    transferFailure failure;
    transferProgress progress;
    curlError want;
};

transferProgress progressFor(std::string host, int port, std::optional<proxyURI> proxy = {}) {
    transferProgress p;
    p.start = std::chrono::steady_clock::time_point{} + 1000s;
    p.deadline = p.start + 30s;
    p.host = std::move(host);
    p.port = port;
    p.proxy = std::move(proxy);
    return p;
}

// Elapsed time in every case below: 1234 ms.
const auto now = std::chrono::steady_clock::time_point{} + 1000s + 1234ms;

transferProgress with(transferProgress p, void (*change)(transferProgress&)) {
    change(p);
    return p;
}

TEST(CurlFailure, EachKindOfFailureGetsCurlsNumberAndText) {
    const Case cases[] = {
        {"unresolvable host",
         {"lookup", {lookupError{"nohost.test"}}},
         progressFor("nohost.test", 443),
         {6, "Could not resolve host: nohost.test"}},
        {"unresolvable proxy",
         {"lookup", {lookupError{"proxy.test"}}},
         progressFor("h.test", 443, proxyURI{"http", "", "proxy.test", 3128}),
         {5, "Could not resolve proxy: proxy.test"}},
        {"target unresolvable behind a proxy",
         {"lookup", {lookupError{"h.test"}}},
         progressFor("h.test", 443, proxyURI{"http", "", "proxy.test", 3128}),
         {6, "Could not resolve host: h.test"}},
        {"resolver timeout",
         {"lookup", {dialError{"h.test:443"}, lookupError{"h.test", true}}},
         progressFor("h.test", 443),
         {28, "Resolving timed out after 1234 milliseconds"}},
        {"socks failure",
         {"x", {dialError{"p:1080"}, socksError{"SOCKS4 reply has wrong version, version should be 0."}}},
         progressFor("h.test", 80, proxyURI{"socks4", "", "p", 1080}),
         {97, "SOCKS4 reply has wrong version, version should be 0."}},
        {"refused CONNECT",
         {"x", {tunnelError{403}}},
         progressFor("h.test", 443, proxyURI{"http", "", "p", 3128}),
         {56, "CONNECT tunnel failed, response 403"}},
        {"closed port",
         {"refused", {dialError{"127.0.0.1:7"}, systemError{ECONNREFUSED}}},
         progressFor("127.0.0.1", 7),
         {7, "Failed to connect to 127.0.0.1 port 7 after 1234 ms: Could not connect to server"}},
        {"closed IPv6 port",
         {"refused", {dialError{"[::1]:9"}, systemError{ECONNREFUSED}}},
         progressFor("::1", 9),
         {7, "Failed to connect to ::1 port 9 after 1234 ms: Could not connect to server"}},
        {"closed proxy port",
         {"refused", {dialError{"127.0.0.1:3128"}, systemError{ECONNREFUSED}}},
         progressFor("h.test", 443, proxyURI{"http", "", "127.0.0.1", 3128}),
         {7, "Failed to connect to h.test port 443 via 127.0.0.1 after 1234 ms: Could not connect to server"}},
        {"connect timeout",
         {"timeout", {dialError{"10.0.0.1:80"}, timeoutError{}}},
         progressFor("h.test", 80),
         {28, "Connection timed out after 1234 milliseconds"}},
        {"stall before connected",
         {"timeout", {timeoutError{}}},
         progressFor("h.test", 80),
         {28, "Connection timed out after 1234 milliseconds"}},
        {"stall in a body of known length",
         {"timeout", {timeoutError{}}},
         with(progressFor("h.test", 80),
              [](transferProgress& p) {
                  p.connected = true;
                  p.response = responseHead{200, 100};
                  p.received = 10;
              }),
         {28, "Operation timed out after 1234 milliseconds with 10 out of 100 bytes received"}},
        {"deadline passed in a chunked body",
         {"context", {}},
         with(progressFor("h.test", 80),
              [](transferProgress& p) {
                  p.connected = true;
                  p.response = responseHead{200, std::nullopt};
                  p.received = 7;
                  p.deadline = p.start + 1s;
              }),
         {28, "Operation timed out after 1234 milliseconds with 7 bytes received"}},
        {"reset",
         {"reset", {systemError{ECONNRESET}}},
         progressFor("h.test", 80),
         {56, "Recv failure: Connection reset by peer"}},
        {"broken pipe", {"pipe", {systemError{EPIPE}}}, progressFor("h.test", 80), {55, "Send failure: Broken pipe"}},
        {"empty reply", {"eof", {endOfInput{}}}, progressFor("h.test", 80), {52, "Empty reply from server"}},
        {"cut body of known length",
         {"eof", {endOfInput{}}},
         with(progressFor("h.test", 80),
              [](transferProgress& p) {
                  p.response = responseHead{200, 100};
                  p.received = 10;
              }),
         {18, "end of response with 90 bytes missing"}},
        {"cut chunked body",
         {"eof", {endOfInput{}}},
         with(progressFor("h.test", 80),
              [](transferProgress& p) {
                  p.response = responseHead{200, std::nullopt};
              }),
         {18, "transfer closed with outstanding read data remaining"}},
        {"unknown error", {"something odd", {}}, progressFor("h.test", 80), {0, "something odd"}},
        {"plain server under TLS",
         {"x", {handshakeError{"h.test"}, recordHeaderError{}}},
         progressFor("h.test", 443),
         {35, "TLS connect error: error:0A00010B:SSL routines::wrong version number"}},
        {"alert in the table",
         {"x", {handshakeError{"h.test"}, peerAlert{70}}},
         progressFor("h.test", 443),
         {35, "TLS connect error: error:0A00042E:SSL routines::tlsv1 alert protocol version"}},
        {"alert outside the table",
         {"tls: alert 49", {handshakeError{"h.test"}, peerAlert{49}}},
         progressFor("h.test", 443),
         {35, "TLS connect error: tls: alert 49"}},
        {"handshake cut",
         {"eof", {handshakeError{"h.test"}, endOfInput{}}},
         progressFor("h.test", 443),
         {35, "TLS connect error: error:0A000126:SSL routines::unexpected eof while reading"}},
        {"handshake reset",
         {"reset", {handshakeError{"h.test"}, systemError{ECONNRESET}}},
         progressFor("h.test", 443),
         {35, "Recv failure: Connection reset by peer"}},
        {"handshake stalled",
         {"timeout", {handshakeError{"h.test"}, timeoutError{}}},
         progressFor("h.test", 443),
         {28, "Connection timed out after 1234 milliseconds"}},
        {"no certificate presented",
         {"x", {handshakeError{"h.test"}, verificationError{}}},
         progressFor("h.test", 443),
         {60, "SSL peer certificate or SSH remote key was not OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curlFailure(c.failure, c.progress, now), c.want);
    }
}

TEST(CurlFailure, ExceptionClassByNumberWithTheUriAndItsPasswordHidden) {
    struct ExceptionCase {
        curlError error;
        const char* uri;
        Exception want;
    };
    const std::string see = " (see https://curl.se/libcurl/c/libcurl-errors.html)";
    const ExceptionCase cases[] = {
        {{6, "Could not resolve host: nohost.test"},
         "https://nohost.test/api/client/token",
         {"Corvantine\\Http\\Client\\ConnectionException",
          "cURL error 6: Could not resolve host: nohost.test" + see + " for https://nohost.test/api/client/token",
          "PendingRequest.php", 941}},
        {{18, "end of response with 90 bytes missing"},
         "https://u:secret@h.test/x",
         {"GuzzleHttp\\Exception\\RequestException",
          "cURL error 18: end of response with 90 bytes missing" + see + " for https://u:***@h.test/x",
          "CurlFactory.php", 1141}},
        {{28, "Connection timed out after 10001 milliseconds"},
         "https://u@h.test/x",
         {"Corvantine\\Http\\Client\\ConnectionException",
          "cURL error 28: Connection timed out after 10001 milliseconds" + see + " for https://u@h.test/x",
          "PendingRequest.php", 941}},
        // The URI already in the text is not repeated; an empty text gets no URI.
        {{7, "Unsupported proxy scheme for 'https://h.test/x'"},
         "https://h.test/x",
         {"Corvantine\\Http\\Client\\ConnectionException",
          "cURL error 7: Unsupported proxy scheme for 'https://h.test/x'" + see, "PendingRequest.php", 941}},
        {{0, ""},
         "https://h.test/x",
         {"GuzzleHttp\\Exception\\RequestException", "cURL error 0: " + see, "CurlFactory.php", 1141}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Exception got = c.error.exception(uri(c.uri));
        EXPECT_EQ(got.Class, c.want.Class);
        EXPECT_EQ(got.Message, c.want.Message);
        EXPECT_EQ(got.File, c.want.File);
        EXPECT_EQ(got.Line, c.want.Line);
    }
    EXPECT_EQ((curlError{97, "x"}).Error(), "cURL error 97: x");
    for (int n : {6, 7, 28, 35, 52}) EXPECT_TRUE(isConnectionError(n)) << n;
    for (int n : {0, 5, 18, 55, 56, 60, 97}) EXPECT_FALSE(isConnectionError(n)) << n;
}

// Certificates made in memory; the trust store is a file of our own, named by SSL_CERT_FILE.
using Key = ravlin::testing::TestKey;
using ravlin::testing::CertSpec;

certificate makeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    return shareCertificate(ravlin::testing::makeCertificate(spec, key, issuer, issuerKey));
}

class Certificates : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/transfer-error-XXXXXX";
        dir_ = mkdtemp(dirTemplate);
        root_ = makeCert({"Test Root", "", true, -10, 3650}, rootKey_.key, nullptr, nullptr);
        std::string store = dir_ + "/roots.pem";
        ravlin::testing::writePem(store, root_.get());
        const char* old = std::getenv("SSL_CERT_FILE");
        if (old) saved_ = old;
        setenv("SSL_CERT_FILE", store.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("SSL_CERT_FILE", saved_->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    std::optional<std::string> saved_;
    Key rootKey_, middleKey_, leafKey_;
    certificate root_;
};

TEST_F(Certificates, VerifyResultsReadOffThePresentedChain) {
    certificate middle = makeCert({"Test Middle", "", true, -5, 365}, middleKey_.key, root_.get(), rootKey_.key);
    certificate expiredMiddle = makeCert({"Old Middle", "", true, -20, -2}, middleKey_.key, root_.get(), rootKey_.key);
    certificate leaf = makeCert({"h.test", "DNS:h.test", false, -1, 30}, leafKey_.key, middle.get(), middleKey_.key);
    certificate leafOfExpired =
        makeCert({"h.test", "DNS:h.test", false, -10, 30}, leafKey_.key, expiredMiddle.get(), middleKey_.key);
    certificate selfLeaf = makeCert({"h.test", "DNS:h.test"}, leafKey_.key, nullptr, nullptr);
    Key otherRootKey;
    certificate otherRoot = makeCert({"Other Root", "", true, -10, 3650}, otherRootKey.key, nullptr, nullptr);
    certificate otherMiddle =
        makeCert({"Other Middle", "", true, -5, 365}, middleKey_.key, otherRoot.get(), otherRootKey.key);
    certificate leafOfOther =
        makeCert({"h.test", "DNS:h.test", false, -1, 30}, leafKey_.key, otherMiddle.get(), middleKey_.key);
    certificate futureLeaf =
        makeCert({"h.test", "DNS:h.test", false, 2, 30}, leafKey_.key, middle.get(), middleKey_.key);
    certificate expiredLeaf =
        makeCert({"h.test", "DNS:h.test", false, -30, -1}, leafKey_.key, middle.get(), middleKey_.key);

    struct ChainCase {
        const char* name;
        std::vector<certificate> presented;
        const char* want;
    };
    const ChainCase cases[] = {
        {"self-signed leaf", {selfLeaf}, "SSL certificate OpenSSL verify result: self-signed certificate (18)"},
        {"untrusted self-signed root sent",
         {leafOfOther, otherMiddle, otherRoot},
         "SSL certificate OpenSSL verify result: self-signed certificate in certificate chain (19)"},
        {"issuer neither sent nor known",
         {leaf},
         "SSL certificate OpenSSL verify result: unable to get local issuer certificate (20)"},
        {"trusted chain, expired intermediate",
         {leafOfExpired, expiredMiddle},
         "SSL certificate OpenSSL verify result: certificate has expired (10)"},
        {"trusted chain, expired leaf",
         {expiredLeaf, middle},
         "SSL certificate OpenSSL verify result: certificate has expired (10)"},
        {"trusted chain, leaf not yet valid",
         {futureLeaf, middle},
         "SSL certificate OpenSSL verify result: certificate is not yet valid (9)"},
        {"trusted and valid", {leaf, middle}, "SSL peer certificate or SSH remote key was not OK"},
        {"nothing presented", {}, "SSL peer certificate or SSH remote key was not OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(certificateText(verificationError{c.presented, nullptr}, "h.test"), c.want);
    }
    EXPECT_FALSE(untrustedChain({leaf, middle}));
    EXPECT_FALSE(untrustedChain({leafOfExpired, expiredMiddle}));
    EXPECT_TRUE(untrustedChain({leafOfOther, otherMiddle, otherRoot}));
}

TEST_F(Certificates, NameMismatchTexts) {
    certificate named = makeCert({"h.test", "DNS:h.test,DNS:*.w.test"}, leafKey_.key, root_.get(), rootKey_.key);
    certificate ipOnly = makeCert({"ip", "IP:10.1.1.1"}, leafKey_.key, root_.get(), rootKey_.key);
    certificate cnOnly = makeCert({"cn.test", ""}, leafKey_.key, root_.get(), rootKey_.key);
    certificate nameless = makeCert({"", ""}, leafKey_.key, root_.get(), rootKey_.key);
    struct NameCase {
        certificate cert;
        const char* host;
        const char* want;
    };
    const NameCase cases[] = {
        {named, "127.0.0.1", "SSL: no alternative certificate subject name matches target ipv4 address '127.0.0.1'"},
        {named, "::ffff:127.0.0.1",
         "SSL: no alternative certificate subject name matches target ipv4 address '::ffff:127.0.0.1'"},
        {named, "::1", "SSL: no alternative certificate subject name matches target ipv6 address '::1'"},
        {named, "other.test", "SSL: no alternative certificate subject name matches target hostname 'other.test'"},
        {named, "a.b.w.test", "SSL: no alternative certificate subject name matches target hostname 'a.b.w.test'"},
        {ipOnly, "h.test", "SSL: no alternative certificate subject name matches target hostname 'h.test'"},
        // A name only in the common name does not match, as with host-name checks that ignore it.
        {cnOnly, "cn.test", "SSL: certificate subject name 'cn.test' does not match target hostname 'cn.test'"},
        {nameless, "h.test", "SSL: unable to obtain common name from peer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(certificateText(verificationError{{c.cert}, nullptr}, c.host), c.want);
    }
    // Names that match reach the chain checks instead (this chain is trusted and valid).
    EXPECT_EQ(certificateText(verificationError{{named}, nullptr}, "x.w.test"),
              "SSL peer certificate or SSH remote key was not OK");
    // A mismatch the verifier already found names its certificate, even when the leaf would match.
    EXPECT_EQ(certificateText(verificationError{{named}, cnOnly}, "h.test"),
              "SSL: certificate subject name 'cn.test' does not match target hostname 'h.test'");

    // The server name of the handshake decides, not the progress's host.
    transferProgress p;
    p.host = "progress.test";
    curlError got = curlFailure({"x", {handshakeError{"10.9.9.9"}, verificationError{{named}, nullptr}}}, p);
    EXPECT_EQ(got,
              (curlError{60, "SSL: no alternative certificate subject name matches target ipv4 address '10.9.9.9'"}));
}

TEST(CurlFailure, RedactUserInfoHidesOnlyAPassword) {
    EXPECT_EQ(redactUserInfo(uri("https://name:pw:x@h.test/p?q=1")), "https://name:***@h.test/p?q=1");
    EXPECT_EQ(redactUserInfo(uri("https://name@h.test/p")), "https://name@h.test/p");
    EXPECT_EQ(redactUserInfo(uri("https://:pw@h.test/")), "https://:***@h.test/");
    EXPECT_EQ(redactUserInfo(uri("https://h.test/a")), "https://h.test/a");
}

}  // namespace
