// The platform transport against real peers on loopback: scripted HTTP servers, `openssl s_server`, Debian's SOCKS
// server; and the URI rules that refuse dangerous hosts and resolve redirects.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/Certificates.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/commands/Transport.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/commands/tests/support/LoopbackPeers.h"

using namespace ravlin::commands;
using namespace std::chrono_literals;
using ravlin::commands::testing::ScriptedHTTP;

namespace {

std::string ok(const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// Shortened deadlines for one test.
struct ShortLimits {
    transportLimits saved = limits();
    ShortLimits(std::chrono::milliseconds connect, std::chrono::milliseconds overall) {
        limits().connect = connect;
        limits().overall = overall;
    }
    ~ShortLimits() { limits() = saved; }
};

const std::string see = " (see https://curl.se/libcurl/c/libcurl-errors.html)";
const char* const connectionClass = "Corvantine\\Http\\Client\\ConnectionException";
const char* const requestClass = "GuzzleHttp\\Exception\\RequestException";

TEST(Transport, AnswersAnyStatusAndReusesTheConnection) {
    std::string seen;
    ScriptedHTTP server([&](int fd, const std::string& request) {
        seen = request;
        ScriptedHTTP::reply(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nbad!");
    });
    auto first = send("POST", server.url("/api/client/token"), {{"User-Agent", {"GuzzleHttp/7"}}}, "{\"token\":\"t\"}");
    ASSERT_TRUE(first.has_value()) << first.error().Message;
    EXPECT_EQ(first->status, 500);
    EXPECT_EQ(first->body, "bad!");
    EXPECT_EQ(seen.rfind("POST /api/client/token HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("User-Agent: GuzzleHttp/7\r\n"), std::string::npos);
    EXPECT_EQ(seen.find("Accept:"), std::string::npos) << "no header the caller did not give";
    EXPECT_NE(seen.find("\r\n\r\n{\"token\":\"t\"}"), std::string::npos);
    auto second = send("GET", server.url("/x"), {}, std::nullopt);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(server.connections(), 1) << "the second call reuses the pooled connection";

    // getJSON reads any status's body as JSON, and null where it is none; an answer past the cap is refused.
    ScriptedHTTP json([](int fd, const std::string& request) {
        bool agent = request.find("User-Agent: GuzzleHttp/7\r\n") != std::string::npos;
        if (request.rfind("GET /list ", 0) == 0 && agent)
            ScriptedHTTP::reply(fd, "HTTP/1.1 404 No\r\nContent-Length: 15\r\n\r\n{\"a\":[1,\"x\"]}  ");
        else
            ScriptedHTTP::reply(fd, ok("<html>not json</html>"));
    });
    auto list = getJSON(json.url("/list"));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ravlin::php::JSONEncode(*list, 0).value(), "{\"a\":[1,\"x\"]}");
    auto html = getJSON(json.url("/page"));
    ASSERT_TRUE(html.has_value());
    EXPECT_TRUE(html->isNull());
    transportLimits saved = limits();
    limits().maxBody = 8;
    auto large = send("GET", json.url("/page"), {}, std::nullopt);
    limits() = saved;
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(large.error().Message.rfind("cURL error 0: the answer is larger than 8 bytes", 0), 0u)
        << large.error().Message;
}

TEST(Transport, FailedTransfersInCurlsNumbersAndWords) {
    struct Case {
        const char* name;
        ScriptedHTTP::Handler handler;
        std::int64_t number;
        const char* cls;
        std::string text;  // the start of the text after the number
    };
    const Case cases[] = {
        {"cut body of known length",
         [](int fd, const std::string&) {
             ScriptedHTTP::reply(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
             ScriptedHTTP::hangUp(fd);
         },
         18, requestClass, "end of response with 90 bytes missing"},
        {"cut chunked body",
         [](int fd, const std::string&) {
             ScriptedHTTP::reply(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc");
             ScriptedHTTP::hangUp(fd);
         },
         18, requestClass, "transfer closed with outstanding read data remaining"},
        {"empty reply", [](int fd, const std::string&) { ScriptedHTTP::hangUp(fd); }, 52, connectionClass,
         "Empty reply from server"},
        {"reset",
         [](int fd, const std::string&) {
             linger hard{1, 0};
             ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
             // Only the reading side is shut: the close that follows resets the connection.
             ::shutdown(fd, SHUT_RD);
         },
         56, requestClass, "Recv failure: Connection reset by peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHTTP server(c.handler);
        auto got = send("GET", server.url("/p"), {}, std::nullopt);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Class, c.cls);
        EXPECT_EQ(got.error().Message,
                  "cURL error " + std::to_string(c.number) + ": " + c.text + see + " for " + server.url("/p"));
    }

    int closed = ravlin::testing::freePort();
    auto refused = send("GET", "http://127.0.0.1:" + std::to_string(closed) + "/", {}, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Class, connectionClass);
    EXPECT_EQ(refused.error().Message.rfind(
                  "cURL error 7: Failed to connect to 127.0.0.1 port " + std::to_string(closed) + " after ", 0),
              0u)
        << refused.error().Message;
    EXPECT_NE(refused.error().Message.find(" ms: Could not connect to server" + see), std::string::npos);

    auto unresolvable = send("GET", "https://u:secret@nohost.invalid/x", {}, std::nullopt);
    ASSERT_FALSE(unresolvable.has_value());
    EXPECT_EQ(unresolvable.error().Class, connectionClass);
    EXPECT_EQ(unresolvable.error().File, "PendingRequest.php");
    EXPECT_EQ(unresolvable.error().Line, 941);
    EXPECT_EQ(unresolvable.error().Message,
              "cURL error 6: Could not resolve host: nohost.invalid" + see + " for https://u:***@nohost.invalid/x");
}

TEST(Transport, StalledPeersEndInErrorTwentyEight) {
    ShortLimits shortened(500ms, 800ms);
    std::atomic<bool> release{false};
    ScriptedHTTP silent([&](int, const std::string&) {
        while (!release) std::this_thread::sleep_for(10ms);
    });
    ScriptedHTTP stalling([&](int fd, const std::string&) {
        ScriptedHTTP::reply(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        while (!release) std::this_thread::sleep_for(10ms);
    });
    auto quiet = send("GET", silent.url(), {}, std::nullopt);
    auto stalled = send("GET", stalling.url(), {}, std::nullopt);
    release = true;
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(quiet.error().Class, connectionClass);
    EXPECT_EQ(quiet.error().Message.rfind("cURL error 28: Operation timed out after ", 0), 0u) << quiet.error().Message;
    EXPECT_NE(quiet.error().Message.find(" milliseconds with 0 bytes received"), std::string::npos);
    ASSERT_FALSE(stalled.has_value());
    EXPECT_NE(stalled.error().Message.find(" milliseconds with 10 out of 100 bytes received"), std::string::npos)
        << stalled.error().Message;

    // A listener that takes the connection and never answers TLS: the connect deadline.
    auto handshake = send("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", {}, std::nullopt);
    ASSERT_FALSE(handshake.has_value());
    EXPECT_EQ(handshake.error().Message.rfind("cURL error 28: Connection timed out after ", 0), 0u)
        << handshake.error().Message;
}

TEST(Transport, TlsFailuresAgainstOpensslServer) {
    std::string dir = plix::testing::makeTempDir("tls");
    ravlin::testing::TestKey caKey, leafKey;
    X509* ca = ravlin::testing::makeCertificate({"Test CA", "", true, -10, 3650}, caKey.key, nullptr, nullptr);
    ravlin::testing::writePem(dir + "/ca.pem", ca);
    ravlin::testing::writePem(dir + "/leaf.key", leafKey.key);
    auto leaf = [&](const std::string& name, ravlin::testing::CertSpec spec, bool self) {
        X509* cert =
            ravlin::testing::makeCertificate(spec, leafKey.key, self ? nullptr : ca, self ? nullptr : caKey.key);
        ravlin::testing::writePem(dir + "/" + name + ".pem", cert);
        X509_free(cert);
        return dir + "/" + name + ".pem";
    };
    std::string good = leaf("good", {"localhost", "DNS:localhost"}, false);
    std::string self = leaf("self", {"localhost", "DNS:localhost"}, true);
    std::string expired = leaf("expired", {"localhost", "DNS:localhost", false, -10, -1}, false);
    std::string other = leaf("other", {"other.test", "DNS:other.test"}, false);
    X509_free(ca);
    const char* oldTrust = std::getenv("SSL_CERT_FILE");
    std::optional<std::string> savedTrust = oldTrust ? std::optional<std::string>(oldTrust) : std::nullopt;
    setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);

    struct Case {
        std::string cert;
        const char* host;
        std::string message;
    };
    const Case cases[] = {
        {self, "localhost", "cURL error 60: SSL certificate OpenSSL verify result: self-signed certificate (18)"},
        {expired, "localhost", "cURL error 60: SSL certificate OpenSSL verify result: certificate has expired (10)"},
        {other, "127.0.0.1",
         "cURL error 60: SSL: no alternative certificate subject name matches target ipv4 address '127.0.0.1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ravlin::testing::TLSServer server(c.cert, dir + "/leaf.key", {"-www"});
        std::string url = std::string("https://") + c.host + ":" + server.port() + "/";
        auto got = send("GET", url, {}, std::nullopt);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Class, requestClass);
        EXPECT_EQ(got.error().Message, c.message + see + " for " + url);
    }
    {
        ravlin::testing::TLSServer server(good, dir + "/leaf.key", {"-www"});
        auto got = send("GET", "https://localhost:" + server.port() + "/", {}, std::nullopt);
        ASSERT_TRUE(got.has_value()) << got.error().Message;
        EXPECT_EQ(got->status, 200);
    }
    // A plain server that answers whatever arrives, as web servers answer a TLS hello.
    ScriptedHTTP plain(
        [](int fd, const std::string&) {
            ScriptedHTTP::reply(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            ScriptedHTTP::hangUp(fd);
        },
        true);
    auto wrongVersion = send("GET", "https://127.0.0.1:" + std::to_string(plain.port()) + "/", {}, std::nullopt);
    ASSERT_FALSE(wrongVersion.has_value());
    EXPECT_EQ(wrongVersion.error().Class, connectionClass);
    EXPECT_EQ(wrongVersion.error().Message.rfind(
                  "cURL error 35: TLS connect error: error:0A00010B:SSL routines::wrong version number" + see, 0),
              0u)
        << wrongVersion.error().Message;

    if (savedTrust)
        setenv("SSL_CERT_FILE", savedTrust->c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");
}

TEST(Transport, RedirectsCookiesAndMethods) {
    std::vector<std::string> requests;
    std::mutex lock;
    ScriptedHTTP server([&](int fd, const std::string& request) {
        {
            std::lock_guard guard(lock);
            requests.push_back(request);
        }
        std::string target = request.substr(request.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        if (target.rfind("/hop/", 0) == 0 && target != "/hop/end") {
            int left = std::stoi(target.substr(5));
            std::string next = left == 0 ? "/hop/end" : "/hop/" + std::to_string(left - 1);
            ScriptedHTTP::reply(fd, "HTTP/1.1 302 Found\r\nLocation: " + next + "\r\nSet-Cookie: c" +
                                        std::to_string(left) + "=v\r\nContent-Length: 0\r\n\r\n");
        } else if (target == "/a/c/d") {
            ScriptedHTTP::reply(fd, "HTTP/1.1 302 Found\r\nLocation: ../b\r\nContent-Length: 0\r\n\r\n");
        } else if (target == "/keep") {
            ScriptedHTTP::reply(fd, "HTTP/1.1 307 Temporary\r\nLocation: /echo\r\nContent-Length: 0\r\n\r\n");
        } else if (target == "/ftp") {
            ScriptedHTTP::reply(fd, "HTTP/1.1 301 Moved\r\nLocation: ftp://h.test/x\r\nContent-Length: 0\r\n\r\n");
        } else if (target == "/final") {
            ScriptedHTTP::reply(fd, "HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n\r\nok");
        } else if (target == "/bare") {
            ScriptedHTTP::reply(fd, "HTTP/1.1 304 Not Modified\r\n\r\n");
        } else {
            auto cookie = request.find("Cookie: ");
            std::string cookies = cookie == std::string::npos
                                      ? ""
                                      : request.substr(cookie + 8, request.find("\r\n", cookie) - cookie - 8);
            ScriptedHTTP::reply(fd, ok(request.substr(0, request.find(' ')) + " " + target + " " + cookies));
        }
    });

    auto five = send("POST", server.url("/hop/4"), {}, "x");
    ASSERT_TRUE(five.has_value()) << five.error().Message;
    // Five followed, POST became GET, and every hop's cookie came along.
    EXPECT_EQ(five->body.rfind("GET /hop/end ", 0), 0u) << five->body;
    for (const char* cookie : {"c4=v", "c3=v", "c2=v", "c1=v", "c0=v"})
        EXPECT_NE(five->body.find(cookie), std::string::npos) << cookie << " in " << five->body;
    auto six = send("GET", server.url("/hop/5"), {}, std::nullopt);
    ASSERT_FALSE(six.has_value());
    EXPECT_EQ(six.error().Class, "GuzzleHttp\\Exception\\TooManyRedirectsException");
    EXPECT_EQ(six.error().Message, "Will not follow more than 5 redirects");
    EXPECT_EQ(six.error().File, "RedirectMiddleware.php");
    EXPECT_EQ(six.error().Line, 160);
    // The cookies of one call stay with it.
    auto fresh = send("GET", server.url("/echo"), {}, std::nullopt);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->body, "GET /echo ");

    requests.clear();
    auto relative = send("POST", server.url("/a/c/d"), {}, "body");
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->body, "GET /a/b ");
    EXPECT_EQ(requests.back().find("body"), std::string::npos);
    auto kept = send("POST", server.url("/keep"), {}, "same body");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->body, "POST /echo ");
    EXPECT_NE(requests.back().find("\r\n\r\nsame body"), std::string::npos);

    auto ftp = send("GET", server.url("/ftp"), {}, std::nullopt);
    ASSERT_FALSE(ftp.has_value());
    EXPECT_EQ(ftp.error().Class, "GuzzleHttp\\Exception\\BadResponseException");
    EXPECT_EQ(ftp.error().Message,
              "Redirect URI, ftp://h.test/x, does not use one of the allowed redirect protocols: http, https");
    EXPECT_EQ(ftp.error().Line, 243);

    auto final = send("GET", server.url("/final"), {}, std::nullopt);
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(final->body, "ok");
    auto bare = send("GET", server.url("/bare"), {}, std::nullopt);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->status, 304);
}

TEST(Transport, RefusedConnectThroughAProxyAndSocks) {
    // A proxy that refuses every CONNECT.
    ScriptedHTTP proxy([](int fd, const std::string&) {
        ScriptedHTTP::reply(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    const char* old = std::getenv("HTTPS_PROXY");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("HTTPS_PROXY", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    auto refused = send("GET", "https://h.test/x", {}, std::nullopt);
    setenv("HTTPS_PROXY", "ftp://p.test", 1);
    auto unsupported = send("GET", "https://h.test/x", {}, std::nullopt);
    if (saved)
        setenv("HTTPS_PROXY", saved->c_str(), 1);
    else
        unsetenv("HTTPS_PROXY");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message,
              "cURL error 56: CONNECT tunnel failed, response 403" + see + " for https://h.test/x");
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error().Message,
              "cURL error 7: Unsupported proxy scheme for 'ftp://p.test'" + see + " for https://h.test/x");
}

// The proxy variables as one case sets them, and as they were after it.
struct ProxyVariables {
    static constexpr const char* names[] = {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "all_proxy"};
    std::vector<std::optional<std::string>> saved;
    ProxyVariables() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~ProxyVariables() {
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (saved[i])
                setenv(names[i], saved[i]->c_str(), 1);
            else
                unsetenv(names[i]);
    }
};

// Another account can hold a loopback port first: a proxy named in the environment there (any kind), or the
// platform itself on loopback, is refused in the connector's words, and that account hears nothing of the
// request or its token.
TEST(Transport, AnotherAccountsListenerAsTheProxyOrThePlatformIsSentNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::record);
    ASSERT_TRUE(squatter.listening());
    const std::string held = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* variable;  // none: the platform's own address is held
        std::string proxy, url, dialled;
    };
    std::vector<Case> cases = {
        {"HTTPS_PROXY", "http://" + held, "https://h.test/api", held},
        {"HTTP_PROXY", held, "http://h.test/api", held},
        {"HTTP_PROXY", "socks4://" + held, "http://h.test/api", held},
        {"HTTP_PROXY", "socks5h://" + held, "http://h.test/api", held},
        {nullptr, "", "http://" + held + "/api", held},
        // Other names of this machine reach the same listener.
        {"HTTP_PROXY", "0.0.0.0:" + std::to_string(port), "http://h.test/api", held},
        {"HTTP_PROXY", "socks4://0.0.0.0:" + std::to_string(port), "http://h.test/api", held},
        {nullptr, "", "http://0.0.0.0:" + std::to_string(port) + "/api", held},
    };
    std::optional<plix::testing::ForeignListener> squatter6;
    if (platform::net::hasIPv6Loopback()) {
        const int port6 = plix::testing::freeLoopbackPort();
        squatter6.emplace(65534, port6, AF_INET6, plix::testing::ForeignListener::Serving::record);
        ASSERT_TRUE(squatter6->listening());
        const std::string held6 = "[::1]:" + std::to_string(port6);
        cases.push_back({"HTTPS_PROXY", "http://" + held6, "https://h.test/api", held6});
        cases.push_back({"HTTPS_PROXY", "http://[::]:" + std::to_string(port6), "https://h.test/api", held6});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy + " " + c.url);
        ProxyVariables variables;
        if (c.variable) setenv(c.variable, c.proxy.c_str(), 1);
        auto refused = send("POST", c.url, {{"Authorization", {"Bearer account-token"}}}, "{\"token\":\"t\"}");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().Class, connectionClass);
        EXPECT_EQ(refused.error().Message, "cURL error 7: Connection to tcp://" + c.dialled +
                                               " refused: the server listening there belongs to another account; "
                                               "nothing was sent" +
                                               see + " for " + c.url);
    }
    EXPECT_EQ(squatter.leave(), "");
    if (squatter6) {
        EXPECT_EQ(squatter6->leave(), "");
    }
}

// The machine's own address that is not loopback reaches another account's listener on 0.0.0.0 as loopback does:
// as the proxy or the platform there, it is refused and hears nothing of the request or its token.
TEST(TransportInOwnNetwork, AnotherAccountsListenerAtTheMachinesOwnAddressIsSentNothing) {
    if (!plix::testing::runsInOwnNetwork()) GTEST_SKIP() << "run by the test below, in a network of its own";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::record,
                                            plix::testing::ForeignListener::Bound::everyAddress);
    ASSERT_TRUE(squatter.listening());
    const std::string held = std::string(plix::testing::ownNetworkMachineAddress) + ":" + std::to_string(port);
    const struct {
        const char* variable;  // none: the platform's own address is held
        std::string proxy, url;
    } cases[] = {
        {"HTTPS_PROXY", "http://" + held, "https://h.test/api"},
        {"HTTP_PROXY", "socks5h://" + held, "http://h.test/api"},
        {nullptr, "", "http://" + held + "/api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy + " " + c.url);
        ProxyVariables variables;
        if (c.variable) setenv(c.variable, c.proxy.c_str(), 1);
        auto refused = send("POST", c.url, {{"Authorization", {"Bearer account-token"}}}, "{\"token\":\"t\"}");
        ASSERT_FALSE(refused.has_value());
        std::string expected = "cURL error 7: Connection to tcp://";
        expected += held;
        expected += " refused: the server listening there belongs to another account; nothing was sent";
        expected += see;
        expected += " for ";
        expected += c.url;
        EXPECT_EQ(refused.error().Message, expected);
    }
    EXPECT_EQ(squatter.leave(), "");
}

TEST(Transport, AnotherAccountsListenerAtTheMachinesOwnAddressIsSentNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a network of the test's own needs root";
    std::string command;
    EXPECT_TRUE(plix::testing::runInOwnNetwork("TransportInOwnNetwork.*", &command))
        << "run " << command << " to see why";
}

TEST(Transport, ThroughDebiansSocksServerAndPastNoProxy) {
    std::string dir = plix::testing::makeTempDir("socks");
    ravlin::commands::testing::Dante dante(dir);
    ScriptedHTTP server([](int fd, const std::string& request) {
        ScriptedHTTP::reply(fd, ok(request.substr(0, request.find("\r\n"))));
    });
    const char* old = std::getenv("HTTP_PROXY");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    struct Case {
        std::string proxy;
        const char* noProxy;
    };
    const std::string socks = "127.0.0.1:" + std::to_string(dante.port());
    const Case cases[] = {
        {"socks4://" + socks, ""},  // our connector, hooked into the HTTP client
        {"socks4a://" + socks, "127.0.0.1"},  // excluded, so sent directly (the server here does not speak SOCKS4a)
        {"socks5://" + socks, ""},  // the HTTP client's own SOCKS5
        {"socks5h://" + socks, ""},
        {"http://127.0.0.1:9", "127.0.0.0/8"},  // a closed proxy port that NO_PROXY skips
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        setenv("HTTP_PROXY", c.proxy.c_str(), 1);
        setenv("NO_PROXY", c.noProxy, 1);
        auto got = send("GET", server.url("/via"), {}, std::nullopt);
        ASSERT_TRUE(got.has_value()) << got.error().Message;
        EXPECT_EQ(got->body, "GET /via HTTP/1.1");
    }
    // A SOCKS4 proxy's refusal reaches the caller in SOCKS4's words.
    setenv("HTTP_PROXY", ("socks4://" + socks).c_str(), 1);
    setenv("NO_PROXY", "", 1);
    int closed = ravlin::testing::freePort();
    auto refused = send("GET", "http://127.0.0.1:" + std::to_string(closed) + "/", {}, std::nullopt);
    unsetenv("NO_PROXY");
    if (saved)
        setenv("HTTP_PROXY", saved->c_str(), 1);
    else
        unsetenv("HTTP_PROXY");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Class, requestClass);
    EXPECT_EQ(refused.error().Message.rfind("cURL error 97: [SOCKS] cannot complete SOCKS4 connection to ", 0), 0u)
        << refused.error().Message;
}

TEST(Transport, ThroughDebiansHttpProxy) {
    std::string dir = plix::testing::makeTempDir("tinyproxy");
    ravlin::testing::TestKey caKey, leafKey;
    X509* ca = ravlin::testing::makeCertificate({"Test CA", "", true, -10, 3650}, caKey.key, nullptr, nullptr);
    X509* leaf = ravlin::testing::makeCertificate({"127.0.0.1", "IP:127.0.0.1"}, leafKey.key, ca, caKey.key);
    ravlin::testing::writePem(dir + "/ca.pem", ca);
    ravlin::testing::writePem(dir + "/leaf.pem", leaf);
    ravlin::testing::writePem(dir + "/leaf.key", leafKey.key);
    X509_free(leaf);
    X509_free(ca);
    ravlin::testing::TLSServer tls(dir + "/leaf.pem", dir + "/leaf.key", {"-www"});
    ravlin::commands::testing::TinyProxy proxy(dir, std::stoi(tls.port()));
    ScriptedHTTP plain([](int fd, const std::string& request) {
        ScriptedHTTP::reply(fd, ok(request.substr(0, request.find("\r\n"))));
    });

    const char* oldTrust = std::getenv("SSL_CERT_FILE");
    std::optional<std::string> savedTrust = oldTrust ? std::optional<std::string>(oldTrust) : std::nullopt;
    setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
    std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
    setenv("HTTP_PROXY", via.c_str(), 1);
    setenv("HTTPS_PROXY", via.c_str(), 1);
    auto tunnelled = send("GET", "https://127.0.0.1:" + tls.port() + "/", {}, std::nullopt);
    auto forwarded = send("GET", plain.url("/abs"), {}, std::nullopt);
    auto refused = send("GET", "https://127.0.0.1:" + std::to_string(plain.port()) + "/", {}, std::nullopt);
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    if (savedTrust)
        setenv("SSL_CERT_FILE", savedTrust->c_str(), 1);
    else
        unsetenv("SSL_CERT_FILE");

    ASSERT_TRUE(tunnelled.has_value()) << tunnelled.error().Message;
    EXPECT_EQ(tunnelled->status, 200);
    ASSERT_TRUE(forwarded.has_value()) << forwarded.error().Message;
    EXPECT_EQ(forwarded->body, "GET /abs HTTP/1.1") << "the proxy forwards the absolute form to the server";
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Class, requestClass);
    EXPECT_EQ(refused.error().Message.rfind("cURL error 56: CONNECT tunnel failed, response 403" + see, 0), 0u)
        << refused.error().Message;
}

TEST(RequestURI, HostRulesAndNormalising) {
    struct Case {
        const char* url;
        std::string want;  // the URI, or the file and line of the refusal
    };
    const Case cases[] = {
        {"https://example.test/api/{team}/x", "https://example.test/api//x"},
        {"/api/x", "CurlFactory.php:2434"},
        {"//example.test/x", "CurlFactory.php:2434"},
        {"ftp://example.test/x", "CurlFactory.php:2438"},
        {"http://127.0.0.1./", "HostValidator.php:135"},
        {"http://0x7f.1../", "HostValidator.php:135"},
        {"http://010.1./", "HostValidator.php:135"},
        {"http://example.test./", "http://example.test./"},
        {"http://1.2.3.4.5./", "http://1.2.3.4.5./"},
        {"http://0x./", "http://0x./"},
        {"http://h\xC3\xBCt.test/", "HostValidator.php:50"},
        {"http://h%41.test/", "HostValidator.php:54"},
        {"http://a b.test/", "Uri.php:76"},
        {"http:///x", "Uri.php:69"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto got = requestURI(c.url);
        if (got) {
            EXPECT_EQ(got->String(), c.want);
        } else
            EXPECT_EQ(got.error().File + ":" + std::to_string(got.error().Line), c.want) << got.error().Message;
    }
    auto unicode = requestURI("http://h\xC3\xBCt.test/");
    ASSERT_FALSE(unicode.has_value());
    EXPECT_EQ(
        unicode.error().Message.rfind("The request URI host \"h\\xC3\\xBCt.test\" must contain only printable", 0), 0u);
    EXPECT_EQ(requestURI("ftp://e.test/").error().Message, "The scheme 'ftp' is not supported.");

    for (auto [text, numeric] : std::initializer_list<std::pair<const char*, bool>>{{"0", true},
                                                                                    {"0x7f.1", true},
                                                                                    {"127.0.0.1", true},
                                                                                    {"010.1", true},
                                                                                    {"1.2.3.4.5", false},
                                                                                    {"0x", false},
                                                                                    {"a.b", false},
                                                                                    {"08", false},
                                                                                    {"", false},
                                                                                    {"1..2", false}})
        EXPECT_EQ(isNumericIPv4Host(text), numeric) << text;
}

TEST(RequestURI, DotSegmentsAndReferenceResolution) {
    for (auto [path, want] : std::initializer_list<std::pair<const char*, const char*>>{{"/a/b/../c/./d", "/a/c/d"},
                                                                                        {"/a/b/..", "/a/"},
                                                                                        {"/..", "/"},
                                                                                        {"a/..", ""},
                                                                                        {"a/./", "a/"},
                                                                                        {"", ""},
                                                                                        {"/", "/"},
                                                                                        {"a//b/../c", "a//c"}})
        EXPECT_EQ(removeDotSegments(path), want) << path;
    auto base = ravlin::psr7::NewURI("https://h.test/a/c/d?q=1").value();
    for (auto [location, want] :
         std::initializer_list<std::pair<const char*, const char*>>{{"../b", "https://h.test/a/b"},
                                                                    {"", "https://h.test/a/c/d?q=1"},
                                                                    {"?r=2", "https://h.test/a/c/d?r=2"},
                                                                    {"#f", "https://h.test/a/c/d?q=1#f"},
                                                                    {"//other.test/x/../y", "https://other.test/y"},
                                                                    {"http://x.test/./p", "http://x.test/p"},
                                                                    {"/abs", "https://h.test/abs"}}) {
        auto got = redirectURI(base, location);
        ASSERT_TRUE(got.has_value()) << location;
        EXPECT_EQ(got->String(), want) << location;
    }
    auto empty = ravlin::psr7::NewURI("http://h.test").value();
    EXPECT_EQ(redirectURI(empty, "x").value().String(), "http://h.test/x");
    EXPECT_EQ(composeURI("http", "", "/p", "", "").value().String(), "http://localhost/p");
}

}  // namespace
