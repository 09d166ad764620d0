/*
 * Opens a TCP connection, with TLS on top when asked, and keeps the whole job under one deadline.
 * DialWith dials a literal IP directly; for a name it runs IPv6 and IPv4 lookups side by side and
 * races staggered connection attempts, then passes the winner to the TLS handshake. Names are
 * resolved by the system or by the small DNS client here, over UDP or TCP. Lookups and attempts
 * are separate coroutines that post results into a shared Race, and one loop takes each decision.
 * None of this state is locked, so the coroutines of one run need an executor that runs them one
 * at a time.
 */
#include "tunnel/client/dial/Connector.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <random>

#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"
#include "tunnel/client/dial/ErrorTexts.h"
#include "tunnel/client/dial/ForeignListener.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::dial {

namespace {

// Errors land in ec instead of being thrown. Each await overwrites ec, on success too, so it has
// to be read before the next one.
auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// A colon in the host means an IPv6 literal, which needs brackets to keep the port apart: "::1"
// and "80" give "[::1]:80", while "host" and "80" give "host:80".
std::string hostPort(const std::string& host, const std::string& port) {
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::string uriHost(const asio::ip::address& a) {
    if (a.is_v4() || (a.is_v6() && a.to_v6().is_v4_mapped())) return a.to_string();
    return "[" + a.to_string() + "]";
}

// An IPv4-mapped IPv6 address counts as IPv4, so its failure is reported under that family.
int familyOf(const asio::ip::address& a) { return a.is_v4() || (a.is_v6() && a.to_v6().is_v4_mapped()) ? 4 : 6; }

// One generator per thread, seeded on first use, so shuffling needs no lock.
std::mt19937& rng() {
    static thread_local std::mt19937 g{std::random_device{}()};
    return g;
}

// Shared state of one run: lookups and attempts post into it and wake the coordinating loop.
struct Race {
    explicit Race(const asio::any_io_executor& ex) : wake(ex) {}
    Signal wake;
    // Set by finish() when the coordinating loop returns. Whatever completes later checks it and
    // drops its result, as nobody reads the queues any more.
    bool ended = false;
    // The int is the address family, 4 or 6; the two answers can come in either order.
    std::deque<std::pair<int, LookupResult>> lookups;
    // The address travels with the outcome so that a failure can be charged to its family.
    std::deque<std::pair<asio::ip::address, std::expected<std::shared_ptr<Conn>, std::string>>> attempts;
};

// The latest failure of one family. With lookup set, the final text is built later by describe(),
// because it depends on whether the other family got addresses; without it, message is used as it
// stands.
struct LastError {
    std::string message;
    std::optional<LookupFailure> lookup;
};

// Makes one TCP attempt. The uri serves only the error texts; the connection goes to ip and port.
task<std::expected<std::shared_ptr<Conn>, std::string>> dialIP(std::string uri, asio::ip::address ip,
                                                               unsigned short port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    error_code ec;
    const tcp::endpoint dialled(ip, port);
    co_await socket.async_connect(dialled, with(ec));
    if (ec) co_return std::unexpected("Connection to " + uri + " failed: " + socketError(ec));
    // Any account can listen first on a free loopback port, or on 0.0.0.0 for the machine's LAN address: what goes
    // to a local server (a shared port or site, the visitors' requests) goes only to this user's own (or root's),
    // judged by where the connection went (0.0.0.0, [::] and 127.0.0.1 mapped into IPv6 reach a loopback listener
    // too).
    if (platform::net::reachedThisMachine(socket.native_handle(),
                                          platform::net::addressStorage(dialled.data(), dialled.size())) &&
        !platform::net::connectedServerIsOwnUser(socket.native_handle()))
        co_return std::unexpected(foreignListenerRefusal(uri));
    // A failure here is not fatal: ec is not read again and the connection is returned anyway.
    socket.set_option(tcp::no_delay(true), ec);
    co_return std::make_shared<Conn>(std::move(socket));
}

// Coordinates the race from a single loop. Each pass handles one event and starts over, in a fixed
// order: expiry, finished attempts, finished lookups, the two timers, and only then sleep. The
// first connection to succeed is the result.
task<std::expected<std::shared_ptr<Conn>, ConnectError>> happyEyeballs(std::string uri, std::string host,
                                                                       unsigned short port, LookupFunc lookup,
                                                                       std::shared_ptr<Race> race,
                                                                       std::shared_ptr<bool> expiredFlag) {
    auto ex = co_await asio::this_coro::executor;
    for (int family : {6, 4}) {
        // The lambda itself is given to co_spawn, not the task from calling it, so asio keeps the
        // captures alive until the coroutine ends.
        asio::co_spawn(
            ex,
            [race, lookup, host, family]() -> task<> {
                std::string network = family == 4 ? "ip4" : "ip6";
                auto result = co_await lookup(network, host);
                if (race->ended) co_return;
                race->lookups.emplace_back(family, std::move(result));
                race->wake.notify();
            },
            asio::detached);
    }
    // True once a family's lookup has failed or its addresses went through mix(). An IPv4 answer
    // still waiting in held4 does not count yet.
    bool resolved4 = false, resolved6 = false;
    std::deque<asio::ip::address> queue;
    // addressCount grows with each address queued and failureCount with each failed attempt. When
    // they are equal and both families are resolved, nothing is queued or under way and the run
    // has failed.
    std::size_t addressCount = 0, failureCount = 0, inFlight = 0;
    // How many addresses each lookup returned, noted even while the IPv4 ones are held, so that
    // describe() can tell whether the other family had an answer.
    std::size_t answered4 = 0, answered6 = 0;
    LastError last4, last6;
    bool has4 = false, has6 = false;
    int lastFamily = 4;
    // IPv4 addresses that arrived before the IPv6 answer, kept back briefly to give IPv6 the first
    // attempt.
    std::optional<std::vector<asio::ip::address>> held4;
    asio::steady_timer attemptTimer(ex), delayTimer(ex);
    bool attemptTimerRunning = false, delayTimerRunning = false;
    // Set by the timer handlers and cleared by the loop, which does the actual work.
    bool attemptTimerFired = false, delayTimerFired = false;

    auto describe = [&](int family) -> std::string {
        const LastError& e = family == 4 ? last4 : last6;
        if (!(family == 4 ? has4 : has6)) return "";
        if (!e.lookup) return e.message;
        return lookupMessage(host, family, *e.lookup, (family == 4 ? answered6 : answered4) > 0);
    };
    // Builds the final error from the last failure of each family, newest first. If IPv4 failed
    // with A and then IPv6 with B, the message is "Last error for IPv6: B. Previous error for
    // IPv4: A"; identical texts appear once.
    auto combined = [&]() -> ConnectError {
        std::string d4 = describe(4), d6 = describe(6), message;
        if (d4 == d6)
            message = d6;
        else if (lastFamily == 6)
            message = "Last error for IPv6: " + d6 + ". Previous error for IPv4: " + d4;
        else
            message = "Last error for IPv4: " + d4 + ". Previous error for IPv6: " + d6;
        std::string suffix;
        // The DNS wording applies only when both lookups are over and neither gave an address;
        // otherwise at least one address was tried.
        if (resolved4 && resolved6 && addressCount == 0)
            suffix = d4 == d6 ? " during DNS lookup: " + d6 : " during DNS lookup. " + message;
        else
            suffix = ": " + message;
        return ConnectError{"Connection to " + uri + " failed" + suffix};
    };
    // Shuffles the new addresses and interleaves them with the waiting ones, new first, so the
    // families alternate. With 6b still queued and 4a, 4b arriving, the queue becomes 4a, 6b, 4b
    // (or 4b, 6b, 4a after the shuffle).
    auto mix = [&](std::vector<asio::ip::address> fresh) {
        std::shuffle(fresh.begin(), fresh.end(), rng());
        addressCount += fresh.size();
        std::deque<asio::ip::address> merged;
        std::size_t i = 0, j = 0;
        while (i < fresh.size() || j < queue.size()) {
            if (i < fresh.size()) merged.push_back(fresh[i++]);
            if (j < queue.size()) merged.push_back(queue[j++]);
        }
        queue = std::move(merged);
    };
    auto startTimer = [&](asio::steady_timer& timer, bool& running, bool& fired, std::chrono::milliseconds d) {
        running = true;
        fired = false;
        timer.expires_after(d);
        // The handler writes to fired, a local of this coroutine, and may run after the coroutine
        // is gone. The check of race->ended comes first for that reason, and finish() has to run
        // before each return.
        timer.async_wait([race, &fired](const error_code& e) {
            if (e || race->ended) return;
            fired = true;
            race->wake.notify();
        });
    };
    // Starts an attempt on the first queued address. The queue must not be empty; the callers
    // check this.
    auto startNext = [&]() {
        asio::ip::address ip = queue.front();
        queue.pop_front();
        ++inFlight;
        std::string attemptURI = "tcp://" + uriHost(ip) + ":" + std::to_string(port);
        asio::co_spawn(
            ex,
            [race, attemptURI, ip, port]() -> task<> {
                auto result = co_await dialIP(attemptURI, ip, port);
                if (race->ended) co_return;  // the connection, if any, closes with the result
                race->attempts.emplace_back(ip, std::move(result));
                race->wake.notify();
            },
            asio::detached);
        // The timer spaces attempts 100 ms apart. It also runs with an empty queue while a lookup
        // is pending, so addresses that arrive meanwhile wait their turn. It is left out only when
        // no further address can come.
        if (!attemptTimerRunning && !(queue.empty() && resolved4 && resolved6))
            startTimer(attemptTimer, attemptTimerRunning, attemptTimerFired, std::chrono::milliseconds(100));
    };
    // A running timer means the latest attempt is still within its 100 ms; the next one then
    // starts when the timer fires or an attempt fails.
    auto maybeStart = [&]() {
        if (!attemptTimerRunning && !queue.empty()) startNext();
    };
    // Releases the held IPv4 addresses; held4 must have a value. resolved4 is set first because
    // startNext() reads it to decide whether another timer is needed.
    auto takeHeld = [&]() {
        resolved4 = true;
        mix(std::move(*held4));
        held4.reset();
        delayTimer.cancel();
        delayTimerRunning = false;
        maybeStart();
    };
    auto finish = [&]() {
        race->ended = true;
        attemptTimer.cancel();
        delayTimer.cancel();
    };

    for (;;) {
        // DialWith sets this flag once it has stopped waiting, so the text of this error is not
        // shown to the caller.
        if (*expiredFlag) {
            finish();
            co_return std::unexpected(ConnectError{"timeout"});
        }
        if (!race->attempts.empty()) {
            auto [ip, result] = std::move(race->attempts.front());
            race->attempts.pop_front();
            --inFlight;
            // The first success ends the race at once. Attempts still under way see race->ended
            // and discard their connections.
            if (result) {
                finish();
                co_return *result;
            }
            ++failureCount;
            int family = familyOf(ip);
            (family == 4 ? last4 : last6) = LastError{result.error(), std::nullopt};
            (family == 4 ? has4 : has6) = true;
            lastFamily = family;
            // A failed attempt does not wait out the rest of the 100 ms: the next address starts
            // now, with a fresh timer.
            if (!queue.empty()) {
                attemptTimer.cancel();
                attemptTimerRunning = false;
                startNext();
            }
            if (resolved4 && resolved6 && addressCount == failureCount && !held4) {
                finish();
                co_return std::unexpected(combined());
            }
            continue;
        }
        if (!race->lookups.empty()) {
            auto [family, result] = std::move(race->lookups.front());
            race->lookups.pop_front();
            if (result) {
                (family == 4 ? answered4 : answered6) = result->size();
                // A non-empty IPv4 answer that beats the IPv6 one is held for up to 50 ms. An
                // empty one has nothing to hold and resolves the family directly.
                if (family == 4 && !resolved6 && !result->empty()) {
                    held4 = std::move(*result);
                    startTimer(delayTimer, delayTimerRunning, delayTimerFired, std::chrono::milliseconds(50));
                } else {
                    (family == 4 ? resolved4 : resolved6) = true;
                    mix(std::move(*result));
                    maybeStart();
                }
            } else {
                (family == 4 ? resolved4 : resolved6) = true;
                (family == 4 ? last4 : last6) = LastError{result.error().second, result.error().first};
                (family == 4 ? has4 : has6) = true;
                lastFamily = family;
                // An attempt can only have started if the other family delivered addresses, so
                // this was the last open lookup. With an empty queue the timer has nothing left to
                // start.
                if (attemptTimerRunning && queue.empty()) {
                    attemptTimer.cancel();
                    attemptTimerRunning = false;
                }
                if (resolved4 && resolved6 && addressCount == failureCount && inFlight == 0 && !held4) {
                    finish();
                    co_return std::unexpected(combined());
                }
            }
            // The IPv6 answer, good or bad, ends the hold. With 6a, 6b arriving while 4a is held,
            // 6a is already started above and the queue becomes 4a, 6b; if the IPv6 lookup failed,
            // 4a starts immediately.
            if (family == 6 && held4) takeHeld();
            continue;
        }
        // The 50 ms passed without an IPv6 answer, so IPv4 goes ahead alone.
        if (delayTimerFired) {
            delayTimerFired = false;
            delayTimerRunning = false;
            if (held4) takeHeld();
            continue;
        }
        if (attemptTimerFired) {
            attemptTimerFired = false;
            attemptTimerRunning = false;
            if (!queue.empty()) startNext();
            continue;
        }
        // Reached only when no event is pending. Whoever wakes the loop must store its result or
        // flag before notifying, or the loop finds nothing and sleeps again.
        co_await race->wake.wait();
    }
}

// What the peer sent during the handshake, gathered by messageCallback to explain a failure.
struct HandshakeCapture {
    std::vector<unsigned char> firstHeader;
    bool headerSeen = false;
    std::optional<int> alert;
};

// OpenSSL calls this for each protocol message and record header; a nonzero writeP marks outgoing
// data, which is ignored. Of the headers only the first is kept, while a later alert replaces an
// earlier one.
void messageCallback(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
    auto* capture = static_cast<HandshakeCapture*>(arg);
    if (writeP || !capture) return;
    const auto* bytes = static_cast<const unsigned char*>(buf);
    if (contentType == SSL3_RT_HEADER && !capture->headerSeen && len >= 5) {
        capture->headerSeen = true;
        capture->firstHeader.assign(bytes, bytes + 5);
    } else if (contentType == SSL3_RT_ALERT && len >= 2) {
        // An alert is two bytes, level and description. A fatal handshake_failure arrives as 2, 40
        // and leaves 40 here.
        capture->alert = bytes[1];
    }
}

// Moves the socket out of tcpConn, which is not usable for traffic afterwards. settings is held by
// reference across suspensions, so the caller must keep it alive until the task ends.
task<std::expected<std::shared_ptr<Conn>, ConnectError>> handshake(std::shared_ptr<Conn> tcpConn, std::string uri,
                                                                   std::chrono::steady_clock::time_point deadline,
                                                                   std::chrono::steady_clock::duration timeout,
                                                                   const TLSSettings& settings) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ec;
    if (settings.skipVerify) {
        context->set_verify_mode(asio::ssl::verify_none);
    } else {
        context->set_verify_mode(asio::ssl::verify_peer);
        if (settings.caFile.empty())
            context->set_default_verify_paths(ec);
        else
            context->load_verify_file(settings.caFile, ec);
    }
    auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(tcpConn->socket()), *context);
    SSL* ssl = stream->native_handle();
    std::string name = settings.serverName;
    error_code ignored;
    asio::ip::make_address(name, ignored);
    bool isIP = !ignored;
    // The server name extension carries host names only, so an IP address is not sent.
    if (!isIP && !name.empty()) SSL_set_tlsext_host_name(ssl, name.c_str());
    // Verifying the chain alone would accept a valid certificate issued for some other host. This
    // ties it to the expected name, or to the IP address when the name is one.
    if (!settings.skipVerify && !name.empty()) {
        if (isIP)
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
        else
            SSL_set1_host(ssl, name.c_str());
    }
    HandshakeCapture capture;
    SSL_set_msg_callback(ssl, messageCallback);
    SSL_set_msg_callback_arg(ssl, &capture);
    auto conn = std::make_shared<Conn>(context, std::move(stream));
    // This is the deadline of the whole dial, so the handshake gets only the time that connecting
    // left over.
    conn->setDeadline(deadline);
    co_await conn->tls()->async_handshake(asio::ssl::stream_base::client, with(ec));
    // capture lives in this coroutine's frame while the connection outlives it, so the callback
    // must not keep a pointer to it.
    SSL_set_msg_callback(ssl, nullptr);
    SSL_set_msg_callback_arg(ssl, nullptr);
    bool expired = std::chrono::steady_clock::now() >= deadline;
    if (!ec) {
        // The limit belongs to dialling and must not stay on the connection that is handed out.
        conn->clearDeadline();
        co_return conn;
    }
    // Any failure at or after the deadline is reported as a timeout, whatever its code. A
    // handshake that succeeded has already returned above.
    if (ec == asio::error::timed_out || ec == asio::error::operation_aborted || expired) {
        conn->close();
        co_return std::unexpected(ConnectError{timedOut(uri, timeout)});
    }
    // The chain and leaf are borrowed from the SSL object, so the message is composed before the
    // connection is closed.
    HandshakeFailure failure;
    failure.error = ec;
    failure.verifyResult = SSL_get_verify_result(ssl);
    if (capture.headerSeen) failure.firstRecordHeader = capture.firstHeader;
    failure.alert = capture.alert;
    failure.chain = SSL_get_peer_cert_chain(ssl);
    // A refused certificate is not kept as the peer's; the chain the server sent starts with it.
    failure.leaf = SSL_get0_peer_certificate(ssl);
    if (!failure.leaf && failure.chain && sk_X509_num(failure.chain) > 0)
        failure.leaf = sk_X509_value(failure.chain, 0);
    std::string text = handshakeMessage(failure, &settings);
    bool ioError = ec.category() == boost::system::system_category() || capture.alert.has_value();
    // A connection the peer has closed is reported as lost, even if an alert came first. The check
    // needs the native handle and so has to precede close().
    if (ioError && closedByPeer(conn->socket().native_handle()))
        text = "Connection lost during TLS handshake (ECONNRESET)";
    conn->close();
    co_return std::unexpected(ConnectError{"Connection to " + uri + " failed during TLS handshake: " + text});
}

