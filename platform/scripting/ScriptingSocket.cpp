/*
 * Both ends of a line-based JSON protocol over a Unix stream socket. The client function connects,
 * checks the peer's uid, sends one line and turns the answering line into a value or a typed
 * error, with deadlines enforced through poll(). On the server one thread accepts connections and
 * queues them in pending_, and detached workers take them, run the handler and write what its
 * PendingReply delivers. The queue, the counters, the handlers and the replies still waiting share
 * mutex_, which is released while a request is read, a handler runs or a worker writes an answer.
 * stop() relies on those counters to outlast the workers.
 */
#include "platform/scripting/ScriptingSocket.h"

#include "platform/json/BoundedParse.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::scripting {

namespace {

using Clock = std::chrono::steady_clock;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    // The `>=` keeps one byte for the terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters fit and 108 are refused. The zero itself comes from clearing the structure
    // before the copy.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Converts a deadline to the timeout poll() takes: -1 waits without limit, 0 looks once and
// returns. The cast cuts off fractions, so 1.9 ms left becomes 1 and 0.4 ms becomes 0. A deadline
// already past also gives 0, so data that is ready by then is still picked up.
int remainingMs(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the descriptor until the deadline; false when it passed.
bool await(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, remainingMs(deadline));
        // The timeout is computed anew on each pass, so repeated signals cannot stretch the wait
        // beyond the deadline.
        if (ready < 0 && errno == EINTR) continue;
        // An error or hang-up on the descriptor counts as ready too; the send() or recv() that
        // follows then reports it. A poll() failure other than EINTR gives false, which callers
        // treat as a timeout.
        return ready > 0;
    }
}

enum class IoResult { done, timedOut, failed, tooLong };

// Sends until all bytes are taken, carrying on after partial writes. The deadline is consulted
// when the socket's buffer is full, not before each send. An empty string is done at once.
IoResult writeAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT leaves the waiting to await(), where the
        // deadline applies.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!await(fd, POLLOUT, deadline)) return IoResult::timedOut;
            continue;
        }
        return IoResult::failed;
    }
    return IoResult::done;
}

// One line without its line feed.
IoResult readLine(int fd, std::string& line, Clock::time_point deadline) {
    line.clear();
    char buffer[4096];
    for (;;) {
        if (!await(fd, POLLIN, deadline)) return IoResult::timedOut;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // Zero means the peer closed before a line feed came, so a partial line is never passed on
        // as a request or an answer.
        if (n <= 0) return IoResult::failed;
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        // Whatever follows the line feed in the same buffer is dropped: "{}\nabc" yields "{}".
        // That suits a protocol with one line in each direction per connection.
        line.append(buffer, end ? static_cast<std::size_t>(end - buffer) : static_cast<std::size_t>(n));
        // Checked before the line feed is considered, so a complete line that is too long is
        // refused as well. Exactly 1,048,576 bytes pass. Since a read adds at most 4096 bytes, the
        // string stays within that much of the limit.
        if (line.size() > kMaxLineSize) return IoResult::tooLong;
        if (end) return IoResult::done;
    }
}

// The kernel supplies these credentials, not the peer's messages, so both sides can decide on the
// uid before they exchange any data.
std::optional<ucred> peerOf(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials;
}

ScriptingError failure(ScriptingErrorKind kind, std::string detail) {
    return ScriptingError{kind, std::move(detail), {}};
}

}  // namespace

// The text for script errors comes from error.script, for example "script error -1708: Unknown
// command: frobnicate"; detail is not used there.
std::string describe(const ScriptingError& error) {
    switch (error.kind) {
    case ScriptingErrorKind::pathTooLong: return "scripting socket path too long: " + error.detail;
    case ScriptingErrorKind::unreachable: return "application not reachable: " + error.detail;
    case ScriptingErrorKind::wrongPeer: return "scripting socket belongs to another user: " + error.detail;
    case ScriptingErrorKind::timedOut: return "application did not answer in time";
    case ScriptingErrorKind::malformedReply: return "malformed answer: " + error.detail;
    case ScriptingErrorKind::scriptError:
        return "script error " + std::to_string(error.script.errorNumber) + ": " + error.script.errorMessage;
    }
    return error.detail;
}

// Trailing slashes are removed first, so "/run/x" and "/run/x//" both give
// "/run/x/plix/scripting.sock".
std::string scriptingSocketPath(const std::string& runtimeDirectory) {
    std::string folder = runtimeDirectory;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/plix/scripting.sock";
}

