#pragma once
// Runs an ordered list of steps, shell commands in a pseudo-terminal or native actions on a background queue, and
// reports each stage to one handler on the main thread; cloning a repository is such a list of one step. Beside it
// the static helpers of repositories: the clone URL of what the user typed, its name, the branch of a code-host
// branch page, the remote's branches and one plain sentence for git's error text.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace plix {

class Shell;
struct ShellEvent;

// The code host whose owner/repository shorthand is completed and whose web addresses become clone URLs: the user
// default "codeHostURL" (an https address), else the public host.
struct CodeHost {
    QString baseURL;  // "https://<host>/"
    QString hostName;  // lower case
    static CodeHost current();
};

class RepositoryCloner : public QObject {
    Q_OBJECT
public:
    struct StepError : std::exception {
        explicit StepError(QString message) : message(std::move(message)), bytes(this->message.toUtf8()) {}
        QString message;
        QByteArray bytes;
        const char* what() const noexcept override { return bytes.constData(); }
    };

    using Report = std::function<void(const QString&)>;
    struct Step {
        struct Shell {
            QString command;
        };
        struct Native {
            std::function<QString()> action;
        };
        struct NativeReporting {
            std::function<QString(const Report&)> action;
        };
        using Action = std::variant<Shell, Native, NativeReporting>;

        QString id;
        QString label;
        Action action;
        QString cwd;
    };

    struct Event {
        enum class Kind { step, progress, stepFinished, output, failed, error, finished };
        Kind kind = Kind::finished;
        QString text;  // the label, progress text, step id, output or message
        int exitCode = 0;
        static Event step(QString label) { return {Kind::step, std::move(label), 0}; }
        static Event progress(QString text) { return {Kind::progress, std::move(text), 0}; }
        static Event stepFinished(QString id) { return {Kind::stepFinished, std::move(id), 0}; }
        static Event output(QString text) { return {Kind::output, std::move(text), 0}; }
        static Event failed(int code) { return {Kind::failed, {}, code}; }
        static Event error(QString message) { return {Kind::error, std::move(message), 0}; }
        static Event finished() { return {}; }
        bool operator==(const Event&) const = default;
    };
    using Handler = std::function<void(const Event&)>;

    struct Options {
        QString repository;
        QString branch;
        QString slug;
        QString directory;
    };

    struct RemoteBranches {
        QStringList branches;
        std::optional<QString> defaultBranch;
        bool operator==(const RemoteBranches&) const = default;
    };
    struct RemoteBranchesError {
        QString message;
    };

    explicit RepositoryCloner(QObject* parent = nullptr);
    ~RepositoryCloner() override;

    Shell* process() const { return process_; }

    // Main thread. Events follow on the main thread; the first step's before this returns.
    void start(QList<Step> steps, Handler handler);
    // False, after one `error` event, when the request is refused.
    bool clone(const Options& options, Handler handler);

    static std::optional<QString> normalizedRepositoryURL(const QString& text);
    static QString repositoryName(const QString& text);
    static std::optional<QString> branchFromTreeURL(const QString& text);
    // Blocks (call it off the main thread): git ls-remote, ended after 20 s or as soon as `cancelled` turns true.
    static std::expected<RemoteBranches, RemoteBranchesError> remoteBranches(
        const QString& text, std::shared_ptr<std::atomic<bool>> cancelled = nullptr);
    // The listing's text as branches, default first.
    static RemoteBranches parseRemoteBranches(const QString& output);
    static std::optional<QString> gitErrorMessage(const QString& errorText);

    // The environment git runs with: messages untranslated, no prompts, ssh in batch mode.
    static inline const QString gitSshCommand =
        QStringLiteral("ssh -o BatchMode=yes -o StrictHostKeyChecking=accept-new");
    // How long a listing may take.
    static inline int remoteListingSeconds = 20;

private:
    void runNext();
    void handleShellEvent(const ShellEvent& event);
    void completeCurrent();
    void fail(int code);
    void send(const Event& event);

    Shell* process_ = nullptr;
    QList<Step> pending_;
    std::optional<Step> current_;
    Handler onEvent_;
    bool didFail_ = false;
    quint64 list_ = 0;  // numbers the lists; results of an earlier list are dropped
    quint64 shellRun_ = 0;  // the Shell run of the current shell step
};

}  // namespace plix
