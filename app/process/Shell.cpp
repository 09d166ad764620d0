/*
 * Runs commands and programs, publishes their output as events and ends whole process groups. A
 * run builds a task, which takes a fresh run number, keeps it in the task member and launches it
 * on two pipes or a pseudo-terminal. Pipe readers and termination handlers reach the Shell through
 * a shared Life record, whose mutex guards the pointer back to it, and queue their events on its
 * thread, so the end of a run follows its output. The capturing functions return text instead.
 * Stopping sends SIGTERM, waits, sends SIGKILL, and turns to the helper when signalling is not
 * permitted.
 */
#include "app/process/Shell.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QProcessEnvironment>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "app/process/ChildProcessMonitor.h"
#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/process/PseudoTerminal.h"
#include "app/process/StreamReader.h"
#include "app/helperclient/HelperClient.h"
#include "app/process/Logging.h"

namespace plix {

namespace {

const QString marker = QStringLiteral("QUANDOR-PLIX-MARKER");

QString binFolder() { return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir); }

// In bash, --noprofile keeps --login from reading the profile files, so the script starts from the
// inherited environment alone. The long options have to come before -c.
QStringList loginShellArguments(const QString& script) {
    return {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("--login"), QStringLiteral("-c"),
            script};
}

// Arguments and start-up line of the user's own shell, by its name.
struct UserShellForm {
    QStringList argumentsBeforeScript;
    QString startupLine;
};

// The start-up line ends in a semicolon, so the script after it runs even when the file is
// missing. Shells other than zsh and bash get only -c, since a plain sh need not know [[ or
// source.
UserShellForm userShellForm(const QString& shellPath) {
    const std::optional<QString> name = detectUserShellName(shellPath);
    if (name == QStringLiteral("zsh")) {
        return {{QStringLiteral("-l"), QStringLiteral("-c")}, QStringLiteral("[[ -f ~/.zshrc ]] && source ~/.zshrc; ")};
    }
    if (name == QStringLiteral("bash")) {
        return {{QStringLiteral("--login"), QStringLiteral("-c")},
                QStringLiteral("[[ -f ~/.bashrc ]] && source ~/.bashrc; ")};
    }
    return {{QStringLiteral("-c")}, {}};
}

// 5 as "5.0", 0.5 as "0.5".
QString secondsText(double seconds) {
    QString text = QString::number(seconds, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

platform::LaunchError pipeError() {
    const int code = errno;
    return {code, QString::fromLocal8Bit(::strerror(code))};
}

// The comparison with number() lets only the plain decimal form through: +123 and 0123 both parse
// as 123 but do not read back as the same text. The string itself goes into the helper's command
// line, so its form matters as much as its value.
bool isProcessGroupNumber(const QString& pid) {
    bool ok = false;
    const qlonglong value = pid.toLongLong(&ok);
    // 0 and 1 would name the helper's own group and every process, and so would a number past pid_t's range once
    // cut to it.
    return ok && value > 1 && value <= std::numeric_limits<pid_t>::max() && pid == QString::number(value);
}

}  // namespace

int liveProcessGroupMembers(qint64 group) {
    int count = 0;
    // Ended members not yet reaped by their new parent still count for kill(2); they are left out here.
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        QFile stat(entries.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;  // not a process, or one that has just ended
        }
        const QByteArray line = stat.readAll();
        // The command's name stands in parentheses and may itself hold spaces and closing ones, so
        // the last one counts. From 42 (a) b) S 1 40 the rest is S 1 40, which puts the state at
        // index 0 and the group, 40, at index 2.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) {
            continue;
        }
        // After the command's name: state, parent, process group.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z") {
            ++count;
        }
    }
    return count;
}

// Inside single quotes a POSIX shell treats nothing as special, so just the quote itself needs
// work: it is closed, written with a backslash and opened again. The text it's becomes 'it'\''s',
// and an empty text becomes ''.
QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// An Exec value is unescaped twice, first as a desktop entry string and then as a quoted argument,
// so the two escapings are applied in the reverse order. a$b becomes a\$b and then "a\\$b"; a
// single backslash ends up as four. A program without reserved characters is returned unquoted.
QString desktopEntryExecProgram(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%=");
    if (std::none_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); })) return program;
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {

// On the main thread; at once without an application.
void onMainThread(std::function<void()> work) {
    // Queued even when the caller is on the main thread already, so the work runs only after
    // control returns to the event loop.
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    } else {
        work();
    }
}

}  // namespace