// ---- DNS ----

LookupResult systemFailure(const error_code& ec) {
    namespace ae = asio::error;
    // Stays in force for each error not listed below.
    LookupFailure kind = LookupFailure::serverFailure;
    if (ec == ae::host_not_found)
        kind = LookupFailure::noSuchName;
    else if (ec == ae::no_data || ec == ae::address_family_not_supported)
        kind = LookupFailure::noData;
    else if (ec == ae::host_not_found_try_again || ec == ae::timed_out)
        kind = LookupFailure::timeout;
    return std::unexpected(std::make_pair(kind, ec.message()));
}

task<LookupResult> systemLookup(std::string network, std::string host) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    error_code ec;
    // The service is empty because only the addresses are used; the port is added when dialling.
    auto results = co_await resolver.async_resolve(network == "ip4" ? tcp::v4() : tcp::v6(), host, "",
                                                   tcp::resolver::flags(), with(ec));
    if (ec) co_return systemFailure(ec);
    std::vector<asio::ip::address> out;
    for (const auto& entry : results) {
        auto a = entry.endpoint().address();
        // A repeated address would be dialled twice and counted twice by the race.
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    if (out.empty()) co_return std::unexpected(std::make_pair(LookupFailure::noData, std::string("no address")));
    co_return out;
}

