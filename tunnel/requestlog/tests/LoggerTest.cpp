#include "tunnel/requestlog/Logger.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempHome.h"
#include "tunnel/php/core/Json.h"

namespace ravlin::requestlog {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct RecordingCLI : CLI {
    std::vector<console::LoggedRequest> shown;
    std::optional<Error> SynchronizeRequest(const console::LoggedRequest& r) override {
        shown.push_back(r);
        return std::nullopt;
    }
};
struct RecordingFrontend : Frontend {
    std::vector<std::string> messages;
    void Broadcast(const std::string& m) override { messages.push_back(m); }
};

std::string request(const std::string& id, const std::string& site, const std::string& path = "/",
                    const std::string& extra = "") {
    std::string raw = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n";
    if (!site.empty()) raw += "X-Original-Host: " + site + "\r\n";
    if (!id.empty()) raw += "x-ravlin-request-id: " + id + "\r\n";
    return raw + extra + "\r\n";
}

std::string response(int status, const std::string& body = "ok", const std::string& type = "text/plain") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

class LoggerTest : public ::testing::Test {
protected:
    std::string dir = plix::testing::makeTempDir("log");
    RecordingCLI cli;
    RecordingFrontend frontend;
    std::vector<std::string> warnings;

    Options options(php::Value maxLogged = 100) {
        Options o;
        o.Dir = dir;
        o.Token = "token";
        o.MaxLoggedRequests = std::move(maxLogged);
        o.Warn = [this](const std::string& w) { warnings.push_back(w); };
        return o;
    }
    std::vector<std::string> ids(const php::List& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(php::ToString(e.asObject().Value("id")));
        return out;
    }
};

TEST_F(LoggerTest, QueueKeepsOrderSoResponsesInReverseFindTheirRequests) {
    Logger logger(options(), nullptr, &cli, &frontend);
    {
        Queue queue(logger, 256);
        auto a = queue.LogRequest(request("a", "shop.test", "/a"));
        auto b = queue.LogRequest(request("b", "shop.test", "/b"));
        queue.LogResponse(b, response(404, "nope"));
        queue.LogResponse(a, response(200, "fine"));
        queue.LogResponseByID("a", response(500, "replaced"));
        ASSERT_TRUE(queue.LogRequestAndWait(request("c", "shop.test")).has_value());
    }
    auto a = logger.Find("a");
    ASSERT_TRUE(a.has_value() && *a);
    ASSERT_TRUE((*a)->response);
    EXPECT_EQ((*a)->response->statusCode, 500);
    EXPECT_EQ((*a)->response->body, "replaced");
    auto b = logger.Find("b");
    ASSERT_TRUE(b.has_value() && *b && (*b)->response);
    EXPECT_EQ((*b)->response->statusCode, 404);
    EXPECT_TRUE(fs::exists(dir + "/shop.test.sqlite"));

    // Requests reach the terminal before the dashboard, responses the dashboard first; each is one entry.
    ASSERT_EQ(cli.shown.size(), 6u);
    EXPECT_EQ(cli.shown[0].ID, "a");
    EXPECT_EQ(cli.shown[0].URI, "/a");
    EXPECT_FALSE(cli.shown[0].StatusCode);
    EXPECT_EQ(cli.shown[2].ID, "b");
    EXPECT_EQ(cli.shown[2].StatusCode, 404);
    ASSERT_EQ(frontend.messages.size(), 6u);
    auto first = php::JSONDecodeAssoc(frontend.messages[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->asObject().Value("id"), php::Value("a"));
    EXPECT_EQ(first->asObject().Value("status_code"), php::Value());
    auto list = logger.RequestList();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(ids(*list), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(list->at(1).asObject().Value("status_code"), php::Value(404));
    EXPECT_EQ(php::MustJSON(list->at(1).asObject().Value("plugin_data")), "[]");
}

TEST_F(LoggerTest, StoresByHostAndResponsesOnlyWithAnId) {
    Logger logger(options());
    setClock([] { return Time(1'700'000'000'000ms); });
    auto first = logger.LogRequest(request("r", ""));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(fs::exists(logger.logPath("")));
    EXPECT_EQ(logger.logPath(""), dir + "/process-" + std::to_string(::getpid()) + ".sqlite");

    // The first response's time stays the stop time when a second response replaces the first.
    setClock([] { return Time(1'700'000'000'300ms); });
    logger.LogResponse(*first, response(200, "one"));
    setClock([] { return Time(1'700'000'009'000ms); });
    logger.LogResponse(*first, response(201, "two"));
    setClock(nullptr);
    auto found = logger.Find("r");
    ASSERT_TRUE(found.has_value() && *found && (*found)->response);
    EXPECT_EQ((*found)->response->statusCode, 201);
    EXPECT_EQ((*found)->Duration(), 300);

    auto anonymous = logger.LogRequest(request("", "shop.test"));
    ASSERT_TRUE(anonymous.has_value());
    logger.LogResponse(*anonymous, response(200));
    auto stored = logger.Find((*anonymous)->id);
    ASSERT_TRUE(stored.has_value() && *stored);
    EXPECT_FALSE((*stored)->response);

    // A text that is no request is refused before anything is shown or stored.
    auto bad = logger.LogRequest("\x01 nonsense");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().phpClass, "Laminas\\Http\\Exception\\InvalidArgumentException");
    auto none = logger.Find("missing");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(*none);
}

TEST_F(LoggerTest, MergedListsAcrossStoresAndTheirLimit) {
    Logger logger(options());
    Time base = Time(1'700'000'000'000ms);
    const char* sites[] = {"one.test", "two.test", "three.test"};
    for (int i = 0; i < 240; ++i) {
        auto r =
            logger.logRequestAt(request("r" + std::to_string(i), sites[i % 3]), base + std::chrono::milliseconds(i));
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    auto list = logger.RequestList();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 100u);
    auto got = ids(*list);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], "r" + std::to_string(239 - i));

