#pragma once
// The PHP language server of one site's Studio: the process with its three pipes, a writer that never blocks its
// caller, and the reader of the Content-Length frames it answers with. The orchestrator's queue is shared by every
// site, so a server that stops reading must never hold it up: writes are queued to a thread of the server's own,
// up to a bound past which the server is given up.
#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/json/JsonEncoder.h"

namespace platform {
class Task;
}

namespace plix {

class StreamReader;

// The frames of a byte stream: a header block ended by an empty line, then as many body bytes as the last
// "Content-Length" header says. A length that is negative, does not fit in 64 bits or exceeds the bound, or a
// header block that never ends, breaks the stream: the buffer is emptied and append answers false.
class LspFrameReader {
public:
    static constexpr qsizetype maximumBody = qsizetype(64) * 1024 * 1024;
    static constexpr qsizetype maximumHeader = 64 * 1024;

    // The parsed bodies of the frames completed by the bytes (objects and arrays only; other bodies are dropped).
    bool append(const QByteArray& bytes, QList<platform::json::Value>& bodies);
    qsizetype buffered() const { return buffer_.size() - consumed_; }
    void clear();

private:
    void compact();
    QByteArray buffer_;
    qsizetype consumed_ = 0;
    qsizetype searchFrom_ = 0;
    // The body's start and length once its header was read.
    std::optional<std::pair<qsizetype, qsizetype>> pending_;
};

// Writes to a non-blocking descriptor from a thread of its own, in order; the caller only queues.
class PipeWriter {
public:
    enum class Queued { accepted, full, closed };
    // Takes the descriptor. `failed` runs once, on the writer's thread, when a write fails.
    PipeWriter(int fd, qsizetype limit, std::function<void(const QString& reason)> failed);
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    Queued write(QByteArray bytes);
    qsizetype queuedBytes() const;

private:
    void run();
    int fd_;
    int wakeFd_;
    const qsizetype limit_;
    std::function<void(const QString&)> failed_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<QByteArray> queue_;
    qsizetype queued_ = 0;
    bool stopping_ = false, broken_ = false;
    std::thread thread_;
};

class LanguageServerProcess {
public:
    // Standard input may hold this much unread before the server counts as no longer reading.
    static constexpr qsizetype maximumQueuedInput = qsizetype(16) * 1024 * 1024;

    struct Handlers {
        std::function<void(const QByteArray&)> output;  // a chunk of standard output, on a reader thread
        std::function<void(const QString&)> errorText;  // a chunk of standard error as text, on a reader thread
        std::function<void(const QString&)> writeFailed;  // on the writer thread
        std::function<void()> terminated;  // on the termination thread
    };

    // The server started with no arguments in the folder, with the application's environment.
    static std::expected<std::unique_ptr<LanguageServerProcess>, QString> launch(const QString& program,
                                                                                 const QString& folder,
                                                                                 Handlers handlers);
    ~LanguageServerProcess();

    bool isRunning() const;
    qint64 processId() const;
    // The body framed with its "Content-Length" header, queued whole.
    PipeWriter::Queued send(const QByteArray& body);
    static QByteArray frame(const QByteArray& body);
    // SIGTERM to the server.
    void terminate();
    // SIGKILL to the server's whole process group.
    void kill();

private:
    LanguageServerProcess() = default;
    std::shared_ptr<platform::Task> task_;
    std::unique_ptr<PipeWriter> writer_;
    std::unique_ptr<StreamReader> readers_[2];
};

}  // namespace plix