// A query in the wire form of RFC 1035 with recursion desired.
std::string dnsQuery(std::uint16_t id, std::string_view host, std::uint16_t type) {
    std::string q;
    q += char(id >> 8);
    q += char(id & 0xff);
    // The length is given explicitly because the literal contains zero bytes, at which a plain
    // conversion would stop.
    q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    std::string_view name = host;
    if (name.ends_with('.')) name.remove_suffix(1);
    // Each label is written as a length byte and its text, so "a.bcd" becomes 1, a, 3, b, c, d,
    // and the zero byte after the loop ends the name.
    while (!name.empty()) {
        auto dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        q += char(std::min<std::size_t>(label.size(), 63));
        q += label.substr(0, 63);
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    q += '\0';
    q += char(type >> 8);
    q += char(type & 0xff);
    q += std::string("\x00\x01", 2);
    return q;
}

// Skips a possibly compressed name; false when it runs out of the message.
bool skipName(std::string_view m, std::size_t& at) {
    while (at < m.size()) {
        unsigned char len = static_cast<unsigned char>(m[at]);
        if (len == 0) {
            ++at;
            return true;
        }
        if ((len & 0xC0) == 0xC0) {
            at += 2;
            return at <= m.size();
        }
        at += 1 + len;
    }
    return false;
}

// When truncated is set, result holds no usable answer, so truncated has to be checked first.
struct DnsAnswer {
    bool truncated = false;
    LookupResult result;
};

// Checks the header, steps over the questions and collects the addresses of the requested type.
// Other records, such as a CNAME ahead of the address, are skipped by their length.
DnsAnswer parseDns(std::string_view m, std::uint16_t id, std::uint16_t type) {
    auto bad = [](std::string why) {
        return DnsAnswer{false, std::unexpected(std::make_pair(LookupFailure::serverFailure, std::move(why)))};
    };
    if (m.size() < 12) return bad("short DNS answer");
    // Reads a big-endian number without a bounds check; each use relies on a size check made
    // before it.
    auto u16 = [&](std::size_t at) { return std::uint16_t((unsigned char)m[at] << 8 | (unsigned char)m[at + 1]); };
    if (u16(0) != id) return bad("DNS answer for another query");
    std::uint16_t flags = u16(2);
    if (flags & 0x0200) return DnsAnswer{true, {}};
    int rcode = flags & 0xF;
    if (rcode == 3)
        return DnsAnswer{false, std::unexpected(std::make_pair(LookupFailure::noSuchName, std::string("NXDOMAIN")))};
    if (rcode != 0) return bad("DNS server failure");
    std::size_t at = 12;
    for (int i = 0, n = u16(4); i < n; ++i) {
        if (!skipName(m, at)) return bad("malformed DNS answer");
        // Steps over the question's type and class. This may pass the end of the message; the next
        // skipName then fails.
        at += 4;
    }
    std::vector<asio::ip::address> out;
    for (int i = 0, n = u16(6); i < n; ++i) {
        // Ten fixed bytes follow the name: type (2), class (2), TTL (4) and data length (2), which
        // is why the length is read at offset 8.
        if (!skipName(m, at) || at + 10 > m.size()) return bad("malformed DNS answer");
        std::uint16_t rtype = u16(at), rdlen = u16(at + 8);
        at += 10;
        if (at + rdlen > m.size()) return bad("malformed DNS answer");
        // Type 1 is an IPv4 address and type 28 an IPv6 one. The length test makes sure the copy
        // exactly fills the array.
        if (rtype == type && type == 1 && rdlen == 4) {
            asio::ip::address_v4::bytes_type b;
            std::memcpy(b.data(), m.data() + at, 4);
            out.push_back(asio::ip::address_v4(b));
        } else if (rtype == type && type == 28 && rdlen == 16) {
            asio::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), m.data() + at, 16);
            out.push_back(asio::ip::address_v6(b));
        }
        at += rdlen;
    }
    if (out.empty())
        return DnsAnswer{false, std::unexpected(std::make_pair(LookupFailure::noData, std::string("NODATA")))};
    return DnsAnswer{false, std::move(out)};
}

