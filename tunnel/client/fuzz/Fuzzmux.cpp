// The multiplexer's frame reader on arbitrary bytes from the peer: the session accepts, reads and answers
// streams until the input ends, and nothing it sends back breaks the frame format.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tunnel/client/fuzz/MemoryReader.h"

#include "tunnel/client/mux/Session.h"

using namespace ravlin;

namespace {

// Aborts on a malformed frame, which the fuzzer records as a crash. Each Write must carry exactly
// one frame: a data frame is the header plus h.length bytes, any other type the header alone,
// whatever its length field holds.
class CheckingSink : public mux::FrameSink {
public:
    dial::error_code Write(std::string_view frame) override {
        // Tested before decoding, so that the header is not read past the end of a short frame.
        if (frame.size() < mux::headerSize) std::abort();
        auto h = mux::decodeHeader(reinterpret_cast<const unsigned char*>(frame.data()));
        if (h.version != 0 || h.type > mux::typeGoAway) std::abort();
        if (h.type == mux::typeData && frame.size() != mux::headerSize + h.length) std::abort();
        if (h.type != mux::typeData && frame.size() != mux::headerSize) std::abort();
        return {};
    }
    void Close() override { closed = true; }
    bool closed = false;
};

}  // namespace

// Runs a client session over the input and echoes each stream the peer opens, so that the answers
// pass through CheckingSink as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boost::asio::io_context io;
    auto sink = std::make_shared<CheckingSink>();
    mux::Config config;
    config.keepAlive = false;
    auto reader = std::make_shared<fuzz::MemoryReader>(std::string_view(reinterpret_cast<const char*>(data), size), 7);
    auto session = mux::Session::Client(io.get_executor(), reader, sink, config);
    boost::asio::co_spawn(
        io,
        [session]() -> dial::task<> {
            dial::error_code ec;
            auto control = co_await session->Open(ec);
            for (;;) {
                auto stream = co_await session->Accept(ec);
                // An error from Accept ends the loop; the echo tasks already started run on by
                // themselves.
                if (ec) break;
                boost::asio::co_spawn(
                    session->executor(),
                    [stream]() -> dial::task<> {
                        char buf[1000];
                        for (;;) {
                            dial::error_code e;
                            std::size_t n = co_await stream->readSome(boost::asio::buffer(buf), e);
                            if (e) break;
                            // Sends back only the n bytes just read, at most 1000 at a time.
                            co_await stream->write(std::string_view(buf, n), e);
                            if (e) break;
                        }
                        stream->Close();
                    },
                    boost::asio::detached);
            }
        },
        boost::asio::detached);
    // Returns early when no work is left. The limit keeps an input that leaves tasks waiting from
    // holding up the fuzzer.
    io.run_for(std::chrono::milliseconds(200));
    session->Close();
    io.run_for(std::chrono::milliseconds(10));
    return 0;
}
