// How a fetch child's answer reads to its callers: a status only where the server answered and the transfer ended
// whole, every other outcome as the text that says why. And plain http against scripted servers on loopback: what
// is sent and kept, redirects, limits, a stalled or cut answer, and another account's listener, which hears nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/ChildFetch.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"

using namespace plix;

namespace {

// A loopback server that gives each connection, in turn, the next of its scripted answers after reading the
// request's head and body; "" holds the connection open without a word until the server goes.
class ScriptedServer {
public:
    // Everything that can be asked of the server must be ready when the constructor returns: the
    // port is known and the socket is listening, so a client may connect at once and wait in the
    // backlog until the thread gets to it.
    explicit ScriptedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one at bind and
        // getsockname reads it back into the same struct. Servers alive at the same time therefore
        // never collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        // Started last, because serve() uses the listener and the stop pipe as soon as it runs.
        thread_ = std::thread([this] { serve(); });
    }
    // Closing the pipe's write end is the stop signal: no byte is written, but the read end then
    // reports a hang-up to every later poll, so the thread leaves whichever wait it is in.
    ~ScriptedServer() {
        ::close(stop_[1]);
        // The join comes before the other closes, since the thread may still be polling those
        // descriptors, and a closed number could be reused by another socket.
        thread_.join();
        ::close(stop_[0]);
        ::close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // Hands back a copy taken under the lock, so a test can look while the thread is still
    // serving.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int port = 0;

private:
    // Whether the stop came before the descriptor was readable.
    bool wait(int fd) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // True only when the descriptor has something to report and no stop was signalled. If both
        // are ready the stop wins. A peer that closed also counts as readable, and the read after
        // it then returns 0.
        return ::poll(watched, 2, -1) > 0 && watched[1].revents == 0;
    }
    // Reads until the head and the announced body are in. If the peer closes, a read fails or the
    // server is stopped, it returns whatever had come by then.
    std::string readRequest(int client) {
        std::string request;
        char chunk[4096];
        // The largest size there is, so the loop goes on for as long as the end of the head has
        // not been seen.
        std::size_t expected = std::string::npos;
        while (request.size() < expected && wait(client)) {
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            request.append(chunk, std::size_t(n));
            const std::size_t head = request.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            // The length counts only if it stands before the blank line; a missing one is npos,
            // which is not below head, and gives a body of 0. With head at 100 and
            // "Content-Length: 7", expected is 100 + 4 + 7 = 111; the 16 skips the header's name,
            // colon and space.
            const std::size_t length = request.find("Content-Length: ");
            expected = head + 4 + (length < head ? std::stoul(request.substr(length + 16)) : 0);
        }
        return request;
    }
    // One connection per scripted answer, strictly one after another. When the answers run out, or
    // there were none, the thread ends, and a later connection would only sit in the backlog.
    void serve() {
        for (const std::string& answer : answers_) {
            if (!wait(listener_)) return;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string request = readRequest(client);
            {
                // Recorded before the answer is sent, so a client that has its answer can count on
                // its request being in the list.
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            // Ends when the client hangs up or the server is stopped. The send after it then has
            // zero bytes to write, so the client never sees a word.
            if (answer.empty()) wait(client);
            (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::vector<std::string> answers_;
    int listener_ = -1;
    // Read end first, write end second. The thread polls the first; the destructor closes the
    // second to wake it.
    int stop_[2] = {-1, -1};
    // Guards requests_ alone; the other members are set before the thread starts and only read by
    // it afterwards.
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The length is taken from the body, so page("200 OK", "hello") announces 5. Each header in extra
// must bring its own "\r\n", because the blank line that ends the head follows it directly.
std::string page(const std::string& status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}  // namespace

TEST(ChildFetch, AnAnswerIsItsStatusOnlyWhenTheTransferEndedWhole) {
    const auto answer = [](std::optional<int> status, std::optional<QString> networkError,
                           std::optional<QString> fileError) {
        ChildAnswer made;
        made.status = status;
        made.networkError = std::move(networkError);
        made.fileError = std::move(fileError);
        return std::expected<ChildAnswer, QString>(made);
    };
    // The rows with a 200 beside an error matter most: the error must win over a status that had
    // already arrived. A 404 with no error, on the other hand, reads as a value and not as a
    // failure.
    const struct {
        const char* what;
        std::expected<ChildAnswer, QString> fetched;
        std::expected<int, QString> read;
    } cases[] = {
        {"the child gave no answer", std::unexpected(QStringLiteral("the fetch did not end")),
         std::unexpected(QStringLiteral("the fetch did not end"))},
        {"the file could not be written after the head came", answer(200, std::nullopt, "No space left on device: /x"),
         std::unexpected(QStringLiteral("No space left on device: /x"))},
        {"the body went over the limit after a 200", answer(200, "the answer is larger than the limit", std::nullopt),
         std::unexpected(QStringLiteral("the answer is larger than the limit"))},
        {"no server answered", answer(std::nullopt, "Connection refused", std::nullopt),
         std::unexpected(QStringLiteral("Connection refused"))},
        {"neither a status nor a failure", answer(std::nullopt, std::nullopt, std::nullopt),
         std::unexpected(QStringLiteral("no answer"))},
        {"a server's refusal is an answer", answer(404, std::nullopt, std::nullopt), 404},
        {"a success", answer(204, std::nullopt, std::nullopt), 204},
    };
    for (const auto& c : cases) {
        const std::expected<int, QString> read = answeredStatus(c.fetched);
        // Both sides must agree on holding a value before either is opened, since reading the
        // value or the error of the wrong state is undefined.
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.what;
        if (read)
            EXPECT_EQ(*read, *c.read) << c.what;
        else
            EXPECT_EQ(read.error(), c.read.error()) << c.what;
    }

    // Both edges of the 2xx range from each side, and 0, which is no HTTP status.
    for (const auto& [status, success] : {std::pair{199, false}, std::pair{200, true}, std::pair{299, true},
                                          std::pair{300, false}, std::pair{0, false}})
        EXPECT_EQ(isSuccessStatus(status), success) << status;
}

// Plain http goes over a connection of the fetch's own: the request as Qt's would be (headers, body, Host), the
// answer kept whole however it comes, redirects on this machine followed (a POST turned into a GET where Qt does
// so), and every failure told.
TEST(ChildFetch, PlainHttpIsSentAndKeptAsQtsWouldBe) {
    // The target's port is known only once that server runs, so the table holds a bare "303" or
    // "307" and the loop swaps in the real redirect.
    const auto moved = [](const std::string& status, const ScriptedServer& to) {
        return page(status, "", "Location: " + to.url("/landed") + "\r\n");
    };
    const struct {
        const char* what;
        std::vector<std::string> answers;  // of the first server; a redirect leads to the second
        std::vector<std::string> then;
        bool post;
        std::expected<int, QString> read;
        std::optional<std::string> body;  // none: whatever came before the limit
        std::vector<std::string> asked;  // the start of each request the servers heard
    } cases[] = {
        {"a page with its length", {page("200 OK", "hello")}, {}, false, 200, "hello", {"GET /api?all=true HTTP/1.1"}},
        {"a chunked page",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"},
         {},
         false,
         200,
         "abcde",
         {"GET /api?all=true HTTP/1.1"}},
        {"a page that ends with the connection",
         {"HTTP/1.0 200 OK\r\n\r\nto the end"},
         {},
         false,
         200,
         "to the end",
         {"GET /api?all=true HTTP/1.1"}},
        {"a refusal is an answer", {page("404 Not Found", "none")}, {}, false, 404, "none", {"GET /api?all=true"}},
        {"a 303 turns a POST into a GET",
         {"303"},
         {page("200 OK", "landed")},
         true,
         200,
         "landed",
         {"POST /api?all=true HTTP/1.1", "GET /landed HTTP/1.1"}},
        {"a 307 keeps the POST and its body",
         {"307"},
         {page("200 OK", "landed")},
         true,
         200,
         "landed",
         {"POST /api?all=true HTTP/1.1", "POST /landed HTTP/1.1"}},
        {"a page cut short",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
         {},
         false,
         std::unexpected(QStringLiteral("partial message")),
         "abc",
         {"GET /api"}},
        {"a page over the limit",
         {page("200 OK", std::string(70000, 'x'))},
         {},
         false,
         std::unexpected(QStringLiteral("the answer is larger than the limit")),
         std::nullopt,
         {"GET /api"}},
        {"a server that never answers",
         {""},
         {},
         false,
         std::unexpected(QStringLiteral("no data came for 400 ms")),
         "",
         {"GET /api"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built before the first server, whose redirect has to name this one's port. With no
        // answers scripted it listens but serves nothing.
        ScriptedServer second(c.then);
        std::vector<std::string> answers = c.answers;
        for (std::string& answer : answers)
            if (answer == "303" || answer == "307")
                answer = moved(answer == "303" ? "303 See Other" : "307 Moved", second);
        ScriptedServer first(answers);
        // The timeout is the 400 ms quoted in the stalled row's error, and the limit of 65536 lies
        // below the 70000 bytes of the oversized page while leaving room for every other row.
        ChildRequest request{.url = QString::fromStdString(first.url("/api?all=true")),
                             .headers = {{"X-Plix-Device-ID", "device-1"}},
                             .transferTimeoutMs = 400,
                             .limit = 65536};
        if (c.post) {
            request.postBody = QByteArray("{\"a\":1}");
            request.contentType = "application/json";
        }
        const std::expected<ChildAnswer, QString> fetched = fetchInChild(request);
        const std::expected<int, QString> read = answeredStatus(fetched);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << (read ? std::to_string(*read) : read.error().toStdString());
        if (read)
            EXPECT_EQ(*read, *c.read);
        else
            EXPECT_EQ(read.error(), c.read.error());
        // Checked for failed rows too: the cut page must still hand over its "abc" beside the
        // error, so the fetch has to return an answer even where the status reads as a failure.
        if (c.body) {
            EXPECT_EQ(fetched->body.toStdString(), *c.body);
        }
        EXPECT_EQ(fetched->overLimit, !c.body);
        // First server, then second, which is the order a redirect visits them and the order of
        // the expected list.
        std::vector<std::string> heard = first.requests();
        for (const std::string& more : second.requests()) heard.push_back(more);
        ASSERT_EQ(heard.size(), c.asked.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            EXPECT_TRUE(heard[i].starts_with(c.asked[i])) << heard[i];
            // Holds for the redirected request as well, so the caller's header has to survive the
            // hop. The line breaks on both sides make it match a whole header line.
            EXPECT_NE(heard[i].find("\r\nX-Plix-Device-ID: device-1\r\n"), std::string::npos) << heard[i];
            // Judged by the method actually heard, so after a 303 the GET must have dropped both
            // the body and its content type, while after a 307 both must be there again.
            const bool posted = heard[i].starts_with("POST");
            EXPECT_EQ(heard[i].ends_with("\r\n\r\n{\"a\":1}"), posted) << heard[i];
            EXPECT_EQ(heard[i].find("Content-Type: application/json") != std::string::npos, posted) << heard[i];
        }
        if (!heard.empty()) {
            EXPECT_NE(heard[0].find("\r\nHost: 127.0.0.1:" + std::to_string(first.port) + "\r\n"), std::string::npos)
                << heard[0];
        }
    }

    // A redirect away from this machine over plain http is refused, nothing asked there.
    ScriptedServer away({page("302 Found", "", "Location: http://192.0.2.7/feed\r\n")});
    const auto refused = answeredStatus(fetchInChild({.url = QString::fromStdString(away.url("/feed")), .limit = 100}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused redirect to http://192.0.2.7/feed");
}

// Any account can listen first on a loopback port: another account's listener there gets neither the request nor
// what it carries (a device identifier, a token), and the failure says whose listener it was.
TEST(ChildFetch, AnotherAccountsListenerOnThePortHearsNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::answer);
    // Without a listener in place the fetch would fail for another reason and the case would prove
    // nothing.
    ASSERT_TRUE(squatter.listening());
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        SCOPED_TRACE(host.toStdString());
        const std::expected<ChildAnswer, QString> fetched =
            fetchInChild({.url = QStringLiteral("http://%1:%2/api/services").arg(host).arg(port),
                          .headers = {{"X-Plix-Device-ID", "device-1"}},
                          .transferTimeoutMs = 10000,
                          .limit = 65536,
                          .postBody = QByteArray("secret"),
                          .contentType = "text/plain"});
        const std::expected<int, QString> read = answeredStatus(fetched);
        ASSERT_FALSE(read) << *read;
        EXPECT_TRUE(read.error().endsWith(
            QStringLiteral("127.0.0.1:%1 belongs to another account; nothing was sent").arg(port)))
            << read.error().toStdString();
        EXPECT_TRUE(fetched->body.isEmpty());
    }
    // Checked once, after both hosts were tried, so a single byte heard in either round fails the
    // test.
    EXPECT_EQ(squatter.leave(), "");
}

// An address with no path names the server's root, its query kept: the request line always starts with "/".
TEST(ChildFetch, AnAddressWithoutAPathAsksForTheRoot) {
    // The query gains a "/" in front of it, and the fragment is left out of the request. Each
    // expected line runs through its "\r\n", so anything extra after the path would not match.
    for (const auto& [path, line] :
         {std::pair{"", "GET / HTTP/1.1\r\n"}, std::pair{"?since=7", "GET /?since=7 HTTP/1.1\r\n"},
          std::pair{"#part", "GET / HTTP/1.1\r\n"}}) {
        SCOPED_TRACE(path);
        ScriptedServer server({page("200 OK", "root")});
        const auto fetched = fetchInChild({.url = QString::fromStdString(server.url(path)), .limit = 100});
        EXPECT_EQ(answeredStatus(fetched), 200);
        const std::vector<std::string> heard = server.requests();
        // Has to stop the test on a mismatch, because the next line opens the first element.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_TRUE(heard[0].starts_with(line)) << heard[0];
    }
}
