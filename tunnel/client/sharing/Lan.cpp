#include "tunnel/client/sharing/Lan.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <vector>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/sharing/LocalResponse.h"
#include "tunnel/client/dial/Connector.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::client {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

struct LANHeader {
    std::string name, value;
};

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (i < line.size()) {
        while (i < line.size() && white(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !white(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

const LANHeader* first(const std::vector<LANHeader>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (h.name == name) return &h;
    return nullptr;
}

// The first header of the name takes the value and later ones go; without one it is appended.
void setHeader(std::vector<LANHeader>& headers, const std::string& name, std::string value) {
    bool found = false;
    std::vector<LANHeader> out;
    out.reserve(headers.size() + 1);
    for (auto& h : headers) {
        if (h.name != name) {
            out.push_back(std::move(h));
        } else if (!found) {
            found = true;
            out.push_back(LANHeader{name, value});
        }
    }
    if (!found) out.push_back(LANHeader{name, std::move(value)});
    headers = std::move(out);
}

// A decimal integer with an optional sign.
std::optional<std::int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t n = 0;
    auto [ptr, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || err != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return negative ? -n : n;
}

std::expected<tcp::acceptor, error_code> listenAll(const asio::any_io_executor& ex, int port) {
    error_code ec;
    // Both families on one socket where the system has IPv6; IPv4 alone otherwise.
    for (bool v6 : {true, false}) {
        tcp::acceptor acceptor(ex);
        tcp::endpoint endpoint(v6 ? tcp::v6() : tcp::v4(), static_cast<unsigned short>(port));
        acceptor.open(endpoint.protocol(), ec);
        if (ec) continue;
        if (v6) acceptor.set_option(asio::ip::v6_only(false), ec);
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) return acceptor;
        if (ec != asio::error::address_family_not_supported) return std::unexpected(ec);
    }
    return std::unexpected(ec);
}

asio::ip::address plainAddress(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

task<> pipe(std::shared_ptr<dial::Conn> from, std::shared_ptr<dial::Conn> to) {
    std::string buf(65536, '\0');
    for (;;) {
        error_code ec;
        std::size_t n = co_await from->readSome(asio::buffer(buf), ec);
        if (n > 0) {
            error_code w;
            co_await to->write(std::string_view(buf.data(), n), w);
            if (w) break;
        }
        if (ec) break;
    }
    to->shutdownSend();
}

}  // namespace

bool isPrivateIPv4(const asio::ip::address& address) {
    auto a = plainAddress(address);
    if (!a.is_v4()) return false;
    auto b = a.to_v4().to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::string lanHostPort(const std::string& address, int port) {
    std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}

std::expected<LANListener, std::string> listenLAN(const asio::any_io_executor& ex, int port) {
    if (port == 0) {
        if (auto preferred = listenAll(ex, preferredLANPort))
            return std::make_shared<tcp::acceptor>(std::move(*preferred));
    }
    auto listener = listenAll(ex, port);
    if (!listener) return std::unexpected("listen tcp :" + std::to_string(port) + ": " + listener.error().message());
    return std::make_shared<tcp::acceptor>(std::move(*listener));
}

void acceptLAN(LANListener listener, std::function<task<>(std::shared_ptr<dial::Conn>)> handler) {
    auto ex = listener->get_executor();
    asio::co_spawn(
        ex,
        [listener, handler, ex]() -> task<> {
            for (;;) {
                error_code ec;
                tcp::socket socket = co_await listener->async_accept(asio::redirect_error(asio::use_awaitable, ec));
                if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !listener->is_open())
                    co_return;
                if (ec) {
                    asio::steady_timer pause(ex, std::chrono::milliseconds(100));
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                    continue;
                }
                auto conn = std::make_shared<dial::Conn>(std::move(socket));
                asio::co_spawn(ex, handler(conn), asio::detached);
            }
        },
        asio::detached);
}

std::string lanIP() {
    // Asking for a route sends nothing; the system only picks the source address.
    try {
        asio::io_context io;
        asio::ip::udp::socket probe(io, asio::ip::udp::v4());
        probe.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 9));
        auto local = probe.local_endpoint().address();
        if (isPrivateIPv4(local)) return plainAddress(local).to_string();
    } catch (const boost::system::system_error&) {}
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    struct Candidate {
        unsigned index;
        std::size_t order;
        asio::ip::address address;
    };
    std::vector<Candidate> found;
    std::size_t order = 0;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        asio::ip::address address;
        if (i->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
            address = asio::ip::address_v6(bytes);
        } else {
            continue;
        }
        if (isPrivateIPv4(address)) found.push_back({if_nametoindex(i->ifa_name), order++, plainAddress(address)});
    }
    freeifaddrs(list);
    // Interfaces in the system's order, each with its addresses in order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    return found.empty() ? "127.0.0.1" : found.front().address.to_string();
}