    for (php::Value limit : {php::Value(0), php::Value(-5), php::Value("0")}) {
        Logger small(options(limit));
        ASSERT_TRUE(small.logRequestAt(request("x", "one.test"), base).has_value());
        ASSERT_TRUE(small.logRequestAt(request("y", "two.test"), base + 1ms).has_value());
        auto one = small.RequestList();
        ASSERT_TRUE(one.has_value());
        EXPECT_EQ(ids(*one), std::vector<std::string>{"y"});
        small.Close();
    }
}

TEST_F(LoggerTest, SearchAndClear) {
    Logger logger(options());
    Time base = Time(1'700'000'000'000ms);
    ASSERT_TRUE(logger.logRequestAt(request("1", "a.test", "/Orders/5"), base).has_value());
    ASSERT_TRUE(
        logger.logRequestAt(request("2", "b.test", "/api", "Accept: application/json\r\n"), base + 1ms).has_value());
    ASSERT_TRUE(logger.logRequestAt(request("3", "a.test", "/img"), base + 2ms).has_value());
    logger.LogResponseByID("2", response(200, "{\"needle\":1}", "application/json"));
    logger.LogResponseByID("3", response(200, "needle", "text/plain"));  // its request names no readable type

    auto all = logger.Search("%");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(ids(*logger.Search("orders")), std::vector<std::string>{"1"});
    EXPECT_EQ(ids(*logger.Search("NEEDLE")), std::vector<std::string>{"2"});
    EXPECT_EQ(ids(*logger.Search("'; drop table request_logs; --")), std::vector<std::string>{});
    EXPECT_TRUE(ids(*logger.Search("nothing")).empty());

    ASSERT_FALSE(logger.Clear());
    EXPECT_TRUE(logger.RequestList()->empty());
    auto gone = logger.Find("2");
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(*gone);
    ASSERT_TRUE(logger.logRequestAt(request("4", "a.test"), base).has_value());
    EXPECT_EQ(ids(*logger.RequestList()), std::vector<std::string>{"4"});
}

TEST_F(LoggerTest, AfterCloseNothingIsStored) {
    Logger logger(options());
    Queue queue(logger, 4);
    ASSERT_TRUE(queue.LogRequestAndWait(request("kept", "a.test")).has_value());
    logger.Close();
    EXPECT_TRUE(logger.RequestList()->empty());
    auto late = queue.LogRequestAndWait(request("late", "a.test"));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "the request log is closed");
    // The site's file is kept for the next run; nothing of the process is.
    EXPECT_TRUE(fs::exists(dir + "/a.test.sqlite"));
    EXPECT_FALSE(fs::exists(logger.logPath("")));
}

