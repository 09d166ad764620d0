#pragma once
// Reading a child's output stream off the caller's thread, and decoding it as UTF-8 chunk by chunk.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <functional>
#include <memory>
#include <optional>
#include <atomic>
#include <thread>

namespace plix {

// Decodes a byte stream that arrives in chunks. A multibyte character split between two reads is completed by the
// next read instead of failing both; a chunk holding an invalid sequence is dropped whole.
class Utf8ChunkDecoder {
public:
    // None when the chunk (with the bytes kept from before) is not valid UTF-8, or when it holds only the start of
    // a character.
    std::optional<QString> decode(const QByteArray& chunk);
    // Bytes of an unfinished character, waiting for the next chunk.
    const QByteArray& pending() const { return pending_; }

private:
    QByteArray pending_;
};

// What the descriptor holds now, read without waiting.
QByteArray readPending(int fd);

// A strict decode of a whole text: none when it is not valid UTF-8, a stray byte or a sequence cut at the end
// included. Inline, so that code without the rest of this library takes it too.
inline std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Reads a descriptor on a thread of its own and hands every chunk to `onChunk`; `onEnd` runs once at the end of the
// stream (end of file, or EIO on the primary side of a pseudo-terminal whose secondary side is closed). `cancel`
// stops the reader without `onEnd`; once it returns no callback runs any more. The owner keeps the descriptor open
// for as long as the reader lives (`keepAlive`).
class StreamReader {
public:
    using ChunkHandler = std::function<void(const QByteArray&)>;
    using EndHandler = std::function<void()>;

    static std::unique_ptr<StreamReader> start(int fd, std::shared_ptr<void> keepAlive, ChunkHandler onChunk,
                                               EndHandler onEnd = {});
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void cancel();
    bool hasEnded() const;

private:
    StreamReader() = default;
    void run(int fd, ChunkHandler onChunk, EndHandler onEnd);

    std::shared_ptr<void> keepAlive_;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

}  // namespace plix
