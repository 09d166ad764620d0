// The connector's races and its error texts, TLS failures against `openssl s_server`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <thread>

#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/TempHome.h"
#include "tunnel/client/dial/Connector.h"
#include "tunnel/client/dial/ErrorTexts.h"
#include "tunnel/client/tests/support/Certificates.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tests/support/RootOnly.h"

// Dials real loopback peers and compares both outcomes and error texts of the dialer word for
// word. Dials go through dialWith, which runs one DialWith coroutine on an IoThread and hands back
// a connection or an error. The peers are an openssl server with certificates from makeCert, a
// RawServer that answers one connection with bytes of the test's choice, listeners owned by
// another account, and a dnsmasq process. Name lookups are either injected as coroutines, which
// fixes the order and kind of the answers, or chosen through a Resolver. The text helpers are also
// called directly, without a connection. A peer must be listening before it is dialled, so each
// one is set up first.
extern char** environ;

using namespace ravlin;
using namespace std::chrono_literals;
using dial::ConnectError;

namespace {

using DialResult = std::expected<std::shared_ptr<dial::Conn>, ConnectError>;

// Blocks the calling test until the dial has a result. The trailing defaults let a plain TCP case
// leave out the TLS settings, the resolver and the injected lookup.
DialResult dialWith(ravlin::testing::IoThread& io, std::string scheme, std::string host, std::string port,
                    std::chrono::steady_clock::duration timeout, dial::TLSSettings tls = {},
                    dial::Resolver resolver = {}, dial::LookupFunc lookup = {}) {
    // The lambda is a temporary and holds the parameters by reference. Both live until run has
    // returned the value, which is what keeps the coroutine's references valid; the task must not
    // outlive this statement.
    return io.run([&]() -> dial::task<DialResult> {
        co_return co_await dial::DialWith(scheme, host, port, timeout, tls, resolver, lookup);
    }());
}

// One listening loopback socket (or one on every address) whose connections a function serves on a thread.
class RawServer {
public:
    // Listens before the thread starts, so a test may dial as soon as the constructor returns: the
    // kernel queues the connection until accept takes it. One connection is served, and it is
    // closed when serve returns.
    explicit RawServer(std::function<void(int)> serve, in_addr_t bound = INADDR_LOOPBACK) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(bound);
        // The port in the zeroed address is 0, so the kernel picks a free one; getsockname below
        // reads back which.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // serve is copied into the thread because the parameter is gone once the constructor ends.
        // port_ is already set at this point, so the thread and the test do not race for it.
        thread_ = std::thread([this, serve] {
            // Fails, and the thread ends without calling serve, when the server is destroyed
            // before anyone connected.
            int c = accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                close(c);
            }
        });
    }
    ~RawServer() {
        // On Linux shutting down a listening socket wakes a thread blocked in accept, which close
        // alone does not do. Without it the join below could wait forever when no client came.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        // Waits for a serve function that is still running, so that function must come to an end
        // by itself or when its peer goes away.
        thread_.join();
    }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_;
    // Kept in host byte order, ready to be printed by port().
    int port_;
    std::thread thread_;
};

using Key = ravlin::testing::TestKey;

// A certificate for cn (and the same DNS name), signed by the issuer or by itself, valid from..until days.
std::string makeCert(const std::string& dir, const std::string& name, const std::string& cn, EVP_PKEY* key,
                     X509* issuer, EVP_PKEY* issuerKey, long fromDays, long untilDays, bool ca, X509** out = nullptr) {
    // A leaf for localhost carries the subject name localhost and the alternative name
    // DNS:localhost. An authority passes no DNS name.
    X509* cert =
        ravlin::testing::makeCertificate({cn, ca ? "" : "DNS:" + cn, ca, fromDays, untilDays}, key, issuer, issuerKey);
    std::string certPath = dir + "/" + name + ".pem";
    ravlin::testing::writePem(certPath, cert);
    // The key goes beside the certificate under the same stem, such as good.pem and good.key,
    // which is how the tests later build both paths from one case name.
    ravlin::testing::writePem(dir + "/" + name + ".key", key);
    // With out set the caller owns the certificate and must call X509_free; otherwise it is freed
    // here, after it was written to disk.
    if (out)
        *out = cert;
    else
        X509_free(cert);
    return certPath;
}

using ravlin::testing::TLSServer;

// Shared by the expired and the self-signed case: the expected text is the same for both and does
// not tell which check failed.
const std::string verifyFailed =
    "SSL operation failed with code 1. OpenSSL Error messages: error:0A000086:SSL routines::certificate verify failed";

}  // namespace