// Asks one name server for one address type. The arguments are taken by value because the
// coroutine outlives the call that created it.
task<LookupResult> nameserverLookup(Resolver resolver, std::string network, std::string host) {
    auto ex = co_await asio::this_coro::executor;
    std::uint16_t type = network == "ip4" ? 1 : 28;
    std::uint16_t id;
    RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    std::string query = dnsQuery(id, host, type);
    auto failure = [](LookupFailure kind, std::string text) -> LookupResult {
        return std::unexpected(std::make_pair(kind, std::move(text)));
    };
    // The server address: host:port with an optional bracketed IPv6 host.
    std::string address = resolver.address;
    // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:53" splits
    // into "[::1]" and "53", and the brackets are then removed.
    auto colon = address.rfind(':');
    if (colon == std::string::npos) co_return failure(LookupFailure::serverFailure, "bad name server address");
    std::string h = address.substr(0, colon), p = address.substr(colon + 1);
    if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
    error_code ec;
    auto ip = asio::ip::make_address(h, ec);
    if (ec) co_return failure(LookupFailure::serverFailure, "bad name server address");
    unsigned short port = static_cast<unsigned short>(std::atoi(p.c_str()));
    bool useTCP = resolver.scheme == "tcp";
    // The second round exists for a truncated UDP answer, which is asked again over TCP. With the
    // tcp scheme the first round already uses TCP and returns.
    for (int round = 0; round < 2; ++round) {
        if (!useTCP) {
            asio::ip::udp::socket socket(ex);
            socket.open(ip.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
            if (ec) co_return failure(LookupFailure::serverFailure, ec.message());
            asio::ip::udp::endpoint server(ip, port);
            std::string answer(65535, '\0');
            // The query is sent up to twice with 2 seconds for each answer, so a silent server
            // costs about 4 seconds.
            for (int attempt = 0; attempt < 2; ++attempt) {
                co_await socket.async_send_to(asio::buffer(query), server, with(ec));
                if (ec) co_return failure(LookupFailure::serverFailure, ec.message());
                asio::steady_timer timer(ex, std::chrono::seconds(2));
                bool timedOut = false;
                timer.async_wait([&](const error_code& e) {
                    if (e) return;
                    // Cancelling makes the pending receive fail; this flag tells that apart from a
                    // real socket error, so the query is repeated instead of given up.
                    timedOut = true;
                    error_code ignored;
                    socket.cancel(ignored);
                });
                asio::ip::udp::endpoint from;
                std::size_t n = co_await socket.async_receive_from(asio::buffer(answer), from, with(ec));
                timer.cancel();
                if (timedOut) continue;
                if (ec) co_return failure(LookupFailure::serverFailure, ec.message());
                DnsAnswer parsed = parseDns(std::string_view(answer.data(), n), id, type);
                if (!parsed.truncated) co_return parsed.result;
                // An explicit udp scheme rules out TCP. With no scheme given, the query falls
                // through to the TCP round.
                if (resolver.scheme == "udp")
                    co_return failure(LookupFailure::serverFailure, "The DNS server udp://" + address +
                                                                        " returned a truncated result for a UDP query");
                useTCP = true;
                break;
            }
            if (!useTCP) co_return failure(LookupFailure::timeout, "DNS query timed out");
            continue;
        }
        tcp::socket socket(ex);
        // One 5-second limit covers connecting, sending and receiving. Closing the socket fails
        // the pending step, and the later steps are skipped because ec is set.
        asio::steady_timer timer(ex, std::chrono::seconds(5));
        timer.async_wait([&](const error_code& e) {
            if (e) return;
            error_code ignored;
            socket.close(ignored);
        });
        co_await socket.async_connect(tcp::endpoint(ip, port), with(ec));
        std::string framed;
        // Over TCP a DNS message is preceded by its length in two big-endian bytes: 300 bytes are
        // announced as 1, 44. The answer is read the same way.
        framed += char(query.size() >> 8);
        framed += char(query.size() & 0xff);
        framed += query;
        if (!ec) co_await asio::async_write(socket, asio::buffer(framed), with(ec));
        unsigned char len[2];
        if (!ec) co_await asio::async_read(socket, asio::buffer(len), with(ec));
        std::string answer;
        if (!ec) {
            answer.resize(std::size_t(len[0]) << 8 | len[1]);
            co_await asio::async_read(socket, asio::buffer(answer), with(ec));
        }
        timer.cancel();
        if (ec) co_return failure(LookupFailure::serverFailure, ec.message());
        co_return parseDns(answer, id, type).result;
    }
    co_return failure(LookupFailure::serverFailure, "DNS query failed");
}

}  // namespace

