#pragma once
// The application's scripting socket: a user-only Unix stream socket at $XDG_RUNTIME_DIR/plix/scripting.sock.
// A request is one line of JSON {"command": name, "arguments": {...}} ("arguments" may be left out: the command
// then has none at all); the answer is one line, either {"result": value} or {"errorNumber": n, "errorMessage":
// text}, the latter with a "result" too where a failed command still answers a value. The server serves only its
// own user and root; a client checks that the server belongs to the user it means to reach. Each connection is
// served on its own, and a command may answer later, from any thread.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace platform::scripting {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxLineSize = 1024 * 1024;
// The script error numbers of requests no command handles.
inline constexpr int kUnknownCommandError = -1708;
inline constexpr int kMalformedRequestError = -2700;
// Too many requests in flight; the client may try again.
inline constexpr int kServerBusyError = -1712;
// Requests served at the same time; one more is answered kServerBusyError at once.
inline constexpr std::size_t kMaxConnections = 32;

struct ScriptCommand {
    std::string command;
    Json arguments = Json::object();  // null: the request carried no arguments
};

struct ScriptError {
    int errorNumber = 0;
    std::string errorMessage;
    std::optional<Json> result;  // the value a failed command answers all the same
};

enum class ScriptingErrorKind { pathTooLong, unreachable, wrongPeer, timedOut, malformedReply, scriptError };

struct ScriptingError {
    ScriptingErrorKind kind;
    std::string detail;
    ScriptError script;  // for scriptError
};
std::string describe(const ScriptingError& error);

// The socket below a user's runtime folder.
std::string scriptingSocketPath(const std::string& runtimeDirectory);

std::string encodeCommand(const ScriptCommand& command);
std::expected<ScriptCommand, ScriptError> decodeCommand(const std::string& line);
std::string encodeResult(const Json& result);
std::string encodeError(const ScriptError& error);

struct ClientOptions {
    std::string socketPath;
    uid_t serverUid = 0;  // the user whose application must be listening
    std::chrono::milliseconds timeout{3000};
    // Waits for the answer as long as it takes (a command that waits for a download); connecting and sending
    // keep the timeout.
    bool waitForAnswer = false;
};

// Sends one command and waits for its answer; never starts anything when nobody listens.
std::expected<Json, ScriptingError> sendScriptCommand(const ClientOptions& options, const ScriptCommand& command);

using ScriptReply = std::expected<Json, ScriptError>;

// The answer to one request: given once, from any thread; later answers are ignored, and an answer whose client
// has gone is dropped.
class PendingReply {
public:
    // True for the answer that counts.
    bool resume(ScriptReply reply);
    bool answered() const;
    // Waits without a deadline.
    ScriptReply wait();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<ScriptReply> reply_;
};

class ScriptingServer {
public:
    using Handler = std::function<ScriptReply(const Json& arguments)>;
    // Answers through the reply, now or later.
    using AsyncHandler = std::function<void(const Json& arguments, std::shared_ptr<PendingReply> reply)>;

    // Creates the socket's folder (0700) when missing and binds the socket (0600), replacing a stale one.
    static std::expected<std::unique_ptr<ScriptingServer>, std::string> listen(const std::string& socketPath);
    ~ScriptingServer();
    ScriptingServer(const ScriptingServer&) = delete;
    ScriptingServer& operator=(const ScriptingServer&) = delete;

    // A handler runs on the connection's thread.
    void registerCommand(const std::string& name, Handler handler);
    void registerAsyncCommand(const std::string& name, AsyncHandler handler);
    // Serves on a thread of its own until stop().
    void start();
    // Answers the requests still waiting with an error and waits for their connections to end.
    void stop();

private:
    explicit ScriptingServer(int listeningFd, std::string path);
    void acceptLoop();
    // Serves accepted connections one after another, waiting idle for the next; ends once the server stops.
    void workerLoop();
    std::string serve(int fd);

    int listenFd_;
    int wakePipe_[2] = {-1, -1};
    std::string path_;
    std::mutex mutex_;
    std::map<std::string, AsyncHandler> handlers_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::condition_variable connectionsEnded_;
    std::size_t connections_ = 0;
    std::set<std::shared_ptr<PendingReply>> waiting_;
    // Accepted connections no worker has taken yet, the workers, and those of them waiting for one.
    std::deque<int> pending_;
    std::condition_variable workAvailable_;
    std::size_t workers_ = 0;
    std::size_t idleWorkers_ = 0;
};

}  // namespace platform::scripting
