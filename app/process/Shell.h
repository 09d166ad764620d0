#pragma once
// The one runner of the application's child processes: a command wrapped into a task in one of five forms, run on
// pipes or a pseudo-terminal, with what happens published as `ShellEvent`s, stopped gracefully or by killing its
// process group. Every task it builds is registered with the crash monitor.
#include <QFuture>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/base/ProcessEnvironment.h"
#include "app/process/ShellEvent.h"
#include "platform/process/Task.h"

namespace plix {

class StreamReader;

// How many processes of the group still run (ended ones waiting to be reaped do not count).
int liveProcessGroupMembers(qint64 group);

// The text as one word for the shell: single quotes, with every ' written as '\''.
QString shellQuoted(const QString& text);
// The program as the first word of a desktop entry's Exec value: as it is when plain, else in double quotes with
// '"', '`', '$' and '\' escaped, then '%' written "%%" and every '\' doubled by the value's own string escaping.
QString desktopEntryExecProgram(const QString& program);

// How long a group that is being stopped has after SIGTERM before what is left of it gets SIGKILL.
inline constexpr double processGroupGrace = 2.0;

enum class ProcessesEnd { none, ended, killed, notPermitted };

// Blocks the calling thread: send(SIGTERM), a test every 50 ms until anyLeft is false or the grace period is over,
// then beforeKill and send(SIGKILL), and up to 2 s for the kernel to tear down what is left. `send` gives 0 or the
// errno of its failure; a failed SIGTERM ends it at once (notPermitted for EPERM).
ProcessesEnd endProcesses(const std::function<int(int)>& send, double grace, const std::function<bool()>& anyLeft,
                          const std::function<void()>& beforeKill = {});

// Ends the process group itself: SIGTERM, then SIGKILL to what is left after the grace period. A group this
// process may not signal (one the helper started as another user) goes to the helper's group kill instead. The
// completion runs on the main thread once the group has ended (or was found gone), and at once when the text is no
// process number.
void killProcessGroup(const QString& pid, std::function<void()> completion = {}, double grace = processGroupGrace);

// What a program run to its end gave: whether it started, its exit status and what it wrote to its standard output
// and standard error (in that order).
struct ProgramRun {
    bool launched = false;
    // The exit status; -1 when a signal ended it.
    int exitStatus = -1;
    QString output;
    QString errors;
    bool succeeded() const { return launched && exitStatus == 0; }
};

// Runs the program with its argument vector (no shell in between, so no argument is ever read as shell text), in
// the directory (the application's bin folder when none), with the environment replacing the application's when
// given, standard input on the null device; blocks until it has ended.
ProgramRun runProgramToEnd(const QString& program, const QStringList& arguments,
                           const std::optional<QString>& directory = std::nullopt,
                           const std::optional<QMap<QString, QString>>& environment = std::nullopt);

class Shell : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void()>;
    using LaunchResult = std::expected<void, platform::LaunchError>;

    explicit Shell(QObject* parent = nullptr);
    ~Shell() override;

    // Read from any thread.
    bool isRunning() const { return isRunning_.load(); }
    bool requiresSudo() const { return requiresSudo_; }
    // The run of the task launched last (0 before the first); every event carries the run it belongs to.
    quint64 currentRun() const { return currentRun_.load(); }

    std::shared_ptr<platform::Task> task;
    std::shared_ptr<platform::Pipe> outputPipe;
    std::shared_ptr<platform::Pipe> errorPipe;
    QMetaObject::Connection terminateObserver;
    // The shell of the exec, login-PATH and bin-PATH forms.
    QString launchPath = QStringLiteral("/bin/bash");
    // Statements run before the exec form's command, joined with " && ".
    QString exports;

    // Task builders: a new task, not launched, registered with the crash monitor under "shell".
    virtual std::shared_ptr<platform::Task> makeExecTask(const QString& command, bool sudo);
    virtual std::shared_ptr<platform::Task> makeLoginPathTask(const QString& command);
    // The login-PATH form's PATH: the bin folder, then the login shell's PATH; when there is none (a shell Plix does
    // not probe, such as sh), the inherited PATH, else /usr/bin:/bin, so the system's programs are still found.
    static QString loginTaskSearchPath(const QString& binFolder, const std::optional<QString>& loginPath,
                                       const QString& inherited);
    virtual QString userShellPath();
    virtual std::shared_ptr<platform::Task> makeRcSourcingTask(const QString& command);
    virtual std::shared_ptr<platform::Task> makeBinPathTask(const QString& command);
    virtual std::shared_ptr<platform::Task> makeMarkedTask(const QString& command);