task<std::expected<std::string, std::string>> readLANRequest(dial::BufferedReader& reader, dial::Conn& conn,
                                                             const std::string& localHost, const std::string& lanHost,
                                                             const std::string& remote) {
    using Result = std::expected<std::string, std::string>;
    error_code ec;
    std::string line = co_await readLine(reader, ec);
    if (ec) co_return Result(std::unexpect, ec == headerTooLarge() ? "stream header too large" : ec.message());
    std::size_t total = line.size();
    auto parts = fields(line);
    if (parts.size() != 3 || parts[2].size() <= 4 || !parts[2].starts_with("HTTP/"))
        co_return Result(std::unexpect, "malformed request line");
    std::string method(parts[0]);
    std::string target(parts[1]);
    if (!target.starts_with('/')) {
        if (auto url = psr7::ParseURL(target); url && url->host) {
            std::string path = url->path.value_or("");
            target = path.empty() ? "/" : path;
            if (url->query && !url->query->empty()) target += "?" + *url->query;
        }
    }
    // Only origin form goes on (and "*" of OPTIONS): anything else names no path of the site.
    if (!target.starts_with('/') && !(method == "OPTIONS" && target == "*"))
        co_return Result(std::unexpect, "malformed request line");

    std::vector<LANHeader> headers;
    for (;;) {
        std::string h = co_await readLine(reader, ec);
        if (ec) co_return Result(std::unexpect, ec == headerTooLarge() ? "stream header too large" : ec.message());
        total += h.size();
        if (total > maxLANHead) co_return Result(std::unexpect, "stream header too large");
        while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
        if (h.empty()) break;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        headers.push_back(LANHeader{psr7::ASCIIToLower(php::Trim(std::string_view(h).substr(0, colon))),
                                    std::string(php::Trim(std::string_view(h).substr(colon + 1)))});
    }

    if (auto expect = first(headers, "expect"); expect && psr7::ASCIIToLower(expect->value) == "100-continue") {
        co_await conn.write("HTTP/1.1 100 Continue\r\n\r\n", ec);
        if (ec) co_return Result(std::unexpect, ec.message());
    }

    std::string body;
    auto transfer = first(headers, "transfer-encoding");
    if (transfer && psr7::ASCIIToLower(transfer->value).find("chunked") != std::string::npos) {
        for (;;) {
            std::string sizeLine = co_await readLine(reader, ec);
            if (ec) co_return Result(std::unexpect, ec.message());
            std::string_view size = php::Trim(std::string_view(sizeLine).substr(0, sizeLine.find(';')));
            std::int64_t n = 0;
            auto [ptr, err] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
            if (size.empty() || err != std::errc() || ptr != size.data() + size.size() || n < 0)
                co_return Result(std::unexpect, "malformed chunked encoding");
            if (n == 0) break;  // trailers stay in the reader behind the request
            if (static_cast<std::int64_t>(body.size()) + n > maxRequestBody)
                co_return Result(std::unexpect, "request body too large");
            std::size_t at = body.size();
            body.resize(at + static_cast<std::size_t>(n));
            co_await reader.readExact(asio::buffer(body.data() + at, static_cast<std::size_t>(n)), ec);
            if (ec) co_return Result(std::unexpect, ec.message());
            std::string end = co_await readLine(reader, ec);
            if (ec) co_return Result(std::unexpect, ec.message());
            if (end != "\r\n" && end != "\n") co_return Result(std::unexpect, "malformed chunked encoding");
        }
        std::erase_if(headers, [](const LANHeader& h) { return h.name == "transfer-encoding"; });
        setHeader(headers, "content-length", std::to_string(body.size()));
    } else if (auto length = first(headers, "content-length"); length && !length->value.empty()) {
        auto n = decimal(length->value);
        if (!n || *n < 0) co_return Result(std::unexpect, "invalid content-length");
        if (*n > maxRequestBody) co_return Result(std::unexpect, "request body too large");
        body.resize(static_cast<std::size_t>(*n));
        if (*n > 0) co_await reader.readExact(asio::buffer(body), ec);
        if (ec) co_return Result(std::unexpect, ec.message());
    }

    auto forwarded = first(headers, "x-forwarded-for");
    std::string forwardedFor = forwarded && !forwarded->value.empty() ? forwarded->value + ", " + remote : remote;
    setHeader(headers, "host", localHost);
    setHeader(headers, "x-forwarded-proto", "http");
    setHeader(headers, "x-forwarded-for", forwardedFor);
    setHeader(headers, "x-ravlin-request-id", php::Uniqid());
    setHeader(headers, "x-ravlined-by", "Ravlin-lan " + Version);
    setHeader(headers, "x-original-host", lanHost);
    setHeader(headers, "x-forwarded-host", lanHost);

    std::string out = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& h : headers) out += h.name + ": " + h.value + "\r\n";
    out += "\r\n";
    out += body;
    co_return out;
}

