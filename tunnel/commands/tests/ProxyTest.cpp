// Proxy choice from the environment, the no-proxy rules, the SOCKS4 connector against a scripted peer and a real
// SOCKS server, and the PHP-style file functions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/commands/Entry.h"
#include "tunnel/commands/Proxy.h"
#include "tunnel/commands/tests/support/LoopbackPeers.h"

extern char** environ;

using namespace ravlin::commands;
using namespace std::chrono_literals;
using ravlin::commands::testing::Dante;
using ravlin::commands::testing::loopbackListener;
namespace psr7 = ravlin::psr7;

namespace {

psr7::URI uri(const std::string& text) { return psr7::NewURI(text).value(); }

// Sets process variables for one test and puts them back afterwards.
class Variables {
public:
    Variables(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "ftp_proxy", "FTP_PROXY"}) {
            const char* old = std::getenv(name);
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(name);
        }
        for (auto [name, value] : values) setenv(name, value, 1);
    }
    ~Variables() {
        for (const auto& [name, value] : saved_)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProxyURL, SchemesAndDefaultPorts) {
    struct Case {
        const char* text;
        std::optional<proxyURI> want;
    };
    const Case accepted[] = {
        {"", std::nullopt},
        {"p.test:3128", proxyURI{"http", "", "p.test", 3128}},
        {"p.test", proxyURI{"http", "", "p.test", 1080}},
        {"SOCKS://p.test", proxyURI{"socks4", "", "p.test", 1080}},
        {"https://u:p%40w@p.test", proxyURI{"https", "u:p%40w", "p.test", 443}},
        {"http://p.test:80", proxyURI{"http", "", "p.test", 80}},
        {"HTTPS://p.test:443", proxyURI{"https", "", "p.test", 443}},
        {"socks5h://[::1]", proxyURI{"socks5h", "", "::1", 1080}},
        {"socks4a://u@127.0.0.1:9050", proxyURI{"socks4a", "u", "127.0.0.1", 9050}},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        auto got = proxyURL(c.text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.want);
    }
    EXPECT_EQ((proxyURI{"socks5h", "u:p", "::1", 1080}).String(), "socks5h://u:p@[::1]:1080");
    EXPECT_EQ((proxyURI{"http", "a%20b", "p", 1}).user(), "a b");

    auto unsupported = proxyURL("ftp://p.test");
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(std::get<curlError>(unsupported.error()), (curlError{7, "Unsupported proxy scheme for 'ftp://p.test'"}));
    auto withPassword = proxyURL("ftp://user:secret@p.test:21");
    ASSERT_FALSE(withPassword.has_value());
    EXPECT_EQ(std::get<curlError>(withPassword.error()).text,
              "Unsupported proxy scheme for 'ftp://user:***@p.test:21'");
    for (const char* malformed : {"1ab://p.test", "://p.test", "a b://p.test"}) {
        auto got = proxyURL(malformed);
        ASSERT_FALSE(got.has_value()) << malformed;
        const auto& e = std::get<Exception>(got.error());
        EXPECT_EQ(e.Class, "GuzzleHttp\\Exception\\RequestException");
        EXPECT_EQ(e.Message, "The proxy URL is malformed.");
        EXPECT_EQ(e.File, "CurlFactory.php");
        EXPECT_EQ(e.Line, 507);
    }
    // A URL that does not parse is the parser's own error.
    auto unparsable = proxyURL("http://p.test:99999");
    ASSERT_FALSE(unparsable.has_value());
    EXPECT_TRUE(std::holds_alternative<psr7::Error>(unparsable.error()));
}

