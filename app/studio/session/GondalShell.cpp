// The widget's PHP scratchpad: one snippet at a time run by the shell archive inside the site's application with
// the site's PHP version, its running state and its JSON result reported to the site's browsers.
#include "app/studio/session/GondalShell.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/process/ChildProcessMonitor.h"
#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/base/TessikConfig.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/handlers/DevtoolsSitePanel.h"
#include "app/studio/handlers/StudioAnalytics.h"
#include "app/studio/session/BrowserDispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using Socket = platform::http::WebSocketPtr;

// Reads errno, so it has to be called straight after the failing call, before a close or unlink
// can overwrite it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The folder made for the user alone, or why it cannot be used: a folder someone else owns or can enter, or a
// link in its place, could hand the snippet to another account.
std::expected<QString, QString> privateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // A folder that already exists is accepted at this point; the checks below decide whether it
    // can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(path + QStringLiteral(": ") + systemError());
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test even when it points to a proper folder.
    if (::lstat(native.constData(), &info) != 0) return std::unexpected(path + QStringLiteral(": ") + systemError());
    // The mask keeps the group's and others' bits: mode 0700 leaves 0 and passes, 0755 leaves 055
    // and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(path + QStringLiteral(" is not a folder of this user's alone"));
    return path;
}

// Written as one step, readable by the user alone.
std::expected<void, QString> writePrivateFile(const QString& path, const QByteArray& bytes) {
    // The bytes go to a neighbouring name that is renamed at the end. A rename within one folder
    // is atomic, so the final path never shows a half-written snippet.
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray native = QFile::encodeName(temporary);
    // O_EXCL makes the open fail when the temporary name is already taken, instead of writing into
    // whatever is there.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(systemError());
    qsizetype written = 0;
    // write may take fewer bytes than offered, so the loop goes on from the count reached; an
    // interrupted call is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is fetched before close and unlink, which may change errno.
            const QString error = systemError();
            ::close(fd);
            ::unlink(native.constData());
            return std::unexpected(error);
        }
        written += n;
    }
    // If close reports an error the rename is not tried; in both cases the temporary file is
    // removed.
    if (::close(fd) != 0 || ::rename(native.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString error = systemError();
        ::unlink(native.constData());
        return std::unexpected(error);
    }
    return {};
}

// Both pipes read while the child runs, so that it never stalls on a full one. Once the child has ended, output
// still held open by something it left behind is waited for briefly, then given up.
struct RunOutput {
    // Shared by the reading thread, the termination handler and the report. Only exited is atomic:
    // the two byte arrays are filled by drain alone and read after it has returned.
    std::shared_ptr<platform::Pipe> out, err;
    std::atomic<bool> exited{false};
    QByteArray output, errors;

