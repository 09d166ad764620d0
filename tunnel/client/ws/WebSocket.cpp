#include "tunnel/client/ws/WebSocket.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/psr7/Ascii.h"
#include "tunnel/php/psr7/Message.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::ws {

namespace {

constexpr std::size_t maxHead = 65536;

class Category : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "websocket"; }
    std::string message(int) const override { return "websocket closed"; }
};

void randomBytes(unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1) std::abort();  // no secure randomness: nothing safe to do
}

bool validResponse(const psr7::Response& r, std::string_view key) {
    if (r.StatusCode() != 101) return false;
    auto anyEquals = [&](std::string_view name, std::string_view want) {
        for (const auto& v : r.Header(name))
            if (psr7::ASCIIToLower(v) == want) return true;
        return false;
    };
    if (!anyEquals("Upgrade", "websocket") || !anyEquals("Connection", "upgrade")) return false;
    auto accept = r.Header("Sec-WebSocket-Accept");
    if (accept.size() != 1 || accept[0] != acceptValue(key)) return false;
    auto protocol = r.Header("Sec-WebSocket-Protocol");
    if (!protocol.empty() && (protocol.size() != 1 || !protocol[0].empty())) return false;
    for (const auto& v : r.Header("Sec-WebSocket-Extensions"))
        if (v == "permessage-deflate") return false;
    return true;
}

}  // namespace

