#include "tunnel/client/sharing/Proxy.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/dial/Connector.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"

namespace ravlin::client {

namespace {

class Category : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "proxy"; }
    std::string message(int) const override { return "stream header too large"; }
};

// A tunnel stream as the place a response goes: writes cut into frames, close ends this side.
class StreamWriter : public StreamOut {
public:
    explicit StreamWriter(std::shared_ptr<mux::Stream> stream) : stream_(std::move(stream)) {}
    task<bool> write(std::string_view bytes) override {
        if (failed_) co_return false;
        error_code ec;
        co_await writeFrames(*stream_, bytes, ec);
        if (ec) failed_ = true;
        co_return !failed_;
    }
    void close() override { stream_->Close(); }

private:
    std::shared_ptr<mux::Stream> stream_;
    bool failed_ = false;
};

}  // namespace

const error_code& headerTooLarge() {
    static Category category;
    static const error_code e(1, category);
    return e;
}

task<std::string> readLine(dial::BufferedReader& reader, error_code& ec) {
    std::string line;
    for (;;) {
        bool complete = false;
        std::string piece = co_await reader.readSlice(complete, ec);
        line += piece;
        if (line.size() > maxLine) {
            ec = headerTooLarge();
            co_return "";
        }
        if (complete) co_return line;
        if (ec) co_return "";
    }
}

task<std::string> readForwardedRequest(dial::BufferedReader& reader, error_code& ec) {
    std::string head;
    std::int64_t bodyLength = 0;
    for (;;) {
        std::string line = co_await readLine(reader, ec);
        if (ec) co_return "";
        head += line;
        if (head.size() > maxRequestHead) {
            ec = headerTooLarge();
            co_return "";
        }
        if (line == "\r\n" || line == "\n") break;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (psr7::ASCIIToLower(php::Trim(std::string_view(line).substr(0, colon))) != "content-length") continue;
        std::string_view value = php::Trim(std::string_view(line).substr(colon + 1));
        std::int64_t n = 0;
        auto [ptr, err] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (err == std::errc() && ptr == value.data() + value.size() && n > 0) bodyLength = n;
    }
    if (bodyLength > maxRequestBody) {
        ec = headerTooLarge();
        co_return "";
    }
    std::string body(static_cast<std::size_t>(bodyLength), '\0');
    if (bodyLength > 0) co_await reader.readExact(boost::asio::buffer(body), ec);
    if (ec) co_return "";
    co_return head + body;
}

void ProxyConnection::forward(std::string bytes) {
    if (pipe_) {
        pipe_(std::move(bytes));
        return;
    }
    bufferedBytes_ += bytes.size();
    buffered_.push_back(std::move(bytes));
    // A visitor that streams without an upgrade in sight is cut off.
    if (bufferedBytes_ > maxEarlyBytes) {
        buffered_.clear();
        out_->close();
    }
}

void ProxyConnection::setPipe(std::function<void(std::string)> pipe) {
    pipe_ = std::move(pipe);
    for (auto& block : buffered_) pipe_(std::move(block));
    buffered_.clear();
    bufferedBytes_ = 0;
}

void OnceEvent::then(std::function<void()> f) {
    action_ = f;
    if (fired_ && f) f();
}

void OnceEvent::fire() {
    if (fired_) return;
    fired_ = true;
    if (auto f = action_) f();
}

void ProxyConnection::setAbort(std::function<void()> f) { aborted_.then(std::move(f)); }
void ProxyConnection::abort() { aborted_.fire(); }
void ProxyConnection::setEnd(std::function<void()> f) { ended_.then(std::move(f)); }
void ProxyConnection::end() { ended_.fire(); }

task<> ProxyConnection::send(std::string_view bytes) {
    // A visitor that can no longer be written to is gone: the local exchange ends with it. (No co_await inside
    // the condition: g++ 12 miscompiles it.)
    bool delivered = co_await out_->write(bytes);
    if (!delivered) abort();
}

