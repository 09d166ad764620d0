// The web application in headless Chromium, driven through its WebDriver by browser_test.py, against a dashboard over
// a seeded request log, with a loopback stand-in for the platform's changelog.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "tests/support/RootOnly.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/dashboard/tests/Fixture.h"

namespace ravlin::dashboard {
namespace {

// The platform's web site as the page meets it: the changelog (readable from other origins), and a page of its own
// origin that tries to use the dashboard.
class FakePlatform {
public:
    // Binds a loopback listener and starts the serving thread last, once fd_ and port_ are set. On
    // failure it returns early: port_ stays 0 and no thread exists, which the test catches by
    // asserting that port() is above 0.
    FakePlatform() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is still zero, so the kernel picks a free one; getsockname then
        // reads back which.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakePlatform() {
        // The flag goes up before the shutdown, which makes a blocked accept4 fail, so that
        // serve() returns and the join can finish.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // After a failed bind there is no thread, and joining one that never started would throw.
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::atomic<int> changelogRequests{0};

private:
    // Handles one connection at a time and one request on each, looking only at the request
    // target. It ends when accept4 fails or the stop flag is seen.
    void serve() {
        while (!stopping_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string head;
            char buf[4096];
            // A head may arrive in several pieces, so reading goes on until the blank line; a peer
            // that closes early leaves whatever came so far.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            // Takes the text between the first two spaces: "GET /api/changelog HTTP/1.1" gives
            // "/api/changelog". For an empty head, find gives npos, npos + 1 wraps to 0, and the
            // target is empty, which gets the "{}" answer.
            std::string target = head.substr(head.find(' ') + 1);
            target = target.substr(0, target.find(' '));
            std::string body, type = "application/json";
            if (target == "/fail") {
                failing_ = true;
            } else if (target == "/api/changelog" && failing_) {
                // Failed answers count too, so the total the test checks at the end covers both
                // kinds.
                ++changelogRequests;
                testing::sendAll(
                    c,
                    "HTTP/1.1 503 Service Unavailable\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 0\r\n\r\n");
                ::close(c);
                // The 503 has been sent and the socket closed, so the common 200 answer below must
                // be skipped.
                continue;
            } else if (target == "/api/changelog") {
                ++changelogRequests;
                body =
                    R"({"data":[{"id":"c2","date":"2026-12-01","title":"Replays keep headers","description":"Use `r` to replay.","url":"https://example.test/c2"},{"id":"c1","date":"2026-01-09","title":"Older","description":"Plain text."}]})";
            } else if (target.starts_with("/evil")) {
                // Served as HTML so that the browser renders it as a document. Its port differs
                // from the dashboard's, which makes it another origin.
                type = "text/html";
                body = "<!DOCTYPE html><title>evil</title><p>another origin</p>";
            } else {
                body = "{}";
            }
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                "\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            testing::sendAll(c, answer);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    // After "/fail" the changelog is answered with an error.
    std::atomic<bool> failing_{false};
    std::thread thread_;
};

// Fixed plugin data whose detail values are HTML fragments: links to https and javascript: targets
// in both quote styles, spans with a class, a line break, an entity and a bold tag.
struct Hook : requestlog::PluginData {
    std::string Label() const override { return "push to main"; }
    php::Object ToArray() const override {
        // The Sender value contains a closing parenthesis followed by a double quote, which would
        // end a plain raw string, hence the x delimiter.
        return php::Object{{"plugin", "GitHub"},
                           {"uiLabel", "push to main"},
                           {"details", php::Object{{"Repository", R"(<a href="https://example.test/repo">repo</a>)"},
                                                   {"Sender", R"x(<a href="javascript:alert(1)">me</a>)x"},
                                                   {"Ref", R"(<span class="tag">main</span><br>x &amp; y<b>bold</b>)"},
                                                   {"Compare", R"(<a href='https://example.test/cmp'>cmp</a>)"},
                                                   {"Forged", R"x(<a href='javascript:alert(2)'>you</a>)x"},
                                                   {"Commit", R"(<span class='font-mono'>fix</span>)"}}}};
    }
};
// Load attaches a Hook only to requests whose URI contains "/webhook", so of the four seeded
// entries just hook-1 gets one. The others get an empty pointer, which means no plugin data and is
// not an error.
struct Plugins : requestlog::Plugins {
    std::expected<requestlog::PluginDataPtr, requestlog::Error> Load(laminas::Request& parsed) override {
        auto uri = parsed.URIString();
        if (uri && uri->find("/webhook") != std::string::npos) return std::make_shared<Hook>();
        return requestlog::PluginDataPtr();
    }
    std::expected<requestlog::PluginDataPtr, requestlog::Error> Decode(std::string_view) override {
        return std::make_shared<Hook>();
    }
};

// Breaks a construction cycle: the logger takes its frontend when it is built, but the server
// needs the logger first. Until `server` is set, messages are dropped, which is what happens to
// those from seeding.
struct Forward : requestlog::Frontend {
    Server* server = nullptr;
    void Broadcast(const std::string& m) override {
        if (server) server->Broadcast(m);
    }
};

std::string request(const std::string& id, const std::string& method, const std::string& path,
                    const std::string& extra = "", const std::string& body = "") {
    // `extra` must hold whole header lines, each with its own CRLF, because the blank line that
    // ends the head follows it directly.
    return method + " " + path +
           " HTTP/1.1\r\nHost: shop.test\r\nX-Original-Host: demo.share.test\r\nx-ravlin-request-id: " + id + "\r\n" +
           extra + "\r\n" + body;
}

// The C++ side seeds the log and stands in for the callbacks, while the script drives the pages.
// The verdict combines the script's exit status, its output and the counters kept here.
TEST(BrowserTest, DashboardInHeadlessChromium) {
    const char* driver = "/usr/bin/chromedriver";
    if (::access(driver, X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
        PLIX_SKIP_MISSING_PROGRAM() << "chromium-driver and python3-selenium are needed (scripts/install-deps.sh)";
    }
    FakePlatform platform;
    ASSERT_GT(platform.port(), 0);
    // forward and plugins are declared before the logger that receives their addresses, so they
    // are destroyed after it.
    Forward forward;
    Plugins plugins;
    requestlog::Options lo;
    lo.Dir = plix::testing::makeTempDir("log");
    lo.Token = "t";
    requestlog::Logger logger(lo, &plugins, nullptr, &forward);
    // One base time for all entries keeps their order fixed: html-1 is logged at +1 ms and
    // answered at +43 ms, bad-json at +2 and +44.
    auto at = requestlog::now();
    // An empty response leaves the entry unanswered, as with hook-1. ASSERT_TRUE inside the lambda
    // leaves only the lambda, not the test.
    auto seed = [&](const std::string& raw, const std::string& response, int ms) {
        auto r = logger.logRequestAt(raw, at + std::chrono::milliseconds(ms));
        ASSERT_TRUE(r.has_value()) << r.error().message;
        if (!response.empty()) logger.logResponseAt(*r, response, at + std::chrono::milliseconds(ms + 42));
    };
    // The response's script tries to change the title of the page that embeds it. If that access
    // throws, it rewrites its own heading to "sandboxed", so the outcome is visible either way.
    seed(
        request("html-1", "GET", "/page"),
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<h1 id=h>Missing</h1><script>try{parent.document.title='owned'}catch(e){document.getElementById('h').textContent='sandboxed'}</script>",
        1);
    // Declared as JSON but not parseable, so the page has to cope with a body that contradicts its
    // content type.
    seed(request("bad-json", "GET", "/api/broken"),
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n\r\n{not json", 2);
    seed(request("json-1", "POST", "/api/orders?page=2&sort=new",
                 "Content-Type: application/json\r\nContent-Length: 25\r\n", R"({"item":"book","qty":2})"),
         "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n\r\n{\"id\":7,\"items\":[\"book\"],\"paid\":true}",
         3);
    seed(request("hook-1", "POST", "/webhook",
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n", "a=1&b=two|pipe"),
         "", 4);

    testing::FakeState state;
    Options o;
    o.Logger = &logger;
    o.State = &state;
    std::string platformURL = "http://127.0.0.1:" + std::to_string(platform.port());
    o.Config = [&] { return PageConfig{4, platformURL}; };
    std::atomic<int> replays{0};
    // Sends nothing to a site: the raw request is logged as a new entry and given a canned answer.
    // A returned string is an error and nullopt means success.
    o.Replay = [&](const std::string& raw) -> std::optional<std::string> {
        ++replays;
        auto r = logger.LogRequest(raw);
        if (!r) return r.error().message;
        logger.LogResponse(*r, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nreplayed");
        return std::nullopt;
    };
    std::atomic<int> tunnels{0};
    o.CreateTunnel = [&](const std::string&, const std::string&) -> std::optional<php::Object> {
        ++tunnels;
        return php::Object{{"ok", true}};
    };
    Limits limits;
    limits.firstPort = 0;
    // The callbacks capture the logger, platformURL and the counters by reference, so the server
    // must be gone before those locals are.
    auto server = Server::Listen(std::move(o), limits);
    ASSERT_TRUE(server.has_value());
    forward.server = server->get();

    std::string shots = std::getenv("DASHBOARD_SCREENSHOTS") ? std::getenv("DASHBOARD_SCREENSHOTS")
                                                             : plix::testing::makeTempDir("shots");
    // The script takes its arguments by position: dashboard URL, platform URL, screenshot folder
    // and a fresh temporary folder. Merging stderr into stdout puts its error text into the
    // failure messages below.
    std::string command = "/usr/bin/python3 " + std::string(BROWSER_SCRIPT) +
                          " http://127.0.0.1:" + std::to_string((*server)->Port()) + " " + platformURL + " " + shots +
                          " " + plix::testing::makeTempDir("chromium") + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Output is drained to its end before pclose, since a script blocked on a full pipe would
    // never exit.
    std::string output;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    int status = ::pclose(p);
    // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // Exit status 0 alone would also fit a script that stopped early, so its closing message is
    // required too.
    EXPECT_NE(output.find("all checks passed"), std::string::npos) << output;
    // A page of another origin reached nothing; the plain and the modified replay did.
    EXPECT_EQ(tunnels.load(), 0);
    EXPECT_GE(replays.load(), 2);
    EXPECT_GE(platform.changelogRequests.load(), 2);
    // Cleared before the reset so that the logger's messages no longer lead to a server being
    // destroyed.
    forward.server = nullptr;
    server->reset();
}

}  // namespace
}  // namespace ravlin::dashboard