TEST(ResolveProxy, ClientVariablesFirstThenCurlsWithTheirNoProxyLists) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> env;
        const char* uri;
        const char* want;
    };
    const Case cases[] = {
        {"nothing set", {}, "https://h.test/", ""},
        {"client variable", {{"HTTPS_PROXY", "http://c.test:1"}}, "https://h.test/", "http://c.test:1"},
        {"client variable of the other scheme", {{"HTTPS_PROXY", "http://c.test:1"}}, "http://h.test/", ""},
        {"0 is ignored", {{"HTTPS_PROXY", "0"}, {"https_proxy", "http://p.test"}}, "https://h.test/", "http://p.test"},
        {"client NO_PROXY with a dot: subdomains",
         {{"HTTPS_PROXY", "c:1"}, {"NO_PROXY", ".example.test"}},
         "https://a.example.test/",
         ""},
        {"client NO_PROXY with a dot: not the domain",
         {{"HTTPS_PROXY", "c:1"}, {"NO_PROXY", ".example.test"}},
         "https://example.test/",
         "c:1"},
        {"client NO_PROXY of 0", {{"HTTPS_PROXY", "c:1"}, {"NO_PROXY", "0"}}, "https://h.test/", "c:1"},
        {"client NO_PROXY list with spaces",
         {{"HTTPS_PROXY", "c:1"}, {"NO_PROXY", "x.test, h.test"}},
         "https://h.test/",
         ""},
        {"curl no_proxy with a dot: the domain too",
         {{"https_proxy", "p:1"}, {"no_proxy", ".example.test"}},
         "https://example.test/",
         ""},
        {"curl no_proxy: subdomains",
         {{"https_proxy", "p:1"}, {"no_proxy", ".example.test"}},
         "https://a.example.test/",
         ""},
        {"upper case for https", {{"HTTPS_PROXY", ""}, {"all_proxy", "a:1"}}, "https://h.test/", "a:1"},
        {"http_proxy", {{"http_proxy", "p:1"}, {"all_proxy", "a:1"}}, "http://h.test/", "p:1"},
        {"all_proxy", {{"all_proxy", "a:1"}}, "http://h.test/", "a:1"},
        {"ALL_PROXY", {{"ALL_PROXY", "A:1"}}, "https://h.test/", "A:1"},
        {"no_proxy before NO_PROXY",
         {{"all_proxy", "a:1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "h.test"}},
         "http://h.test/",
         "a:1"},
        {"NO_PROXY when no_proxy is empty",
         {{"all_proxy", "a:1"}, {"no_proxy", ""}, {"NO_PROXY", "h.test"}},
         "http://h.test/",
         ""},
        {"star", {{"all_proxy", "a:1"}, {"no_proxy", "*"}}, "http://h.test/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variables env(c.env);
        EXPECT_EQ(resolveProxy(uri(c.uri)), c.want);
    }

    // The server variables come before the process environment, even when empty.
    Variables env({{"HTTPS_PROXY", "http://process.test:1"}});
    auto saved = serverLookup;
    serverLookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HTTPS_PROXY") return "http://server.test:2";
        return std::nullopt;
    };
    EXPECT_EQ(utilsGetenv("HTTPS_PROXY"), "http://server.test:2");
    EXPECT_EQ(resolveProxy(uri("https://h.test/")), "http://server.test:2");
    serverLookup = [](std::string_view name) -> std::optional<std::string> {
        if (name == "HTTPS_PROXY") return "";
        return std::nullopt;
    };
    EXPECT_EQ(utilsGetenv("HTTPS_PROXY"), "");
    serverLookup = saved;
}

TEST(NoProxy, RulesOfNamesSuffixesRangesAndPorts) {
    struct Case {
        const char* rule;
        const char* uri;
        bool excluded;
    };
    const Case cases[] = {
        {"example.test:8080", "http://example.test:8080/", true},
        {"example.test:8080", "http://example.test/", false},
        {"*:8080", "http://any.test:8080/", true},
        {"*:8080", "http://any.test/", false},
        {"*", "https://any.test/", true},
        {"10.0.0.0/8", "http://10.1.2.3/", true},
        {"10.0.0.0/8", "http://11.1.2.3/", false},
        {"10.0.0.0/8", "http://ten.test/", false},
        {"192.168.4.0/23", "http://192.168.5.9/", true},
        {"192.168.4.0/23", "http://192.168.6.1/", false},
        {"[fd00::]/8", "http://[fd12::1]/", true},
        {"fd00::/8", "http://[fe12::1]/", false},
        {"[::1]", "http://[::1]:80/", true},
        {"[::1]:81", "http://[::1]/", false},
        {"::1", "http://[::1]/", true},
        {"1.2.3.4:080", "http://1.2.3.4/", true},
        {"1.2.3.4:65536", "http://1.2.3.4/", false},
        {".1.2.3.4", "http://1.2.3.4/", false},
        {"1.2.3.4", "http://1.2.3.4:99/", true},
        {"example.test", "http://EXAMPLE.test/", true},
        {"example.test", "http://a.example.test/", true},
        {"example.test", "http://badexample.test/", false},
        {"example.test.", "http://example.test./", true},
        {".example.test", "http://example.test/", false},
        {"  h.test\t", "http://h.test/", true},
        {"https.test", "https://https.test:443/", true},
        {"h.test:443", "https://h.test/", true},
        {"", "http://h.test/", false},
        {".", "http://h.test/", false},
        {"a:b:c", "http://h.test/", false},
        {"[::1", "http://[::1]/", false},
        {"10.0.0.0/33", "http://10.0.0.1/", false},
        {".*", "http://h.test/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + c.uri);
        EXPECT_EQ(uriInNoProxy(uri(c.uri), {c.rule}), c.excluded);
    }
    // One invalid rule does not spoil the others.
    EXPECT_TRUE(uriInNoProxy(uri("http://h.test/"), {"1.2.3.4:65536", "[x", "h.test"}));

    EXPECT_EQ(splitNoProxy(" .a.test,,b.test\t\n.c.test ,"), (std::vector<std::string>{"a.test", "b.test", "c.test"}));
    EXPECT_TRUE(splitNoProxy(" , ").empty());
    EXPECT_EQ(boundedUnsignedInteger("0000", 5), 0u);
    EXPECT_EQ(boundedUnsignedInteger("00000000000000000000000000012", 65535), 12u);
    EXPECT_EQ(boundedUnsignedInteger("99999999999999999999999", 65535), std::nullopt);
    EXPECT_EQ(boundedUnsignedInteger("+1", 65535), std::nullopt);
    EXPECT_EQ(boundedUnsignedInteger("", 65535), std::nullopt);
    EXPECT_EQ(packIPAddress("1.2.3.4"), std::string("\1\2\3\4", 4));
    for (const char* notAddress : {"01.2.3.4", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.a", "::g"})
        EXPECT_EQ(packIPAddress(notAddress), std::nullopt) << notAddress;
    EXPECT_EQ(packIPAddress("::1")->size(), 16u);
}

// A SOCKS4 peer on a loopback port of the kernel's choice: records the request, answers with the scripted bytes.
class ScriptedSocks {
public:
    explicit ScriptedSocks(std::string reply) {
        listener_ = loopbackListener(port_);
        thread_ = std::thread([this, reply = std::move(reply)] {
            int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            char buffer[512];
            // The request ends with its last zero byte; SOCKS4a has two after the fixed eight bytes.
            while (true) {
                ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request_.append(buffer, static_cast<std::size_t>(n));
                int zeros = 0;
                for (std::size_t i = 8; i < request_.size(); ++i) zeros += request_[i] == '\0';
                bool socks4a = request_.size() >= 8 && request_.compare(4, 3, std::string(3, '\0')) == 0;
                if (zeros >= (socks4a ? 2 : 1)) break;
            }
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~ScriptedSocks() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

TEST(Socks4, RequestBytesAndReplyTexts) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    {
        ScriptedSocks peer(std::string("\0\x5a\0\0\0\0\0\0", 8));
        auto connection = dialSOCKS4({"socks4a", "u", "127.0.0.1", peer.port()}, "example.test:443", deadline);
        EXPECT_TRUE(connection.has_value());
        EXPECT_EQ(peer.request(), std::string("\4\1\1\xbb\0\0\0\1u\0example.test\0", 23));
    }
    {
        ScriptedSocks peer(std::string("\0\x5a\0\0\0\0\0\0", 8));
        auto connection = dialSOCKS4({"socks4", "", "127.0.0.1", peer.port()}, "127.0.0.2:80", deadline);
        EXPECT_TRUE(connection.has_value());
        EXPECT_EQ(peer.request(), std::string("\4\1\0\x50\x7f\0\0\2\0", 9));
    }
    struct Case {
        std::string reply;
        const char* want;
    };
    const Case cases[] = {
        {std::string("\0\x5b\0\x50\1\2\3\4", 8),
         "[SOCKS] cannot complete SOCKS4 connection to 1.2.3.4:80. (91), request rejected or failed."},
        {std::string("\0\x5c\x01\xbb\x7f\0\0\1", 8),
         "[SOCKS] cannot complete SOCKS4 connection to 127.0.0.1:443. (92), request rejected because SOCKS server "
         "cannot connect to identd on the client."},
        {std::string("\0\x5d\0\1\0\0\0\0", 8),
         "[SOCKS] cannot complete SOCKS4 connection to 0.0.0.0:1. (93), request rejected because the client program and "
         "identd report different user-ids."},
        {std::string("\0\x63\0\1\0\0\0\0", 8),
         "[SOCKS] cannot complete SOCKS4 connection to 0.0.0.0:1. (99), Unknown."},
        {std::string("\5\x5a\0\0\0\0\0\0", 8), "SOCKS4 reply has wrong version, version should be 0."},
        {std::string("\0\x5a\0", 3), "Failed to receive SOCKS response, proxy closed connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        ScriptedSocks peer(c.reply);
        auto connection = dialSOCKS4({"socks4a", "", "127.0.0.1", peer.port()}, "h.test:80", deadline);
        ASSERT_FALSE(connection.has_value());
        transferProgress progress;
        progress.host = "h.test";
        progress.port = 80;
        progress.proxy = proxyURI{"socks4a", "", "127.0.0.1", peer.port()};
        EXPECT_EQ(curlFailure(connection.error(), progress), (curlError{97, c.want}));
    }

    // A SOCKS4 target without an IPv4 address names the proxy; a closed proxy port is a connect failure.
    ScriptedSocks peer(std::string("\0\x5a\0\0\0\0\0\0", 8));
    auto unresolved = dialSOCKS4({"socks4", "", "127.0.0.1", peer.port()}, "[::1]:80", deadline);
    ASSERT_FALSE(unresolved.has_value());
    EXPECT_EQ(curlFailure(unresolved.error(), {}), (curlError{97, "Could not resolve proxy: 127.0.0.1"}));
    int closedPort = ravlin::testing::freePort();
    auto refused = dialSOCKS4({"socks4", "", "127.0.0.1", closedPort}, "127.0.0.1:80", deadline);
    ASSERT_FALSE(refused.has_value());
    transferProgress progress;
    progress.host = "h.test";
    progress.port = 80;
    progress.proxy = proxyURI{"socks4", "", "127.0.0.1", closedPort};
    curlError got = curlFailure(refused.error(), progress);
    EXPECT_EQ(got.number, 7);
    EXPECT_EQ(got.text.rfind("Failed to connect to h.test port 80 via 127.0.0.1 after ", 0), 0u) << got.text;
    EXPECT_EQ(transferProxy(proxyURI{"socks4a", "", "p", 1}), std::nullopt);
    EXPECT_EQ(transferProxy(proxyURI{"socks5", "", "p", 1}), (proxyURI{"socks5", "", "p", 1}));
}

TEST(Socks4, ThroughDebiansSocksServer) {
    std::string dir = plix::testing::makeTempDir("dante");
    Dante dante(dir);
    // A loopback server that greets whoever the proxy connects.
    int port = 0;
    int listener = loopbackListener(port);
    std::thread greeter([listener] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        ::send(c, "hello", 5, MSG_NOSIGNAL);
        ::close(c);
    });
    auto connection = dialSOCKS4({"socks4", "user", "127.0.0.1", dante.port()}, "127.0.0.1:" + std::to_string(port),
                                 std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(connection.has_value()) << connection.error().text;
    // The connector hands over a non-blocking socket, as the HTTP client wants it; this reader blocks.
    ::fcntl(connection->get(), F_SETFL, ::fcntl(connection->get(), F_GETFL) & ~O_NONBLOCK);
    char buffer[16];
    std::string got;
    while (true) {
        ssize_t n = ::recv(connection->get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "hello");
    ::shutdown(listener, SHUT_RDWR);
    greeter.join();
    ::close(listener);

    // A target the proxy cannot reach is its refusal, in SOCKS4's words.
    int closed = ravlin::testing::freePort();
    auto refused = dialSOCKS4({"socks4", "", "127.0.0.1", dante.port()}, "127.0.0.1:" + std::to_string(closed),
                              std::chrono::steady_clock::now() + 10s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(curlFailure(refused.error(), {}).number, 97);
    EXPECT_NE(refused.error().text.find("(91), request rejected or failed."), std::string::npos)
        << refused.error().text;
}

TEST(FileFunctions, PhpMessagesForOpenReadAndWriteFailures) {
    std::string dir = plix::testing::makeTempDir("files");
    plix::testing::writeFile(dir + "/plain", "abc");
    auto missing = fileGetContents(dir + "/missing", "Token.php", 12);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Class, "ErrorException");
    EXPECT_EQ(missing.error().Message,
              "file_get_contents(" + dir + "/missing): Failed to open stream: No such file or directory");
    EXPECT_EQ(missing.error().File, "Token.php");
    EXPECT_EQ(missing.error().Line, 12);
    auto below = fileGetContents(dir + "/plain/x", "Token.php", 12);
    ASSERT_FALSE(below.has_value());
    EXPECT_EQ(below.error().Message,
              "file_get_contents(" + dir + "/plain/x): Failed to open stream: No such file or directory");
    auto directory = fileGetContents(dir, "Token.php", 12);
    ASSERT_FALSE(directory.has_value());
    struct stat st {};
    ::stat(dir.c_str(), &st);
    EXPECT_EQ(directory.error().Message, "file_get_contents(): Read of " + std::to_string(st.st_size + 8192) +
                                             " bytes failed with errno=21 Is a directory");
    EXPECT_EQ(fileGetContents(dir + "/plain", "F.php", 1).value(), "abc");

    EXPECT_EQ(filePutContents(dir + "/new", "xyz", "F.php", 3), std::nullopt);
    EXPECT_EQ(plix::testing::readFile(dir + "/new"), "xyz");
    EXPECT_EQ(filePutContents(dir + "/new", "q", "F.php", 3), std::nullopt);
    EXPECT_EQ(plix::testing::readFile(dir + "/new"), "q");
    EXPECT_EQ(filePutContents(dir + "/secret", "t", "F.php", 3, 0600), std::nullopt);
    ::stat((dir + "/secret").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto put = filePutContents(dir + "/plain/x", "q", "Plugin.php", 40);
    ASSERT_TRUE(put.has_value());
    EXPECT_EQ(put->Message, "file_put_contents(" + dir + "/plain/x): Failed to open stream: No such file or directory");
    auto full = filePutContents("/dev/full", "0123456789", "F.php", 3);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->Message, "file_put_contents(): Write of 10 bytes failed with errno=28 No space left on device");
    EXPECT_EQ(openFailure("fopen", "/p", EISDIR, "F.php", 1).Message,
              "fopen(/p): Failed to open stream: Is a directory");
    EXPECT_EQ(fopenForWriting(dir + "/opened", "F.php", 1), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(dir + "/opened"));
}

TEST(FileFunctions, FopenInAFolderWithoutWritePermission) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    std::string dir = plix::testing::makeTempDir("locked");
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    auto failure = fopenForWriting(dir + "/f", "MakePlugin.php", 77);
    ::chmod(dir.c_str(), 0700);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Class, "ErrorException");
    EXPECT_EQ(failure->Message, "fopen(" + dir + "/f): Failed to open stream: Permission denied");
    EXPECT_EQ(failure->Line, 77);
}

}  // namespace
