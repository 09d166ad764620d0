#pragma once
// Streams that the tunnel server opens: a JSON header line says what each carries; an HTTP stream becomes one
// request to the local site, a TCP stream is piped to the shared port.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tunnel/client/mux/Session.h"
#include "tunnel/client/sharing/FrameScheduler.h"
#include "tunnel/client/sharing/LocalResponse.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::client {

class Configuration;

inline constexpr std::size_t maxLine = 1048576;
inline constexpr std::size_t maxRequestHead = 1048576;
// Bounds where the Parts leave them open: a forwarded request body, and the bytes that may wait for a protocol
// upgrade before the local site answers.
inline constexpr std::int64_t maxRequestBody = 256ll * 1024 * 1024;
inline constexpr std::size_t maxEarlyBytes = 16 * 1024 * 1024;

// "stream header too large".
const error_code& headerTooLarge();

// One line including its line feed; errors: the reader's, or headerTooLarge above 1 MiB.
task<std::string> readLine(dial::BufferedReader& reader, error_code& ec);
// One HTTP/1.x request (head and Content-Length body) as raw text.
task<std::string> readForwardedRequest(dial::BufferedReader& reader, error_code& ec);

// Where a response goes: a tunnel stream, or a LAN connection.
class StreamOut {
public:
    virtual ~StreamOut() = default;
    // False once the bytes can no longer be delivered (the visitor is gone).
    virtual task<bool> write(std::string_view bytes) = 0;
    virtual void close() = 0;
};

// An action that runs once, when the event happens or at once when it already has.
class OnceEvent {
public:
    void then(std::function<void()> f);
    void fire();

private:
    bool fired_ = false;
    std::function<void()> action_;
};

// What the forwarder answers into.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual void Close() = 0;
    virtual task<> SendBinary(std::string_view bytes) = 0;
    virtual task<> SendText(std::string_view bytes) = 0;
};

// The sink of one HTTP stream, which also carries the bytes that arrive after the request. The visitor's side
// can end in two ways: its input ends (a half-close: it still reads the answer), or the stream fails or can no
// longer take the answer (abort: the visitor is gone).
class ProxyConnection : public ResponseSink {
public:
    explicit ProxyConnection(std::shared_ptr<StreamOut> out) : out_(std::move(out)) {}
    void Close() override { out_->close(); }
    task<> SendBinary(std::string_view bytes) override { co_await send(bytes); }
    task<> SendText(std::string_view bytes) override { co_await send(bytes); }

    void forward(std::string bytes);
    void setPipe(std::function<void(std::string)> pipe);
    void setAbort(std::function<void()> f);
    void abort();
    // The visitor sent all it will send; f runs once, at once when that already happened.
    void setEnd(std::function<void()> f);
    void end();

private:
    task<> send(std::string_view bytes);
    std::shared_ptr<StreamOut> out_;
    std::function<void(std::string)> pipe_;
    std::deque<std::string> buffered_;
    std::size_t bufferedBytes_ = 0;
    OnceEvent aborted_;
    OnceEvent ended_;
};

class HTTPClient;

class ProxyManager {
public:
    ProxyManager(Configuration& config, HTTPClient& http) : config_(config), http_(http) {}
    task<> ServeStream(std::shared_ptr<mux::Stream> stream, std::shared_ptr<FrameScheduler> scheduler);
    task<> serveHTTPStream(std::shared_ptr<StreamOut> out, std::shared_ptr<dial::BufferedReader> reader,
                           php::Object header);
    task<> serveTCPStream(std::shared_ptr<mux::Stream> stream, std::shared_ptr<dial::BufferedReader> reader,
                          php::Object header);
    // One LAN connection of a site share: its request, served like a tunnelled stream.
    task<> serveLANConnection(std::shared_ptr<dial::Conn> conn, php::Object header, std::string lanHost);

private:
    Configuration& config_;
    HTTPClient& http_;
};

}  // namespace ravlin::client
