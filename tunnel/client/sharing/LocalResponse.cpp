#include "tunnel/client/sharing/LocalResponse.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <cstring>

#include "tunnel/client/dial/Connector.h"
#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"

namespace ravlin::client {

namespace asio = boost::asio;

namespace {

constexpr std::size_t pieceSize = 65536;
// Pieces of a streamed body: large, so that a fast site costs few hand-overs between threads per MiB.
constexpr std::size_t streamPieceSize = 262144;

bool isTokenByte(unsigned char c) {
    if (c <= 32 || c == 127) return false;
    return std::string_view("()<>@,;\"/[]?={}\\").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

task<std::size_t> PrefixReader::readSome(asio::mutable_buffer buffer, error_code& ec) {
    ec = {};
    if (at_ < prefix_.size()) {
        std::size_t n = std::min(buffer.size(), prefix_.size() - at_);
        std::memcpy(buffer.data(), prefix_.data() + at_, n);
        at_ += n;
        if (at_ == prefix_.size()) std::string().swap(prefix_), at_ = 0;
        co_return n;
    }
    co_return co_await source_->readSome(buffer, ec);
}

int indexOfHeader(const std::vector<psr7::Header>& headers, std::string_view name) {
    std::string lower = psr7::ASCIIToLower(name);
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (psr7::ASCIIToLower(headers[i].Name) == lower) return static_cast<int>(i);
    return -1;
}

std::vector<psr7::Header> withHeader(std::vector<psr7::Header> headers, std::string_view name, std::string value) {
    for (const auto& h : headers)
        if (h.Name == name && h.Values.size() == 1 && h.Values[0] == value) return headers;
    int i = indexOfHeader(headers, name);
    if (i >= 0) headers.erase(headers.begin() + i);
    headers.push_back(psr7::Header{std::string(name), {std::move(value)}});
    return headers;
}

bool isRequestLine(std::string_view line) {
    if (line.size() <= 10) return false;
    if (!line.ends_with(" HTTP/1.1\r\n") && !line.ends_with(" HTTP/1.0\r\n")) return false;
    std::string_view rest = line.substr(0, line.size() - 11);
    auto space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    std::string_view method = rest.substr(0, space), target = rest.substr(space + 1);
    auto clean = [](std::string_view part) {
        return !part.empty() && part.find_first_of(std::string_view(" \t\n\v\f\r", 6)) == std::string_view::npos;
    };
    return clean(method) && clean(target);
}

bool isHeaderLine(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isTokenByte(static_cast<unsigned char>(line[i]))) return false;
    if (!line.ends_with('\n')) return false;
    std::string_view value = line.substr(colon + 1, line.size() - colon - 2);
    if (value.ends_with('\r')) value.remove_suffix(1);
    for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) return false;
    return true;
}

bool validRequestHead(std::string_view head, std::size_t n) {
    if (static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) != n + 1) return false;
    std::size_t requestLines = 0, headerLines = 0;
    while (!head.empty()) {
        auto lf = head.find('\n');
        std::string_view line = head.substr(0, lf == std::string_view::npos ? head.size() : lf + 1);
        head.remove_prefix(line.size());
        if (line.empty()) continue;
        if (isRequestLine(line))
            ++requestLines;
        else if (isHeaderLine(line))
            ++headerLines;
    }
    return requestLines >= 1 && headerLines == n;
}

bool isUpgrade(const psr7::ReactResponse& head) {
    if (head.StatusCode() != 101) return false;
    for (const auto& v : head.Header("Connection"))
        if (psr7::ASCIIToLower(v) == "upgrade") return true;
    return false;
}

std::optional<std::int64_t> chunkSizeOf(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return n;
}

std::expected<bool, std::string> ChunkedDecoder::handleData(std::string_view data, std::vector<std::string>& out) {
    buffer.append(data);
    while (!buffer.empty()) {
        std::size_t before = buffer.size();
        bool progressed = false;
        if (!headerCompleted) {
            auto crlf = buffer.find("\r\n");
            if (crlf == std::string::npos) {
                if (buffer.size() > 1024)
                    return std::unexpected("Chunk header size inclusive extension bigger than1024 bytes");
                return false;
            }
            std::string line = psr7::ASCIIToLower(std::string_view(buffer).substr(0, crlf));
            if (auto semi = line.find(';'); semi != std::string::npos) line.resize(semi);
            std::string size = line;
            if (!size.empty()) {
                size = std::string(php::Trim(size));
                std::size_t zeros = 0;
                while (zeros < size.size() && size[zeros] == '0') ++zeros;
                size.erase(0, zeros);
                if (size.empty()) size = "0";
            }
            auto parsed = chunkSizeOf(size);
            if (!parsed) return std::unexpected(size + " is not a valid hexadecimal number");
            chunkSize = *parsed;
            transferredSize = 0;
            buffer.erase(0, crlf + 2);
            headerCompleted = true;
            progressed = true;
            if (buffer.empty()) return false;
        }
        std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(chunkSize - transferredSize, static_cast<std::int64_t>(buffer.size())));
        if (take > 0) {
            transferredSize += static_cast<std::int64_t>(take);
            out.emplace_back(buffer, 0, take);
            buffer.erase(0, take);
            progressed = true;
        }
        auto crlf = buffer.find("\r\n");
        if (crlf == 0) {
            if (chunkSize == 0) return true;
            buffer.erase(0, 2);
            chunkSize = 0;
            transferredSize = 0;
            headerCompleted = false;
            progressed = true;
        } else if (chunkSize == 0) {
            // Trailer fields of the last chunk are skipped.
            if (crlf != std::string::npos) {
                buffer.erase(0, crlf);
                progressed = true;
            } else if (buffer.size() > 1) {
                buffer.erase(0, buffer.size() - 1);
                progressed = true;
            }
        }
        if (crlf != 0 && chunkSize != 0 && transferredSize == chunkSize && buffer.size() > 2)
            return std::unexpected("Chunk does not end with a CRLF");
        if (buffer.size() < 2) return false;
        if (!progressed && buffer.size() == before) return false;
    }
    return false;
}

