#pragma once
// One message per frame: a 4-byte big-endian length, then that many bytes of JSON text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::xpc {

inline constexpr std::size_t kDefaultMaxMessageSize = 16 * 1024 * 1024;

enum class FrameError {
    closed,  // the peer closed the connection at a frame boundary
    truncated,  // the connection closed inside a frame
    tooLarge,  // the announced length exceeds the bound
    ioFailure,  // read or write failed
    timedOut,  // no complete frame within the time limit
};

std::string describe(FrameError error);

// The payload behind its four-byte big-endian length; the caller has checked the size.
std::string encodeFrame(std::string_view payload);
// Writes every byte; never raises SIGPIPE.
std::expected<void, FrameError> writeAll(int fd, std::string_view bytes);
// Writes the whole frame; never raises SIGPIPE.
std::expected<void, FrameError> writeFrame(int fd, std::string_view payload,
                                           std::size_t maxSize = kDefaultMaxMessageSize);

// Reads one frame. A timeout of 0 waits without limit.
std::expected<std::string, FrameError> readFrame(int fd, std::size_t maxSize = kDefaultMaxMessageSize,
                                                 int timeoutMilliseconds = 0);

// Reads the one frame that ends what a connection carries, such as the reply on a connection made for one request:
// its head and as much of its body as has arrived come in one read. Nothing after that frame is expected.
std::expected<std::string, FrameError> readFinalFrame(int fd, std::size_t maxSize = kDefaultMaxMessageSize,
                                                      int timeoutMilliseconds = 0);

}  // namespace platform::xpc