// The forwarder holds a body only when the log may store it: a response the body rules skip by its head is stored
// the same whether its body comes along or not, also when the body would fail to parse.
TEST_F(LoggerTest, ABodySkippedByItsHeadIsNotNeededForTheStoredResponse) {
    struct Case {
        std::string head;
        bool keeps;
    };
    const std::string big = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2000000\r\n\r\n";
    const std::string binary = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string untyped = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::vector<Case> cases{
        {big, false},
        {binary, false},
        {untyped, false},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", true},
        // A head the log cannot read keeps the body: whether it is stored is not decided here.
        {"no response at all", true},
    };
    Logger logger(options());
    Queue queue(logger, 64);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto handle = queue.LogRequest(request("k" + std::to_string(i), "shop.test"));
        EXPECT_EQ(queue.KeepsBody(handle, c.head), c.keeps) << c.head;
    }
    EXPECT_FALSE(queue.KeepsBody(nullptr, binary));

    // Stored with and without the body they are the same record; a body whose first line reads as a header field
    // fails the parse, and the record the head alone gave stays.
    std::vector<std::pair<std::string, std::string>> bodies{
        {big, std::string(2000000, 'x')}, {binary, "\x01\x02binary"}, {untyped, "X-Injected: yes\r\nrest"}};
    int n = 0;
    for (const auto& [head, body] : bodies) {
        std::string withBody = "with" + std::to_string(n), headOnly = "head" + std::to_string(n++);
        auto a = queue.LogRequest(request(withBody, "shop.test"));
        queue.LogResponse(a, head);
        queue.LogResponse(a, head + body);
        auto b = queue.LogRequest(request(headOnly, "shop.test"));
        queue.LogResponse(b, head);
        queue.LogResponse(b, head);
        ASSERT_TRUE(queue.LogRequestAndWait(request("sync" + std::to_string(n), "shop.test")).has_value());
        auto full = logger.Find(withBody), alone = logger.Find(headOnly);
        ASSERT_TRUE(full.has_value() && *full && (*full)->response) << head;
        ASSERT_TRUE(alone.has_value() && *alone && (*alone)->response) << head;
        EXPECT_EQ((*full)->response->raw, (*alone)->response->raw);
        EXPECT_EQ((*full)->response->body, "SKIPPED BY CONFIG OR BINARY RESPONSE");
        EXPECT_EQ((*full)->response->body, (*alone)->response->body);
        EXPECT_EQ((*full)->response->statusCode, (*alone)->response->statusCode);
    }

    // A rule on the request's path needs the request, which the head does not give: a body it alone would skip
    // is kept, one the head's rules skip is not.
    Options byPath = options();
    byPath.Dir = plix::testing::makeTempDir("log");
    byPath.SkipBodyLog.Extension = php::List{"*.txt"};
    byPath.SkipBodyLog.Status = php::List{"4*"};
    Logger other(std::move(byPath));
    const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\n";
    EXPECT_TRUE(other.KeepsBody(text));
    EXPECT_FALSE(other.KeepsBody(binary));
    EXPECT_FALSE(other.KeepsBody(big));
    EXPECT_FALSE(other.KeepsBody("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\n"));
}

TEST_F(LoggerTest, SecondProcessOnTheSameSiteUsesItsProcessStore) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    if (child == 0) {
        Logger other(options());
        other.OpenSite("https://shop.test", "token");
        char c = other.RequestList().has_value() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        Logger logger(options());
        logger.OpenSite("https://shop.test", "token");
        ASSERT_TRUE(logger.LogRequest(request("mine", "shop.test")).has_value());
        ASSERT_TRUE(logger.LogRequest(request("mine2", "shop.test")).has_value());
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0],
                  "Another Ravlin process on this computer is also sharing shop.test. The dashboard shows this "
                  "process's requests until it exits, but doesn't keep them for the next run.");
        EXPECT_TRUE(fs::exists(logger.logPath("")));
        EXPECT_EQ(ids(*logger.RequestList()), (std::vector<std::string>{"mine2", "mine"}));
        logger.Close();
        EXPECT_FALSE(fs::exists(logger.logPath("")));
    }
    (void)!::write(release[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace ravlin::requestlog