    // Run variants: the task is stored in `task`; `started` is published on the caller's thread, output, errors,
    // `failed` and `stopped` on the main thread, the end after all of the output the run's readers took in.
    virtual LaunchResult run(const QString& command, bool sudo = false, const QMap<QString, QString>& environment = {});
    // The added variables join the application's environment (a secret for the run goes there, never into the
    // command text).
    virtual LaunchResult runInDirectory(const QString& command, const QString& directory,
                                        const QMap<QString, QString>& addedEnvironment = {});
    // As `run`, from an argument vector: the program itself is the task (no shell in between), in the directory
    // (the bin folder when none), with the environment replacing the application's when given.
    virtual LaunchResult runProgram(const QString& program, const QStringList& arguments,
                                    const std::optional<QMap<QString, QString>>& environment = std::nullopt,
                                    const std::optional<QString>& directory = std::nullopt);
    virtual LaunchResult runWithShellRc(const QString& command, const std::optional<QString>& directory = std::nullopt);
    // Falls back to pipes when no pseudo-terminal can be used.
    virtual LaunchResult runInPseudoTerminal(const QString& command, const QString& directory, int columns, int rows);

    // Block the calling thread until the output ends. The environment replaces the application's when given.
    QString captureOutput(const QString& command,
                          const std::optional<QMap<QString, QString>>& environment = std::nullopt);
    virtual QString captureOutputInDirectory(const QString& command, const QString& directory);
    // The trimmed text between the two marker lines; none without both markers or when the launch fails.
    std::optional<QString> runMarkedCapturingOutput(const QString& command);

    // Runs on a background thread and prints both streams once the task has ended.
    virtual QFuture<void> runQuietly(const QString& command, bool sudo = false);

    // SIGTERM to the task's process group, then a test every 50 ms until the task and its group have ended or the
    // grace period is over; what is left of the group then gets SIGKILL. The completion runs on the main thread
    // once the task is cleared. A run that ends because it was stopped publishes no `failed`.
    virtual void terminate(Completion completion = {}, double grace = 5);
    // terminate with the short grace of processGroupGrace.
    virtual void forceStop(Completion completion = {});
    // The current run is about to be ended from outside the runner (a kill by name): its end is no failure.
    void expectEnd() { stoppedRun_ = currentRun_.load(); }
    // Whether the current run is being ended on purpose.
    bool endExpected() const { return currentRun_.load() != 0 && stoppedRun_.load() == currentRun_.load(); }
    void clearTask(Completion completion = {});

    virtual void attachOutputReader();
    virtual void attachErrorReader();

signals:
    // Delivered only to those connected at the time; connect before running.
    void publisher(const plix::ShellEvent& event);

private:
    // What outlives the runner for a while (termination handlers, the stop loop): they find it gone here.
    struct Life {
        std::recursive_mutex mutex;
        Shell* shell = nullptr;
        // Per run, whether each of its stream readers has reached the end of its stream.
        std::map<quint64, std::vector<std::shared_ptr<std::atomic<bool>>>> readersEnded;
    };

    std::shared_ptr<platform::Task> makeTask(const QString& launch, QStringList arguments, const QString& command,
                                             bool withTerminationHandler);
    void installTerminationHandler(platform::Task& task, quint64 run);
    LaunchResult launchOnPipes(const std::shared_ptr<platform::Task>& task);
    void attachReader(const std::shared_ptr<platform::Pipe>& pipe, bool output);
    void removeReader(const std::shared_ptr<platform::Pipe>& pipe);
    static void onMain(const std::weak_ptr<Life>& life, std::function<void(Shell&)> work);

    std::atomic<bool> isRunning_{false};
    // Runs are numbered when their task is made; the one launched last is current.
    std::atomic<quint64> lastRun_{0};
    quint64 madeRun_ = 0;
    std::atomic<quint64> currentRun_{0};
    // The run a stop was asked for: its end is no failure.
    std::atomic<quint64> stoppedRun_{0};
    bool requiresSudo_ = false;
    std::shared_ptr<Life> life_;
    struct Reader {
        std::shared_ptr<platform::Pipe> pipe;
        std::unique_ptr<StreamReader> reader;
        // Set when the stream has ended or the reader was let go: the run's end need not wait for it.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Reader> readers_;
};

}  // namespace plix
