#include "platform/xpc/XpcClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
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

}  // namespace

void XpcClient::runOnWorker(std::function<void()> work) { senders().run(std::move(work)); }

XpcClient::Exchange::~Exchange() {
    if (fd >= 0) ::close(fd);
}

std::expected<int, XpcError> XpcClient::connect(bool mayWait) const {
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
        return std::unexpected(XpcError{XpcErrorKind::connectionInvalid,
                                        fmt::format("Cannot connect to {}: {}", options_.socketPath, std::strerror(code)),
                                        {}});
    }
    if (options_.requiredServerUid) {
        auto peer = peerCredentials(fd);
        if (!peer || peer->uid != *options_.requiredServerUid) {
            ::close(fd);
            return std::unexpected(XpcError{XpcErrorKind::serverNotTrusted,
                                            fmt::format("The server at {} does not run as user {}.", options_.socketPath,
                                                        *options_.requiredServerUid),
                                            {}});
        }
    }
    // The reply is waited for on the sending thread, in blocking reads.
    if (!mayWait) ::fcntl(fd, F_SETFL, 0);
    return fd;
}

void XpcClient::begin(Exchange& exchange, const RouteDeclaration& route, const Value& body, bool mayWait) const {
    exchange.id = nextRequestId++;
    std::string text;
    try {
        text = encodeRequest(Request{exchange.id, route, body});
    } catch (const nlohmann::json::exception& e) {
        exchange.failure = XpcError{XpcErrorKind::encoding, e.what(), {}};
        return;
    }
    if (text.size() > options_.maxMessageSize || text.size() > 0xFFFFFFFFu) {
        exchange.failure = fromFrameError(FrameError::tooLarge, options_.maxMessageSize);
        return;
    }
    exchange.frame = encodeFrame(text);
    auto fd = connect(mayWait);
    if (!fd) {
        exchange.failure = fd.error();
        return;
    }
    exchange.fd = *fd;
    if (mayWait || exchange.fd < 0) return;
    // As much as the socket takes now; the sending thread writes the rest.
    const ssize_t n = ::send(exchange.fd, exchange.frame.data(), exchange.frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) exchange.written = static_cast<std::size_t>(n);
}

std::shared_ptr<XpcClient::Exchange> XpcClient::start(const RouteDeclaration& route, const Value& body) const {
    auto exchange = std::make_shared<Exchange>();
    begin(*exchange, route, body, false);
    return exchange;
}

std::expected<Value, XpcError> XpcClient::finish(Exchange& exchange, bool expectReply) const {
    if (exchange.failure) return std::unexpected(*exchange.failure);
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
    begin(exchange, route, body, true);
    return finish(exchange, true);
}

std::expected<void, XpcError> XpcClient::post(const RouteDeclaration& route, const Value& body) const {
    Exchange exchange;
    begin(exchange, route, body, true);
    auto result = finish(exchange, false);
    if (!result) return std::unexpected(result.error());
    return {};
}

}  // namespace platform::xpc
