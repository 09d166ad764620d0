#include "platform/xpc/XpcClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/xpc/XpcEnvelope.h"
#include "platform/xpc/XpcServer.h"

namespace platform::xpc {

namespace {

std::atomic<std::int64_t> nextRequestId{1};

XpcError fromFrameError(FrameError error, std::size_t limit) {
    switch (error) {
    case FrameError::closed:
    case FrameError::truncated:
    case FrameError::ioFailure:
        return {XpcErrorKind::connectionInterrupted, "The connection to the server was interrupted.", {}};
    case FrameError::tooLarge:
        return {XpcErrorKind::messageTooLarge, fmt::format("A message exceeds the limit of {} bytes.", limit), {}};
    case FrameError::timedOut: return {XpcErrorKind::timedOut, "The server did not reply in time.", {}};
    }
    return {XpcErrorKind::connectionInterrupted, describe(error), {}};
}

// The threads that run asynchronous sends. Each takes one waiting piece of work at a time; one idle for a while
// ends. Never destroyed: a thread may still wait on it while the process exits.
struct Senders {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    std::size_t idle = 0;

    static constexpr auto idleLimit = std::chrono::seconds(30);

    void run(std::function<void()> piece) {
        bool another = false;
        {
            std::lock_guard lock(mutex);
            work.push_back(std::move(piece));
            // Every idle thread takes one piece: more pieces than idle threads need another thread.
            another = work.size() > idle;
        }
        // Woken after the lock is released, the thread does not wait for it again at once.
        if (another) {
            std::thread([this] { serve(); }).detach();
        } else {
            wake.notify_one();
        }
    }

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (work.empty()) {
                ++idle;
                const bool woken = wake.wait_for(lock, idleLimit, [this] { return !work.empty(); });
                --idle;
                if (!woken) return;
            }
            auto piece = std::move(work.front());
            work.pop_front();
            lock.unlock();
            piece();
            piece = nullptr;
            lock.lock();
        }
    }
};

Senders& senders() {
    static Senders* shared = new Senders;
    return *shared;
}

std::expected<int, XpcError> openConnection(const ClientOptions& options_, bool mayWait) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (options_.socketPath.size() >= sizeof(address.sun_path)) {
        return std::unexpected(XpcError{XpcErrorKind::connectionInvalid, "The socket path is too long.", {}});
    }
    std::memcpy(address.sun_path, options_.socketPath.c_str(), options_.socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (mayWait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return std::unexpected(XpcError{XpcErrorKind::connectionInvalid, std::strerror(errno), {}});
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int code = errno;
        ::close(fd);
        // A full listen queue: the sending thread connects, waiting its turn.
        if (!mayWait && code == EAGAIN) return -1;
        return std::unexpected(
            XpcError{XpcErrorKind::connectionInvalid,
                     fmt::format("Cannot connect to {}: {}", options_.socketPath, std::strerror(code)),
                     {}});
    }
    if (options_.requiredServerUid) {
        auto peer = peerCredentials(fd);
        if (!peer || peer->uid != *options_.requiredServerUid) {
            ::close(fd);
            return std::unexpected(XpcError{XpcErrorKind::serverNotTrusted,
                                            fmt::format("The server at {} does not run as user {}.",
                                                        options_.socketPath, *options_.requiredServerUid),
                                            {}});
        }
    }
    // The reply is waited for on the sending thread, in blocking reads.
    if (!mayWait) ::fcntl(fd, F_SETFL, 0);
    return fd;
}

using Clock = std::chrono::steady_clock;

