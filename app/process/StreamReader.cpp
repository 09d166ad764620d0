/*
 * Two ways to read a descriptor, and a decoder for what they return. readPending drains what is
 * there on the caller's thread, while StreamReader waits on a thread of its own for either data or
 * a wake-up through an eventfd, which is how cancel interrupts a poll without a timeout.
 * Utf8ChunkDecoder keeps an unfinished character in pending_ between calls, so one decoder must
 * see the chunks of one stream in order.
 */
#include "app/process/StreamReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QStringDecoder>

#include <cerrno>
#include <cstdint>

namespace plix {

namespace {

// Length of an unfinished character at the end of the bytes: a lead byte followed by fewer continuation bytes than
// it announces. 0 when the bytes end on a character boundary (or in bytes that are invalid anyway).
qsizetype unfinishedTail(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        // For bytes ending in E2 82, back is 2 when E2 is reached; it announces 3 bytes, so 2 are
        // held back. A plain ASCII byte gives 1, which never exceeds back.
        const int length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

QByteArray readPending(int fd) {
    QByteArray data;
    char buffer[65536];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The zero timeout makes poll answer at once, so the read below cannot block on an idle
        // descriptor.
        if (::poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLIN)) {
            break;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data.append(buffer, n);
    }
    return data;
}

std::optional<QString> Utf8ChunkDecoder::decode(const QByteArray& chunk) {
    QByteArray bytes = pending_ + chunk;
    const qsizetype tail = unfinishedTail(bytes);
    // The tail is saved before decoding, so it survives even when the rest of the chunk turns out
    // invalid.
    pending_ = bytes.right(tail);
    bytes.chop(tail);
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    return decodeUtf8Strictly(bytes);
}

std::unique_ptr<StreamReader> StreamReader::start(int fd, std::shared_ptr<void> keepAlive, ChunkHandler onChunk,
                                                  EndHandler onEnd) {
    std::unique_ptr<StreamReader> reader(new StreamReader());
    reader->keepAlive_ = std::move(keepAlive);
    reader->wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because run uses wakeFd_ from its first poll on.
    reader->thread_ = std::thread(&StreamReader::run, reader.get(), fd, std::move(onChunk), std::move(onEnd));
    return reader;
}

StreamReader::~StreamReader() {
    cancel();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void StreamReader::cancel() {
    if (!thread_.joinable()) {
        return;
    }
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool StreamReader::hasEnded() const { return ended_.load(); }

void StreamReader::run(int fd, ChunkHandler onChunk, EndHandler onEnd) {
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Looked at before the data, so output still waiting at a cancel is not delivered.
        if (fds[1].revents) {
            return;  // cancelled: no end report
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of file and read errors such as EIO both count as the end of the stream.
        if (n <= 0) {
            break;
        }
        onChunk(QByteArray(buffer, n));
    }
    // Set before the handler runs, so hasEnded is already true inside onEnd.
    ended_.store(true);
    if (onEnd) {
        onEnd();
    }
}

}  // namespace plix
