/*
 * Runs a language server as a child process and talks to it over its standard streams. Launching
 * connects three pipes to the task, starts a reader for each output stream and hands the input's
 * write end to a writer with its own thread. An outgoing body is framed, queued and written by
 * that thread, so a slow server delays the thread and not the caller. Standard output reaches its
 * handler as raw chunks; the frame reader turns such chunks into parsed bodies and holds no lock,
 * so calls on one reader must not overlap.
 */
#include "app/studio/handlers/LanguageServerProcess.h"

#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/process/ChildProcessMonitor.h"
#include "app/process/StreamReader.h"
#include "platform/process/Task.h"

namespace plix {

// ---- frames ----

namespace {

enum class LengthKind { value, broken };

// An optional sign and digits only; anything else reads as 0. Negative or beyond 64 bits breaks the stream.
std::pair<LengthKind, qint64> readLength(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch()) return {LengthKind::value, 0};
    const bool negative = text.startsWith(QLatin1Char('-'));
    qint64 value = 0;
    for (QChar c : text) {
        if (!c.isDigit()) continue;
        const int digit = c.digitValue();
        // Tested before multiplying, as signed overflow is undefined. With 922337203685477580 read
        // so far, a 7 still fits and gives the 64-bit maximum, while an 8 lowers the bound to
        // 922337203685477579 and breaks the stream.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return {LengthKind::broken, 0};
        value = value * 10 + digit;
    }
    if (negative && value != 0) return {LengthKind::broken, 0};
    return {LengthKind::value, value};
}

QString trimmedOfSpacesAndTabs(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == QLatin1Char(' ') || text[from] == QLatin1Char('\t'))) ++from;
    while (to > from && (text[to - 1] == QLatin1Char(' ') || text[to - 1] == QLatin1Char('\t'))) --to;
    return text.mid(from, to - from);
}

}  // namespace

void LspFrameReader::clear() {
    buffer_.clear();
    consumed_ = searchFrom_ = 0;
    pending_.reset();
}

void LspFrameReader::compact() {
    if (consumed_ == 0) return;
    // Removing the front moves the rest of the buffer, so it waits until the consumed part is half
    // of the buffer or 64 KiB.
    if (consumed_ < buffer_.size() / 2 && consumed_ < 65536) return;
    buffer_.remove(0, consumed_);
    // Offsets count from the start of the buffer, so both this one and the pending body's start
    // shift by the bytes removed.
    searchFrom_ = std::max<qsizetype>(0, searchFrom_ - consumed_);
    if (pending_) pending_->first -= consumed_;
    consumed_ = 0;
}

bool LspFrameReader::append(const QByteArray& bytes, QList<platform::json::Value>& bodies) {
    buffer_.append(bytes);
    for (;;) {
        if (!pending_) {
            const qsizetype separator = buffer_.indexOf("\r\n\r\n", std::max(consumed_, searchFrom_));
            if (separator < 0) {
                if (buffered() > maximumHeader) {
                    clear();
                    return false;
                }
                // The separator may be split between two chunks, so the last three bytes are
                // searched again next time; the earlier ones cannot begin a match.
                searchFrom_ = std::max(consumed_, buffer_.size() - 3);
                compact();
                return true;
            }
            const auto header = decodeUtf8Strictly(buffer_.mid(consumed_, separator - consumed_));
            if (!header) {
                // A header that is not valid UTF-8 drops everything buffered, yet the answer stays
                // true and reading resumes with the next bytes.
                clear();
                return true;
            }
            // Stays 0 when no line gives a length; the body is then empty and the next header is
            // expected right after the blank line.
            qint64 length = 0;
            for (const QString& line : header->split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
                const qsizetype colon = line.indexOf(QLatin1Char(':'));
                if (colon < 0 || trimmedOfSpacesAndTabs(line.left(colon)).toLower() != QLatin1String("content-length"))
                    continue;
                const auto [kind, value] = readLength(trimmedOfSpacesAndTabs(line.mid(colon + 1)));
                if (kind == LengthKind::broken) {
                    clear();
                    return false;
                }
                length = value;
            }
            if (length > maximumBody) {
                clear();
                return false;
            }
            // For "Content-Length: 2" the separator is at 17, so the body starts at 21 and the
            // frame ends at 23. Keeping this across calls spares parsing the header again while
            // the body arrives in pieces.
            pending_ = {separator + 4, qsizetype(length)};
        }
        const auto [start, length] = *pending_;
        if (buffer_.size() - start < length) {
            compact();
            return true;
        }
        const QByteArray body = buffer_.mid(start, length);
        // Moved past the body before it is parsed, so a body that is not valid JSON is skipped and
        // the next frame is still found.
        consumed_ = searchFrom_ = start + length;
        pending_.reset();
        if (auto parsed = platform::json::parse(std::string_view(body.constData(), size_t(body.size())));
            parsed && (parsed->is_object() || parsed->is_array()))
            bodies.append(std::move(*parsed));
    }
}

// ---- the writer ----

PipeWriter::PipeWriter(int fd, qsizetype limit, std::function<void(const QString&)> failed)
    : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), limit_(limit), failed_(std::move(failed)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // Started last, when the descriptor is already non-blocking and the members that run uses are
    // set.
    thread_ = std::thread(&PipeWriter::run, this);
}

PipeWriter::~PipeWriter() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The condition variable wakes a thread waiting for work, but not one inside poll; the eventfd
    // does that. The descriptors are closed after the join, since the thread uses them until it
    // ends. Bytes still queued are dropped.
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(fd_);
    ::close(wakeFd_);
}

