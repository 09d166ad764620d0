// Reads and writes of a connection through the relay threads: bytes in order across full socket buffers, waits
// for bytes that come later, the end of the stream, a close while an operation waits, and a context destroyed
// while one is pending.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/client/dial/RelayThreads.h"
#include "tunnel/client/tests/support/Loopback.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;
namespace asio = boost::asio;
using dial::error_code;

namespace {

// A connected loopback pair: one end as a connection of the given context, the other a plain descriptor.
std::pair<std::shared_ptr<dial::Conn>, int> connectedPair(asio::io_context& io) {
    const ravlin::testing::LoopbackListener listener = ravlin::testing::listenOnLoopback();
    EXPECT_GE(listener.fd, 0);
    dial::tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), listener.port});
    int peer = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener.fd);
    return {std::make_shared<dial::Conn>(std::move(client)), peer};
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

std::string readAll(int fd) {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST(RelayThreads, GatheredWritesArriveWholeAndInOrderPastFullSocketBuffers) {
    ravlin::testing::IoThread io;
    auto [conn, peer] = connectedPair(io.context());
    // A small send buffer makes the worker wait for room many times.
    conn->socket().set_option(asio::socket_base::send_buffer_size(4096));
    std::string bytes = pattern(2 << 20);
    auto received = std::async(std::launch::async, [fd = peer] { return readAll(fd); });
    // Uneven pieces, an empty one among them, in one gathered write and then one after the other.
    std::vector<asio::const_buffer> pieces;
    std::size_t at = 0;
    for (std::size_t size : {std::size_t(1), std::size_t(0), std::size_t(16396), std::size_t(1 << 20)}) {
        pieces.emplace_back(bytes.data() + at, size);
        at += size;
    }
    error_code first, second;
    io.run([&]() -> dial::task<> {
        co_await conn->relayWrite(pieces, first);
        asio::const_buffer rest(bytes.data() + at, bytes.size() - at);
        co_await conn->relayWrite(std::span<const asio::const_buffer>(&rest, 1), second);
        conn->shutdownSend();
    }());
    EXPECT_FALSE(first) << first.message();
    EXPECT_FALSE(second) << second.message();
    std::string got = received.get();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    close(peer);
}

TEST(RelayThreads, ReadsWaitForLaterBytesAndEndWithEof) {
    ravlin::testing::IoThread io;
    auto [conn, peer] = connectedPair(io.context());
    std::promise<void> waiting;
    auto started = waiting.get_future();
    std::string message = pattern(100000);
    // The peer writes only once the first read is waiting, then ends its side.
    std::thread writer([&, fd = peer] {
        started.wait();
        std::size_t at = 0;
        while (at < message.size()) {
            ssize_t n = write(fd, message.data() + at, message.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        shutdown(fd, SHUT_WR);
    });
    std::string got;
    error_code end;
    io.run([&]() -> dial::task<> {
        dial::RelayReader reader(conn);
        std::string buf(65536, '\0');
        bool first = true;
        for (;;) {
            if (first) waiting.set_value();
            first = false;
            std::size_t n = co_await reader.readSome(asio::buffer(buf), end);
            got.append(buf.data(), n);
            if (end) break;
        }
    }());
    writer.join();
    EXPECT_EQ(end, asio::error::eof);
    EXPECT_TRUE(got == message);
    close(peer);
}

TEST(RelayThreads, CloseEndsAWaitingRead) {
    ravlin::testing::IoThread io;
    auto [conn, peer] = connectedPair(io.context());
    std::promise<error_code> result;
    auto done = result.get_future();
    asio::co_spawn(
        io.context(),
        [&, conn = conn]() -> dial::task<> {
            char buf[16];
            error_code ec;
            co_await conn->relayReadSome(asio::buffer(buf), ec);
            result.set_value(ec);
        },
        asio::detached);
    // Nothing ever arrives: only the close can end the read.
    io.sync([&] { conn->close(); });
    EXPECT_EQ(done.get(), asio::error::operation_aborted);
    close(peer);
}

TEST(RelayThreads, ContextDestroyedWhileAnOperationWaits) {
    auto io = std::make_unique<ravlin::testing::IoThread>();
    auto [conn, peer] = connectedPair(io->context());
    std::weak_ptr<dial::Conn> weak = conn;
    std::promise<void> started;
    auto waiting = started.get_future();
    asio::co_spawn(
        io->context(),
        [&started, conn = std::move(conn)]() -> dial::task<> {
            char buf[16];
            error_code ec;
            started.set_value();
            co_await conn->relayReadSome(asio::buffer(buf), ec);
            ADD_FAILURE() << "resumed after its context stopped: " << ec.message();
        },
        asio::detached);
    waiting.get();
    io->stop();
    io.reset();
    // The waiting task went with its context, and the connection with it.
    EXPECT_TRUE(weak.expired());
    close(peer);
}

}  // namespace