    void drain() {
        pollfd fds[2] = {{out->readFd(), POLLIN, 0}, {err->readFd(), POLLIN, 0}};
        QByteArray* targets[2] = {&output, &errors};
        // open counts the pipes not yet at their end. idleAfterExit is never reset, so after the
        // child's exit five empty polls of 100 ms, about half a second in total, end the reading.
        int open = 2, idleAfterExit = 0;
        char buffer[65536];
        while (open > 0) {
            const int ready = ::poll(fds, 2, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                if (exited && ++idleAfterExit >= 5) break;
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                // A hang-up is read as well, because bytes may still be in the pipe; the end is
                // known only when read returns 0.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    targets[i]->append(buffer, n);
                } else if (n == 0 || errno != EINTR) {
                    // poll skips negative descriptors, so the finished pipe drops out while the
                    // other one is still read.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        out->closeRead();
        err->closeRead();
    }
};

}  // namespace

GondalShell::~GondalShell() { stop(); }

void GondalShell::addRows(PartRows& rows) {
    rows.browser("gondal.status.request", [this](const Json&, const Socket&) { sendStatus(); });
    rows.browser("gondal.run", [this](const Json& message, const Socket&) { run(browserread::text(message, "code")); });
    rows.browser("gondal.stop", [this](const Json&, const Socket&) { stop(); });
}

std::expected<QString, QString> GondalShell::snippetFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Without a runtime folder the base folder (the user's alone) holds it.
    if (runtime.isEmpty()) runtime = Paths::shared().baseDir;
    return privateFolder(QDir(runtime).filePath(QStringLiteral("plix-gondal")));
}

void GondalShell::sendStatus() {
    link_.send(Json{{"type", "gondal.status"}, {"running", process_ && process_->isRunning()}});
}

void GondalShell::stop() {
    // The signal goes to the process group, so it also reaches children the snippet started in
    // that group. process_ is kept: a run stopped by the user still passes through finish and is
    // reported.
    if (process_ && process_->isRunning()) process_->signalProcessGroup(SIGTERM);
}

std::optional<pid_t> GondalShell::runningProcess() const {
    if (!process_ || !process_->isRunning()) return std::nullopt;
    return process_->processIdentifier();
}

void GondalShell::run(const QString& code) {
    const auto failed = [this](const QString& error) {
        link_.send(Json{{"type", "gondal.result"}, {"success", false}, {"error", error.toStdString()}});
    };
    // Looked up before the earlier run is stopped, so an unknown site leaves that run alone.
    const std::shared_ptr<TessikSite> record = DevtoolsSitePanel::lookupSite(link_.site());
    if (!record) return failed(QStringLiteral("Site not found"));
    // The earlier run ends without a report: the newer one replaces it.
    stop();

    const QString host = record->site() + QLatin1Char('.') + TessikConfig::load().tld;
    // The site's own version wins over the active one. The dot is dropped for the name of the
    // binary: 8.3 becomes php83.
    QString version = isolatedPhpVersion(host).value_or(TessikSiteLoader().activePhpVersion());
    version.remove(QLatin1Char('.'));
    const QString php =
        Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QStringLiteral("php") + version;

    const auto folder = snippetFolder();
    if (!folder) return failed(QStringLiteral("Failed to write snippet: ") + folder.error());
    // A fresh name for each run, so that an ending run which deletes its snippet cannot remove the
    // one of its successor.
    const QString snippet =
        QDir(*folder).filePath(QStringLiteral("gondal-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".php"));
    if (auto written = writePrivateFile(snippet, code.toUtf8()); !written)
        return failed(QStringLiteral("Failed to write snippet: ") + written.error());

    auto task = platform::Task::create();
    task->launchPath = php;
    task->arguments = {Paths::resourcesDir() + QStringLiteral("/gondal.phar"), QStringLiteral("cli"),
                       QStringLiteral("data=") + snippet, QStringLiteral("project=") + record->path(),
                       QStringLiteral("--collisionGlobal=true")};
    task->currentDirectory = record->path();
    auto run = std::make_shared<RunOutput>();
    run->out = platform::Pipe::create();
    run->err = platform::Pipe::create();
    task->standardOutput = run->out;
    task->standardError = run->err;
    // Set before the launch, so that even a child that exits at once is noticed. The handler
    // captures run and not this, and so does not depend on the shell's lifetime.
    task->setTerminationHandler([run](platform::Task&) { run->exited = true; });
    ChildProcessMonitor::track(task, QStringLiteral("gondal"));

    if (auto launched = task->launch(); !launched) {
        // No thread has been started yet, so the snippet is removed here; process_ is assigned
        // only after a successful launch.
        QFile::remove(snippet);
        return failed(QStringLiteral("Failed to start gondal: ") + launched.error().message);
    }
    // From here on the earlier run no longer matches in finish, which is what drops its report.
    process_ = task;
    sendStudioEvent(QStringLiteral("devtools_gondal_run"), {});
    sendStatus();

    // The output and the status are read here, so that the report holds nothing the thread still writes.
    auto result = std::make_shared<int>(0);
    // The report is wrapped for the session's queue here, and the thread only calls it; finish
    // changes process_ and must not run on the reading thread.
    std::function<void()> report =
        link_.onQueue([this, task, run, result] { finish(task, run->output, run->errors, *result); });
    std::thread([run, task, snippet, result, report = std::move(report)] {
        // The order matters. Waiting before draining could block forever on a child stuck at a
        // full pipe, the snippet must stay until the child has ended, and the status is stored
        // before the report that reads it.
        run->drain();
        task->waitUntilExit();
        QFile::remove(snippet);
        *result = task->terminationStatus();
        report();
    }).detach();
}

void GondalShell::finish(const std::shared_ptr<platform::Task>& task, const QByteArray& output,
                         const QByteArray& errors, int status) {
    // A run that was replaced meanwhile ends silently, without touching the state of the newer
    // one.
    if (process_ != task) return;
    process_.reset();
    // Output that is not valid UTF-8 counts as empty.
    const QString out = decodeValidUtf8(output).value_or(QString());
    const QString err = decodeValidUtf8(errors).value_or(QString());
    Json message{{"type", "gondal.result"}};
    // Success needs exit code 0 and a JSON object on standard output: {"a":1} becomes the data,
    // while [1,2] or plain text goes to the failure branch.
    const auto parsed = status == 0 && !out.isEmpty() ? platform::json::parse(out.toStdString()) : std::nullopt;
    if (parsed && parsed->is_object()) {
        message["success"] = true;
        message["data"] = *parsed;
    } else {
        message["success"] = false;
        // The error text is the first that is not empty: standard error, then standard output,
        // then the exit code. With exit code 255 and no output it reads "gondal.phar exited with
        // code 255".
        const QString error = !err.isEmpty() ? err
                              : !out.isEmpty()
                                  ? out
                                  : QStringLiteral("gondal.phar exited with code ") + QString::number(status);
        message["error"] = error.toStdString();
        if (!out.isEmpty()) message["partial"] = out.toStdString();
    }
    link_.send(message);
    // process_ was reset above, so this status says that nothing is running, and it follows the
    // result.
    sendStatus();
}

}  // namespace plix