PipeWriter::Queued PipeWriter::write(QByteArray bytes) {
    std::lock_guard guard(lock_);
    if (broken_ || stopping_) return Queued::closed;
    // A message is taken whole or not at all. With a limit of 16777216 and 16777000 bytes queued,
    // 216 more are accepted and 217 are refused.
    if (queued_ + bytes.size() > limit_) return Queued::full;
    queued_ += bytes.size();
    queue_.push_back(std::move(bytes));
    wake_.notify_all();
    return Queued::accepted;
}

qsizetype PipeWriter::queuedBytes() const {
    std::lock_guard guard(lock_);
    return queued_;
}

void PipeWriter::run() {
    // A reader that went away must fail the write, not end the application.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (;;) {
        QByteArray bytes;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            // Copied but left at the front, so queuedBytes and the limit go on counting the
            // message until it is fully written.
            bytes = queue_.front();
        }
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t done = ::write(fd_, bytes.constData() + written, size_t(bytes.size() - written));
            if (done > 0) {
                written += done;
                continue;
            }
            if (done < 0 && errno == EINTR) continue;
            if (done < 0 && errno == EAGAIN) {
                // The pipe is full: sleep until it has room or the destructor writes to the
                // eventfd. In the second case the message may be left half written.
                pollfd waits[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
                if (::poll(waits, 2, -1) < 0 && errno != EINTR) break;
                if (waits[1].revents) return;
                continue;
            }
            const int code = done < 0 ? errno : EIO;
            const QString reason = QString::fromLocal8Bit(std::strerror(code));
            if (code == EPIPE) {
                // The blocked SIGPIPE is still pending on this thread after EPIPE; a wait of zero
                // length takes it off.
                const timespec none{0, 0};
                (void)sigtimedwait(&pipeSignal, nullptr, &none);
            }
            {
                std::lock_guard guard(lock_);
                broken_ = true;
                queue_.clear();
                queued_ = 0;
            }
            // Called without the lock, so the handler may call write, which now answers closed. It
            // must not destroy the writer, because the destructor joins this very thread.
            if (failed_) failed_(reason);
            return;
        }
        std::lock_guard guard(lock_);
        if (!queue_.empty()) {
            queued_ -= queue_.front().size();
            queue_.pop_front();
        }
    }
}

// ---- the process ----

std::expected<std::unique_ptr<LanguageServerProcess>, QString> LanguageServerProcess::launch(const QString& program,
                                                                                             const QString& folder,
                                                                                             Handlers handlers) {
    auto input = platform::Pipe::create(), output = platform::Pipe::create(), errors = platform::Pipe::create();
    if (!input || !output || !errors)
        return std::unexpected(QStringLiteral("The pipes of the language server could not be made."));
    std::unique_ptr<LanguageServerProcess> server(new LanguageServerProcess());
    server->task_ = platform::Task::create();
    platform::Task& task = *server->task_;
    task.launchPath = program;
    task.currentDirectory = folder;
    task.standardInput = input;
    task.standardOutput = output;
    task.standardError = errors;
    // Set before the launch so that an early exit is not missed. It captures the callback and not
    // the server object, whose lifetime it therefore does not depend on.
    task.setTerminationHandler([terminated = handlers.terminated](platform::Task&) {
        if (terminated) terminated();
    });
    ChildProcessMonitor::track(server->task_, QStringLiteral("lsp"));
    if (auto launched = task.launch(); !launched) return std::unexpected(launched.error().message);
    // The writer owns its own copy of the input's write end; the pipe's own is closed with it.
    server->writer_ = std::make_unique<PipeWriter>(::fcntl(input->writeFd(), F_DUPFD_CLOEXEC, 0), maximumQueuedInput,
                                                   handlers.writeFailed);
    input->closeWrite();
    server->readers_[0] = StreamReader::start(output->readFd(), output, handlers.output);
    // One decoder serves all chunks of standard error, so what it keeps between calls is not lost;
    // the shared pointer also keeps the callback copyable.
    auto decoder = std::make_shared<Utf8ChunkDecoder>();
    server->readers_[1] = StreamReader::start(errors->readFd(), errors,
                                              [decoder, errorText = handlers.errorText](const QByteArray& chunk) {
                                                  if (auto text = decoder->decode(chunk); text && errorText)
                                                      errorText(*text);
                                              });
    return server;
}

LanguageServerProcess::~LanguageServerProcess() {
    // Readers are null when the launch failed. No signal is sent here, so a caller that wants the
    // process ended calls terminate or kill first.
    for (auto& reader : readers_)
        if (reader) reader->cancel();
    writer_.reset();
}

bool LanguageServerProcess::isRunning() const { return task_ && task_->isRunning(); }

qint64 LanguageServerProcess::processId() const { return task_ ? task_->processIdentifier() : 0; }

QByteArray LanguageServerProcess::frame(const QByteArray& body) {
    // The length counts bytes, not characters, so the body must already be encoded; "{}" becomes
    // "Content-Length: 2", a blank line and "{}".
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

PipeWriter::Queued LanguageServerProcess::send(const QByteArray& body) {
    if (!writer_) return PipeWriter::Queued::closed;
    return writer_->write(frame(body));
}

void LanguageServerProcess::terminate() {
    if (task_ && task_->isRunning()) task_->terminate();
}

void LanguageServerProcess::kill() {
    if (task_ && task_->isRunning()) task_->signalProcessGroup(SIGKILL);
}

}  // namespace plix
