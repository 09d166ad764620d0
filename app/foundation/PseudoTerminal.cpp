/*
 * Joins two independent ends of a terminal task, a detached thread that reads the output and the
 * task's termination handler, into one ordered stream of events. Both share a Session, whose lock
 * covers its end flags and the posting of events. Whichever end comes second posts the exit, so no
 * output follows it.
 */
#include "app/foundation/PseudoTerminal.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "app/foundation/ChildProcessMonitor.h"
#include "app/foundation/StreamReader.h"

namespace plix {

namespace {

// The exit event waits for both ends: the output read to its end and the task's termination.
struct Session {
    PseudoTerminal::EventHandler handler;
    std::mutex mutex;
    bool outputEnded = false;
    bool taskEnded = false;
    // Written by the task's end alone; the reader's 0 is ignored.
    int status = 0;

    void deliver(PseudoTerminal::Event event)
    {
        auto* application = QCoreApplication::instance();
        if (!application) {
            handler(event);  // no main thread to deliver on
            return;
        }
        // The handler is copied into the queued call, so a posted event does not need the Session
        // to live on.
        QMetaObject::invokeMethod(
            application, [handler = handler, event = std::move(event)] { handler(event); }, Qt::QueuedConnection);
    }

    // Called once by each end, under the lock, so the exit is posted after the last output.
    void endOne(bool output, int taskStatus)
    {
        std::lock_guard lock(mutex);
        (output ? outputEnded : taskEnded) = true;
        if (!output) {
            status = taskStatus;
        }
        // If the task ends first with status 1, nothing is posted until the reader is done, and
        // the exit then carries 1. A background child that keeps the terminal open delays the exit
        // in the same way.
        if (outputEnded && taskEnded) {
            deliver({PseudoTerminal::Event::Kind::exit, {}, status});
        }
    }
};

void readPrimary(std::shared_ptr<Session> session, int primary)
{
    // One decoder serves every read, since a read can stop in the middle of a UTF-8 character.
    Utf8ChunkDecoder decoder;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(primary, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EIO: every holder of the secondary side has closed it.
        if (n <= 0) {
            break;
        }
        if (auto text = decoder.decode(QByteArray(buffer, n))) {
            std::lock_guard lock(session->mutex);
            session->deliver({PseudoTerminal::Event::Kind::output, *text, 0});
        }
    }
    ::close(primary);
    session->endOne(true, 0);
}

}  // namespace

std::expected<void, PseudoTerminal::Error> PseudoTerminal::launch(const std::shared_ptr<platform::Task>& task,
                                                                  int columns, int rows, EventHandler handler)
{
    // A plain cast would wrap 70000 to 4464; the clamp gives 65535, and a negative size becomes 0.
    const auto width = static_cast<unsigned short>(std::clamp(columns, 0, 65535));
    const auto height = static_cast<unsigned short>(std::clamp(rows, 0, 65535));
    QMap<QString, QString> environment;
    if (task->environment) {
        environment = *task->environment;
    } else {
        const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
        for (const QString& key : own.keys()) {
            environment.insert(key, own.value(key));
        }
    }
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    environment.insert(QStringLiteral("COLUMNS"), QString::number(width));
    environment.insert(QStringLiteral("LINES"), QString::number(height));
    task->environment = environment;

    auto session = std::make_shared<Session>();
    session->handler = std::move(handler);
    // Set before the launch, because a short task can end before the launch call returns.
    task->setTerminationHandler([session](platform::Task& ended) {
        ChildProcessMonitor::handleTermination(ended);
        session->endOne(false, ended.terminationStatus());
    });
    auto primary = task->launchInPseudoTerminal(width, height);
    if (!primary) {
        // Clearing the handler drops its hold on the session; no reader was started, so the caller
        // gets the error and no event.
        task->setTerminationHandler({});
        return std::unexpected(Error{primary.error().code, primary.error().message});
    }
    // The thread holds its own reference to the session and closes the descriptor when reading
    // ends.
    std::thread(readPrimary, session, *primary).detach();
    return {};
}

}  // namespace plix
