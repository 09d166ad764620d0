#pragma once
// The application's scripting socket: a user-only Unix stream socket at $XDG_RUNTIME_DIR/plix/scripting.sock.
// A request is one line of JSON {"command": name, "arguments": {...}}; the answer is one line, either
// {"result": value} or {"errorNumber": n, "errorMessage": text}. The server serves only its own user and root;
// a client checks that the server belongs to the user it means to reach.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace platform::scripting {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxLineSize = 1024 * 1024;
// The script error numbers of requests no command handles.
inline constexpr int kUnknownCommandError = -1708;
inline constexpr int kMalformedRequestError = -2700;

struct ScriptCommand {
    std::string command;
    Json arguments = Json::object();
};

struct ScriptError {
    int errorNumber = 0;
    std::string errorMessage;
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
};

// Sends one command and waits for its answer; never starts anything when nobody listens.
std::expected<Json, ScriptingError> sendScriptCommand(const ClientOptions& options, const ScriptCommand& command);

class ScriptingServer {
public:
    using Handler = std::function<std::expected<Json, ScriptError>(const Json& arguments)>;

    // Creates the socket's folder (0700) when missing and binds the socket (0600), replacing a stale one.
    static std::expected<std::unique_ptr<ScriptingServer>, std::string> listen(const std::string& socketPath);
    ~ScriptingServer();
    ScriptingServer(const ScriptingServer&) = delete;
    ScriptingServer& operator=(const ScriptingServer&) = delete;

    void registerCommand(const std::string& name, Handler handler);
    // Serves on a thread of its own until stop().
    void start();
    void stop();

private:
    explicit ScriptingServer(int listeningFd, std::string path);
    void acceptLoop();
    void serve(int fd);

    int listenFd_;
    int wakePipe_[2] = {-1, -1};
    std::string path_;
    std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace platform::scripting