std::string encodeCommand(const ScriptCommand& command) {
    Json request = Json::object();
    request["command"] = command.command;
    if (command.arguments.is_object()) request["arguments"] = command.arguments;
    // An indent of -1 writes compact JSON, and line feeds inside strings are escaped, so the one
    // appended here is the only one and ends the message. The replace handler substitutes invalid
    // UTF-8, where the default would throw.
    return request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Checks the shape step by step before reading any member. Excessive nesting gets a message of its
// own; other parse errors become a null value, which the object check then refuses.
std::expected<ScriptCommand, ScriptError> decodeCommand(const std::string& line) {
    auto parsed = platform::json::parseBounded<Json>(line);
    if (!parsed && parsed.error() == platform::json::ParseError::tooDeep)
        return std::unexpected(
            ScriptError{kMalformedRequestError, "The request is " + platform::json::describe(parsed.error()) + "."});
    Json request = parsed ? std::move(*parsed) : Json();
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
        return std::unexpected(ScriptError{kMalformedRequestError, "The request is not a scripting command."});
    }
    // Arguments start as null rather than the structure's default empty object, so that a handler
    // can tell a request without arguments from one with an empty set. An explicit null counts as
    // left out.
    ScriptCommand command{request["command"].get<std::string>(), Json()};
    if (request.contains("arguments") && !request["arguments"].is_null()) {
        if (!request["arguments"].is_object()) {
            return std::unexpected(
                ScriptError{kMalformedRequestError, "The arguments of a command are a JSON object."});
        }
        command.arguments = std::move(request["arguments"]);
    }
    return command;
}

// A null result is still written as "result":null, because the client tells an answer from a
// malformed reply by the presence of that key.
std::string encodeResult(const Json& result) {
    Json reply = Json::object();
    reply["result"] = result;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string encodeError(const ScriptError& error) {
    Json reply = Json::object();
    reply["errorNumber"] = error.errorNumber;
    reply["errorMessage"] = error.errorMessage;
    if (error.result) reply["result"] = *error.result;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<Json, ScriptingError> sendScriptCommand(const ClientOptions& options, const ScriptCommand& command) {
    // One deadline covers connecting, sending and, unless waitForAnswer is set, the answer; the
    // steps share the timeout rather than each getting it in full.
    const auto deadline = Clock::now() + options.timeout;
    sockaddr_un address;
    if (!fillAddress(options.socketPath, address))
        return std::unexpected(failure(ScriptingErrorKind::pathTooLong, options.socketPath));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(failure(ScriptingErrorKind::unreachable, std::strerror(errno)));
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EAGAIN && errno != EINPROGRESS) {
            return std::unexpected(
                failure(ScriptingErrorKind::unreachable, options.socketPath + ": " + std::strerror(errno)));
        }
        if (!await(fd, POLLOUT, deadline)) return std::unexpected(failure(ScriptingErrorKind::timedOut, {}));
        int error = 0;
        socklen_t size = sizeof(error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return std::unexpected(
                failure(ScriptingErrorKind::unreachable, options.socketPath + ": " + std::strerror(error)));
    }
    // A socket path below a user's folder may lead anywhere; only that user's own server is told anything.
    auto peer = peerOf(fd);
    if (!peer || peer->uid != options.serverUid) {
        return std::unexpected(
            failure(ScriptingErrorKind::wrongPeer, peer ? "uid " + std::to_string(peer->uid) : "unknown"));
    }
    // A failed send does not end the exchange. The answer is read anyway, and if a complete line
    // is waiting it is handled like any other, so a busy server's error reaches the caller instead
    // of a mere lost connection.
    bool sent = true;
    switch (writeAll(fd, encodeCommand(command), deadline)) {
    case IoResult::done: break;
    case IoResult::timedOut: return std::unexpected(failure(ScriptingErrorKind::timedOut, {}));
    // A busy server answers and closes without reading: its answer may already wait for us.
    default: sent = false; break;
    }
    std::string line;
    // Waiting without limit applies after a complete send only. If the request did not get
    // through, no command is running that would justify more than the ordinary deadline.
    const auto answerDeadline = !sent ? deadline : options.waitForAnswer ? Clock::time_point::max() : deadline;
    const IoResult read = readLine(fd, line, answerDeadline);
    if (!sent && read != IoResult::done)
        return std::unexpected(failure(ScriptingErrorKind::unreachable, "the connection closed"));
    switch (read) {
    case IoResult::done: break;
    case IoResult::timedOut: return std::unexpected(failure(ScriptingErrorKind::timedOut, {}));
    case IoResult::tooLong:
        return std::unexpected(failure(ScriptingErrorKind::malformedReply, "the answer is too long"));
    case IoResult::failed:
        return std::unexpected(failure(ScriptingErrorKind::malformedReply, "the connection closed without an answer"));
    }
    // Text that does not parse becomes null and fails the object check, which quotes at most its
    // first 200 characters.
    Json reply = platform::json::parseBounded<Json>(line).value_or(Json());
    if (!reply.is_object()) return std::unexpected(failure(ScriptingErrorKind::malformedReply, line.substr(0, 200)));
    // The error number is looked at before the result, because a failed command may send both; the
    // other order would report it as a success.
    if (reply.contains("errorNumber") && reply["errorNumber"].is_number_integer()) {
        ScriptingError error = failure(ScriptingErrorKind::scriptError, {});
        error.script.errorNumber = reply["errorNumber"].get<int>();
        if (reply.contains("errorMessage") && reply["errorMessage"].is_string())
            error.script.errorMessage = reply["errorMessage"].get<std::string>();
        if (reply.contains("result")) error.script.result = reply["result"];
        return std::unexpected(error);
    }
    if (reply.contains("result")) return reply["result"];
    return std::unexpected(failure(ScriptingErrorKind::malformedReply, line.substr(0, 200)));
}

std::expected<std::unique_ptr<ScriptingServer>, std::string> ScriptingServer::listen(const std::string& socketPath) {
    sockaddr_un address;
    if (!fillAddress(socketPath, address)) return std::unexpected("socket path too long: " + socketPath);
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    // mkdir() creates the last level alone, so the parent must exist. An existing entry is
    // accepted here and examined below.
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(folder + ": " + std::strerror(errno));
    }
    struct stat info {};
    // lstat() does not follow a symbolic link, so a link in the folder's place is refused, as is a
    // folder owned by another user.
    if (folder.empty() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::unexpected(folder + ": not a folder of this user");
    }
    // Tightens an existing folder that grants anything to group or others: 0755 & 077 is 055, so
    // it becomes 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(folder + ": " + std::strerror(errno));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    ::unlink(socketPath.c_str());
    // bind() creates the socket file under the umask, so 0777 without 0177 gives 0600 from the
    // first moment, with no later chmod(). The umask belongs to the whole process and is therefore
    // restored right after. An existing name would make bind() fail, hence the unlink before it.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(previous);
    // The backlog outgrows the connections served at once: a burst of clients is answered, busy or not.
    if (bound != 0 || ::listen(fd, 128) != 0) {
        // The message is built before close(), which may overwrite errno.
        std::string error = socketPath + ": " + std::strerror(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    return std::unique_ptr<ScriptingServer>(new ScriptingServer(fd, socketPath));
}

ScriptingServer::ScriptingServer(int listeningFd, std::string path) : listenFd_(listeningFd), path_(std::move(path)) {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

// stop() has to come first: the accepting thread and the workers use the descriptors and members
// released after it.
ScriptingServer::~ScriptingServer() {
    stop();
    ::close(listenFd_);
    if (wakePipe_[0] >= 0) ::close(wakePipe_[0]);
    if (wakePipe_[1] >= 0) ::close(wakePipe_[1]);
    ::unlink(path_.c_str());
}

// The first answer is stored and wakes wait(); a later one returns false and changes nothing. This
// settles the race between a handler's own answer and the one stop() gives.
bool PendingReply::resume(ScriptReply reply) {
    {
        std::lock_guard lock(mutex_);
        if (reply_) return false;
        reply_ = std::move(reply);
    }
    ready_.notify_all();
    return true;
}

bool PendingReply::answered() const {
    std::lock_guard lock(mutex_);
    return reply_.has_value();
}

ScriptReply PendingReply::wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return reply_.has_value(); });
    // Returns a copy, so reply_ stays set and later calls of resume() are still turned away.
    return *reply_;
}

