#pragma once
// The WebSocket layer of the tunnel client: the client side of the RFC 6455 opening handshake with the tunnel
// server, and a frame-level endpoint (RFC 6455 framing without extensions) for either side.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/client/dial/Connector.h"

namespace ravlin::ws {

namespace asio = boost::asio;
using dial::error_code;
using dial::task;

// A failed dial: a plain message, or a handshake answer that did not validate (then `response` is the whole
// answer as text, and it is also the message).
struct DialError {
    std::string message;
    std::optional<std::string> response;
    const std::string& Error() const { return message; }
};

// The "websocket closed" error.
const error_code& closedError();

class Conn : public std::enable_shared_from_this<Conn> {
public:
    // conn may be null (reading a recorded byte stream); writes then go nowhere.
    Conn(std::shared_ptr<dial::Conn> conn, std::shared_ptr<dial::BufferedReader> reader, bool client,
         std::string response);

    // The value of a header of the handshake answer, or the empty text.
    std::string ResponseHeader(std::string_view name) const;
    const std::shared_ptr<dial::Conn>& Raw() const { return conn_; }
    const std::shared_ptr<dial::BufferedReader>& Reader() const { return reader_; }
    bool Done() const { return done_; }
    // The largest frame or message read; a larger one closes the connection with 1009.
    std::uint64_t MessageLimit = 268435456;

    struct Message {
        bool binary = false;
        std::string payload;
    };
    // The next complete data message; control frames are answered on the way.
    task<Message> ReadMessage(error_code& ec);
    task<error_code> SendText(std::string_view payload) { return write(1, payload); }
    task<error_code> SendBinary(std::string_view payload) { return write(2, payload); }
    task<error_code> write(int opcode, std::string_view payload);
    task<> Close() { return CloseWith(1000); }
    task<> CloseWith(std::uint16_t code);

    struct Frame {
        bool fin = false;
        int opcode = 0;
        std::string payload;
    };
    task<Frame> readFrame(error_code& ec);

private:
    task<> answerClose(std::string_view payload);
    task<> writeFrame(int opcode, std::string_view payload, error_code& ec);
    void shutdown();

    std::shared_ptr<dial::Conn> conn_;
    std::shared_ptr<dial::BufferedReader> reader_;
    bool client_;
    bool closing_ = false;
    bool writing_ = false;
    std::optional<dial::Signal> turn_;
    bool done_ = false;
    std::string response_;
};

struct DialOptions {
    std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(20);
    // The bound on writing the request and reading the answer's head.
    std::chrono::steady_clock::duration handshakeTimeout = std::chrono::seconds(20);
    std::string caFile;  // trusted roots in place of the system's (tests)
};

// Connects and performs the client handshake; the extra headers are sent in order.
task<std::expected<std::shared_ptr<Conn>, DialError>> Dial(std::string url,
                                                           std::vector<std::pair<std::string, std::string>> headers,
                                                           DialOptions options);
// g++ 12 destroys temporaries twice when a coroutine call inside a coroutine builds them, so defaults are made
// here, outside any coroutine.
inline task<std::expected<std::shared_ptr<Conn>, DialError>> Dial(
    std::string url, std::vector<std::pair<std::string, std::string>> headers) {
    return Dial(std::move(url), std::move(headers), DialOptions{});
}

// Parts of the handshake, for tests.
std::string generateKey();
std::string acceptValue(std::string_view key);
std::string base64(std::string_view bytes);

}  // namespace ravlin::ws