// Four certificates over one leaf key differ in a single property each, so the outcome of a case
// can be put down to that property: trusted, expired, not signed by the authority, or made out to
// another name.
TEST(Connector, TlsFailuresReadLikePhp) {
    std::string dir = plix::testing::makeTempDir("certs");
    Key caKey, leafKey;
    X509* ca = nullptr;
    // The authority is kept in memory because it signs the leaves below, while its file is what
    // the client is told to trust. Validity starts a day in the past, so the certificate is
    // already valid now.
    std::string caFile = makeCert(dir, "ca", "Test CA", caKey.key, nullptr, nullptr, -1, 30, true, &ca);
    makeCert(dir, "good", "localhost", leafKey.key, ca, caKey.key, -1, 30, false);
    // Valid from ten days ago until one day ago, and signed by the trusted authority, so the dates
    // are all that is wrong with it.
    makeCert(dir, "expired", "localhost", leafKey.key, ca, caKey.key, -10, -1, false);
    // Null issuer and issuer key make it sign itself, so no chain leads to caFile although name
    // and dates are fine.
    makeCert(dir, "self", "localhost", leafKey.key, nullptr, nullptr, -1, 30, false);
    makeCert(dir, "other", "other.test", leafKey.key, ca, caKey.key, -1, 30, false);
    // Released after the last signature; from here on the PEM files are used.
    X509_free(ca);
    ravlin::testing::IoThread io;
    struct Case {
        std::string cert;
        std::string text;  // empty: connects
    } cases[] = {
        {"good", ""},
        {"expired", verifyFailed},
        {"self", verifyFailed},
        {"other", "Peer certificate CN=`other.test' did not match expected CN=`localhost'"},
    };
    for (const auto& c : cases) {
        TLSServer server(dir + "/" + c.cert + ".pem", dir + "/" + c.cert + ".key");
        // A generous limit: openssl's server may be slow to answer on a loaded machine, and no text here names it.
        auto r = dialWith(io, "tls", "localhost", server.port(), 30s, dial::TLSSettings{"localhost", false, caFile});
        if (c.text.empty()) {
            EXPECT_TRUE(r) << c.cert << ": " << (r ? "" : r.error().message);
            continue;
        }
        // Stops the test if the dial connected, since r.error() below may be read only when r
        // holds an error.
        ASSERT_FALSE(r) << c.cert;
        EXPECT_EQ(r.error().message,
                  "Connection to tls://localhost:" + server.port() + " failed during TLS handshake: " + c.text);
    }
    // With verification skipped the wrong name connects.
    TLSServer other(dir + "/other.pem", dir + "/other.key");
    // The second field set to true turns verification off, so the certificate for other.test is
    // accepted for localhost.
    auto skipped = dialWith(io, "tls", "localhost", other.port(), 30s, dial::TLSSettings{"localhost", true, ""});
    EXPECT_TRUE(skipped) << (skipped ? "" : skipped.error().message);
}

