// The WebSocket frame reader on arbitrary bytes, on both sides: every message it returns is complete, binary or
// valid UTF-8, and at most 256 MiB; every refusal ends in "websocket closed" or the end of the input.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tunnel/client/fuzz/MemoryReader.h"

#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/Utf8.h"

using namespace ravlin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool client = data[0] & 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    boost::asio::io_context io;
    auto reader = std::make_shared<dial::BufferedReader>(std::make_shared<fuzz::MemoryReader>(input, 65536), 4096);
    auto conn = std::make_shared<ws::Conn>(nullptr, reader, client, "");
    boost::asio::co_spawn(
        io,
        [conn]() -> dial::task<> {
            for (;;) {
                dial::error_code ec;
                auto m = co_await conn->ReadMessage(ec);
                if (ec) {
                    if (ec != ws::closedError() && ec != boost::asio::error::eof &&
                        ec != boost::asio::error::connection_reset)
                        std::abort();
                    break;
                }
                if (!m.binary && !php::isValidUtf8(m.payload)) std::abort();
                if (m.payload.size() > 268435456) std::abort();
            }
        },
        boost::asio::detached);
    io.run();
    return 0;
}
