// What a server-opened stream carries, on arbitrary bytes cut into pieces: the header line, the forwarded request
// behind it and a LAN visitor's request. No crash; the forwarded request is exactly the bytes that follow the header
// line, within its limits; a LAN request that is read has its target in origin form (or OPTIONS' "*").
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tunnel/client/fuzz/MemoryReader.h"
#include "tunnel/client/sharing/Lan.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/php/core/Json.h"

using namespace ravlin;

namespace {

// Coroutines take what they use as parameters: a lambda's captures would be gone once co_spawn returned.
dial::task<> readServerStream(std::string_view input, std::size_t piece) {
    dial::BufferedReader reader(std::make_shared<fuzz::MemoryReader>(input, piece), 4096);
    dial::error_code ec;
    const std::string line = co_await client::readLine(reader, ec);
    if (ec) co_return;
    if (line.empty() || line.back() != '\n' || input.substr(0, line.size()) != line) std::abort();
    (void)php::JSONDecode(line);
    const std::string request = co_await client::readForwardedRequest(reader, ec);
    if (ec) co_return;
    if (request.size() > client::maxRequestHead + std::size_t(client::maxRequestBody)) std::abort();
    if (input.substr(line.size(), request.size()) != request) std::abort();
}

dial::task<> readLanVisitor(std::string_view input, std::size_t piece, boost::asio::io_context& io) {
    dial::BufferedReader reader(std::make_shared<fuzz::MemoryReader>(input, piece), 4096);
    // Never connected: an answer to "Expect: 100-continue" fails as a gone visitor's would.
    dial::Conn conn{boost::asio::ip::tcp::socket(io)};
    auto lan = co_await client::readLANRequest(reader, conn, "blog.test", "192.168.1.20", "192.168.1.30");
    if (!lan) co_return;
    const std::string head = lan->substr(0, lan->find("\r\n"));
    const std::size_t space = head.find(' ');
    const bool originForm = space != std::string::npos && head.compare(space, 2, " /") == 0;
    if ((!originForm && !head.starts_with("OPTIONS * ")) || lan->find("\r\n\r\n") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] % 31 + 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, readServerStream(input, piece), boost::asio::detached);
    boost::asio::co_spawn(io, readLanVisitor(input, piece, io), boost::asio::detached);
    io.run();
    return 0;
}