// Writes what it can of the bytes, counting them; never raises SIGPIPE.
bool writeCounting(int fd, std::string_view bytes, std::size_t& written) {
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t frameLength(const std::string& buffer) {
    const auto* head = reinterpret_cast<const unsigned char*>(buffer.data());
    return (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) | (std::uint32_t(head[2]) << 8) |
           std::uint32_t(head[3]);
}

// Reads until the buffer holds at least one whole frame, and takes every whole frame out of it; what follows
// stays in the buffer for the next read.
std::expected<void, FrameError> readFrames(int fd, std::string& buffer, std::vector<std::string>& frames,
                                           std::optional<Clock::time_point> deadline, std::size_t maxSize) {
    for (;;) {
        while (buffer.size() >= 4) {
            const std::uint32_t size = frameLength(buffer);
            if (size > maxSize) return std::unexpected(FrameError::tooLarge);
            if (buffer.size() < 4 + std::size_t(size)) break;
            frames.emplace_back(buffer, 4, size);
            buffer.erase(0, 4 + std::size_t(size));
        }
        if (!frames.empty()) return {};
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return std::unexpected(FrameError::timedOut);
            wait = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(FrameError::ioFailure);
        if (r == 0) return std::unexpected(FrameError::timedOut);
        char chunk[64 * 1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ECONNRESET) return std::unexpected(FrameError::ioFailure);
        if (n <= 0) return std::unexpected(buffer.empty() ? FrameError::closed : FrameError::truncated);
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

// One kept connection to a server, shared by every client of the process that talks to it. A request registers
// its id, writes its frame in its turn and waits for its reply: the first waiter reads for everyone and hands each
// reply to its request; the others sleep until theirs has come or the reader's place is free. An asynchronous
// request waits with its handler instead of a thread: a reader from the senders' threads takes its reply and calls
// the handler, and stays on the connection a while after, so that the next request finds it reading.
class SharedConnection {
public:
    // Requests that may wait on the connection at once; the server reads a connection's next request only while
    // few of its requests run, so a further one takes a connection of its own.
    static constexpr std::size_t kRoom = 3;
    // How long a reader stays after the last asynchronous request it served: a caller that sends again once its
    // reply has been handled finds it still reading, and no thread needs waking.
    static constexpr auto kLinger = std::chrono::milliseconds(250);

    static SharedConnection& of(const ClientOptions& options) {
        static std::mutex mutex;
        static auto* connections = new std::map<std::pair<std::string, std::optional<uid_t>>, SharedConnection*>;
        std::lock_guard lock(mutex);
        SharedConnection*& connection = (*connections)[{options.socketPath, options.requiredServerUid}];
        if (!connection) connection = new SharedConnection(options);
        return *connection;
    }

    enum class Attempt { sent, handedOver, partlySent, notNow };

    // Registers and sends without waiting: only on an open connection with room whose write turn is free. Partly
    // sent, the caller holds the write turn until `finishWrite`. Sent whole with a handler, the handler is taken
    // and called with the reply (`handedOver`).
    Attempt trySend(std::int64_t id, std::string_view frame, std::size_t& written, RawReplyHandler* handler,
                    std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const Attempt attempt = trySendLocked(id, frame, written, handler, deadline);
        settle(lock);
        return attempt;
    }

    // Registers and sends, connecting when needed: true once sent, false when the connection has no room.
    std::expected<bool, XpcError> send(std::int64_t id, std::string_view frame) {
        std::unique_lock lock(mutex_);
        auto sent = sendLocked(lock, id, frame);
        settle(lock);
        return sent;
    }

    // Writes the rest of a partly sent frame and gives the write turn back.
    std::expected<void, XpcError> finishWrite(std::int64_t id, std::string_view rest) {
        std::unique_lock lock(mutex_);
        const auto waiter = waiters_.find(id);
        const bool current = waiter != waiters_.end() && waiter->second.generation == generation_ && fd_ >= 0;
        const int fd = fd_;
        const std::uint64_t generation = current ? waiter->second.generation : 0;
        bool sent = false;
        if (current) {
            lock.unlock();
            std::size_t written = 0;
            sent = writeCounting(fd, rest, written);
            lock.lock();
        }
        writing_ = false;
        if (current && !sent) breakLocked(generation, interrupted());
        closeRetiredLocked();
        wakeSleepersLocked();
        if (!sent) waiters_.erase(id);
        settle(lock);
        if (sent) return {};
        return std::unexpected(interrupted());
    }

    std::expected<Value, XpcError> reply(std::int64_t id, int timeoutMilliseconds, std::size_t maxSize) {
        std::optional<Clock::time_point> deadline;
        if (timeoutMilliseconds > 0) deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        std::unique_lock lock(mutex_);
        auto result = replyLocked(lock, id, deadline, maxSize);
        settle(lock);
        return result;
    }

    // The request gives up its place: its reply, if any comes, is dropped.
    void forget(std::int64_t id) {
        std::lock_guard lock(mutex_);
        waiters_.erase(id);
    }

private:
    struct Waiter {
        std::uint64_t generation = 0;
        std::optional<std::expected<Value, XpcError>> result;
        // An asynchronous request's: called with the result in place of keeping it.
        RawReplyHandler handler;
        std::optional<Clock::time_point> deadline;
    };
    struct Delivery {
        RawReplyHandler handler;
        std::expected<Value, XpcError> result;
    };

    explicit SharedConnection(ClientOptions options) : options_(std::move(options)) {}

    static XpcError interrupted() { return fromFrameError(FrameError::closed, 0); }

    Attempt trySendLocked(std::int64_t id, std::string_view frame, std::size_t& written, RawReplyHandler* handler,
                          std::optional<Clock::time_point> deadline) {
        if (writing_ || fd_ < 0 || ending_ || waiters_.size() >= kRoom ||
            (waiters_.empty() && !reading_ && serverGone()))
            return Attempt::notNow;
        const ssize_t n = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            breakLocked(generation_, interrupted());
            return Attempt::notNow;
        }
        Waiter& waiter = waiters_[id];
        waiter.generation = generation_;
        written = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (written == frame.size()) {
            if (!handler) return Attempt::sent;
            waiter.handler = std::move(*handler);
            waiter.deadline = deadline;
            ++handled_;
            return Attempt::handedOver;
        }
        writing_ = true;
        return Attempt::partlySent;
    }

    std::expected<bool, XpcError> sendLocked(std::unique_lock<std::mutex>& lock, std::int64_t id,
                                             std::string_view frame) {
        sleep(lock, [&] { changed_.wait(lock, [this] { return !writing_; }); });
        // A connection the server is ending takes no further request: once it has nothing left to answer, another
        // is made.
        if (waiters_.size() >= kRoom || (ending_ && !waiters_.empty())) return false;
        // A server that went away between requests is connected to again; once part of a request went out, it
        // cannot be sent again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ >= 0 && waiters_.empty() && (ending_ || (!reading_ && serverGone())))
                breakLocked(generation_, interrupted());
            if (fd_ < 0) {
                auto opened = openConnection(options_, true);
                if (!opened) return std::unexpected(opened.error());
                fd_ = *opened;
                ++generation_;
                ending_ = false;
                input_.clear();
            }
            const int fd = fd_;
            const std::uint64_t generation = generation_;
            waiters_[id] = Waiter{generation, {}, {}, {}};
            writing_ = true;
            lock.unlock();
            std::size_t written = 0;
            const bool sent = writeCounting(fd, frame, written);
            lock.lock();
            writing_ = false;
            wakeSleepersLocked();
            if (sent) return true;
            // A server that closed has usually said why first (a refusal): a reader on the connection takes that
            // with the end of the stream, and its answer is this request's.
            sleep(lock, [&] {
                changed_.wait_for(lock, std::chrono::seconds(2),
                                  [&] { return !reading_ || generation != generation_; });
            });
            if (auto waiter = waiters_.find(id); waiter != waiters_.end() && waiter->second.result) {
                // Answered after all: the reply is taken as usual.
                if (*waiter->second.result) return true;
                XpcError error = waiter->second.result->error();
                waiters_.erase(waiter);
                if (error.kind != XpcErrorKind::connectionInterrupted || written > 0)
                    return std::unexpected(std::move(error));
                continue;
            }
            waiters_.erase(id);
            // A refused client finds the server's refusal waiting even when its own write failed.
            const std::optional<XpcError> refusal = generation == generation_ ? waitingRefusal(fd) : std::nullopt;
            breakLocked(generation, refusal.value_or(interrupted()));
            if (refusal) return std::unexpected(*refusal);
            if (written > 0) break;
        }
        return std::unexpected(interrupted());
    }

    std::expected<Value, XpcError> replyLocked(std::unique_lock<std::mutex>& lock, std::int64_t id,
                                               std::optional<Clock::time_point> deadline, std::size_t maxSize) {
        for (;;) {
            auto waiter = waiters_.find(id);
            if (waiter == waiters_.end()) return std::unexpected(interrupted());
            if (waiter->second.result) {
                auto result = std::move(*waiter->second.result);
                waiters_.erase(waiter);
                return result;
            }
            if (deadline && Clock::now() >= *deadline) {
                // A reply that comes later is dropped by whoever reads it.
                waiters_.erase(waiter);
                return std::unexpected(fromFrameError(FrameError::timedOut, maxSize));
            }
            if (!reading_ && fd_ >= 0) {
                // Reading for everyone, it also ends the waits of the asynchronous requests whose time is up.
                readFor(lock, readDeadlineLocked(deadline), maxSize);
                continue;
            }
            if (deadline) {
                sleep(lock, [&] { changed_.wait_until(lock, *deadline); });
            } else {
                sleep(lock, [&] { changed_.wait(lock); });
            }
        }
    }

    // On a senders' thread: reads for the asynchronous requests and calls their handlers, the first of each read
    // here and any others on threads of their own, so that a handler that blocks holds up no other request; before
    // a handler runs, the reader's place is left to another thread when requests still wait. With nothing left to
    // wait for, it stays for `kLinger`.
    void serveReplies() {
        std::unique_lock lock(mutex_);
        readerScheduled_ = false;
        auto lingerUntil = Clock::now() + kLinger;
        while (!reading_ && fd_ >= 0 && (handled_ > 0 || Clock::now() < lingerUntil)) {
            readFor(lock, readDeadlineLocked(handled_ > 0 ? std::nullopt : std::optional(lingerUntil)),
                    options_.maxMessageSize);
            if (ready_.empty()) continue;
            std::vector<Delivery> delivered = std::move(ready_);
            ready_.clear();
            const bool startReader = readerWantedLocked();
            lock.unlock();
            if (startReader) senders().run([this] { serveReplies(); });
            delivered.front().handler(std::move(delivered.front().result));
            for (std::size_t i = 1; i < delivered.size(); ++i) deliverElsewhere(std::move(delivered[i]));
            delivered.clear();
            lock.lock();
            lingerUntil = Clock::now() + kLinger;
        }
        settle(lock);
    }

    // Under the lock: a reader is wanted for asynchronous requests nobody reads for; counted as on its way.
    bool readerWantedLocked() {
        if (handled_ == 0 || fd_ < 0 || reading_ || readerScheduled_) return false;
        readerScheduled_ = true;
        return true;
    }

    // Leaves the lock: the handlers of what arrived run on the senders' threads, and a reader is sent when
    // asynchronous requests wait with nobody reading.
    void settle(std::unique_lock<std::mutex>& lock) {
        std::vector<Delivery> delivered = std::move(ready_);
        ready_.clear();
        const bool startReader = readerWantedLocked();
        lock.unlock();
        if (startReader) senders().run([this] { serveReplies(); });
        for (Delivery& delivery : delivered) deliverElsewhere(std::move(delivery));
    }

    static void deliverElsewhere(Delivery delivery) {
        senders().run([delivery = std::make_shared<Delivery>(std::move(delivery))] {
            delivery->handler(std::move(delivery->result));
        });
    }

    // Under the lock: the request's result, kept for its waiting thread or queued for its handler.
    void resolveLocked(std::unordered_map<std::int64_t, Waiter>::iterator waiter,
                       std::expected<Value, XpcError> result) {
        if (!waiter->second.handler) {
            waiter->second.result = std::move(result);
            return;
        }
        ready_.push_back(Delivery{std::move(waiter->second.handler), std::move(result)});
        --handled_;
        waiters_.erase(waiter);
    }

    // Under the lock: until when a read may wait, given the reader's own limit: no later than the first
    // asynchronous request's time runs out. A request that comes during the read may have a nearer limit, so with
    // any waiting the reader looks again at least every second.
    std::optional<Clock::time_point> readDeadlineLocked(std::optional<Clock::time_point> own) const {
        std::optional<Clock::time_point> until = own;
        auto sooner = [&](Clock::time_point t) {
            if (!until || t < *until) until = t;
        };
        if (handled_ > 0) sooner(Clock::now() + std::chrono::seconds(1));
        for (const auto& [id, waiter] : waiters_) {
            if (waiter.handler && waiter.deadline) sooner(*waiter.deadline);
        }
        return until;
    }

    // Under the lock: asynchronous requests whose time is up get the time-out; a reply that comes later is dropped.
    void expireLocked() {
        const auto now = Clock::now();
        for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
            auto next = std::next(waiter);
            if (waiter->second.handler && waiter->second.deadline && *waiter->second.deadline <= now)
                resolveLocked(waiter, std::unexpected(fromFrameError(FrameError::timedOut, options_.maxMessageSize)));
            waiter = next;
        }
    }

    // Under the lock, with nobody reading: the error of a reply to no request that has already arrived.
    std::optional<XpcError> waitingRefusal(int fd) {
        if (reading_) return std::nullopt;
        char chunk[16 * 1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) return std::nullopt;
        std::string buffer = input_ + std::string(chunk, static_cast<std::size_t>(n));
        if (buffer.size() < 4 || buffer.size() < 4 + std::size_t(frameLength(buffer))) return std::nullopt;
        auto reply = decodeReply(buffer.substr(4, frameLength(buffer)));
        if (!reply || reply->id || reply->result) return std::nullopt;
        return reply->result.error();
    }

    // Under the lock: the server closed its end (it ended or restarted).
    bool serverGone() const {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // Takes the reader's place for one read, hands out what arrived, and gives the place back.
    void readFor(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> deadline, std::size_t maxSize) {
        reading_ = true;
        const int fd = fd_;
        const std::uint64_t generation = generation_;
        std::string buffer = std::move(input_);
        lock.unlock();
        std::vector<std::string> frames;
        const auto read = readFrames(fd, buffer, frames, deadline, maxSize);
        // Parsed before the lock is taken again: other requests need it meanwhile.
        std::vector<std::optional<Reply>> replies;
        replies.reserve(frames.size());
        for (const std::string& frame : frames) replies.push_back(decodeReply(frame));
        lock.lock();
        reading_ = false;
        if (generation == generation_) {
            input_ = std::move(buffer);
            for (auto& reply : replies) {
                if (!reply) {
                    breakLocked(generation, XpcError{XpcErrorKind::decoding, "The reply is not a valid envelope.", {}});
                    break;
                }
                // A reply to no request (a refusal, or a frame that broke the stream) ends the connection and is
                // the answer of every request on it.
                if (!reply->id) {
                    breakLocked(generation,
                                reply->result ? XpcError{XpcErrorKind::decoding, "The reply carries no request id.", {}}
                                              : reply->result.error());
                    break;
                }
                // The server reads nothing more from a connection whose client it refused: a request written there
                // now would go unanswered.
                if (!reply->result && reply->result.error().kind == XpcErrorKind::refused) ending_ = true;
                auto waiter = waiters_.find(*reply->id);
                if (waiter != waiters_.end() && waiter->second.generation == generation && !waiter->second.result)
                    resolveLocked(waiter, std::move(reply->result));
            }
            if (!read && read.error() != FrameError::timedOut)
                breakLocked(generation, fromFrameError(read.error(), maxSize));
        }
        expireLocked();
        closeRetiredLocked();
        wakeSleepersLocked();
    }

    // Ends the connection of that generation: every request still waiting on it gets the error.
    void breakLocked(std::uint64_t generation, const XpcError& error) {
        if (generation != generation_ || fd_ < 0) return;
        ::shutdown(fd_, SHUT_RDWR);
        retired_.push_back(fd_);
        fd_ = -1;
        input_.clear();
        for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
            auto next = std::next(waiter);
            if (waiter->second.generation == generation && !waiter->second.result)
                resolveLocked(waiter, std::unexpected(error));
            waiter = next;
        }
        closeRetiredLocked();
        wakeSleepersLocked();
    }

    // Under the lock: threads waiting for a change are woken; with none (an asynchronous request's reader alone),
    // no call is made.
    void wakeSleepersLocked() {
        if (sleepers_ > 0) changed_.notify_all();
    }

    // Waits on `changed_`, counted among the sleepers meanwhile.
    template <typename Wait>
    void sleep(std::unique_lock<std::mutex>&, Wait wait) {
        ++sleepers_;
        wait();
        --sleepers_;
    }

    // A descriptor is closed only once no thread reads or writes it any more.
    void closeRetiredLocked() {
        if (reading_ || writing_) return;
        for (int fd : retired_) ::close(fd);
        retired_.clear();
    }

    const ClientOptions options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t sleepers_ = 0;  // threads waiting on changed_
    int fd_ = -1;
    std::uint64_t generation_ = 0;
    std::unordered_map<std::int64_t, Waiter> waiters_;
    std::size_t handled_ = 0;  // waiters with a handler
    std::vector<Delivery> ready_;  // results for handlers, to be called once the lock is left
    bool readerScheduled_ = false;  // a reader is on its way to a senders' thread
    bool ending_ = false;  // the server refused a request here and ends the connection
    bool reading_ = false;
    bool writing_ = false;
    std::string input_;
    std::vector<int> retired_;
};