// Peers that answer a TLS greeting with something else, and a port with no listener. The errors
// differ by how far the client came: reading a record header, waiting for a reply, or connecting.
TEST(Connector, NonTlsPeersAndClosedPortsUnderTls) {
    ravlin::testing::IoThread io;
    // Ends before any colon or phase, because the handshake cases go on with " during TLS
    // handshake" while a refused connection does not.
    auto head = [](const std::string& port) { return "Connection to tls://127.0.0.1:" + port + " failed"; };
    {
        RawServer http([](int fd) {
            char buf[4096];
            // Takes the client's greeting off the socket before answering. Closing with unread
            // input can make the kernel send a reset, which could cost the client the answer.
            read(fd, buf, sizeof buf);
            std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            write(fd, answer.data(), answer.size());
        });
        auto r = dialWith(io, "tls", "127.0.0.1", http.port(), 5s, dial::TLSSettings{"127.0.0.1", false, ""});
        ASSERT_FALSE(r);
        // The client reads "HTTP/" as a five-byte record header. Its last two bytes, 'P' and '/',
        // give a length of 0x502F, or 20,527, above what a record may hold, so the length is what
        // gets reported.
        EXPECT_EQ(r.error().message, head(http.port()) +
                                         " during TLS handshake: SSL operation failed with code 1. OpenSSL Error "
                                         "messages: error:0A0000C6:SSL routines::packet length too long "
                                         "error:0A000139:SSL routines::record layer failure");
    }
    {
        // An SSH server speaks first. The read after the banner holds the connection open until
        // the client has sent something.
        RawServer ssh([](int fd) {
            std::string banner = "SSH-2.0-OpenSSH_9.2\r\n";
            write(fd, banner.data(), banner.size());
            char buf[4096];
            read(fd, buf, sizeof buf);
        });
        auto r = dialWith(io, "tls", "127.0.0.1", ssh.port(), 5s, dial::TLSSettings{"127.0.0.1", false, ""});
        ASSERT_FALSE(r);
        // In "SSH-2" the length bytes '-' and '2' make 0x2D32, or 11,570, which a record may have.
        // The version bytes are therefore the ones complained about, unlike in the HTTP case.
        EXPECT_TRUE(r.error().message.ends_with("error:0A00010B:SSL routines::wrong version number"))
            << r.error().message;
    }
    {
        // Reads the greeting and returns, so the connection closes without a byte of reply. The
        // client words this end of input as ECONNRESET.
        RawServer closer([](int fd) {
            char buf[4096];
            read(fd, buf, sizeof buf);
        });
        auto r = dialWith(io, "tls", "127.0.0.1", closer.port(), 5s, dial::TLSSettings{"127.0.0.1", false, ""});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  head(closer.port()) + " during TLS handshake: Connection lost during TLS handshake (ECONNRESET)");
    }
    std::string closed = std::to_string(ravlin::testing::freePort());
    // Default TLS settings are enough, as the dial fails before a handshake begins and its text
    // names no handshake.
    auto refused = dialWith(io, "tls", "127.0.0.1", closed, 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, head(closed) + ": Connection refused (ECONNREFUSED)");
}

// Injected lookups decide what each address family answers, so the combined error texts and the
// fallback between families can be tested without a DNS server.
TEST(Connector, HappyEyeballsAndLookupTexts) {
    ravlin::testing::IoThread io;
    std::string closed = std::to_string(ravlin::testing::freePort());
    using dial::LookupFailure;
    // Called once per family with "ip4" or "ip6". The string beside the failure kind does not show
    // up in the expected message, which is worded from the kind alone.
    auto only4 = [](std::string network, std::string) -> dial::task<dial::LookupResult> {
        if (network == "ip6") co_return std::unexpected(std::make_pair(LookupFailure::noData, std::string("none")));
        co_return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("127.0.0.1")};
    };
    auto r = dialWith(io, "tcp", "site.test", closed, 5s, {}, {}, only4);
    ASSERT_FALSE(r);
    // The outer text names the host that was asked for, the inner one the address that was tried.
    // The IPv4 error stands last and the IPv6 one is quoted as the previous error.
    EXPECT_EQ(r.error().message, "Connection to tcp://site.test:" + closed +
                                     " failed: Last error for IPv4: Connection to tcp://127.0.0.1:" + closed +
                                     " failed: Connection refused (ECONNREFUSED). Previous error for IPv6: DNS query "
                                     "for site.test (AAAA) did not return a valid answer (NOERROR / NODATA)");
    auto none = [](std::string, std::string) -> dial::task<dial::LookupResult> {
        co_return std::unexpected(std::make_pair(LookupFailure::noSuchName, std::string("nx")));
    };
    // Both families fail to resolve, so there is no address to connect to and the text says
    // "during DNS lookup" instead of quoting a connection attempt.
    r = dialWith(io, "tcp", "gone.test", "80", 5s, {}, {}, none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Connection to tcp://gone.test:80 failed during DNS lookup. Last error for IPv4: DNS query for gone.test "
              "(A) returned an error response (Non-Existent Domain / NXDOMAIN). Previous error for IPv6: DNS query for "
              "gone.test (AAAA) returned an error response (Non-Existent Domain / NXDOMAIN)");

    // An IPv6 answer within the resolution delay goes first, though IPv4 answered earlier.
    ravlin::testing::TestServer server;
    auto late6 = [&io](std::string network, std::string) -> dial::task<dial::LookupResult> {
        // IPv4 answers at once and IPv6 20 ms later. The timer runs on the dialer's own executor,
        // so waiting does not block the other lookup.
        boost::asio::steady_timer t(io.executor(), network == "ip6" ? 20ms : 0ms);
        co_await t.async_wait(boost::asio::use_awaitable);
        co_return std::vector<boost::asio::ip::address>{
            boost::asio::ip::make_address(network == "ip6" ? "::1" : "127.0.0.1")};
    };
    std::string port = std::to_string(server.port());
    auto first = dialWith(io, "tcp", "both.test", port, 5s, {}, {}, late6);
    ASSERT_TRUE(first);
    // The Go server listens on IPv4 only: the IPv6 attempt was refused and the IPv4 one won.
    EXPECT_TRUE((*first)->socket().remote_endpoint().address().is_v4());

    // DNS turned off: literals connect, names are refused at once.
    dial::Resolver off = dial::ResolverFor(php::Value(false));
    EXPECT_TRUE(dialWith(io, "tcp", "127.0.0.1", port, 5s, {}, off));
    auto name = dialWith(io, "tls", "localhost", port, 5s, {}, off);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message,
              "Given URI \"tcp://localhost:" + port + "\" does not contain a valid host IP (EINVAL)");
    auto v6 = dialWith(io, "tcp", "[::1]", closed, 5s);
    ASSERT_FALSE(v6);
    // The brackets stay in the reported address. Just the beginning is compared, because the
    // reason can depend on whether the machine has IPv6 at all.
    EXPECT_TRUE(v6.error().message.starts_with("Connection to tcp://[::1]:" + closed + " failed: "))
        << v6.error().message;
}

