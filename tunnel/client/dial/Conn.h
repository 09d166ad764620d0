#pragma once
// The transport of the tunnel client: a TCP connection, or TLS over one, driven by Asio coroutines. Every task of a
// connection runs on one executor, so the connection's state needs no locks; the Go-style deadlines are timers that
// cancel what is pending and make later operations fail.
#include <utility>  // before Asio: its awaitable uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ravlin::dial {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
template <typename T = void>
using task = asio::awaitable<T>;
using namespace std::chrono_literals;

// A wake-up for tasks of one executor: `wait` returns after the next `notify` (or at once once `set` was called).
// Waiters re-check their condition after waking, as with a condition variable.
class Signal {
public:
    explicit Signal(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
    task<> wait();
    // Waits at most d; true when woken, false when the time ran out.
    task<bool> waitFor(std::chrono::steady_clock::duration d);
    void notify() { timer_.cancel(); }
    // Latches: every present and later wait returns at once.
    void set() {
        set_ = true;
        timer_.cancel();
    }
    bool isSet() const { return set_; }

private:
    asio::steady_timer timer_;
    bool set_ = false;
};

// Reading side of any byte source.
class Reader {
public:
    virtual ~Reader() = default;
    // Some bytes (at least one), or an error (asio::error::eof at the end).
    virtual task<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) = 0;
};

// A raw connection: TCP, or TLS over TCP.
class Conn : public Reader, public std::enable_shared_from_this<Conn> {
public:
    explicit Conn(tcp::socket socket);
    Conn(std::shared_ptr<asio::ssl::context> context, std::unique_ptr<asio::ssl::stream<tcp::socket>> stream);
    ~Conn() override;

    task<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    // Writes every byte of the buffers in one gathered write.
    task<> write(std::span<const asio::const_buffer> buffers, error_code& ec);
    task<> write(std::string_view bytes, error_code& ec);
    // The same as readSome and write for a relay's bulk bytes: on a plain connection without a deadline the system
    // calls run on the relay threads, so this executor's thread is free meanwhile.
    task<std::size_t> relayReadSome(asio::mutable_buffer buffer, error_code& ec);
    task<> relayWrite(std::span<const asio::const_buffer> buffers, error_code& ec);
    // Ends the sending direction of the TCP connection (half-close).
    void shutdownSend();
    void close();
    // Closes with a reset rather than an orderly end: the peer's writes fail at once.
    void reset();
    bool isOpen() const { return !closed_; }

    tcp::socket& socket();
    bool isTLS() const { return tls_ != nullptr; }
    asio::ssl::stream<tcp::socket>* tls() { return tls_.get(); }
    asio::any_io_executor executor();

    // Operations after the deadline fail with asio::error::timed_out; pending ones are cancelled.
    void setDeadline(std::chrono::steady_clock::time_point at);
    void clearDeadline();

private:
    bool expired(error_code& ec) const;
    // A second descriptor of the socket for the relay threads: closing the connection shuts the socket down, which
    // ends their operations; the number stays this connection's until none of them is left.
    int relayDescriptor();
    void relayDone();
    void releaseRelayDescriptor();
    tcp::socket plain_;
    std::shared_ptr<asio::ssl::context> context_;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> tls_;
    std::optional<asio::steady_timer> deadline_;
    std::shared_ptr<bool> expired_ = std::make_shared<bool>(false);
    bool deadlineSet_ = false;
    bool closed_ = false;
    int relayFd_ = -1;
    int relayOps_ = 0;
};

// A connection's reads as a reader, through the relay threads.
class RelayReader : public Reader {
public:
    explicit RelayReader(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}
    task<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override {
        co_return co_await conn_->relayReadSome(buffer, ec);
    }

private:
    std::shared_ptr<Conn> conn_;
};

// A buffered reader over any source; bytes it has taken off the source are never lost.
class BufferedReader : public Reader {
public:
    BufferedReader(std::shared_ptr<Reader> source, std::size_t size) : source_(std::move(source)), size_(size) {
        buffer_.reserve(size);
    }
    task<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    // Exactly buffer.size() bytes, or an error (eof in the middle included).
    task<> readExact(asio::mutable_buffer buffer, error_code& ec);
    // Bytes up to and including the next "\n", at most the buffer size at a time: complete is false when the
    // buffer filled first ("buffer full"), and the caller reads on.
    task<std::string> readSlice(bool& complete, error_code& ec);
    // Bytes already read from the source and not yet taken.
    std::string_view buffered() const { return std::string_view(buffer_).substr(start_); }
    std::size_t size() const { return size_; }
    Reader& source() { return *source_; }

private:
    task<> fill(error_code& ec);
    std::shared_ptr<Reader> source_;
    std::size_t size_;
    std::string buffer_;
    std::size_t start_ = 0;
};

}  // namespace ravlin::dial