// send returns 0 or an errno value. EPERM gives notPermitted, which the callers here answer by
// asking the helper, and another failure of the first signal gives none; neither waits. Otherwise
// this blocks its thread for about grace seconds plus two at the longest.
ProcessesEnd endProcesses(const std::function<int(int)>& send, double grace, const std::function<bool()>& anyLeft,
                          const std::function<void()>& beforeKill) {
    using namespace std::chrono;
    if (const int error = send(SIGTERM); error != 0) {
        return error == EPERM ? ProcessesEnd::notPermitted : ProcessesEnd::none;
    }
    const auto deadline = steady_clock::now() + duration<double>(grace);
    while (anyLeft() && steady_clock::now() < deadline) {
        // The pause shrinks near the deadline: 30 ms left means a sleep of 30 ms instead of 50.
        // The lower bound keeps the loop from spinning when less than a millisecond is left and
        // the cast gives 0.
        std::this_thread::sleep_for(
            std::clamp(duration_cast<milliseconds>(deadline - steady_clock::now()), milliseconds(1), milliseconds(50)));
    }
    if (!anyLeft()) {
        return ProcessesEnd::ended;
    }
    if (beforeKill) {
        beforeKill();
    }
    send(SIGKILL);
    // SIGKILL cannot be caught: the processes are gone once the kernel has torn them down.
    const auto limit = steady_clock::now() + seconds(2);
    while (anyLeft() && steady_clock::now() < limit) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    return ProcessesEnd::killed;
}

namespace {

// Turns killpg's -1 and errno into the single number that endProcesses expects. The group must be
// a real one: 0 would mean this process's own group.
ProcessesEnd endGroup(pid_t group, double grace, const std::function<bool()>& anyLeft,
                      const std::function<void()>& beforeKill = {}) {
    return endProcesses([group](int signal) { return ::killpg(group, signal) == 0 ? 0 : errno; }, grace, anyLeft,
                        beforeKill);
}

// The group kill as root, for a group of a process this one may not signal.
void killProcessGroupThroughHelper(const QString& pid, std::function<void()> completion) {
    // The minus sign makes kill address the group instead of one process. The number is pasted
    // into the command text, so it has either passed isProcessGroupNumber or been formatted from a
    // pid_t.
    HelperClient::shared().send(
        appProcessRoute, processCommandMessage(QStringLiteral("exec /bin/kill -9 -") + pid),
        [pid, completion = std::move(completion)](std::expected<helper::AllowedCommandReply, XpcError> reply) {
            if (!reply) {
                qCInfo(lcProcess).noquote()
                    << QStringLiteral("Failed to kill process with pid %1: %2").arg(pid, describeError(reply.error()));
            } else {
                qCInfo(lcProcess).noquote()
                    << QStringLiteral("Successfully killed process with pid %1: %2").arg(pid, describeReply(*reply));
            }
            // Runs after a failed request too: it tells that the attempt is over, not that the
            // group is gone.
            if (completion) {
                onMainThread(completion);
            }
        });
}

}  // namespace