// What the tunnel brings goes to no other account's listener on this machine, whatever names it: 0.0.0.0 and [::]
// reach the loopback listener as 127.0.0.1 and [::1] do, and so does 127.0.0.1 mapped into IPv6. The user's own
// server is still reached by those names.
TEST(Connector, AnotherAccountsListenerIsSentNothingUnderAnyNameOfThisMachine) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to listen as another account";
    ravlin::testing::IoThread io;
    // With DNS off, the hosts below are taken as literal addresses, so no lookup can influence
    // which listener is reached.
    const dial::Resolver literals = dial::ResolverFor(php::Value(false));
    // Folds a dial into "connected", "refused" or the raw error text. An unexpected error thus
    // appears in full in the failure output.
    const auto refused = [&](const std::string& host, int port) {
        auto r = dialWith(io, "tcp", host, std::to_string(port), 10s, {}, literals);
        if (r) return std::string("connected");
        return r.error().message.find("belongs to another account; nothing was sent") != std::string::npos
                   ? std::string("refused")
                   : r.error().message;
    };
    using plix::testing::ForeignListener;
    const int port4 = plix::testing::freeLoopbackPort();
    ForeignListener squatter4(65534, port4, AF_INET, ForeignListener::Serving::record);
    ASSERT_TRUE(squatter4.listening());
    for (const std::string host : {"127.0.0.1", "0.0.0.0", "[::ffff:127.0.0.1]"})
        EXPECT_EQ(refused(host, port4), "refused") << host;
    // Asked for after the last dial, so the result covers every name tried above.
    EXPECT_EQ(squatter4.leave(), "");

    const int port6 = plix::testing::freeLoopbackPort();
    ForeignListener squatter6(65534, port6, AF_INET6, ForeignListener::Serving::record);
    // A machine without IPv6 cannot open this listener, and that part is then passed over. The
    // IPv4 listener above is required.
    if (squatter6.listening()) {
        for (const std::string host : {"[::1]", "[::]"}) EXPECT_EQ(refused(host, port6), "refused") << host;
        EXPECT_EQ(squatter6.leave(), "");
    }

    // The handler does nothing: the connection closes right after accept, and having connected is
    // all that is checked.
    RawServer own([](int) {});
    EXPECT_EQ(refused("0.0.0.0", std::stoi(own.port())), "connected");
}

// The machine's own address that is not loopback (its LAN address) reaches a listener on 0.0.0.0 of any account
// without leaving the machine: another account's is sent nothing there either; the user's own is reached.
TEST(ConnectorInOwnNetwork, AnotherAccountsListenerOnEveryAddressIsSentNothingAtTheMachinesOwnAddress) {
    // An ordinary run of all tests stops here. The body is meant for the run that runInOwnNetwork
    // starts with a filter on this suite's name.
    if (!plix::testing::runsInOwnNetwork()) GTEST_SKIP() << "run by the test below, in a network of its own";
    ravlin::testing::IoThread io;
    const dial::Resolver literals = dial::ResolverFor(php::Value(false));
    const std::string lan = plix::testing::ownNetworkMachineAddress;
    using plix::testing::ForeignListener;
    const int port = plix::testing::freeLoopbackPort();
    ForeignListener squatter(65534, port, AF_INET, ForeignListener::Serving::record,
                             ForeignListener::Bound::everyAddress);
    ASSERT_TRUE(squatter.listening());
    // The same address is tried plainly and mapped into IPv6, as a check that compares just one
    // spelling would let the other through.
    for (const std::string& host : {lan, "[::ffff:" + lan + "]"}) {
        auto r = dialWith(io, "tcp", host, std::to_string(port), 10s, {}, literals);
        ASSERT_FALSE(r) << host;
        EXPECT_NE(r.error().message.find("belongs to another account; nothing was sent"), std::string::npos)
            << r.error().message;
    }
    EXPECT_EQ(squatter.leave(), "");

    // Bound to every address, since RawServer's default loopback binding would not answer at the
    // LAN address.
    RawServer own([](int) {}, INADDR_ANY);
    EXPECT_TRUE(dialWith(io, "tcp", lan, own.port(), 10s, {}, literals));
}