// The duration is shown as fractional seconds, so 1500 ms reads "1.5 seconds".
std::string timedOut(std::string_view uri, std::chrono::steady_clock::duration timeout) {
    double seconds = std::chrono::duration<double>(timeout).count();
    std::string text = fmt::format("{}", seconds);
    return fmt::format("Connection to {} timed out after {} seconds (ETIMEDOUT)", uri, text);
}

// Returns the scheme, left empty unless the text names tcp or udp, and the address with its port,
// 53 by default. The empty scheme matters: it lets nameserverLookup move from UDP to TCP.
std::pair<std::string, std::string> nameserver(std::string_view text) {
    std::string scheme;
    if (auto parts = psr7::ParseURL(text);
        parts && parts->scheme && (*parts->scheme == "tcp" || *parts->scheme == "udp"))
        scheme = *parts->scheme;
    std::string t(text);
    bool hasScheme = t.find("://") != std::string::npos;
    if (t.find('[') == std::string::npos && std::count(t.begin(), t.end(), ':') > 1 && !hasScheme) t = "[" + t + "]";
    if (!hasScheme) t = "udp://" + t;
    auto parts = psr7::ParseURL(t);
    // Text that cannot be parsed is passed on unchanged and left for nameserverLookup to judge.
    if (!parts || !parts->host) return {scheme, std::string(text)};
    return {scheme, *parts->host + ":" + std::to_string(parts->port ? *parts->port : 53)};
}