task<std::expected<std::shared_ptr<LocalResponse>, std::string>> sendLocalRequest(const psr7::Request& request,
                                                                                  const psr7::URI& target,
                                                                                  const php::Value& dns) {
    std::vector<psr7::Header> headers = request.Headers();
    if (indexOfHeader(headers, "User-Agent") < 0) headers.push_back(psr7::Header{"User-Agent", {"ReactPHP/1"}});
    const std::string& body = request.Body();
    const std::string& method = request.Method();
    if (!body.empty())
        headers = withHeader(std::move(headers), "Content-Length", std::to_string(body.size()));
    else if (method == "POST" || method == "PUT" || method == "PATCH")
        headers = withHeader(std::move(headers), "Content-Length", "0");
    if (!target.UserInfo().empty() && indexOfHeader(headers, "Authorization") < 0)
        headers.push_back(psr7::Header{"Authorization", {"Basic " + ws::base64(target.UserInfo())}});
    std::string requestTarget = target.Path().empty() ? "/" : target.Path();
    if (!target.Query().empty()) requestTarget += "?" + target.Query();
    std::string head = method + " " + requestTarget + " HTTP/1.1\r\n";
    std::size_t lines = 0;
    bool valid = true;
    for (const auto& h : headers) {
        if (h.Name.find(':') != std::string::npos) valid = false;
        for (const auto& v : h.Values) {
            head += h.Name + ": " + v + "\r\n";
            ++lines;
        }
    }
    if (!valid || !validRequestHead(head, lines))
        co_return std::unexpected("Unable to send request with invalid request headers");
    head += "\r\n";
    if (target.Scheme() != "http" && target.Scheme() != "https") co_return std::unexpected("Invalid request URL given");
    bool tls = target.Scheme() == "https";
    std::string host = target.Host();
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    std::string port = std::to_string(target.Port().value_or(tls ? 443 : 80));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string scheme = "tcp";
    dial::TLSSettings noTLS;
    dial::Resolver resolver = dial::ResolverFor(dns);
    dial::LookupFunc lookup;
    auto connected = co_await dial::DialWith(scheme, host, port, deadline - std::chrono::steady_clock::now(), noTLS,
                                             resolver, lookup);
    if (!connected) co_return std::unexpected(connected.error().message);
    std::shared_ptr<dial::Conn> conn = *connected;
    conn->setDeadline(deadline);
    if (tls) {
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        context->set_verify_mode(asio::ssl::verify_none);
        auto stream = std::make_unique<asio::ssl::stream<dial::tcp::socket>>(std::move(conn->socket()), *context);
        if (!host.empty()) SSL_set_tlsext_host_name(stream->native_handle(), host.c_str());
        conn = std::make_shared<dial::Conn>(context, std::move(stream));
        conn->setDeadline(deadline);
        error_code ec;
        co_await conn->tls()->async_handshake(asio::ssl::stream_base::client,
                                              asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            conn->close();
            co_return std::unexpected(ec.message());
        }
    }

    auto response = std::make_shared<LocalResponse>();
    response->conn_ = conn;
    response->wake_ = std::make_unique<dial::Signal>(conn->executor());
    // The request leaves first; bytes of an upgraded exchange queue behind it.
    response->outgoing_.push_back(head + body);
    asio::co_spawn(
        conn->executor(), [response]() -> task<> { co_await response->writer(); }, asio::detached);

    std::string received;
    std::size_t scanned = 0;
    char buf[pieceSize];
    for (;;) {
        error_code ec;
        std::size_t n = co_await conn->readSome(asio::buffer(buf), ec);
        if (ec) {
            conn->close();
            co_return std::unexpected("Connection ended before receiving response");
        }
        received.append(buf, n);
        auto split = psr7::SplitReactResponse(received, scanned);
        if (!split) {
            conn->close();
            co_return std::unexpected(split.error().Message);
        }
        if (!split->found) {
            scanned = received.size();
            continue;
        }
        response->head = *split->response;
        std::string rest(split->body);
        conn->clearDeadline();
        response->reader_ = std::make_shared<PrefixReader>(std::move(rest), std::make_shared<dial::RelayReader>(conn));
        break;
    }
    const auto& h = response->head;
    int status = h.StatusCode();
    if (isUpgrade(h)) {
        response->upgraded = true;
    } else if (method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304) {
        response->mode = BodyMode::none;
    } else if (psr7::ASCIIToLower(h.HeaderLine("Transfer-Encoding")) == "chunked") {
        response->mode = BodyMode::chunked;
    } else if (!h.HasHeader("Content-Length")) {
        response->mode = BodyMode::untilClose;
    } else {
        response->mode = BodyMode::fixed;
        response->length = php::ToInt(php::Value(h.HeaderLine("Content-Length")));
    }
    co_return response;
}