const error_code& closedError() {
    static Category category;
    static const error_code e(1, category);
    return e;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string acceptValue(std::string_view key) {
    std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string generateKey() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    std::string chars;
    while (chars.size() < 16) {
        unsigned char b;
        randomBytes(&b, 1);
        // Rejection sampling keeps the pick uniform over the 65 characters.
        if (b >= 195) continue;
        chars += alphabet[b % 65];
    }
    return base64(chars);
}

Conn::Conn(std::shared_ptr<dial::Conn> conn, std::shared_ptr<dial::BufferedReader> reader, bool client,
           std::string response)
    : conn_(std::move(conn)), reader_(std::move(reader)), client_(client), response_(std::move(response)) {
    if (conn_) turn_.emplace(conn_->executor());
}

std::string Conn::ResponseHeader(std::string_view name) const {
    std::string_view head = response_;
    bool first = true;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        if (first) {
            first = false;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (psr7::ASCIIToLower(php::Trim(line.substr(0, colon), " \t")) == psr7::ASCIIToLower(name))
            return std::string(php::Trim(line.substr(colon + 1), " \t"));
    }
    return "";
}

void Conn::shutdown() {
    if (done_) return;
    done_ = true;
    if (conn_) conn_->close();
}

task<Conn::Frame> Conn::readFrame(error_code& ec) {
    ec = {};
    Frame frame;
    unsigned char head[2];
    co_await reader_->readExact(asio::buffer(head), ec);
    if (ec) co_return frame;
    auto fail = [&](std::uint16_t code) -> task<> {
        co_await CloseWith(code);
        ec = closedError();
    };
    if (head[0] & 0x70) {
        co_await fail(1002);
        co_return frame;
    }
    bool masked = head[1] & 0x80;
    if (masked == client_) {
        co_await fail(1002);
        co_return frame;
    }
    frame.fin = head[0] & 0x80;
    frame.opcode = head[0] & 0x0F;
    std::uint64_t length = head[1] & 0x7F;
    if (frame.opcode >= 8 && (!frame.fin || length > 125)) {
        co_await fail(1002);
        co_return frame;
    }
    if (length == 126) {
        unsigned char b[2];
        co_await reader_->readExact(asio::buffer(b), ec);
        if (ec) co_return frame;
        length = std::uint64_t(b[0]) << 8 | b[1];
    } else if (length == 127) {
        unsigned char b[8];
        co_await reader_->readExact(asio::buffer(b), ec);
        if (ec) co_return frame;
        length = 0;
        for (unsigned char x : b) length = length << 8 | x;
    }
    if (length > MessageLimit) {
        co_await fail(1009);
        co_return frame;
    }
    unsigned char key[4] = {0, 0, 0, 0};
    if (masked) {
        co_await reader_->readExact(asio::buffer(key), ec);
        if (ec) co_return frame;
    }
    frame.payload.resize(static_cast<std::size_t>(length));
    if (length > 0) {
        co_await reader_->readExact(asio::buffer(frame.payload), ec);
        if (ec) co_return frame;
    }
    if (masked)
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= static_cast<char>(key[i % 4]);
    co_return frame;
}

task<Conn::Message> Conn::ReadMessage(error_code& ec) {
    Message message;
    bool open = false;
    for (;;) {
        Frame frame = co_await readFrame(ec);
        if (ec) {
            if (ec != closedError()) shutdown();
            co_return Message{};
        }
        switch (frame.opcode) {
        case 8:
            co_await answerClose(frame.payload);
            ec = closedError();
            co_return Message{};
        case 9: co_await write(10, frame.payload); continue;
        case 10: continue;
        case 1:
        case 2:
            if (open) {
                co_await CloseWith(1002);
                ec = closedError();
                co_return Message{};
            }
            open = true;
            message.binary = frame.opcode == 2;
            message.payload = std::move(frame.payload);
            break;
        case 0:
            if (!open) {
                co_await CloseWith(1002);
                ec = closedError();
                co_return Message{};
            }
            message.payload += frame.payload;
            break;
        default:
            co_await CloseWith(1002);
            ec = closedError();
            co_return Message{};
        }
        if (message.payload.size() > MessageLimit) {
            co_await CloseWith(1009);
            ec = closedError();
            co_return Message{};
        }
        if (frame.fin) {
            if (message.binary || php::isValidUtf8(message.payload)) co_return message;
            co_await CloseWith(1007);
            ec = closedError();
            co_return Message{};
        }
    }
}

task<> Conn::writeFrame(int opcode, std::string_view payload, error_code& ec) {
    ec = {};
    unsigned char head[14];
    std::size_t n = 0;
    head[n++] = static_cast<unsigned char>(0x80 | opcode);
    unsigned char maskBit = client_ ? 0x80 : 0;
    if (payload.size() <= 125) {
        head[n++] = static_cast<unsigned char>(maskBit | payload.size());
    } else if (payload.size() <= 65535) {
        head[n++] = maskBit | 126;
        head[n++] = static_cast<unsigned char>(payload.size() >> 8);
        head[n++] = static_cast<unsigned char>(payload.size());
    } else {
        head[n++] = maskBit | 127;
        for (int i = 7; i >= 0; --i) head[n++] = static_cast<unsigned char>(std::uint64_t(payload.size()) >> (8 * i));
    }
    std::string masked;
    if (client_) {
        unsigned char key[4];
        randomBytes(key, 4);
        std::memcpy(head + n, key, 4);
        n += 4;
        masked.assign(payload);
        for (std::size_t i = 0; i < masked.size(); ++i) masked[i] ^= static_cast<char>(key[i % 4]);
        payload = masked;
    }
    if (!conn_) co_return;
    // Writers of one connection take turns, so frames never interleave.
    while (writing_) co_await turn_->wait();
    writing_ = true;
    asio::const_buffer buffers[2] = {asio::buffer(head, n), asio::buffer(payload.data(), payload.size())};
    co_await conn_->write(std::span<const asio::const_buffer>(buffers, 2), ec);
    writing_ = false;
    turn_->notify();
}

task<error_code> Conn::write(int opcode, std::string_view payload) {
    if (closing_) co_return closedError();
    error_code ec;
    co_await writeFrame(opcode, payload, ec);
    co_return ec;
}

task<> Conn::CloseWith(std::uint16_t code) {
    if (!closing_) {
        closing_ = true;
        char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
        error_code ignored;
        co_await writeFrame(8, std::string_view(bytes, 2), ignored);
    }
    shutdown();
}

task<> Conn::answerClose(std::string_view payload) {
    char bytes[2] = {0x03, static_cast<char>(0xE8)};
    if (payload.size() >= 2) {
        bytes[0] = payload[0];
        bytes[1] = payload[1];
    }
    if (!closing_) {
        closing_ = true;
        error_code ignored;
        co_await writeFrame(8, std::string_view(bytes, 2), ignored);
    }
    shutdown();
}

task<std::expected<std::shared_ptr<Conn>, DialError>> Dial(std::string url,
                                                           std::vector<std::pair<std::string, std::string>> headers,
                                                           DialOptions options) {
    auto fromError = [](const psr7::Error& e) { return std::unexpected(DialError{e.Message, std::nullopt}); };
    auto uri = psr7::NewURI(url);
    if (!uri) co_return fromError(uri.error());
    if (uri->Scheme() != "ws" && uri->Scheme() != "wss")
        co_return std::unexpected(DialError{"Cannot connect to invalid URL (" + url + ")", std::nullopt});
    std::string originScheme = uri->Scheme();
    for (std::size_t at; (at = originScheme.find("ws")) != std::string::npos;) originScheme.replace(at, 2, "http");
    auto converted = uri->WithScheme(uri->Scheme() == "wss" ? "https" : "http");
    if (!converted) co_return fromError(converted.error());
    bool tls = url.starts_with("wss");
    int port = converted->Port().value_or(tls ? 443 : 80);
    std::string host = converted->Host();
    std::string serverName = host;
    std::erase(serverName, '[');
    std::erase(serverName, ']');

    // Arguments are named locals: g++ 12 destroys temporaries of a co_await expression twice.
    std::string scheme = tls ? "tls" : "tcp", portText = std::to_string(port);
    dial::TLSSettings settings{serverName, false, options.caFile};
    dial::Resolver resolver;
    dial::LookupFunc lookup;
    auto connected =
        co_await dial::DialWith(scheme, host, portText, options.connectTimeout, settings, resolver, lookup);
    if (!connected) co_return std::unexpected(DialError{connected.error().message, std::nullopt});
    auto conn = *connected;

    std::string key = generateKey();
    std::string target = converted->Path().empty() ? "/" : converted->Path();
    if (!converted->Query().empty()) target += "?" + converted->Query();
    std::string request = "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + host + (converted->Port() ? ":" + std::to_string(*converted->Port()) : "") + "\r\n";
    request += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
    request += "Sec-WebSocket-Key: " + key + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "User-Agent: Ratchet-Pawl/0.4.1\r\n";
    request += "Origin: " + originScheme + "://" + host + "\r\n\r\n";

    // A server that accepts and never answers does not hold the dial for ever.
    conn->setDeadline(std::chrono::steady_clock::now() + options.handshakeTimeout);
    const DialError closedBefore{"Connection closed before handshake", std::nullopt};
    error_code ec;
    co_await conn->write(request, ec);
    if (ec) {
        conn->close();
        co_return std::unexpected(closedBefore);
    }
    auto reader = std::make_shared<dial::BufferedReader>(conn, maxHead);
    std::string head;
    for (;;) {
        bool complete = false;
        std::string piece = co_await reader->readSlice(complete, ec);
        head += piece;
        if (ec) {
            conn->close();
            co_return std::unexpected(closedBefore);
        }
        if (head.ends_with("\r\n\r\n")) break;
        if (head.size() > maxHead) {
            conn->close();
            co_return std::unexpected(closedBefore);
        }
    }
    conn->clearDeadline();
    auto response = psr7::ParseResponse(head + std::string(reader->buffered()));
    if (!response) {
        conn->close();
        co_return fromError(response.error());
    }
    if (!validResponse(*response, key)) {
        conn->close();
        std::string text = response->String();
        co_return std::unexpected(DialError{text, text});
    }
    co_return std::make_shared<Conn>(conn, reader, true, head);
}

}  // namespace ravlin::ws