void ScriptingServer::registerCommand(const std::string& name, Handler handler) {
    // A synchronous handler becomes an asynchronous one that has answered by the time it returns,
    // so serve() needs a single path and its wait() returns at once.
    registerAsyncCommand(name,
                         [handler = std::move(handler)](const Json& arguments, std::shared_ptr<PendingReply> reply) {
                             // These handlers were written for a dictionary always there.
                             reply->resume(handler(arguments.is_null() ? Json::object() : arguments));
                         });
}

// Registering a name again replaces its handler. Requests already running keep the copy that
// serve() took.
void ScriptingServer::registerAsyncCommand(const std::string& name, AsyncHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[name] = std::move(handler);
}

void ScriptingServer::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { acceptLoop(); });
}

// The order matters. Joining the accepting thread first means that no connection or worker is
// added afterwards; then the waiting replies are resumed, and last the idle workers are woken. A
// second call finds no joinable thread and returns. stopping_ is not reset, so a stopped server
// does not serve again.
void ScriptingServer::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    if (wakePipe_[1] >= 0) {
        char byte = 0;
        (void)!::write(wakePipe_[1], &byte, 1);
    }
    thread_.join();
    // Resuming a reply takes that reply's own mutex while this one is held. serve() never waits on
    // a reply with mutex_ held, so the two cannot block each other.
    std::unique_lock lock(mutex_);
    for (const auto& reply : waiting_)
        reply->resume(std::unexpected(ScriptError{kServerBusyError, "The application is quitting.", {}}));
    // Connections accepted before the stop are still served (their commands answer "quitting"); then the idle
    // workers end.
    workAvailable_.notify_all();
    // The wait gives up mutex_, which the workers need to withdraw their replies and count
    // themselves down.
    connectionsEnded_.wait(lock, [this] { return connections_ == 0 && workers_ == 0; });
}