void XpcClient::runOnWorker(std::function<void()> work) { senders().run(std::move(work)); }

XpcClient::Exchange::~Exchange() {
    if (fd >= 0) ::close(fd);
    if (!shared) return;
    // A frame left half written would break the stream for every request after it.
    if (holdsWriteTurn) (void)shared->finishWrite(id, std::string_view(frame).substr(written));
    shared->forget(id);
}

std::expected<int, XpcError> XpcClient::connect(bool mayWait) const { return openConnection(options_, mayWait); }

void XpcClient::begin(Exchange& exchange, const RouteDeclaration& route, const Value& body, bool mayWait,
                      bool expectReply, RawReplyHandler* handler) const {
    exchange.id = nextRequestId++;
    try {
        exchange.frame = encodeRequestFrame(exchange.id, route, body);
    } catch (const nlohmann::json::exception& e) {
        exchange.failure = XpcError{XpcErrorKind::encoding, e.what(), {}};
        return;
    }
    const std::size_t size = exchange.frame.size() - 4;
    if (size > options_.maxMessageSize || size > 0xFFFFFFFFu) {
        exchange.failure = fromFrameError(FrameError::tooLarge, options_.maxMessageSize);
        return;
    }
    if (expectReply) exchange.shared = &SharedConnection::of(options_);
    if (mayWait) return sendWaiting(exchange);
    if (exchange.shared) {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (options_.timeoutMilliseconds > 0)
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.timeoutMilliseconds);
        switch (exchange.shared->trySend(exchange.id, exchange.frame, exchange.written, handler, deadline)) {
        case SharedConnection::Attempt::sent: return;
        case SharedConnection::Attempt::handedOver:
            exchange.handedOver = true;
            exchange.shared = nullptr;
            return;
        case SharedConnection::Attempt::partlySent: exchange.holdsWriteTurn = true; return;
        // Not connected yet, or its turn taken: the sending thread sends it.
        case SharedConnection::Attempt::notNow: exchange.deferred = true; return;
        }
    }
    auto fd = connect(false);
    if (!fd) {
        exchange.failure = fd.error();
        return;
    }
    exchange.fd = *fd;
    if (exchange.fd < 0) return;
    // As much as the socket takes now; the sending thread writes the rest.
    const ssize_t n = ::send(exchange.fd, exchange.frame.data(), exchange.frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) exchange.written = static_cast<std::size_t>(n);
}

