/*
 * Writes and reads length-prefixed messages on a stream socket and reports failures as FrameError
 * values. Writers send through one loop that handles partial sends. Both frame readers turn their
 * time limit into a single deadline, take the four-byte head, check the announced length against
 * the bound and only then collect the body in chunks. They differ in how they get the head: one
 * takes exactly four bytes and leaves what follows in the socket, the other takes whatever has
 * arrived.
 */
#include "platform/xpc/Frame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::xpc {

std::string describe(FrameError error) {
    switch (error) {
    case FrameError::closed: return "The connection was closed.";
    case FrameError::truncated: return "The connection closed in the middle of a message.";
    case FrameError::tooLarge: return "The message exceeds the size limit.";
    case FrameError::ioFailure: return "Reading or writing the connection failed.";
    case FrameError::timedOut: return "No reply arrived in time.";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return "Unknown frame error.";
}

namespace {

std::expected<void, FrameError> sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // May accept only part of the bytes, so the loop moves on by n. With MSG_NOSIGNAL a closed
        // peer shows up as EPIPE, reported as ioFailure.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(FrameError::ioFailure);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

using Clock = std::chrono::steady_clock;

// Reads exactly size bytes; `got` tells how many arrived before a failure. With `tryFirst` a deadline's wait starts
// only once the socket has nothing to read: the rest of a frame whose head has arrived is usually there already.
std::expected<void, FrameError> readAll(int fd, char* data, std::size_t size, std::size_t& got,
                                        std::optional<Clock::time_point> deadline, bool tryFirst = false) {
    // Counts from zero on each call, so a caller can tell a close before the first byte from one
    // in the middle.
    got = 0;
    while (got < size) {
        if (deadline && tryFirst) {
            const ssize_t n = ::recv(fd, data + got, size - got, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return std::unexpected(FrameError::truncated);
            if (errno == EINTR) continue;
            // Only an empty socket falls through to the timed wait below; a reset by the peer
            // counts as the connection ending, not as an I/O failure.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return std::unexpected(errno == ECONNRESET ? FrameError::truncated : FrameError::ioFailure);
        }
        if (deadline) {
            // Worked out anew on each pass from the fixed deadline, so signals and small pieces of
            // data do not extend the total wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return std::unexpected(FrameError::timedOut);
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::unexpected(FrameError::ioFailure);
            if (r == 0) return std::unexpected(FrameError::timedOut);
        }
        ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno == ECONNRESET ? FrameError::truncated : FrameError::ioFailure);
        }
        if (n == 0) return std::unexpected(FrameError::truncated);
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<void, FrameError> writeAll(int fd, std::string_view bytes) {
    return sendAll(fd, bytes.data(), bytes.size());
}

std::string encodeFrame(std::string_view payload) {
    // A length above 0xFFFFFFFF would lose its high bits here and no longer match the payload. A
    // payload of 300 bytes gets the head 00 00 01 2C.
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    frame += static_cast<char>((n >> 24) & 0xFF);
    frame += static_cast<char>((n >> 16) & 0xFF);
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
    frame += payload;
    return frame;
}

std::expected<void, FrameError> writeFrame(int fd, std::string_view payload, std::size_t maxSize) {
    // The second test matters when maxSize is larger than four bytes can express. Nothing has been
    // written at this point, so the stream stays usable.
    if (payload.size() > maxSize || payload.size() > 0xFFFFFFFFu) return std::unexpected(FrameError::tooLarge);
    const std::string frame = encodeFrame(payload);
    return sendAll(fd, frame.data(), frame.size());
}

namespace {

std::uint32_t frameLength(const unsigned char* header) {
    // Unsigned bytes are needed: a signed char of 0x80 or more would extend its sign into the
    // higher bits. The head 00 01 00 02 gives 65536 + 2 = 65538.
    return (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) | (std::uint32_t(header[2]) << 8) |
           std::uint32_t(header[3]);
}

// The body of a frame whose first bytes are in `payload`: the buffer grows with what arrives, not with what the
// header announces.
std::expected<std::string, FrameError> readBody(int fd, std::string payload, std::uint32_t size,
                                                std::optional<Clock::time_point> deadline) {
    constexpr std::size_t kChunk = 64 * 1024;
    std::size_t got = 0;
    // A size of zero, or a payload that is already whole, returns without touching the socket.
    while (payload.size() < size) {
        const std::size_t at = payload.size();
        payload.resize(at + std::min<std::size_t>(kChunk, size - at));
        auto read = readAll(fd, payload.data() + at, payload.size() - at, got, deadline, true);
        if (!read) return std::unexpected(read.error());
    }
    return payload;
}

std::optional<Clock::time_point> deadlineAfter(int timeoutMilliseconds) {
    // No deadline means the readers block in recv without polling.
    if (timeoutMilliseconds <= 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
}

}  // namespace

std::expected<std::string, FrameError> readFrame(int fd, std::size_t maxSize, int timeoutMilliseconds) {
    const auto deadline = deadlineAfter(timeoutMilliseconds);
    unsigned char header[4];
    std::size_t got = 0;
    auto read = readAll(fd, reinterpret_cast<char*>(header), 4, got, deadline);
    if (!read) {
        // An end before the first head byte lies on a frame boundary, so it is an ordinary close;
        // after one to three bytes it stays truncated.
        if (read.error() == FrameError::truncated && got == 0) return std::unexpected(FrameError::closed);
        return std::unexpected(read.error());
    }
    const std::uint32_t size = frameLength(header);
    // The body is left unread, so the stream no longer stands at a frame boundary and a further
    // read would take body bytes for a head.
    if (size > maxSize) return std::unexpected(FrameError::tooLarge);
    return readBody(fd, {}, size, deadline);
}

std::expected<std::string, FrameError> readFinalFrame(int fd, std::size_t maxSize, int timeoutMilliseconds) {
    const auto deadline = deadlineAfter(timeoutMilliseconds);
    char first[16 * 1024];
    std::size_t have = 0;
    while (have < 4) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return std::unexpected(FrameError::timedOut);
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return std::unexpected(FrameError::ioFailure);
            if (r == 0) return std::unexpected(FrameError::timedOut);
        }
        // Asks for the full buffer, not just the head, so a short frame can be complete after one
        // call.
        const ssize_t n = ::recv(fd, first + have, sizeof first - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ECONNRESET) return std::unexpected(FrameError::ioFailure);
        if (n <= 0) return std::unexpected(have == 0 ? FrameError::closed : FrameError::truncated);
        have += static_cast<std::size_t>(n);
    }
    const std::uint32_t size = frameLength(reinterpret_cast<const unsigned char*>(first));
    if (size > maxSize) return std::unexpected(FrameError::tooLarge);
    // Bytes beyond the announced size are dropped. With size 100000 and a full buffer of 16384,
    // 16380 body bytes are taken here and readBody fetches the other 83620 in chunks of 65536 and
    // 18084.
    return readBody(fd, std::string(first + 4, std::min<std::size_t>(have - 4, size)), size, deadline);
}

}  // namespace platform::xpc
