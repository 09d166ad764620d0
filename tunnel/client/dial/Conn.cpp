#include "tunnel/client/dial/Conn.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "tunnel/client/dial/RelayThreads.h"

namespace ravlin::dial {

namespace {
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }
}  // namespace

task<> Signal::wait() {
    if (set_) co_return;
    error_code ec;
    co_await timer_.async_wait(with(ec));
}

task<bool> Signal::waitFor(std::chrono::steady_clock::duration d) {
    if (set_) co_return true;
    asio::steady_timer limit(timer_.get_executor(), d);
    auto fired = std::make_shared<bool>(false);
    limit.async_wait([this, fired](const error_code& ec) {
        if (ec) return;
        *fired = true;
        timer_.cancel();
    });
    error_code ec;
    co_await timer_.async_wait(with(ec));
    limit.cancel();
    co_return !*fired;
}

Conn::Conn(tcp::socket socket) : plain_(std::move(socket)) {}

Conn::Conn(std::shared_ptr<asio::ssl::context> context, std::unique_ptr<asio::ssl::stream<tcp::socket>> stream)
    : plain_(stream->get_executor()), context_(std::move(context)), tls_(std::move(stream)) {}

Conn::~Conn() {
    close();
    if (relayFd_ >= 0) ::close(relayFd_);
}

int Conn::relayDescriptor() {
    if (closed_) return -1;
    if (relayFd_ < 0 && socket().is_open()) relayFd_ = ::fcntl(socket().native_handle(), F_DUPFD_CLOEXEC, 0);
    return relayFd_;
}

void Conn::relayDone() {
    --relayOps_;
    releaseRelayDescriptor();
}

void Conn::releaseRelayDescriptor() {
    // The last descriptor goes as soon as no relay thread can use it: only then does the socket itself close, and
    // a peer whose bytes were left unread sees the reset it saw before.
    if (closed_ && relayOps_ == 0 && relayFd_ >= 0) {
        ::close(relayFd_);
        relayFd_ = -1;
    }
}

task<std::size_t> Conn::relayReadSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    int fd = tls_ || deadlineSet_ ? -1 : relayDescriptor();
    if (fd < 0) co_return co_await readSome(buffer, ec);
    if (expired(ec)) co_return 0;
    ++relayOps_;
    std::size_t n = co_await RelayThreads::of(executor()).readSome(fd, buffer, ec);
    relayDone();
    // Closed meanwhile: what a pending read of the socket itself would have said.
    if (closed_) {
        ec = asio::error::operation_aborted;
        co_return 0;
    }
    co_return n;
}

task<> Conn::relayWrite(std::span<const asio::const_buffer> buffers, error_code& ec) {
    ec = {};
    int fd = tls_ || deadlineSet_ ? -1 : relayDescriptor();
    if (fd < 0) {
        co_await write(buffers, ec);
        co_return;
    }
    if (expired(ec)) co_return;
    ++relayOps_;
    co_await RelayThreads::of(executor()).write(fd, buffers, ec);
    relayDone();
}

tcp::socket& Conn::socket() { return tls_ ? tls_->next_layer() : plain_; }

asio::any_io_executor Conn::executor() { return socket().get_executor(); }

bool Conn::expired(error_code& ec) const {
    if (*expired_) {
        ec = asio::error::timed_out;
        return true;
    }
    if (closed_) {
        ec = asio::error::bad_descriptor;
        return true;
    }
    return false;
}

task<std::size_t> Conn::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    if (expired(ec)) co_return 0;
    // No co_await inside ?: — g++ 12 miscompiles it.
    std::size_t n = 0;
    if (tls_)
        n = co_await tls_->async_read_some(buffer, with(ec));
    else
        n = co_await plain_.async_read_some(buffer, with(ec));
    if (ec == asio::error::operation_aborted && *expired_) ec = asio::error::timed_out;
    // A TLS peer that closes without close_notify ends the stream like a TCP close.
    if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
    co_return n;
}

task<> Conn::write(std::span<const asio::const_buffer> buffers, error_code& ec) {
    ec = {};
    if (expired(ec)) co_return;
    if (tls_)
        co_await asio::async_write(*tls_, buffers, with(ec));
    else
        co_await asio::async_write(plain_, buffers, with(ec));
    if (ec == asio::error::operation_aborted && *expired_) ec = asio::error::timed_out;
}

task<> Conn::write(std::string_view bytes, error_code& ec) {
    asio::const_buffer b(bytes.data(), bytes.size());
    co_await write(std::span<const asio::const_buffer>(&b, 1), ec);
}

void Conn::shutdownSend() {
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void Conn::close() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    if (deadline_) deadline_->cancel();
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    releaseRelayDescriptor();
}

void Conn::reset() {
    if (closed_) return;
    error_code ignored;
    socket().set_option(tcp::socket::linger(true, 0), ignored);
    close();
}

void Conn::setDeadline(std::chrono::steady_clock::time_point at) {
    if (!deadline_) deadline_.emplace(executor());
    deadline_->expires_at(at);
    *expired_ = false;
    deadlineSet_ = true;
    std::weak_ptr<bool> flag = expired_;
    tcp::socket* sock = &socket();
    deadline_->async_wait([flag, sock](const error_code& ec) {
        auto f = flag.lock();
        if (ec || !f) return;
        *f = true;
        error_code ignored;
        sock->cancel(ignored);
    });
}

void Conn::clearDeadline() {
    if (deadline_) deadline_->cancel();
    *expired_ = false;
    deadlineSet_ = false;
}

task<> BufferedReader::fill(error_code& ec) {
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 0 && buffer_.size() == size_) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    std::size_t used = buffer_.size();
    buffer_.resize(size_);
    std::size_t n = co_await source_->readSome(asio::buffer(buffer_.data() + used, size_ - used), ec);
    buffer_.resize(used + n);
}

task<std::size_t> BufferedReader::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    if (buffer.size() == 0) co_return 0;
    if (start_ == buffer_.size()) {
        // Large reads bypass the buffer.
        if (buffer.size() >= size_) co_return co_await source_->readSome(buffer, ec);
        co_await fill(ec);
        if (ec && start_ == buffer_.size()) co_return 0;
        ec = {};
    }
    std::size_t n = std::min(buffer.size(), buffer_.size() - start_);
    std::memcpy(buffer.data(), buffer_.data() + start_, n);
    start_ += n;
    co_return n;
}

task<> BufferedReader::readExact(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    auto* out = static_cast<char*>(buffer.data());
    std::size_t got = 0;
    while (got < buffer.size()) {
        std::size_t n = co_await readSome(asio::buffer(out + got, buffer.size() - got), ec);
        got += n;
        if (ec) {
            if (ec == asio::error::eof && got > 0) ec = asio::error::connection_reset;
            co_return;
        }
    }
}

task<std::string> BufferedReader::readSlice(bool& complete, error_code& ec) {
    ec = {};
    complete = false;
    std::size_t scanned = 0;
    for (;;) {
        std::string_view have = buffered();
        auto lf = have.find('\n', scanned);
        if (lf != std::string_view::npos) {
            std::string line(have.substr(0, lf + 1));
            start_ += lf + 1;
            complete = true;
            co_return line;
        }
        if (have.size() >= size_) {
            std::string piece(have);
            start_ = buffer_.size();
            co_return piece;
        }
        scanned = have.size();
        co_await fill(ec);
        if (ec) {
            std::string rest(buffered());
            start_ = buffer_.size();
            co_return rest;
        }
    }
}

}  // namespace ravlin::dial