// Returns at once and does the waiting on a detached thread. A completion for a rejected number
// runs straight away on the caller's thread; in the other cases it goes through onMainThread.
void killProcessGroup(const QString& pid, std::function<void()> completion, double grace) {
    if (!isProcessGroupNumber(pid)) {
        qCInfo(lcProcess).noquote()
            << QStringLiteral("Failed to kill process with pid %1: not a process number").arg(pid);
        if (completion) {
            completion();
        }
        return;
    }
    const pid_t group = pid_t(pid.toLongLong());
    std::thread([pid, group, grace, completion = std::move(completion)]() mutable {
        const ProcessesEnd end = endGroup(group, grace, [group] { return liveProcessGroupMembers(group) > 0; });
        // Comes from the first SIGTERM, so no grace has passed. The completion is moved into the
        // helper request, and the return keeps it from being used again below.
        if (end == ProcessesEnd::notPermitted) {
            killProcessGroupThroughHelper(pid, std::move(completion));
            return;
        }
        if (end == ProcessesEnd::none) {
            qCInfo(lcProcess).noquote()
                << QStringLiteral("Failed to kill process with pid %1: no such process group").arg(pid);
        } else {
            qCInfo(lcProcess).noquote() << QStringLiteral("Successfully killed process with pid %1: %2")
                                               .arg(pid,
                                                    end == ProcessesEnd::killed
                                                        ? QStringLiteral("killed after %1s").arg(secondsText(grace))
                                                        : QStringLiteral("ended by SIGTERM"));
        }
        if (completion) {
            onMainThread(std::move(completion));
        }
    }).detach();
}

// Callbacks on other threads hold the Life record and not the Shell, so they can notice that the
// Shell is gone. The event type is registered so that queued connections can carry it.
Shell::Shell(QObject* parent) : QObject(parent), life_(std::make_shared<Life>()) {
    life_->shell = this;
    qRegisterMetaType<plix::ShellEvent>();
    if (auto* application = QCoreApplication::instance()) {
        terminateObserver = connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            qCInfo(lcProcess, "--- Terminate observer called for process");
            if (task && task->isRunning()) {
                // The application ends right after this: the group gets a short while for SIGTERM, then SIGKILL.
                stoppedRun_ = currentRun_.load();
                const pid_t group = task->processIdentifier();
                std::shared_ptr<platform::Task> running = task;
                // Blocks here, since a detached thread would not outlive the application: up to
                // about half a second, then up to two more after SIGKILL.
                const ProcessesEnd end =
                    endGroup(group, 0.5, [&] { return running->isRunning() || liveProcessGroupMembers(group) > 0; });
                if (end == ProcessesEnd::notPermitted) {
                    auto sent = HelperClient::shared().sendWithoutAnswer(
                        appProcessRoute,
                        processCommandMessage(QStringLiteral("exec /bin/kill -9 -") + QString::number(group)));
                    if (!sent) {
                        qCInfo(lcProcess).noquote() << QStringLiteral("Failed to kill process with pid %1: %2")
                                                           .arg(QString::number(group), describeError(sent.error()));
                    }
                }
            }
        });
    }
}

Shell::~Shell() {
    {
        std::lock_guard lock(life_->mutex);
        life_->shell = nullptr;
    }
    // After the lock is released, because the readers' callbacks take the same mutex in onMain.
    readers_.clear();
}

// Checks the pointer and queues the call under one lock, so the destructor cannot get past its own
// lock in between. The Shell is the context object, so Qt drops calls still queued when it is
// destroyed.
void Shell::onMain(const std::weak_ptr<Life>& life, std::function<void(Shell&)> work) {
    auto alive = life.lock();
    if (!alive) {
        return;
    }
    std::lock_guard lock(alive->mutex);
    if (!alive->shell) {
        return;
    }
    QMetaObject::invokeMethod(
        alive->shell,
        [life, work = std::move(work)] {
            if (auto alive = life.lock(); alive && alive->shell) {
                work(*alive->shell);
            }
        },
        Qt::QueuedConnection);
}

// The run number is taken here, at making, and the launching code copies it from madeRun_, so a
// task has to be launched before the next one is made. Captured commands use up numbers as well: a
// run may be 7, a capture 8 and the next run 9.
std::shared_ptr<platform::Task> Shell::makeTask(const QString& launch, QStringList arguments, const QString& command,
                                                bool withTerminationHandler) {
    auto made = platform::Task::create();
    made->launchPath = launch;
    made->arguments = std::move(arguments);
    madeRun_ = ++lastRun_;
    if (withTerminationHandler) {
        installTerminationHandler(*made, madeRun_);
    }
    // After the handler: the monitor keeps it and runs it after its own check.
    ChildProcessMonitor::track(made, QStringLiteral("shell"), command);
    return made;
}