task<> ProxyManager::ServeStream(std::shared_ptr<mux::Stream> stream, std::shared_ptr<FrameScheduler> scheduler) {
    auto reader = std::make_shared<dial::BufferedReader>(stream, 65536);
    error_code ec;
    std::string line = co_await readLine(*reader, ec);
    if (!ec) {
        auto decoded = php::JSONDecode(line);
        if (decoded && decoded->isArray()) {
            php::Object header = decoded->asObject();
            const php::Value* type = header.Get("type");
            if (type && type->isString() && type->asString() == "http") {
                std::shared_ptr<StreamOut> out = std::make_shared<StreamWriter>(stream);
                co_await serveHTTPStream(out, reader, header);
            } else if (type && type->isString() && type->asString() == "tcp") {
                co_await serveTCPStream(stream, reader, header);
            } else {
                stream->Close();
            }
        } else {
            stream->Close();
        }
    } else {
        stream->Close();
    }
    scheduler->forget(stream->ID());
}

task<> ProxyManager::serveHTTPStream(std::shared_ptr<StreamOut> out, std::shared_ptr<dial::BufferedReader> reader,
                                     php::Object header) {
    error_code ec;
    std::string raw = co_await readForwardedRequest(*reader, ec);
    if (ec) {
        out->close();
        co_return;
    }
    auto connection = std::make_shared<ProxyConnection>(out);
    auto ex = co_await boost::asio::this_coro::executor;
    // The bytes that follow the request: a visitor's traffic after a protocol upgrade. Their normal end is a
    // half-close, which leaves the answer to go out in full; any other end means the visitor is gone.
    boost::asio::co_spawn(
        ex,
        [reader, connection]() -> task<> {
            std::string buf(65536, '\0');
            for (;;) {
                error_code e;
                std::size_t n = co_await reader->readSome(boost::asio::buffer(buf), e);
                if (n > 0) connection->forward(std::string(buf.data(), n));
                if (e == boost::asio::error::eof) {
                    connection->end();
                    co_return;
                }
                if (e) break;
            }
            connection->abort();
        },
        boost::asio::detached);
    co_await http_.perform(std::move(raw), connection, std::move(header));
    out->close();
}

task<> ProxyManager::serveTCPStream(std::shared_ptr<mux::Stream> stream, std::shared_ptr<dial::BufferedReader> reader,
                                    php::Object header) {
    // The shared port decides where the bytes go, not the server's header.
    int shared = config_.SharedPort();
    std::string port = shared > 0 ? std::to_string(shared) : php::ToString(header.Value("port"));
    std::string scheme = "tcp", host = "127.0.0.1";
    dial::TLSSettings none;
    dial::Resolver resolver;
    dial::LookupFunc lookup;
    auto connected = co_await dial::DialWith(scheme, host, port, std::chrono::seconds(60), none, resolver, lookup);
    std::string buf(65536, '\0');
    if (!connected) {
        stream->Close();
        for (;;) {
            error_code e;
            co_await reader->readSome(boost::asio::buffer(buf), e);
            if (e) break;
        }
        co_return;
    }
    auto local = *connected;
    auto ex = co_await boost::asio::this_coro::executor;
    auto done = std::make_shared<dial::Signal>(ex);
    boost::asio::co_spawn(
        ex,
        [local, stream, done]() -> task<> {
            std::string piece(65536, '\0');
            for (;;) {
                error_code e;
                std::size_t n = co_await local->readSome(boost::asio::buffer(piece), e);
                if (n > 0) {
                    error_code w;
                    co_await writeFrames(*stream, std::string_view(piece.data(), n), w);
                    if (w) break;
                }
                if (e) break;
            }
            stream->Close();
            done->set();
        },
        boost::asio::detached);
    bool writable = true;
    for (;;) {
        error_code e;
        std::size_t n = co_await reader->readSome(boost::asio::buffer(buf), e);
        if (n > 0 && writable) {
            error_code w;
            co_await local->write(std::string_view(buf.data(), n), w);
            if (w) {
                writable = false;
                local->close();
            }
        }
        if (e) {
            if (e == boost::asio::error::eof && writable) local->shutdownSend();
            break;
        }
    }
    co_await done->wait();
    local->close();
    stream->Close();
}

}  // namespace ravlin::client