void XpcClient::sendWaiting(Exchange& exchange) const {
    if (exchange.shared) {
        auto sent = exchange.shared->send(exchange.id, exchange.frame);
        if (!sent) {
            exchange.failure = sent.error();
            return;
        }
        if (*sent) return;
        exchange.shared = nullptr;
    }
    auto fd = connect(true);
    if (!fd) {
        exchange.failure = fd.error();
        return;
    }
    exchange.fd = *fd;
}

void XpcClient::sendAsync(const RouteDeclaration& route, const Value& body, RawReplyHandler handler) const {
    auto exchange = std::make_shared<Exchange>();
    begin(*exchange, route, body, false, true, &handler);
    if (exchange->handedOver) return;
    // Still to be connected or written, or failed: a sending thread finishes it and calls the handler.
    runOnWorker([client = *this, exchange, handler = std::move(handler)] { handler(client.finish(*exchange, true)); });
}

std::expected<Value, XpcError> XpcClient::finish(Exchange& exchange, bool expectReply) const {
    if (exchange.failure) return std::unexpected(*exchange.failure);
    if (exchange.deferred) {
        exchange.deferred = false;
        sendWaiting(exchange);
        if (exchange.failure) return std::unexpected(*exchange.failure);
    }
    if (exchange.shared) {
        if (exchange.holdsWriteTurn) {
            exchange.holdsWriteTurn = false;
            auto written =
                exchange.shared->finishWrite(exchange.id, std::string_view(exchange.frame).substr(exchange.written));
            if (!written) return std::unexpected(written.error());
        }
        return exchange.shared->reply(exchange.id, options_.timeoutMilliseconds, options_.maxMessageSize);
    }
    if (exchange.fd < 0) {
        auto fd = connect(true);
        if (!fd) return std::unexpected(fd.error());
        exchange.fd = *fd;
    }
    const std::string_view rest = std::string_view(exchange.frame).substr(exchange.written);
    auto sent = writeAll(exchange.fd, rest);
    // A refused client finds the server's refusal waiting even when its own write failed.
    if (!expectReply && sent) return Value();
    auto frame = readFinalFrame(exchange.fd, options_.maxMessageSize, options_.timeoutMilliseconds);
    if (!frame) {
        if (!expectReply && frame.error() == FrameError::closed) return Value();
        return std::unexpected(fromFrameError(frame.error(), options_.maxMessageSize));
    }
    auto reply = decodeReply(*frame);
    if (!reply) return std::unexpected(XpcError{XpcErrorKind::decoding, "The reply is not a valid envelope.", {}});
    if (reply->id && *reply->id != exchange.id) {
        return std::unexpected(XpcError{XpcErrorKind::decoding, "The reply belongs to another request.", {}});
    }
    if (!reply->id && reply->result) {
        return std::unexpected(XpcError{XpcErrorKind::decoding, "The reply carries no request id.", {}});
    }
    return reply->result;
}

std::expected<Value, XpcError> XpcClient::request(const RouteDeclaration& route, const Value& body) const {
    Exchange exchange;
    begin(exchange, route, body, true, true);
    return finish(exchange, true);
}

std::expected<void, XpcError> XpcClient::post(const RouteDeclaration& route, const Value& body) const {
    Exchange exchange;
    begin(exchange, route, body, true, false);
    auto result = finish(exchange, false);
    if (!result) return std::unexpected(result.error());
    return {};
}

}  // namespace platform::xpc