std::string withConnectionClose(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::size_t n = end == std::string_view::npos ? head.size() : end + 2;
        lines.push_back(head.substr(0, n));
        head.remove_prefix(n);
    }
    if (lines.empty()) return "Connection: close\r\n";
    auto status = fields(lines[0]);
    if (status.size() >= 2 && status[1] == "101") {
        std::string same;
        for (auto l : lines) same += l;
        return same;
    }
    std::string out(lines[0]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon != std::string_view::npos && psr7::ASCIIToLower(php::Trim(lines[i].substr(0, colon))) == "connection")
            continue;
        out += lines[i];
    }
    return out + "Connection: close\r\n";
}

task<bool> LANResponseWriter::write(std::string_view bytes) {
    if (failed_) co_return false;
    error_code ec;
    if (headDone_) {
        co_await conn_->write(bytes, ec);
        if (ec) failed_ = true;
        co_return !failed_;
    }
    head_.append(bytes);
    auto end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
        // A head this long is passed on as it is.
        if (head_.size() > maxLANHead) {
            std::string pending = std::move(head_);
            head_.clear();
            headDone_ = true;
            co_await conn_->write(pending, ec);
            if (ec) failed_ = true;
        }
        // A failure here shows at the next write.
        co_return true;
    }
    std::string proper = withConnectionClose(std::string_view(head_).substr(0, end + 2));
    std::string rest = head_.substr(end + 2);
    head_.clear();
    headDone_ = true;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(proper), asio::buffer(rest)};
    co_await conn_->write(buffers, ec);
    if (ec) failed_ = true;
    co_return !failed_;
}

void LANResponseWriter::close() {
    if (headDone_ || head_.empty() || failed_) {
        headDone_ = true;
        conn_->close();
        return;
    }
    // An unfinished head still goes out, unchanged, before the connection closes.
    std::string pending = std::move(head_);
    head_.clear();
    headDone_ = true;
    auto conn = conn_;
    asio::co_spawn(
        conn->executor(),
        [conn, pending = std::move(pending)]() -> task<> {
            error_code ec;
            co_await conn->write(pending, ec);
            conn->close();
        },
        asio::detached);
}

