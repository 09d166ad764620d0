#pragma once
// The tunnel client's own HTTP/1.1 exchange with the local site: one fresh connection per request, a request head
// validated byte by byte, the response head read whole and the body delivered piece by piece in its framing.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/php/core/Value.h"
#include "tunnel/php/psr7/Message.h"
#include "tunnel/php/psr7/ReactResponse.h"

namespace ravlin::client {

using dial::error_code;
using dial::task;

// Reads the given bytes first, then the source.
class PrefixReader : public dial::Reader {
public:
    PrefixReader(std::string prefix, std::shared_ptr<dial::Reader> source)
        : prefix_(std::move(prefix)), source_(std::move(source)) {}
    task<std::size_t> readSome(boost::asio::mutable_buffer buffer, error_code& ec) override;

private:
    std::string prefix_;
    std::size_t at_ = 0;
    std::shared_ptr<dial::Reader> source_;
};

enum class BodyMode { none = 0, chunked = 1, fixed = 2, untilClose = 3 };

class LocalResponse : public std::enable_shared_from_this<LocalResponse> {
public:
    psr7::ReactResponse head;
    bool upgraded = false;
    BodyMode mode = BodyMode::none;
    std::int64_t length = 0;

    // Each piece of the body; true when the body arrived in full. The connection is closed at the end.
    task<bool> stream(std::function<task<>(std::string_view piece)> callback);
    // Bytes for the local site, after the request and in call order.
    void write(std::string bytes);
    // Nothing more will be written: once the queued bytes are out, the local site sees the end of its input
    // (half-close) while its answer still flows back.
    void endInput();
    void close();
    // The visitor is gone: the local connection is reset, so the site stops sending at once, whatever of its
    // answer was already read ahead.
    void abort();

private:
    friend task<std::expected<std::shared_ptr<LocalResponse>, std::string>> sendLocalRequest(
        const psr7::Request& request, const psr7::URI& target, const php::Value& dns);
    task<> writer();
    std::shared_ptr<dial::Conn> conn_;
    std::shared_ptr<dial::Reader> reader_;
    std::deque<std::string> outgoing_;
    std::unique_ptr<dial::Signal> wake_;
    bool writerDone_ = false;
    bool inputEnded_ = false;
};

task<std::expected<std::shared_ptr<LocalResponse>, std::string>> sendLocalRequest(const psr7::Request& request,
                                                                                  const psr7::URI& target,
                                                                                  const php::Value& dns);

// State of one chunked body.
struct ChunkedDecoder {
    std::string buffer;
    std::int64_t chunkSize = 0;
    std::int64_t transferredSize = 0;
    bool headerCompleted = false;
    // Feeds bytes; pieces of chunk data go to out. finished is set at the last chunk; an error text on malformed
    // input.
    std::expected<bool, std::string> handleData(std::string_view data, std::vector<std::string>& out);
};

std::optional<std::int64_t> chunkSizeOf(std::string_view text);
bool validRequestHead(std::string_view head, std::size_t headerLines);
bool isRequestLine(std::string_view line);
bool isHeaderLine(std::string_view line);
bool isUpgrade(const psr7::ReactResponse& head);
// Sets a header: unchanged when exactly that name already holds exactly that single value; otherwise the header
// (any case) is removed and the new one appended.
std::vector<psr7::Header> withHeader(std::vector<psr7::Header> headers, std::string_view name, std::string value);
int indexOfHeader(const std::vector<psr7::Header>& headers, std::string_view name);

}  // namespace ravlin::client