TEST(Connector, AnotherAccountsListenerAtTheMachinesOwnAddressIsSentNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a network of the test's own needs root";
    std::string command;
    // The condition runs before the message is put together, so command is already filled in when
    // a failure prints it.
    EXPECT_TRUE(plix::testing::runInOwnNetwork("ConnectorInOwnNetwork.*", &command))
        << "run " << command << " to see why";
}

TEST(Connector, TimeOutsAndNameServers) {
    ravlin::testing::IoThread io;
    // Waits 10 seconds against a limit of 250 ms, so the dial's own limit ends first.
    // redirect_error turns a cancelled wait into an error code; without it the cancellation would
    // be thrown as an exception.
    auto never = [&io](std::string, std::string) -> dial::task<dial::LookupResult> {
        boost::asio::steady_timer t(io.executor(), 10s);
        boost::system::error_code ec;
        co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return std::unexpected(std::make_pair(dial::LookupFailure::timeout, std::string("late")));
    };
    auto r = dialWith(io, "tcp", "slow.test", "80", 250ms, {}, {}, never);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Connection to tcp://slow.test:80 timed out after 0.25 seconds (ETIMEDOUT)");
    // Whole seconds print without a fraction and 2500 ms prints as 2.5, with no trailing zeros.
    EXPECT_EQ(dial::timedOut("tcp://h:1", 20s), "Connection to tcp://h:1 timed out after 20 seconds (ETIMEDOUT)");
    EXPECT_EQ(dial::timedOut("tcp://h:1", 2500ms), "Connection to tcp://h:1 timed out after 2.5 seconds (ETIMEDOUT)");

    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(dial::nameserver("10.0.0.53"), P("", "10.0.0.53:53"));
    EXPECT_EQ(dial::nameserver("::1"), P("", "[::1]:53"));
    EXPECT_EQ(dial::nameserver("tcp://10.0.0.53:54"), P("tcp", "10.0.0.53:54"));
    EXPECT_EQ(dial::nameserver("udp://[::1]:5353"), P("udp", "[::1]:5353"));
    EXPECT_EQ(dial::nameserver("http://"), P("", "http://"));
    EXPECT_EQ(dial::ResolverFor(php::Value(true)).kind, dial::Resolver::Kind::system);
    EXPECT_EQ(dial::ResolverFor(php::Value("")).kind, dial::Resolver::Kind::system);
    EXPECT_EQ(dial::ResolverFor(php::Value("1.1.1.1")).kind, dial::Resolver::Kind::nameserver);
}

