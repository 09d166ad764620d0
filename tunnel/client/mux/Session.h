#pragma once
// The client side of the yamux stream-multiplexing protocol: many byte streams over one connection, each with its
// own flow-control window. Frames are read from a buffered reader and handed whole to a frame sink, which never
// waits for the network. Everything runs on the executor of the connection.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tunnel/client/dial/Conn.h"

namespace ravlin::mux {

namespace asio = boost::asio;
using dial::error_code;
using dial::task;

enum FrameType : std::uint8_t { typeData = 0, typeWindowUpdate = 1, typePing = 2, typeGoAway = 3 };
enum FrameFlag : std::uint16_t { flagSYN = 1, flagACK = 2, flagFIN = 4, flagRST = 8 };
enum GoAwayCode : std::uint32_t { goAwayNormal = 0, goAwayProtocolError = 1, goAwayInternalError = 2 };

inline constexpr std::size_t headerSize = 12;
inline constexpr std::uint32_t initialWindow = 256 * 1024;

struct FrameHeader {
    std::uint8_t version = 0;
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint32_t streamID = 0;
    std::uint32_t length = 0;
};
FrameHeader decodeHeader(const unsigned char* bytes);
void encodeHeader(unsigned char* out, const FrameHeader& header);
std::string encodeFrame(const FrameHeader& header, std::string_view payload = {});
// The same into the given string, whose storage is reused.
void encodeFrame(std::string& out, const FrameHeader& header, std::string_view payload);

// Where the session's frames go, one whole frame per call.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual error_code Write(std::string_view frame) = 0;
    // The same for a frame the session no longer needs, which a sink may keep without copying.
    virtual error_code WriteFrame(std::string frame) { return Write(frame); }
    // Storage for a frame of that many bytes, which a sink may recycle from frames it has written.
    virtual std::string frameBuffer(std::size_t) { return {}; }
    virtual void Close() = 0;
};

struct Config {
    bool keepAlive = true;
    std::chrono::steady_clock::duration keepAliveInterval = std::chrono::seconds(30);
    std::chrono::steady_clock::duration connectionWriteTimeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration streamOpenTimeout = std::chrono::seconds(75);
    std::chrono::steady_clock::duration streamCloseTimeout = std::chrono::seconds(300);
    std::size_t acceptBacklog = 256;
};

// Errors of the session, in their own category.
enum class Errc {
    sessionShutdown = 1,
    streamReset,
    streamClosed,
    remoteGoAway,
    protocolError,
    windowExceeded,
    timeout
};
const boost::system::error_category& category();
error_code make_error_code(Errc e);

class Session;

class Stream : public dial::Reader, public std::enable_shared_from_this<Stream> {
public:
    Stream(std::shared_ptr<Session> session, std::uint32_t id, bool opened);
    std::uint32_t ID() const { return id_; }

    // Some bytes; asio::error::eof once the peer closed its side and everything was read.
    task<std::size_t> readSome(asio::mutable_buffer buffer, error_code& ec) override;
    // All bytes, as data frames no larger than the send window allows; waits for window updates.
    task<> write(std::string_view bytes, error_code& ec);
    // Ends this side (FIN); reading goes on until the peer ends too.
    void Close();
    // Aborts both directions (RST).
    void Reset();

private:
    friend class Session;
    void receive(const FrameHeader& header, std::string_view payload, error_code& ec);
    void processFlags(std::uint16_t flags);
    void sendWindowUpdate();
    std::uint16_t sendFlags();
    void wake();
    void finish();

    std::weak_ptr<Session> session_;
    std::uint32_t id_;
    enum class State { init, synSent, synReceived, established, localClose, remoteClose, closed, reset } state_;
    std::string recv_;
    std::size_t recvStart_ = 0;
    std::uint32_t recvWindow_ = initialWindow;
    std::uint32_t sendWindow_ = initialWindow;
    dial::Signal readable_;
    dial::Signal writable_;
    std::optional<asio::steady_timer> timer_;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    // Starts the client side: frames are read from `in` and written to `out` until Close.
    static std::shared_ptr<Session> Client(asio::any_io_executor ex, std::shared_ptr<dial::Reader> in,
                                           std::shared_ptr<FrameSink> out, Config config = {});
    ~Session();

    // A new client-opened stream (odd IDs).
    task<std::shared_ptr<Stream>> Open(error_code& ec);
    // The next stream that the peer opened; fails once the session is closed.
    task<std::shared_ptr<Stream>> Accept(error_code& ec);
    // One round trip of a ping; fails after the connection write timeout or when the session closes.
    task<std::optional<std::chrono::steady_clock::duration>> Ping();
    // Tells the peer that no new streams will be accepted.
    void GoAway();
    void Close();
    bool IsClosed() const { return closed_; }
    // Called once when the session closes, with the reason (empty for a local close).
    void onClose(std::function<void(error_code)> f) { onClose_ = std::move(f); }
    std::size_t NumStreams() const { return streams_.size(); }
    asio::any_io_executor executor() const { return ex_; }

private:
    friend class Stream;
    Session(asio::any_io_executor ex, std::shared_ptr<dial::Reader> in, std::shared_ptr<FrameSink> out, Config config);
    task<> recvLoop();
    task<> keepAlive();
    void handle(const FrameHeader& header, std::string_view payload, error_code& ec);
    void incoming(std::uint32_t id, error_code& ec);
    void send(const FrameHeader& header, std::string_view payload = {});
    void removeStream(std::uint32_t id);
    void fail(error_code why);

    asio::any_io_executor ex_;
    std::shared_ptr<dial::Reader> in_;
    std::shared_ptr<FrameSink> out_;
    Config config_;
    std::uint32_t nextID_ = 1;
    std::uint32_t nextPing_ = 0;
    std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> streams_;
    std::deque<std::shared_ptr<Stream>> backlog_;
    dial::Signal acceptable_;
    struct PingWait;
    std::map<std::uint32_t, std::shared_ptr<PingWait>> pings_;
    bool remoteGoAway_ = false;
    bool localGoAway_ = false;
    bool closed_ = false;
    error_code closeReason_;
    std::function<void(error_code)> onClose_;
    std::optional<asio::steady_timer> keepAliveTimer_;
};

}  // namespace ravlin::mux

template <>
struct boost::system::is_error_code_enum<ravlin::mux::Errc> : std::true_type {};
