#pragma once
// The application's side of the project tool's `new` command: which languages can be offered, the PHP binary the
// PHP applications need, the one shell command line that creates an application in a parent folder, its run with
// its events, and what follows a creation (APP_URL, and for Rust and Go the database and its migrations).
#include <QList>
#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace plix {

class Shell;
struct ShellEvent;
struct StoredService;

class ProjectScaffolder : public QObject {
    Q_OBJECT
public:
    enum class Language { php, rust, go };
    static QString rawValue(Language language);
    static std::optional<Language> languageFromRawValue(const QString& text);

    struct Options {
        QString name;
        Language language = Language::php;
        QString starterKit = QStringLiteral("none");
        QString customStarterKit;
        QString database = QStringLiteral("sqlite");
        // The service kind of the chosen server, which names it (empty: none chosen).
        QString databaseServiceType;
        QString authProvider = QStringLiteral("quandor");
        QString testingFramework = QStringLiteral("pest");
        bool git = false;
        bool npm = true;
        bool virel = true;
        bool teams = false;
        bool useVolt = false;
        bool supportsTeams() const;
    };

    struct ScaffoldEvent {
        enum class Kind { output, failed, finished };
        Kind kind = Kind::finished;
        QString text;
        int exitCode = 0;
        bool operator==(const ScaffoldEvent&) const = default;
    };
    using Sink = std::function<void(const QString&)>;

    explicit ProjectScaffolder(QObject* parent = nullptr);
    ~ProjectScaffolder() override;
    Shell* process() const { return process_; }

    static QList<Language> availableLanguages();
    // The newest installed PHP from 8.1 to 8.5, or the sentence to show.
    static std::expected<QString, QString> phpBinary();
    // What keeps the language from being created here, as the sentence to show: no PHP 8.1 to 8.5, no Rust, no Go.
    static std::optional<QString> missingPrerequisite(Language language);
    static QString arguments(const Options& options);
    static QString command(const QString& toolPath, const Options& options);
    // Starts the command in the parent folder; events arrive on the main thread. A launch failure is returned.
    std::expected<void, QString> run(const QString& command, const QString& parentFolder,
                                     std::function<void(const ScaffoldEvent&)> handler);
    // APP_URL of an existing line becomes http://<host>; nothing else changes.
    static void updateAppURL(const QString& applicationFolder, const QString& host);
    // Blocks: /bin/sh -c command, its output (CR LF line ends) to the sink in one piece.
    static bool runStep(const QString& command, const QString& folder, const Sink& sink);
    // Blocks: PostgreSQL when one is stored, else SQLite; then the tool's migrations.
    static bool setUpDatabase(Language language, const QString& applicationFolder, const QString& databaseName,
                              const QList<StoredService>& services, const Sink& sink);

    // The first line of a failed run's output that says what went wrong (an error, a name that cannot be resolved,
    // a refused connection…), trimmed; none when no line says so.
    static std::optional<QString> failureCause(const QString& output);

    // The variables that would put the tool into its agent mode (a JSON result instead of step lines).
    static const QStringList& agentVariables();
    // The framework's Go module path, which its database drivers' import paths begin with.
    static QString goModulePath();

private:
    Shell* process_;
    bool failed_ = false;
    quint64 run_ = 0;
};

// The tool's output as the wizard's progress label: complete lines, cleaned of colours and the elapsed time,
// looked up among the tool's step-completion messages.
struct InstallerStepTracker {
    QString partialLine;
    QString currentLabel;
    // The unfinished line is kept up to this size: a tool that never ends its line cannot grow it without bound.
    static constexpr qsizetype maxPartialLine = 64 * 1024;

    std::optional<QString> feed(const QString& chunk);
    static std::optional<QString> labelForLine(const QString& line);
};

}  // namespace plix