TEST(ErrorTexts, SocketLookupAndAlertTexts) {
    // An error with a known symbol gets it in parentheses; ENOENT below comes out with its
    // description alone.
    EXPECT_EQ(dial::socketError(boost::system::error_code(ECONNREFUSED, boost::system::system_category())),
              "Connection refused (ECONNREFUSED)");
    EXPECT_EQ(dial::socketError(boost::system::error_code(ENOENT, boost::system::system_category())),
              "No such file or directory");
    // The number is the address family: 4 asks for an A record and 6 for AAAA.
    EXPECT_EQ(dial::lookupMessage("h", 4, dial::LookupFailure::timeout, false),
              "DNS query for h (A) failed: too many retries");
    EXPECT_EQ(dial::lookupMessage("h", 6, dial::LookupFailure::serverFailure, true),
              "DNS query for h (AAAA) returned an error response (Server Failure)");
    // The reason code is 1000 plus the alert number: 48 gives 1048, which is 0x418 at the end of
    // the error code.
    EXPECT_EQ(
        dial::alertMessage(48),
        "SSL operation failed with code 1. OpenSSL Error messages: error:0A000418:SSL routines::tlsv1 alert unknown ca");
    // The same sum gives 1255, or 0x4E7. This alert has no text of its own, so the number is
    // printed as reason(1255).
    EXPECT_EQ(dial::alertMessage(255),
              "SSL operation failed with code 1. OpenSSL Error messages: error:0A0004E7:SSL routines::reason(1255)");
    EXPECT_TRUE(dial::recordHeaderMessage('G', 'E', 'T', ' ', '/').ends_with("::http request"));
    EXPECT_TRUE(dial::recordHeaderMessage('P', 'U', 'T', ' ', '/').ends_with("::http request"));
    // "CONNE" reads as a record of 20,037 bytes: too long before its version counts.
    EXPECT_TRUE(dial::recordHeaderMessage('C', 'O', 'N', 'N', 'E').ends_with("::record layer failure"));
    // A well-formed header: handshake type 22, version 3.1, length 5. With nothing wrong in the
    // header, the complaint is about the message.
    EXPECT_TRUE(dial::recordHeaderMessage(22, 3, 1, 0, 5).ends_with("::unexpected message"));
    // The length 0x4010 is 16,400, which is 16 more than the 16,384 bytes of a plain record. It
    // fails for its length although type and version are right.
    EXPECT_TRUE(dial::recordHeaderMessage(22, 3, 1, 0x40, 0x10)
                    .ends_with("::data length too long error:0A000139:SSL routines::record layer failure"));

    // A closed peer is seen without consuming a byte.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // One byte is left waiting, so the read below can show that closedByPeer looked without taking
    // it.
    write(pair[1], "x", 1);
    EXPECT_FALSE(dial::closedByPeer(pair[0]));
    char c;
    EXPECT_EQ(read(pair[0], &c, 1), 1);
    close(pair[1]);
    // The far end is closed and nothing is left to read, which is the state that counts as closed.
    EXPECT_TRUE(dial::closedByPeer(pair[0]));
    close(pair[0]);
}

TEST(Connector, NameServerResolverAsksTheConfiguredServer) {
    if (access("/usr/sbin/dnsmasq", X_OK) != 0)
        PLIX_SKIP_MISSING_PROGRAM() << "dnsmasq is needed (scripts/install-deps.sh)";
    ravlin::testing::TestServer target;
    int port = ravlin::testing::freePort();
    std::string portText = std::to_string(port);
    std::string config = plix::testing::makeTempDir("dns") + "/dnsmasq.conf";
    // dnsmasq answers for share.test and the names below it from this file. Without hosts file or
    // upstream servers it has no answer for other names, so the test does not depend on the
    // machine's DNS.
    plix::testing::writeFile(config, "port=" + portText +
                                         "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
                                         "address=/share.test/127.0.0.1\naddress=/share.test/::\n");
    // argv keeps a pointer into this string, so it must stay alive until posix_spawn has returned.
    std::string confArg = "--conf-file=" + config;
    // In the foreground dnsmasq stays the process that was spawned, so pid can be used to stop it
    // and wait for it at the end.
    const char* argv[] = {"/usr/sbin/dnsmasq", "--keep-in-foreground", confArg.c_str(),
                          "--pid-file=",       "--user=root",          nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ravlin::testing::IoThread io;
    // dnsmasq reports no readiness; its TCP port accepting is the event.
    for (int i = 0; i < 500 && !ravlin::testing::accepts(port); ++i) std::this_thread::sleep_for(10ms);
    dial::Resolver resolver = dial::ResolverFor(php::Value("127.0.0.1:" + portText));
    auto lookup = dial::lookupOf(resolver);
    // Asks the resolver by itself first, so a broken lookup is told apart from a failing
    // connection.
    dial::LookupResult answer = io.run(lookup("ip4", "site.share.test"));
    ASSERT_TRUE(answer) << answer.error().second;
    EXPECT_EQ(answer->at(0).to_string(), "127.0.0.1");
    // The whole path: the name is resolved by dnsmasq, then the dial goes to the test server's
    // port at the address it gave.
    auto connected = dialWith(io, "tcp", "site.share.test", std::to_string(target.port()), 5s, {}, resolver);
    EXPECT_TRUE(connected) << (connected ? "" : connected.error().message);
    auto missing = dialWith(io, "tcp", "nowhere.invalid", "80", 5s, {}, resolver);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Connection to tcp://nowhere.invalid:80 failed during DNS lookup"))
        << missing.error().message;
    kill(pid, SIGTERM);
    int status;
    // Reaps the child after the signal, so no zombie process is left behind.
    waitpid(pid, &status, 0);
}