task<> LocalResponse::writer() {
    auto self = shared_from_this();
    while (conn_->isOpen()) {
        if (outgoing_.empty()) {
            if (writerDone_) break;
            if (inputEnded_) {
                conn_->shutdownSend();
                break;
            }
            co_await wake_->wait();
            continue;
        }
        std::string bytes = std::move(outgoing_.front());
        outgoing_.pop_front();
        error_code ec;
        co_await conn_->write(bytes, ec);
        if (ec) {
            conn_->close();
            break;
        }
    }
    outgoing_.clear();
}

void LocalResponse::write(std::string bytes) {
    if (!conn_->isOpen() || inputEnded_) return;
    outgoing_.push_back(std::move(bytes));
    wake_->notify();
}

void LocalResponse::endInput() {
    inputEnded_ = true;
    if (wake_) wake_->notify();
}

void LocalResponse::abort() {
    if (conn_) conn_->reset();
    close();
}

void LocalResponse::close() {
    writerDone_ = true;
    if (wake_) wake_->notify();
    if (conn_) conn_->close();
}

task<bool> LocalResponse::stream(std::function<task<>(std::string_view)> callback) {
    auto self = shared_from_this();
    bool complete = false;
    error_code ec;
    if (mode == BodyMode::none && !upgraded) {
        complete = true;
    } else if (upgraded || mode == BodyMode::untilClose || mode == BodyMode::fixed) {
        // The next piece is read while the callback sends the last one, so the site's socket and the tunnel's
        // are copied at the same time. A fixed body is never read past its end.
        bool bounded = !upgraded && mode == BodyMode::fixed;
        std::int64_t unread = length;
        auto ex = co_await asio::this_coro::executor;
        // Two pieces take turns; each is read again only once its last read ended.
        struct Read {
            std::string buf = std::string(streamPieceSize, '\0');
            std::size_t n = 0;
            error_code ec;
            std::optional<dial::Signal> done;
        };
        auto start = [&](const std::shared_ptr<Read>& read) -> bool {
            std::size_t want = streamPieceSize;
            if (bounded) {
                if (unread <= 0) return false;
                want = static_cast<std::size_t>(std::min<std::int64_t>(unread, streamPieceSize));
            }
            read->n = 0;
            read->ec = {};
            read->done.emplace(ex);
            // The task owns its piece and its reader, whatever happens to this one meanwhile.
            asio::co_spawn(
                ex,
                [read, reader = reader_, want]() -> task<> {
                    read->n = co_await reader->readSome(asio::buffer(read->buf.data(), want), read->ec);
                    read->done->set();
                },
                asio::detached);
            return true;
        };
        auto current = std::make_shared<Read>(), next = std::make_shared<Read>();
        bool pending = start(current);
        while (pending) {
            co_await current->done->wait();
            std::size_t n = current->n;
            ec = current->ec;
            if (bounded) unread -= static_cast<std::int64_t>(n);
            // The next read starts only after one that ended well, so a failed stream is never read again.
            pending = !ec && n > 0 && start(next);
            if (n > 0) co_await callback(std::string_view(current->buf.data(), n));
            std::swap(current, next);
        }
        complete = bounded ? unread <= 0 : ec == asio::error::eof;
    } else {
        std::string buf(pieceSize, '\0');
        ChunkedDecoder decoder;
        std::vector<std::string> pieces;
        for (;;) {
            std::size_t n = co_await reader_->readSome(asio::buffer(buf), ec);
            if (n == 0 && ec) break;
            auto r = decoder.handleData(std::string_view(buf.data(), n), pieces);
            for (auto& p : pieces) co_await callback(p);
            pieces.clear();
            if (!r) break;
            if (*r) {
                complete = true;
                break;
            }
            if (ec) break;
        }
    }
    close();
    co_return complete;
}

}  // namespace ravlin::client