void Shell::installTerminationHandler(platform::Task& target, quint64 run) {
    target.setTerminationHandler([life = std::weak_ptr<Life>(life_), run](platform::Task& ended) {
        auto alive = life.lock();
        if (!alive) {
            return;
        }
        // The run's last output is read before its end is published, so no one sees output after `stopped`; a
        // stream that a leftover process keeps open delays the end by at most half a second.
        std::vector<std::shared_ptr<std::atomic<bool>>> readers;
        {
            // Takes the run's flags out of the map and lets go of the mutex before the wait below:
            // the readers need it in onMain to queue their last output.
            std::lock_guard lock(alive->mutex);
            if (!alive->shell) return;
            readers = alive->readersEnded[run];
            alive->readersEnded.erase(run);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < deadline &&
               std::any_of(readers.begin(), readers.end(), [](const auto& done) { return !done->load(); })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard lock(alive->mutex);
        Shell* shell = alive->shell;
        if (!shell) {
            return;
        }
        // A stop that was asked for is no failure: when stoppedRun_ is 7, a non-zero status of run
        // 7 leads to stopped alone.
        const bool failed = ended.terminationStatus() != 0 && shell->stoppedRun_ != run;
        const int status = ended.terminationStatus();
        // A later run may already be going; only the end of the current one makes the runner idle.
        if (shell->currentRun_ == run) {
            shell->isRunning_ = false;
        }
        // Through the main thread's queue, behind the run's output that the readers queued there: a listener,
        // however it is connected, hears all of the output before the end.
        onMain(life, [failed, status, run](Shell& runner) {
            if (failed) {
                emit runner.publisher(ShellEvent::failed(status, run));
            }
            emit runner.publisher(ShellEvent::stopped(run));
        });
    });
}

// exec puts the command, or sudo, in the shell's place, so the task's process is that program and
// the exit status is its own. This takes a single program call: with a && b the shell is gone
// before b.
std::shared_ptr<platform::Task> Shell::makeExecTask(const QString& command, bool sudo) {
    if (sudo) {
        requiresSudo_ = true;
    }
    QString script = QStringLiteral("exec ") + (sudo ? QStringLiteral("sudo ") : QString()) + command;
    if (!exports.isEmpty()) {
        script = exports + QStringLiteral(" && ") + script;
    }
    auto made = makeTask(launchPath, loginShellArguments(script), command, true);
    made->currentDirectory = binFolder();
    return made;
}

// A folder /b with the login path /usr/bin gives /b:/usr/bin. The inherited path counts only when
// the login shell gave none, and /usr/bin:/bin stands in when the chosen one is empty.
QString Shell::loginTaskSearchPath(const QString& binFolder, const std::optional<QString>& loginPath,
                                   const QString& inherited) {
    QString rest = loginPath.value_or(inherited);
    if (rest.isEmpty()) {
        rest = QStringLiteral("/usr/bin:/bin");
    }
    return binFolder + QLatin1Char(':') + rest;
}

std::shared_ptr<platform::Task> Shell::makeLoginPathTask(const QString& command) {
    // Asks the login shell again for every task, which may block the caller up to that lookup's
    // time limit. The path is quoted below, so a $ or a space in it reaches the command as
    // written.
    const QString path = loginTaskSearchPath(binFolder(), loginShellPath(), qEnvironmentVariable("PATH"));
    const QString script = QStringLiteral("export PATH=") + shellQuoted(path) + QStringLiteral(" && ") + command;
    return makeTask(launchPath, loginShellArguments(script), command, true);
}

QString Shell::userShellPath() {
    QString path = userLoginShellPath();
    if (path.isEmpty()) {
        path = launchPath;
    }
    if (!QFileInfo::exists(path)) {
        return QStringLiteral("/bin/sh");
    }
    return path;
}

std::shared_ptr<platform::Task> Shell::makeRcSourcingTask(const QString& command) {
    const QString shellPath = userShellPath();
    const UserShellForm form = userShellForm(shellPath);
    return makeTask(shellPath, form.argumentsBeforeScript + QStringList{form.startupLine + command}, command, true);
}

std::shared_ptr<platform::Task> Shell::makeBinPathTask(const QString& command) {
    const QString script =
        QStringLiteral("export PATH=") + shellQuoted(binFolder()) + QStringLiteral(":\"$PATH\" && ") + command;
    return makeTask(launchPath, loginShellArguments(script), command, false);
}

std::shared_ptr<platform::Task> Shell::makeMarkedTask(const QString& command) {
    const QString shellPath = userShellPath();
    const std::optional<QString> name = detectUserShellName(shellPath);
    const UserShellForm form = userShellForm(shellPath);
    qCInfo(lcProcess).noquote() << QStringLiteral("Detected user shell: ") + name.value_or(QStringLiteral("unknown"));
    qCInfo(lcProcess).noquote() << QStringLiteral("Detected launch path: ") + shellPath;
    // Semicolons rather than && around the command, so the closing marker is printed even when the
    // command fails. What start-up files print comes before the first marker.
    const QString script = form.startupLine + QStringLiteral("tput reset; echo ") + marker + QStringLiteral("; ") +
                           command + QStringLiteral("; echo ") + marker;
    auto made = makeTask(shellPath, form.argumentsBeforeScript + QStringList{script}, command, false);
    qCInfo(lcProcess).noquote() << QStringLiteral("Running command: ") + script;
    return made;
}

// Expects the task that makeTask made last, since madeRun_ becomes the current run. attachReader
// locks the mutex again while it is held here, so that mutex has to be recursive.
Shell::LaunchResult Shell::launchOnPipes(const std::shared_ptr<platform::Task>& launching) {
    outputPipe = platform::Pipe::create();
    errorPipe = platform::Pipe::create();
    if (!outputPipe || !errorPipe) {
        isRunning_ = false;
        return std::unexpected(pipeError());
    }
    launching->standardOutput = outputPipe;
    launching->standardError = errorPipe;
    {
        // A task that ends at once reports its end only after `started` is out, and finds isRunning already set.
        std::lock_guard lock(life_->mutex);
        isRunning_ = true;
        currentRun_ = madeRun_;
        auto launched = launching->launch();
        if (!launched) {
            isRunning_ = false;
            return std::unexpected(launched.error());
        }
        emit publisher(ShellEvent::started(currentRun_));
        // Under the same lock: a task that ends at once finds its readers registered, and its end waits for them.
        attachErrorReader();
        attachOutputReader();
    }
    return {};
}

Shell::LaunchResult Shell::run(const QString& command, bool sudo, const QMap<QString, QString>& environment) {
    task = makeExecTask(command, sudo);
    task->currentDirectory = binFolder();
    // An empty map leaves the task's environment unset instead of emptying it. A filled one
    // becomes the task's whole environment, unlike in runInDirectory, which merges.
    if (!environment.isEmpty()) {
        task->environment = environment;
    }
    return launchOnPipes(task);
}

Shell::LaunchResult Shell::runProgram(const QString& program, const QStringList& arguments,
                                      const std::optional<QMap<QString, QString>>& environment,
                                      const std::optional<QString>& directory) {
    task = makeTask(program, arguments, (QStringList{program} + arguments).join(QLatin1Char(' ')), true);
    task->currentDirectory = directory.value_or(binFolder());
    task->environment = environment;
    task->standardInput = platform::NullDevice{};
    return launchOnPipes(task);
}

Shell::LaunchResult Shell::runInDirectory(const QString& command, const QString& directory,
                                          const QMap<QString, QString>& addedEnvironment) {
    task = makeLoginPathTask(command);
    task->currentDirectory = directory;
    if (!addedEnvironment.isEmpty()) {
        QMap<QString, QString> environment = processEnvironmentDictionary();
        // Keys given by the caller replace those already there. A PATH among them does not reach
        // the command, because the script from makeLoginPathTask exports its own.
        environment.insert(addedEnvironment);
        task->environment = std::move(environment);
    }
    return launchOnPipes(task);
}

Shell::LaunchResult Shell::runWithShellRc(const QString& command, const std::optional<QString>& directory) {
    task = makeRcSourcingTask(command);
    if (directory) {
        task->currentDirectory = *directory;
    }
    return launchOnPipes(task);
}

Shell::LaunchResult Shell::runInPseudoTerminal(const QString& command, const QString& directory, int columns,
                                               int rows) {
    task = makeLoginPathTask(command);
    task->currentDirectory = directory;
    outputPipe = nullptr;
    errorPipe = nullptr;
    // The handler is called on the main thread, maybe after the Shell is gone, which this pointer
    // then shows. PseudoTerminal::launch puts its own termination handler in place of the one from
    // makeTask, so the end of the run is told once.
    QPointer<Shell> self(this);
    isRunning_ = true;
    const quint64 run = madeRun_;
    currentRun_ = run;
    auto launched = PseudoTerminal::launch(task, columns, rows, [self, run](const PseudoTerminal::Event& event) {
        if (!self) {
            return;
        }
        if (event.kind == PseudoTerminal::Event::Kind::output) {
            emit self->publisher(ShellEvent::output(event.text, run));
            return;
        }
        if (event.status != 0 && self->stoppedRun_ != run) {
            emit self->publisher(ShellEvent::failed(event.status, run));
        }
        if (self->currentRun_ == run) {
            self->isRunning_ = false;
        }
        emit self->publisher(ShellEvent::stopped(run));
    });
    if (launched) {
        emit publisher(ShellEvent::started(run));
        return {};
    }
    isRunning_ = false;
    qCInfo(lcProcess).noquote()
        << QStringLiteral("Couldn't open a pseudo-terminal (%1), falling back to pipes").arg(launched.error().message);
    // Makes a second task with a new run number; the one whose terminal launch failed never
    // published started.
    return runInDirectory(command, directory);
}

void Shell::attachOutputReader() { attachReader(outputPipe, true); }

void Shell::attachErrorReader() { attachReader(errorPipe, false); }

void Shell::attachReader(const std::shared_ptr<platform::Pipe>& pipe, bool output) {
    if (!pipe) {
        return;
    }
    removeReader(pipe);
    auto decoder = std::make_shared<Utf8ChunkDecoder>();
    std::weak_ptr<Life> life = life_;
    // Copied into the callbacks, so chunks that arrive after a later run has begun still carry
    // their own run's number.
    const quint64 run = currentRun_;
    auto onChunk = [life, decoder, output, run](const QByteArray& chunk) {
        if (std::optional<QString> text = decoder->decode(chunk)) {
            onMain(life, [text = *text, output, run](Shell& shell) {
                emit shell.publisher(output ? ShellEvent::output(text, run) : ShellEvent::error(text, run));
            });
        }
    };
    std::weak_ptr<platform::Pipe> ended = pipe;
    auto reachedEnd = std::make_shared<std::atomic<bool>>(false);
    {
        // For run 40 this drops the entries up to run 23, as 23 + 16 is below 40, and keeps 24.
        std::lock_guard lock(life_->mutex);
        // A run that ended before its readers came has no one to take its entry away.
        std::erase_if(life_->readersEnded, [run](const auto& entry) { return entry.first + 16 < run; });
        life_->readersEnded[run].push_back(reachedEnd);
    }
    auto onEnd = [life, ended, reachedEnd] {
        reachedEnd->store(true);
        onMain(life, [ended](Shell& shell) {
            if (auto finished = ended.lock()) {
                shell.removeReader(finished);
            }
        });
    };
    readers_.push_back({pipe, StreamReader::start(pipe->readFd(), pipe, onChunk, onEnd), reachedEnd});
}

// Raises the flag as well, because a dropped reader may not report its end any more and the
// termination handler would wait out its half second.
void Shell::removeReader(const std::shared_ptr<platform::Pipe>& pipe) {
    std::erase_if(readers_, [&](const Reader& reader) {
        if (reader.pipe != pipe) return false;
        reader.done->store(true);
        return true;
    });
}

namespace {

// An empty text stands for no output, a failed launch and output that is not valid UTF-8 alike.
// Reading lasts until the last writer has closed the pipe, so a background job that keeps it open
// holds up the caller.
QString capture(const std::shared_ptr<platform::Task>& task) {
    auto output = platform::Pipe::create();
    if (!output) {
        qCInfo(lcProcess).noquote() << pipeError().message;
        return {};
    }
    task->standardOutput = output;
    if (auto launched = task->launch(); !launched) {
        qCInfo(lcProcess).noquote() << launched.error().message;
        return {};
    }
    return decodeUtf8Strictly(output->readToEnd()).value_or(QString());
}

}  // namespace

ProgramRun runProgramToEnd(const QString& program, const QStringList& arguments,
                           const std::optional<QString>& directory,
                           const std::optional<QMap<QString, QString>>& environment) {
    ProgramRun result;
    auto made = platform::Task::create();
    made->launchPath = program;
    made->arguments = arguments;
    made->currentDirectory = directory.value_or(binFolder());
    made->environment = environment;
    made->standardInput = platform::NullDevice{};
    auto output = platform::Pipe::create();
    auto errors = platform::Pipe::create();
    if (!output || !errors) {
        result.errors = pipeError().message;
        return result;
    }
    made->standardOutput = output;
    made->standardError = errors;
    if (auto launched = made->launch(); !launched) {
        result.errors = launched.error().message;
        return result;
    }
    result.launched = true;
    QByteArray errorBytes;
    // Both pipes are emptied at the same time: a program that fills the error pipe while only its
    // output is read would block, and this function with it. The join comes before errorBytes is
    // read, as the thread writes it.
    std::thread errorDrain([&] { errorBytes = errors->readToEnd(); });
    const QByteArray outputBytes = output->readToEnd();
    errorDrain.join();
    made->waitUntilExit();
    result.exitStatus = made->terminationReason() == platform::TerminationReason::exit ? made->terminationStatus() : -1;
    result.output = QString::fromUtf8(outputBytes);
    result.errors = QString::fromUtf8(errorBytes);
    return result;
}

QString Shell::captureOutput(const QString& command, const std::optional<QMap<QString, QString>>& environment) {
    auto made = makeBinPathTask(command);
    made->environment = environment;
    return capture(made);
}

QString Shell::captureOutputInDirectory(const QString& command, const QString& directory) {
    auto made = makeBinPathTask(command);
    made->currentDirectory = directory;
    return capture(made);
}

std::optional<QString> Shell::runMarkedCapturingOutput(const QString& command) {
    auto made = makeMarkedTask(command);
    auto output = platform::Pipe::create();
    auto errors = platform::Pipe::create();
    if (!output || !errors) {
        qCInfo(lcProcess).noquote() << QStringLiteral("Failed to launch sourced shell process: ") + pipeError().message;
        return std::nullopt;
    }
    made->standardOutput = output;
    made->standardError = errors;
    if (auto launched = made->launch(); !launched) {
        qCInfo(lcProcess).noquote() << QStringLiteral("Failed to launch sourced shell process: ") +
                                           launched.error().message;
        return std::nullopt;
    }
    // Each reader appends to its own buffer; the buffers are read only after the readers have stopped.
    QByteArray outputBytes;
    QByteArray errorBytes;
    auto outputReader = StreamReader::start(output->readFd(), output,
                                            [&outputBytes](const QByteArray& chunk) { outputBytes += chunk; });
    auto errorReader =
        StreamReader::start(errors->readFd(), errors, [&errorBytes](const QByteArray& chunk) { errorBytes += chunk; });
    // Waits for the shell and not for end of file, so a background job from a start-up file that
    // holds the pipes does not delay the result. The readers keep the pipes from filling
    // meanwhile.
    made->waitUntilExit();
    // Cancelled first, so that readPending has the descriptors and the buffers to itself.
    outputReader->cancel();
    errorReader->cancel();
    // What the readers had not taken yet.
    outputBytes += readPending(output->readFd());
    errorBytes += readPending(errors->readFd());
    const QStringList parts = QString::fromUtf8(outputBytes).split(marker + QLatin1Char('\n'));
    // With MARK for the marker, the output x MARK hello MARK, a newline after each marker, splits
    // into x, hello and an empty part. Fewer than three parts mean that a marker is missing, for
    // instance because the command ended the shell.
    if (parts.size() > 2) {
        return parts[1].trimmed();
    }
    return std::nullopt;
}

// The future finishes on a failed launch too and carries no outcome; output and errors go to the
// log. With sudo the task has a termination handler, so its end is published under its own run
// number, which is not the current one and so leaves isRunning_ alone.
QFuture<void> Shell::runQuietly(const QString& command, bool sudo) {
    // Built here, on the owner's thread; only launching and waiting happen in the background.
    auto made = sudo ? makeExecTask(command, true) : makeBinPathTask(command);
    QPromise<void> promise;
    QFuture<void> future = promise.future();
    promise.start();
    std::thread([made, promise = std::move(promise)]() mutable {
        auto output = platform::Pipe::create();
        auto errors = platform::Pipe::create();
        if (!output || !errors) {
            qCInfo(lcProcess).noquote() << QStringLiteral("Failed to launch quiet process: ") + pipeError().message;
            promise.finish();
            return;
        }
        made->standardOutput = output;
        made->standardError = errors;
        if (auto launched = made->launch(); !launched) {
            qCInfo(lcProcess).noquote() << QStringLiteral("Failed to launch quiet process: ") +
                                               launched.error().message;
            promise.finish();
            return;
        }
        QByteArray errorBytes;
        std::thread errorDrain([&] { errorBytes = errors->readToEnd(); });
        const QByteArray outputBytes = output->readToEnd();
        errorDrain.join();
        made->waitUntilExit();
        qCInfo(lcProcess).noquote() << QString::fromUtf8(outputBytes);
        qCInfo(lcProcess).noquote() << QString::fromUtf8(errorBytes);
        promise.finish();
    }).detach();
    return future;
}

// With nothing to stop, the completion runs before this returns; otherwise the wait happens on a
// detached thread and the completion comes on the Shell's thread.
void Shell::terminate(Completion completion, double grace) {
    if (!isRunning_) {
        qCInfo(lcProcess, "Process is not running - won't stop");
        if (completion) {
            completion();
        }
        return;
    }
    std::shared_ptr<platform::Task> running = task;
    if (!running) {
        clearTask(std::move(completion));
        return;
    }
    // Noted before the first signal, so that the termination handler already finds it when the
    // task ends and does not report a failure.
    stoppedRun_ = currentRun_.load();
    // The whole group, so that what the shell started does not outlive it; a task that has ended may have left
    // members behind.
    std::thread([life = std::weak_ptr<Life>(life_), running, grace, completion = std::move(completion)] {
        const pid_t group = running->processIdentifier();
        // What the task started may ignore the signal and outlive it: the group has to be gone too.
        auto anyLeft = [&] { return running->isRunning() || liveProcessGroupMembers(group) > 0; };
        const ProcessesEnd end = endGroup(group, grace, anyLeft, [&] {
            qCInfo(lcProcess).noquote() << QStringLiteral("Process %1 ignored SIGTERM for %2s, killing it")
                                               .arg(QString::number(group), secondsText(grace));
        });
        // A run launched since (a restart once the end was told) is not this stop's to clear.
        auto clear = [life, completion, running] {
            onMain(life, [completion, running](Shell& shell) {
                // A listener may have started a new run on hearing stopped. The task then differs
                // from the one stopped here, so its state is left alone and only the completion
                // runs.
                if (!shell.task || shell.task == running)
                    shell.clearTask(completion);
                else if (completion)
                    completion();
            });
        };
        if (end == ProcessesEnd::notPermitted) {
            killProcessGroupThroughHelper(QString::number(group), clear);
            return;
        }
        // Its end is published before the completion runs: a restart then finds the old run's PID file gone.
        running->waitUntilExit(std::chrono::seconds(2));
        clear();
    }).detach();
}

void Shell::forceStop(Completion completion) { terminate(std::move(completion), processGroupGrace); }

// Dropping the readers raises their flags, so a termination handler still waiting goes on. The
// completion comes last, when the Shell is idle again and can take a new run.
void Shell::clearTask(Completion completion) {
    task = nullptr;
    removeReader(outputPipe);
    outputPipe = nullptr;
    removeReader(errorPipe);
    errorPipe = nullptr;
    isRunning_ = false;
    if (completion) {
        completion();
    }
}

}  // namespace plix
