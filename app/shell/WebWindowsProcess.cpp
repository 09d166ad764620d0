#include "app/shell/WebWindowsProcess.h"

#include <QCoreApplication>
#include <QPointer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/shell/Logging.h"
#include "app/shell/WebWindowsChannel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/process/Task.h"

namespace plix {

WebWindowsProcess::WebWindowsProcess(QObject* parent)
    : QObject(parent), program(QCoreApplication::applicationFilePath()), arguments{webWindows::processArgument} {
    endTimer_.setSingleShot(true);
    endTimer_.setInterval(endDelayMs);
    connect(&endTimer_, &QTimer::timeout, this, &WebWindowsProcess::endNow);
}

WebWindowsProcess::~WebWindowsProcess() { stop(); }

qint64 WebWindowsProcess::processId() const { return task_ ? task_->processIdentifier() : 0; }

bool WebWindowsProcess::isEnding() const { return !ending_.empty(); }

bool WebWindowsProcess::start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        qCInfo(lcShell).noquote() << QStringLiteral("[web windows] no socket pair: ") +
                                         QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    auto task = platform::Task::create();
    task->launchPath = program;
    task->arguments = arguments;
    task->standardInput = platform::FileDescriptor{ends[1]};
    // The termination thread reports the end on the main thread, to this process object if it is still the same.
    QPointer<WebWindowsProcess> self(this);
    std::weak_ptr<platform::Task> launched = task;
    task->setTerminationHandler([self, launched](platform::Task& ended) {
        // The web engine's processes are in its group and end when their sockets to it close; a child it started
        // inherited those sockets (a browser opened from a mail's link), so what is left of the group goes now.
        ended.signalProcessGroup(SIGKILL);
        const int status = ended.terminationStatus();
        const bool signalled = ended.terminationReason() == platform::TerminationReason::uncaughtSignal;
        platform::dispatch::mainAsync([self, launched, status, signalled] {
            if (!self) return;
            qCInfo(lcShell).noquote() << QStringLiteral("[web windows] process ended (%1 %2)")
                                             .arg(signalled ? QStringLiteral("signal") : QStringLiteral("status"))
                                             .arg(status);
            const std::shared_ptr<platform::Task> task = launched.lock();
            std::erase(self->ending_, task);
            if (task && self->task_ == task) {
                self->task_.reset();
                if (self->channel_) self->channel_->close();
            }
            emit self->ended();
        });
    });
    const auto launchedOk = task->launch();
    ::close(ends[1]);
    if (!launchedOk) {
        ::close(ends[0]);
        qCInfo(lcShell).noquote() << QStringLiteral("[web windows] cannot start ") + program + QStringLiteral(": ") +
                                         launchedOk.error().message;
        return false;
    }
    task_ = std::move(task);
    channel_ = new WebWindowsChannel(ends[0], this);
    connect(channel_, &WebWindowsChannel::received, this, &WebWindowsProcess::handle);
    connect(channel_, &WebWindowsChannel::closed, this, &WebWindowsProcess::channelClosed);
    qCInfo(lcShell).noquote() << QStringLiteral("[web windows] process %1 started").arg(task_->processIdentifier());
    emit started();
    return true;
}

void WebWindowsProcess::open(const QString& window, bool activate) {
    endTimer_.stop();
    if (!channel_ && !start()) return;
    send({{QStringLiteral("type"), QStringLiteral("open")},
          {QStringLiteral("window"), window},
          {QStringLiteral("activate"), activate}});
}

bool WebWindowsProcess::hold() {
    endTimer_.stop();
    if (!channel_ && !start()) return false;
    ++holds_;
    return true;
}

void WebWindowsProcess::release() {
    if (holds_ > 0 && --holds_ == 0 && shown_.isEmpty() && channel_) endTimer_.start();
}

void WebWindowsProcess::send(const QJsonObject& message) {
    if (channel_) channel_->send(message);
}

void WebWindowsProcess::handle(const QJsonObject& message) {
    const QString type = message.value(QStringLiteral("type")).toString();
    const QString window = message.value(QStringLiteral("window")).toString();
    const bool known = window == webWindows::mail || window == webWindows::insights;
    if (type == QStringLiteral("shown") && known) {
        endTimer_.stop();
        shown_.insert(window);
        emit windowShown(window);
    } else if (type == QStringLiteral("closed") && known) {
        shown_.remove(window);
        if (shown_.isEmpty() && holds_ == 0) endTimer_.start();
        emit windowClosed(window);
    } else {
        emit received(message);
    }
}

void WebWindowsProcess::channelClosed() {
    // The process went (or broke the channel): what it showed is gone, and a later open starts a new one.
    WebWindowsChannel* channel = channel_;
    channel_ = nullptr;
    if (channel) channel->deleteLater();
    endTimer_.stop();
    holds_ = 0;
    const QSet<QString> wereShown = std::exchange(shown_, {});
    for (const QString& window : wereShown) emit windowClosed(window);
    // Its socket's end makes it quit; one that does not is ended with its group (the web engine's processes).
    if (task_) {
        std::weak_ptr<platform::Task> task = task_;
        ending_.push_back(std::move(task_));
        QTimer::singleShot(killAfterMs, this, [task] {
            if (auto running = task.lock(); running && running->isRunning()) {
                qCInfo(lcShell, "[web windows] process did not end: killed");
                running->signalProcessGroup(SIGKILL);
            }
        });
    }
}

void WebWindowsProcess::endNow() {
    if (!channel_ || !shown_.isEmpty() || holds_ > 0) return;
    // The line the in-process release prints too: what follows the windows' memory waits for it.
    qCInfo(lcShell, "[window] web windows released");
    channel_->close();
}

void WebWindowsProcess::stop() {
    if (!channel_) return;
    channel_->close();
}

void WebWindowsProcess::kill() {
    stop();
    for (const std::shared_ptr<platform::Task>& task : ending_)
        if (task->isRunning()) task->signalProcessGroup(SIGKILL);
}

}  // namespace plix
