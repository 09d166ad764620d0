#include "tunnel/commands/CatchAll.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/SocketOwner.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::commands {

namespace {

constexpr std::size_t maxHead = 8192;

// Reads through a buffer of 4096 bytes.
class reader {
public:
    explicit reader(int fd) : fd_(fd) {}

    // A line up to and including its "\n", appended to `line`; false on end of stream or error, or once `line`
    // would hold more than `limit` bytes (the caller judges the size).
    bool readLine(std::string& line, std::size_t limit) {
        for (;;) {
            if (pos_ == end_ && !fill()) return false;
            const char* start = buffer_ + pos_;
            const void* nl = std::memchr(start, '\n', end_ - pos_);
            std::size_t n = nl ? std::size_t(static_cast<const char*>(nl) - start) + 1 : end_ - pos_;
            line.append(start, n);
            pos_ += n;
            if (nl) return true;
            if (line.size() > limit) return false;
        }
    }

    // Drops exactly n bytes; false on a short read.
    bool discard(std::uint64_t n) {
        while (n > 0) {
            if (pos_ == end_ && !fill()) return false;
            std::size_t k = std::size_t(std::min<std::uint64_t>(n, end_ - pos_));
            pos_ += k;
            n -= k;
        }
        return true;
    }

private:
    bool fill() {
        for (;;) {
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            pos_ = 0;
            end_ = std::size_t(n);
            return true;
        }
    }

    int fd_;
    char buffer_[4096];
    std::size_t pos_ = 0, end_ = 0;
};

struct request {
    std::string method, version;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct headFailure {
    int status;  // 0: no answer
    std::string version;
};

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> header(const request& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (equalFold(n, name)) return v;
    return std::nullopt;
}

std::string httpDate() {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    char out[64];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d", days[t.tm_wday], t.tm_mday, months[t.tm_mon],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return out;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

std::pair<std::optional<request>, headFailure> readCatchAllRequest(reader& in) {
    std::string head;
    for (;;) {
        std::size_t before = head.size();
        bool ok = in.readLine(head, maxHead);
        if (head.size() > maxHead) return {std::nullopt, {431, "1.1"}};
        if (!ok) return {std::nullopt, {0, "1.1"}};
        std::string_view line = std::string_view(head).substr(before);
        if (line == "\r\n" || line == "\n") break;
    }
    std::string_view text = head;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    auto chopCR = [](std::string_view l) {
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    };
    std::vector<std::string_view> fields;
    std::string_view first = chopCR(lines[0]);
    constexpr std::string_view space = " \t\r\n\v\f";
    for (std::size_t i = 0; i < first.size();) {
        i = first.find_first_not_of(space, i);
        if (i == std::string_view::npos) break;
        std::size_t j = first.find_first_of(space, i);
        fields.push_back(first.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        i = j;
    }
    if (fields.size() != 3 || fields[2].size() <= 4 || !fields[2].starts_with("HTTP/"))
        return {std::nullopt, {400, "1.1"}};
    if (fields[2] != "HTTP/1.0" && fields[2] != "HTTP/1.1") return {std::nullopt, {505, "1.1"}};
    request r;
    r.method = std::string(fields[0]);
    r.version = std::string(fields[2].substr(5));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view l = chopCR(lines[i]);
        std::size_t colon = l.find(':');
        if (colon == std::string_view::npos) return {std::nullopt, {400, r.version}};
        r.headers.emplace_back(std::string(l.substr(0, colon)), std::string(php::Trim(l.substr(colon + 1), " \t")));
    }
    return {std::move(r), {}};
}

// An optionally signed integer in the base; negative, empty or out of 64-bit range gives nothing.
std::optional<std::uint64_t> nonNegative(std::string_view s, int base) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (value < 0 || (negative && value != 0)) return std::nullopt;
    return std::uint64_t(value);
}

bool discardBody(reader& in, const request& r) {
    auto encoding = header(r, "Transfer-Encoding");
    if (encoding && equalFold(*encoding, "chunked")) {
        for (;;) {
            std::string line;
            if (!in.readLine(line, maxHead)) return false;
            std::string_view size = std::string_view(line).substr(0, line.find(';'));
            auto n = nonNegative(php::Trim(size, " \t\r\n\v\f"), 16);
            if (!n) return false;
            if (*n == 0) {
                for (;;) {
                    std::string trailer;
                    if (!in.readLine(trailer, maxHead)) return false;
                    if (trailer == "\r\n" || trailer == "\n") return true;
                }
            }
            if (*n > UINT64_MAX - 2 || !in.discard(*n + 2)) return false;
        }
    }
    auto length = header(r, "Content-Length");
    if (!length || length->empty()) return true;
    auto n = nonNegative(*length, 10);
    return n && in.discard(*n);
}

void writeCatchAllError(int fd, int status, const std::string& version) {
    const char* reason = status == 400   ? "Bad Request"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "HTTP Version Not Supported";
    std::string body = "Error " + std::to_string(status) + ": " + reason;
    std::string out = "HTTP/" + version + " " + std::to_string(status) + " " + reason +
                      "\r\nContent-Type: text/plain\r\nConnection: close\r\nServer: ReactPHP/1\r\nDate: " + httpDate() +
                      " GMT\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    writeAll(fd, out);
}

// Drops the request's body and answers it; false once the connection is to end.
bool answerRequest(int fd, reader& in, const request& r) {
    if (!discardBody(in, r)) {
        writeCatchAllError(fd, 400, r.version);
        return false;
    }
    auto connection = header(r, "Connection");
    bool close = false;
    std::string connectionLine;
    if (connection && equalFold(*connection, "close")) {
        connectionLine = "Connection: close\r\n";
        close = true;
    } else if (r.version == "1.1") {
    } else if (connection && equalFold(*connection, "keep-alive")) {
        connectionLine = "Connection: keep-alive\r\n";
    } else {
        close = true;
    }
    std::string out = "HTTP/" + r.version +
                      " 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Server: ReactPHP/1\r\nDate: " +
                      httpDate() + " GMT\r\nContent-Length: 2\r\n" + connectionLine + "\r\n";
    if (r.method != "HEAD") out += "OK";
    return writeAll(fd, out) && !close;
}

}  // namespace

std::expected<catchAllListener, std::string> listenCatchAll() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected("listen tcp 127.0.0.1:0: " + error);
    }
    return catchAllListener{fd, "127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
}

void serveCatchAll(int listener) {
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!platform::net::remoteIsOwnUser(fd)) {
            ::close(fd);
            continue;
        }
        std::thread(handleCatchAll, fd).detach();
    }
}

void handleCatchAll(int fd) {
    reader in(fd);
    for (;;) {
        // Named rather than bound: clang-tidy 16's flow analysis of optionals crashes on a structured binding's.
        const std::pair<std::optional<request>, headFailure> read = readCatchAllRequest(in);
        const std::optional<request>& r = read.first;
        if (!r) {
            if (read.second.status != 0) writeCatchAllError(fd, read.second.status, read.second.version);
            break;
        }
        if (!answerRequest(fd, in, *r)) break;
    }
    ::close(fd);
}

}  // namespace ravlin::commands