task<> forwardLANConnection(std::shared_ptr<dial::Conn> conn, int port) {
    dial::TLSSettings none;
    dial::Resolver resolver;
    dial::LookupFunc lookup;
    auto connected = co_await dial::DialWith("tcp", "127.0.0.1", std::to_string(port), std::chrono::seconds(60), none,
                                             resolver, lookup);
    if (!connected) {
        conn->close();
        co_return;
    }
    auto local = *connected;
    auto done = std::make_shared<dial::Signal>(conn->executor());
    asio::co_spawn(
        conn->executor(),
        [conn, local, done]() -> task<> {
            co_await pipe(conn, local);
            done->set();
        },
        asio::detached);
    co_await pipe(local, conn);
    co_await done->wait();
    local->close();
    conn->close();
}

task<> ProxyManager::serveLANConnection(std::shared_ptr<dial::Conn> conn, php::Object header, std::string lanHost) {
    auto reader = std::make_shared<dial::BufferedReader>(conn, 65536);
    error_code ec;
    std::string remote;
    auto endpoint = conn->socket().remote_endpoint(ec);
    if (!ec) remote = plainAddress(endpoint.address()).to_string();
    std::string localHost = php::ToString(header.Value("host"));
    auto request = co_await readLANRequest(*reader, *conn, localHost, lanHost, remote);
    if (!request) {
        conn->close();
        co_return;
    }
    auto rest =
        std::make_shared<dial::BufferedReader>(std::make_shared<PrefixReader>(std::move(*request), reader), 65536);
    co_await serveHTTPStream(std::make_shared<LANResponseWriter>(conn), rest, std::move(header));
}

// ---- the client's LAN shares ----

std::expected<std::string, std::string> Client::ShareLAN(const std::string& localURL, const std::string& subdomain,
                                                         int lanPort) {
    {
        std::lock_guard lock(state_.mu_);
        state_.localURL_ = localURL;
    }
    std::string host = prepareSharedURL(localURL);
    config_.SetSharedHost(host);
    auto listener = listenLAN(ex_, lanPort);
    if (!listener) return std::unexpected(listener.error());
    std::string lanHost = lanHostPort(lanIP(), (*listener)->local_endpoint().port());
    std::string url = "http://" + lanHost;
    php::Object header{{"type", "http"},
                       {"host", host},
                       {"subdomain", subdomain.empty() ? std::string("lan") : subdomain},
                       {"lan_host", lanHost}};
    ui_.RenderConnectionTable(connectionRows(localURL, "LAN URL", url));
    ui_.Warn(std::string(lanWarning));
    ui_.Line("");
    {
        std::lock_guard lock(state_.mu_);
        state_.subdomains_.push_back(url);
        state_.user_ = php::Value(php::Object{{"can_specify_subdomains", 0}});
    }
    ProxyManager* proxy = &proxy_;
    acceptLAN(*listener, [proxy, header, lanHost](std::shared_ptr<dial::Conn> conn) {
        return proxy->serveLANConnection(std::move(conn), header, lanHost);
    });
    return url;
}

std::expected<std::string, std::string> Client::SharePortLAN(int localPort, int lanPort) {
    auto listener = listenLAN(ex_, lanPort);
    if (!listener) return std::unexpected(listener.error());
    int shared = (*listener)->local_endpoint().port();
    std::string url = "tcp://" + lanHostPort(lanIP(), shared);
    ui_.Info("Sharing port " + std::to_string(localPort) + " on your local network.");
    ui_.Info("Local-Port:\t\t<options=bold>" + std::to_string(localPort) + "</>");
    ui_.Info("Shared-Port:\t\t<options=bold>" + std::to_string(shared) + "</>");
    ui_.Info("LAN-URL:\t\t<options=bold>" + url + "</>");
    ui_.Warn(std::string(lanWarning));
    ui_.Line("");
    acceptLAN(*listener, [localPort](std::shared_ptr<dial::Conn> conn) {
        return forwardLANConnection(std::move(conn), localPort);
    });
    return url;
}

}  // namespace ravlin::client