// Only false turns DNS off and only a non-empty string names a server; any other value, true
// included, gives the default Resolver.
Resolver ResolverFor(const php::Value& dns) {
    if (dns.kind() == php::Value::Kind::boolean && !dns.asBool()) return Resolver{Resolver::Kind::off, "", ""};
    if (dns.isString() && !dns.asString().empty()) {
        auto [scheme, address] = nameserver(dns.asString());
        return Resolver{Resolver::Kind::nameserver, scheme, address};
    }
    return Resolver{};
}

LookupFunc lookupOf(const Resolver& resolver) {
    // The resolver is copied into the function and again into the lookup's own frame, so a running
    // lookup does not depend on the LookupFunc staying alive.
    if (resolver.kind == Resolver::Kind::nameserver)
        return [resolver](std::string network, std::string host) {
            return nameserverLookup(resolver, std::move(network), std::move(host));
        };
    if (resolver.kind == Resolver::Kind::off)
        return [](std::string, std::string) -> task<LookupResult> {
            co_return std::unexpected(std::make_pair(LookupFailure::serverFailure, std::string("DNS is turned off")));
        };
    return systemLookup;
}

// Runs the whole dial. A lookup passed in takes precedence over the one the resolver would choose,
// but a literal IP uses neither, and a resolver that is off refuses names before any lookup.
task<std::expected<std::shared_ptr<Conn>, ConnectError>> DialWith(std::string scheme, std::string host,
                                                                  std::string port,
                                                                  std::chrono::steady_clock::duration timeout,
                                                                  TLSSettings tls, Resolver resolver,
                                                                  LookupFunc lookup) {
    auto ex = co_await asio::this_coro::executor;
    while (!host.empty() && host.front() == '[') host.erase(0, 1);
    while (!host.empty() && host.back() == ']') host.pop_back();
    // Surrounding brackets were stripped above so that make_address accepts an IPv6 host and
    // hostPort adds exactly one pair.
    std::string hp = hostPort(host, port);
    std::string uri = scheme + "://" + hp;
    // Fixed before any work starts, so lookups, connecting and the TLS handshake all draw on the
    // same time.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned short portNumber = 0;
    {
        char* end = nullptr;
        long n = std::strtol(port.c_str(), &end, 10);
        // The whole text must be a number from 0 to 65535: "", "80x" and "70000" are refused.
        if (port.empty() || *end != '\0' || n < 0 || n > 65535)
            co_return std::unexpected(ConnectError{"Given URI \"tcp://" + hp + "\" is invalid (EINVAL)", true});
        portNumber = static_cast<unsigned short>(n);
    }

    std::expected<std::shared_ptr<Conn>, ConnectError> tcpResult = std::unexpected(ConnectError{});
    error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    std::function<task<std::expected<std::shared_ptr<Conn>, ConnectError>>()> connect;
    // Created for a literal IP as well, so that the wake-up after the wait needs no special case.
    auto raceState = std::make_shared<Race>(ex);
    auto runExpired = std::make_shared<bool>(false);
    if (!ec) {
        connect = [literal, portNumber,
                   attemptURI = "tcp://" + hp]() -> task<std::expected<std::shared_ptr<Conn>, ConnectError>> {
            auto r = co_await dialIP(attemptURI, literal, portNumber);
            if (!r) co_return std::unexpected(ConnectError{r.error()});
            co_return *r;
        };
    } else if (resolver.kind == Resolver::Kind::off) {
        co_return std::unexpected(
            ConnectError{"Given URI \"tcp://" + hp + "\" does not contain a valid host IP (EINVAL)", true});
    } else {
        if (!lookup) lookup = lookupOf(resolver);
        connect = [lookup, host, portNumber, raceState, runExpired, attemptURI = "tcp://" + hp]() {
            return happyEyeballs(attemptURI, host, portNumber, lookup, raceState, runExpired);
        };
    }
    // One timer bounds the whole run: when it fires, everything in flight is abandoned.
    auto done = std::make_shared<std::optional<std::expected<std::shared_ptr<Conn>, ConnectError>>>();
    auto signal = std::make_shared<Signal>(ex);
    asio::co_spawn(
        ex,
        [done, signal, connect]() -> task<> {
            auto result = co_await connect();
            // A connection that comes after the deadline closes with the result.
            if (!signal->isSet()) *done = std::move(result);
            signal->set();
        },
        asio::detached);
    asio::steady_timer limit(ex, deadline);
    // Cancelling the timer also runs this handler, with an error set; only a real expiry may raise
    // the signal.
    limit.async_wait([signal](const error_code& e) {
        if (!e) signal->set();
    });
    co_await signal->wait();
    *runExpired = true;  // the race stops now
    // The flag is set before this wake-up so that the sleeping race loop sees it and stops.
    raceState->wake.notify();
    // No stored result means the timer came first.
    if (!*done) co_return std::unexpected(ConnectError{timedOut(uri, timeout)});
    tcpResult = std::move(**done);
    limit.cancel();
    if (!tcpResult) {
        // A failure that arrives only at the deadline is reported as the timeout; a connection
        // made in time is kept.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::unexpected(ConnectError{timedOut(uri, timeout)});
        ConnectError e = tcpResult.error();
        if (scheme == "tls" && !e.invalidArgument) {
            std::string_view text = e.message;
            // Copied because text is a view into e.message, which is overwritten below.
            std::string rest(text);
            if (text.starts_with("Connection to ")) {
                std::string_view after = text.substr(14);
                std::size_t n = 0;
                while (n < after.size() && after[n] != ' ') ++n;
                if (n > 0) rest = std::string(after.substr(n));
                e.message = "Connection to " + uri + rest;
            } else {
                e.message = "Connection to " + uri + rest;
            }
        }
        co_return std::unexpected(e);
    }
    if (scheme != "tls") co_return tcpResult;
    // Awaited here, not handed back as a task, because handshake refers to tls, which lives in
    // this frame.
    co_return co_await handshake(*tcpResult, uri, deadline, timeout, tls);
}

}  // namespace ravlin::dial