void ScriptingServer::acceptLoop() {
    while (!stopping_) {
        // poll() has no timeout here; the byte stop() writes to the pipe ends the wait.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, wakePipe_[0] >= 0 ? 2 : 1, -1) < 0) continue;
        if (stopping_) break;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        bool full = false;
        {
            std::lock_guard lock(mutex_);
            // The slot is taken here rather than by the worker, so queued connections count too.
            // With 32 counted, the next one is turned away.
            full = connections_ >= kMaxConnections;
            if (!full) ++connections_;
        }
        if (full) {
            auto peer = peerOf(fd);
            if (peer && (peer->uid == ::geteuid() || peer->uid == 0)) {
                // Written by the accepting thread itself without reading the request, so the short
                // deadline bounds how long one slow client can hold up the others.
                writeAll(fd, encodeError({kServerBusyError, "Too many requests at once.", {}}),
                         Clock::now() + std::chrono::milliseconds(200));
            }
            ::close(fd);
            continue;
        }
        // Each connection apart: a command waiting for a download holds up nobody else. A worker left idle by an
        // earlier connection takes it; only when none waits is a new one started.
        std::lock_guard lock(mutex_);
        pending_.push_back(fd);
        if (idleWorkers_ > 0) {
            // The count drops here, under the lock, not when the worker wakes. Otherwise a second
            // connection accepted in between would count on the same worker.
            --idleWorkers_;
            workAvailable_.notify_one();
        } else {
            // Counted before the thread exists, so stop() cannot see zero workers while one is
            // about to begin.
            ++workers_;
            std::thread([this] { workerLoop(); }).detach();
        }
    }
}

void ScriptingServer::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The queue is looked at before stopping_, so connections accepted before the stop are
        // taken up before the worker ends.
        if (!pending_.empty()) {
            const int fd = pending_.front();
            pending_.pop_front();
            lock.unlock();
            const std::string answer = serve(fd);
            lock.lock();
            // The slot is free before the client reads its answer, so that it may ask again at once.
            --connections_;
            connectionsEnded_.notify_all();
            lock.unlock();
            if (!answer.empty()) writeAll(fd, answer, Clock::now() + std::chrono::seconds(3));
            ::close(fd);
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idleWorkers_;
        workAvailable_.wait(lock, [this] { return !pending_.empty() || stopping_; });
    }
    --workers_;
    // Signalled with the lock still held: stop() can see the new count only once this detached
    // thread has let go of the mutex, after its last use of the members.
    connectionsEnded_.notify_all();
}

// One request per connection; a client gets a few seconds to send it, and the answer may take as long as the
// command's work. The answer to write, or nothing for a peer that gets none.
std::string ScriptingServer::serve(int fd) {
    auto peer = peerOf(fd);
    if (!peer || (peer->uid != ::geteuid() && peer->uid != 0)) return {};
    std::string line;
    // A line that is late, too long or cut off gets no answer; the empty string makes the worker
    // just close the connection.
    if (readLine(fd, line, Clock::now() + std::chrono::seconds(3)) != IoResult::done) return {};
    std::string answer;
    auto command = decodeCommand(line);
    if (!command) {
        answer = encodeError(command.error());
    } else {
        AsyncHandler handler;
        auto reply = std::make_shared<PendingReply>();
        {
            std::lock_guard lock(mutex_);
            // The handler is copied out and called without the lock, so it may block or register
            // commands without holding up other connections.
            if (auto found = handlers_.find(command->command); found != handlers_.end()) handler = found->second;
            // Checking and inserting under one lock closes a gap: a reply is either in waiting_
            // before stop() walks the set, or the request sees stopping_ and runs no handler. None
            // is left waiting forever.
            if (stopping_)
                handler = nullptr;
            else
                waiting_.insert(reply);
        }
        if (!handler) {
            answer = encodeError({kUnknownCommandError, "Unknown command: " + command->command, {}});
        } else {
            handler(command->arguments, reply);
            auto result = reply->wait();
            answer = result ? encodeResult(*result) : encodeError(result.error());
        }
        std::lock_guard lock(mutex_);
        // A handler may still hold the reply after this; resuming it then has no effect. Erasing
        // one that was never inserted does nothing.
        waiting_.erase(reply);
    }
    return answer;
}

}  // namespace platform::scripting
