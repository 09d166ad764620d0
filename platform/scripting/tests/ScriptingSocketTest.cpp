/*
 * Runs real servers and clients against each other over sockets in temporary folders, within one
 * process. The fixture starts a server with one recording command, which the first tests use for
 * results, errors, permissions and refused peers. Two tests without the fixture set up their own
 * listener: one that stays silent, and one filled up to its connection cap. Most requests go
 * through sendScriptCommand(); malformed ones are written to a raw socket.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/scripting/ScriptingSocket.h"
#include "tests/support/TempHome.h"

using namespace platform::scripting;

namespace {

// Gives each test its own running server. The command fails with error 10 when "direct" is missing
// and otherwise records the text, so received shows which requests got as far as the handler.
class ScriptingSocket : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = plix::testing::makeTempDir("runtime");
        // The extra slash is deliberate: the first test expects a path with a single one.
        path = scriptingSocketPath(runtime + "/");
        auto listening = ScriptingServer::listen(path);
        ASSERT_TRUE(listening) << listening.error();
        server = std::move(*listening);
        server->registerCommand("activate service", [this](const Json& arguments) -> std::expected<Json, ScriptError> {
            if (!arguments.contains("direct")) return std::unexpected(ScriptError{10, "Parameter missing."});
            received.push_back(arguments["direct"].get<std::string>());
            return Json(true);
        });
        server->start();
    }

    ClientOptions options() const { return {path, ::geteuid(), std::chrono::milliseconds(3000)}; }

    std::string runtime;
    std::string path;
    std::unique_ptr<ScriptingServer> server;
    std::vector<std::string> received;
};

}  // namespace

TEST_F(ScriptingSocket, CarriesCommandsResultsAndScriptErrors) {
    EXPECT_EQ(path, runtime + "/plix/scripting.sock");
    // The line feed in the argument would end the request early if it were sent raw; it arrives
    // intact because the JSON encoding escapes it.
    auto done = sendScriptCommand(options(), {"activate service", {{"direct", "Nginx \"main\"\n"}}});
    ASSERT_TRUE(done) << describe(done.error());
    EXPECT_EQ(*done, Json(true));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "Nginx \"main\"\n");  // quotes and line feeds travel as data

    // An empty object is still sent as arguments, so the refusal comes from the handler and its
    // number, 10, must pass through unchanged.
    auto missing = sendScriptCommand(options(), {"activate service", Json::object()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ScriptingErrorKind::scriptError);
    EXPECT_EQ(missing.error().script.errorNumber, 10);
    EXPECT_EQ(missing.error().script.errorMessage, "Parameter missing.");

    auto unknown = sendScriptCommand(options(), {"frobnicate", Json::object()});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().script.errorNumber, kUnknownCommandError);
}

TEST_F(ScriptingSocket, IsUserOnlyAndAnswersMalformedRequestsWithAnError) {
    struct stat folder {
    }, socket{};
    ASSERT_EQ(::stat((runtime + "/plix").c_str(), &folder), 0);
    ASSERT_EQ(::stat(path.c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The socket was created as 0600, which leaves no bits for group or others.
    EXPECT_EQ(socket.st_mode & 0077, 0u);

    // The last one nests 100,000 levels deep: refused as it is read, never built or copied.
    const std::string deep =
        R"({"command":"x","arguments":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    // The cases stop at different checks of decodeCommand(): not JSON, not an object, a command
    // that is no string, arguments that are no object, and nesting beyond the limit. The last is a
    // little over 200,000 bytes, well under kMaxLineSize, so its depth is what gets it refused and
    // not its length.
    for (const std::string& line : {std::string("not json"), std::string("[1]"), std::string(R"({"command":1})"),
                                    std::string(R"({"command":"x","arguments":[]})"), deep}) {
        // A raw socket is needed because encodeCommand() builds an object with a string command
        // and cannot express lines such as the first three.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path fits, since the fixture's listen() has already accepted it under the same
        // length limit.
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        const std::string request = line + "\n";
        ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // Zeroed, and read one byte short of its size, so the text is terminated for the parser.
        char buffer[512] = {};
        ASSERT_GT(::read(fd, buffer, sizeof(buffer) - 1), 0);
        ::close(fd);
        Json reply = Json::parse(buffer);
        EXPECT_EQ(reply["errorNumber"], kMalformedRequestError) << line.substr(0, 60);
    }
    EXPECT_TRUE(received.empty());
}

TEST_F(ScriptingSocket, ClientRefusesAnotherUsersServerAndGivesUpWithoutAListener) {
    ClientOptions other = options();
    // The server runs as the test's own user, so any other uid must be refused. The check comes
    // before the command is sent, which is why received stays empty.
    other.serverUid = ::geteuid() + 4242;
    auto wrong = sendScriptCommand(other, {"activate service", {{"direct", "Nginx"}}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, ScriptingErrorKind::wrongPeer);
    EXPECT_TRUE(received.empty());

    ClientOptions absent = options();
    // This folder does not exist, so connect() fails at once and no timeout is involved.
    absent.socketPath = runtime + "/elsewhere/scripting.sock";
    auto nobody = sendScriptCommand(absent, {"activate service", {{"direct", "Nginx"}}});
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().kind, ScriptingErrorKind::unreachable);
}

TEST(ScriptingClient, GivesUpWhenTheServerNeverAnswers) {
    const std::string runtime = plix::testing::makeTempDir("silent");
    const std::string path = runtime + "/silent.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Nothing ever accepts, yet the kernel completes the connection from the backlog and buffers
    // the request. The client therefore gets through connecting, the uid check and sending, and
    // runs out of its 200 ms while reading.
    ASSERT_EQ(::listen(fd, 4), 0);
    auto silent = sendScriptCommand({path, ::geteuid(), std::chrono::milliseconds(200)}, {"activate service", {}});
    ::close(fd);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, ScriptingErrorKind::timedOut);
}

TEST(ScriptingServerLimits, AnswersBusyPastTheConnectionCapAndServesAgainOnceThoseEnd) {
    const std::string runtime = plix::testing::makeTempDir("cap");
    auto listening = ScriptingServer::listen(scriptingSocketPath(runtime));
    ASSERT_TRUE(listening) << listening.error();
    auto server = std::move(*listening);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<PendingReply>> held;
    // Keeps the reply and returns without answering, so the worker stays blocked in wait() and its
    // connection goes on occupying a slot.
    server->registerAsyncCommand("hold", [&](const Json&, std::shared_ptr<PendingReply> reply) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(reply));
        arrived.notify_all();
    });
    server->registerCommand("ping", [](const Json&) -> std::expected<Json, ScriptError> { return Json("pong"); });
    server->start();
    // The last value sets waitForAnswer, so the held clients do not time out while the test
    // gathers all of them.
    const ClientOptions options{scriptingSocketPath(runtime), ::geteuid(), std::chrono::milliseconds(3000), true};

    std::vector<std::thread> holders;
    // Filled with errors beforehand, so a thread that stored nothing would fail the check below.
    // Each thread writes its own element and needs no lock.
    std::vector<std::expected<Json, ScriptingError>> answers(kMaxConnections, std::unexpected(ScriptingError{}));
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        holders.emplace_back([&, i] { answers[i] = sendScriptCommand(options, {"hold", Json::object()}); });
    }
    {
        std::unique_lock lock(mutex);
        // Once 32 replies are held, 32 slots are certainly taken, and the next request must meet
        // the cap.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return held.size() == kMaxConnections; }));
    }
    auto busy = sendScriptCommand(options, {"ping", Json::object()});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().script.errorNumber, kServerBusyError);

    {
        std::lock_guard lock(mutex);
        // Requests arrive in no fixed order, so the number a client gets need not match its own
        // index; the check below asks merely for an integer.
        for (std::size_t i = 0; i < held.size(); ++i) held[i]->resume(Json(static_cast<int>(i)));
    }
    for (auto& t : holders) t.join();
    for (const auto& answer : answers) EXPECT_TRUE(answer && answer->is_number_integer());
    // A worker frees its slot before it writes the answer. With all holders joined, every slot is
    // free again and this request cannot be turned away as busy.
    auto served = sendScriptCommand(options, {"ping", Json::object()});
    ASSERT_TRUE(served) << describe(served.error());
    EXPECT_EQ(*served, Json("pong"));
}
