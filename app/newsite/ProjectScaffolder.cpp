/*
 * Builds the one shell line that creates an application, runs it, and prepares the result
 * afterwards. command turns the options into text, with arguments for the tool's part; run starts
 * that text and passes the shell's events to a handler, ending with either finished or failed. The
 * steps after a creation are static and keep no state: they edit .env, switch to SQLite where no
 * PostgreSQL is stored, and run migrations through runStep, which blocks. The object itself holds
 * the shell, the current run's number and whether that run has failed.
 */
#include "app/newsite/ProjectScaffolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <optional>
#include <utility>

#include "app/base/ResourceFiles.h"
#include "app/base/TextCut.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/process/Shell.h"
#include "app/newsite/CloneSetup.h"
#include "app/newsite/RepositoryCloner.h"
#include "app/php/GoToolchain.h"
#include "app/php/RustToolchain.h"
#include "app/services/StoredService.h"
#include "app/sites/RustDatabaseURL.h"
#include "app/sites/SiteEnvFile.h"
#include "app/sites/drivers/AppServerSite.h"
#include "platform/process/Task.h"

namespace plix {
namespace {

const QString crlf = QStringLiteral("\r\n");

std::optional<QString> rustFolder() { return findCargoFolder(); }

// The toolchain's binDirectory is what command puts in front of PATH; none when no Go is found in
// goToolchainFolders.
std::optional<QString> goFolder() {
    const auto found = GoToolchain::find(goToolchainFolders());
    if (!found) return std::nullopt;
    return found->binDirectory;
}

// Inside double quotes the shell still expands $, ` and \ and ends at ": those are escaped.
QString doubleQuoted(const QString& path) {
    // A path a$b"c comes out as "a\$b\"c", so the shell hands on exactly the path that went in.
    // Other characters, spaces included, pass unchanged because the outer quotes cover them.
    QString escaped;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The tool creates a folder by this name and the Git part of command changes into it, so both must
// use the same spelling. "My App" becomes "My-App"; two spaces give two dashes.
QString dashedName(const QString& name) { return QString(name).replace(QLatin1Char(' '), QLatin1Char('-')); }

// Replaces every occurrence, writing the file back atomically only when something changed; the error when the file
// could not be written (it is then as it was).
std::optional<QString> replaceInFile(const QString& path, const QString& from, const QString& to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    QString changed = text;
    changed.replace(from, to);
    // No match means no write, so a second pass over an already changed file leaves it alone and
    // reports no error.
    if (changed == text) return std::nullopt;
    QString error;
    if (!replaceFile(path, changed.toUtf8(), &error))
        return QStringLiteral("%1 could not be written: %2").arg(path, error);
    return std::nullopt;
}

}  // namespace

// PHP is also the result past the switch. Without a default label the compiler can warn when a new
// language has no case here.
QString ProjectScaffolder::rawValue(Language language) {
    switch (language) {
    case Language::rust: return QStringLiteral("rust");
    case Language::go: return QStringLiteral("go");
    case Language::php: break;
    }
    return QStringLiteral("php");
}

// Searches through rawValue, so the two directions cannot drift apart. The match is exact, so "Go"
// gives none, and a new language must be added to this list as well as to the enum.
std::optional<ProjectScaffolder::Language> ProjectScaffolder::languageFromRawValue(const QString& text) {
    for (Language language : {Language::php, Language::rust, Language::go})
        if (rawValue(language) == text) return language;
    return std::nullopt;
}

// arguments asks this before it adds --teams, so a set teams flag has no effect where the other
// choices rule it out. For example, livewire with quandor needs useVolt, while livewire with
// workos passes without it.
bool ProjectScaffolder::Options::supportsTeams() const {
    if (starterKit == QLatin1String("none") || starterKit == QLatin1String("custom")) return false;
    if (authProvider == QLatin1String("none")) return false;
    if (starterKit == QLatin1String("livewire") && authProvider == QLatin1String("quandor")) return useVolt;
    return true;
}

// command turns each name into an "env -u" pair; unsetting a variable that is not set does no
// harm. The list is built on first use and lives until the program ends, so the reference stays
// valid.
const QStringList& ProjectScaffolder::agentVariables() {
    static const QStringList names{"AI_AGENT",
                                   "CURSOR_AGENT",
                                   "QWEN_CODE",
                                   "GEMINI_CLI",
                                   "CODEX_CI",
                                   "CODEX_SANDBOX",
                                   "CODEX_THREAD_ID",
                                   "CODEX_SANDBOX_NETWORK_DISABLED",
                                   "AUGMENT_AGENT",
                                   "OPENCODE_CLIENT",
                                   "AMP_CURRENT_THREAD_ID",
                                   "CLAUDECODE",
                                   "CLAUDE_CODE",
                                   "REPL_ID",
                                   "COPILOT_MODEL",
                                   "COPILOT_ALLOW_ALL",
                                   "COPILOT_GITHUB_TOKEN",
                                   "COPILOT_CLI",
                                   "COPILOT_AGENT_SESSION_ID",
                                   "ANTIGRAVITY_AGENT",
                                   "ANTIGRAVITY_CLI_ALIAS",
                                   "PI_CODING_AGENT",
                                   "MATTERHORN_SESSION_ID",
                                   "JUNIE_DATA",
                                   "JUNIE_SHIM_PATH",
                                   "KIRO_AGENT_PATH",
                                   "CLINE_ACTIVE",
                                   "GOOSE_TERMINAL",
                                   "OPENCLAW_SHELL",
                                   "ZCODE_ENV",
                                   "CRUSH",
                                   "WINDSURF_CASCADE_TERMINAL"};
    return names;
}

QString ProjectScaffolder::goModulePath() { return GoAppServerDriver::frameworkModulePath; }

// PHP is listed without a check, so the list is never empty; missingPrerequisite is what reports a
// missing PHP. Rust and Go are tested with the same functions as there, so the two answers agree.
QList<ProjectScaffolder::Language> ProjectScaffolder::availableLanguages() {
    QList<Language> languages{Language::php};
    if (rustFolder()) languages.append(Language::rust);
    if (goFolder()) languages.append(Language::go);
    return languages;
}

std::expected<QString, QString> ProjectScaffolder::phpBinary() {
    auto binary = PhpConfiguration::phpBinaryForVersionRange(QStringLiteral("8.1"), QStringLiteral("8.5"));
    // An error that comes without a message gets a general sentence, so the caller has something
    // to show.
    if (!binary)
        return std::unexpected(binary.error().message.isEmpty()
                                   ? QStringLiteral("Failed to find a compatible PHP binary.")
                                   : binary.error().message);
    return *binary;
}

std::optional<QString> ProjectScaffolder::missingPrerequisite(Language language) {
    switch (language) {
    case Language::rust:
        if (rustFolder()) return std::nullopt;
        return QStringLiteral("Install Rust in Settings → Runtimes → Rust and try again.");
    case Language::go:
        if (goFolder()) return std::nullopt;
        return QStringLiteral("Install Go in Settings → Runtimes → Go and try again.");
    case Language::php: break;
    }
    if (auto binary = phpBinary(); !binary) return binary.error();
    return std::nullopt;
}

// Builds the words after "new", with free text quoted. Rust and Go stop after the name and one
// option, since the remaining choices apply to PHP alone: "My App" for Rust gives the quoted
// My-App and then --rust. Doubled spaces between the pieces mean nothing to the shell.
QString ProjectScaffolder::arguments(const Options& options) {
    QString text = shellQuoted(dashedName(options.name));
    if (options.language == Language::rust) return text + QStringLiteral(" --rust");
    if (options.language == Language::go) return text + QStringLiteral(" --go");
    text += QStringLiteral(" --php --database=") + shellQuoted(options.database) + QLatin1Char(' ');
    if (options.npm) text += QStringLiteral(" --npm ");
    const QString& kit = options.starterKit;
    // These kit names double as the tool's option names and can go in unquoted, because the
    // comparison has just fixed their text. A kit that no branch knows, such as "none", adds
    // nothing.
    if (kit == QLatin1String("react") || kit == QLatin1String("vue") || kit == QLatin1String("svelte")) {
        text += QStringLiteral(" --") + kit + QLatin1Char(' ');
    } else if (kit == QLatin1String("livewire")) {
        text += QStringLiteral(" --livewire ");
        if (options.authProvider == QLatin1String("quandor") && !options.useVolt)
            text += QStringLiteral(" --livewire-class-components ");
    } else if (kit == QLatin1String("custom")) {
        // Option and value are quoted as one word, so a kit with spaces or shell characters stays
        // a single argument.
        text +=
            QLatin1Char(' ') + shellQuoted(QStringLiteral("--using=") + options.customStarterKit) + QLatin1Char(' ');
    }
    if (options.authProvider == QLatin1String("none"))
        text += QStringLiteral(" --no-authentication ");
    else if (options.authProvider == QLatin1String("workos"))
        text += QStringLiteral(" --workos ");
    if (options.supportsTeams() && options.teams) text += QStringLiteral(" --teams ");
    // Whatever is not "pest" selects PHPUnit, so exactly one of the two is named.
    text +=
        options.testingFramework == QLatin1String("pest") ? QStringLiteral(" --pest ") : QStringLiteral(" --phpunit ");
    if (!options.virel) text += QStringLiteral(" --no-virel ");
    return text;
}

// The order is the one env needs: the -u options, then the assignments, then the program. After an
// assignment env reads no more options, so a later -u would be taken for the program to run.
QString ProjectScaffolder::command(const QString& toolPath, const Options& options) {
    QStringList pieces{QStringLiteral("env")};
    for (const QString& name : agentVariables()) pieces << QStringLiteral("-u") << name;
    // The tool's own override: plain step lines whatever else the environment holds.
    QString text = pieces.join(QLatin1Char(' ')) + QStringLiteral(" QUANDOR_CLI_AGENT=0 ");
    std::optional<QString> folder;
    if (options.language == Language::rust)
        folder = rustFolder();
    else if (options.language == Language::go)
        folder = goFolder();
    // The shell expands "$PATH" before env starts, so the found folder goes in front of the
    // existing search path and the tool can find cargo or go there. For PHP the folder stays unset
    // and PATH is left alone.
    if (folder) text += QStringLiteral("PATH=") + shellQuoted(*folder) + QStringLiteral(":\"$PATH\" ");
    // With empty standard input, a question from the tool meets the end of input instead of
    // waiting for an answer.
    text += doubleQuoted(toolPath) + QStringLiteral(" new ") + arguments(options) + QStringLiteral(" </dev/null");
    // The Git part runs after a successful creation, and its own failure does not fail the run.
    // The braces tie the || echo to this part alone, so a failed creation still ends with its own
    // status. The subshell confines the cd. A commit that fails, for instance without a configured
    // identity, is passed over and leaves the files staged. The branch is init.defaultBranch, or
    // main when that is not set.
    if (options.git) {
        text +=
            QStringLiteral(" && { (cd ") + shellQuoted(dashedName(options.name)) +
            QStringLiteral(
                " && git init -q && git symbolic-ref HEAD \"refs/heads/$(git config --get init.defaultBranch || echo main)\""
                " && git add -A && { git commit -q -m \"Set up a fresh Quandor app\" >/dev/null 2>&1 || true; }"
                ") >/dev/null 2>&1 || echo \"Plix couldn't set up a Git repository for the app.\"; }");
    }
    return text;
}

ProjectScaffolder::ProjectScaffolder(QObject* parent) : QObject(parent), process_(new Shell(this)) {}

ProjectScaffolder::~ProjectScaffolder() = default;

std::expected<void, QString> ProjectScaffolder::run(const QString& command, const QString& parentFolder,
                                                    std::function<void(const ScaffoldEvent&)> handler) {
    failed_ = false;
    // Without this the handler of an earlier run would stay connected and be called as well.
    disconnect(process_, &Shell::publisher, this, nullptr);
    connect(
        process_, &Shell::publisher, this,
        [this, handler](const ShellEvent& event) {
            // An event still queued from an earlier run carries that run's number and is dropped.
            if (event.run != run_) return;
            switch (event.kind) {
            case ShellEvent::Kind::output:
            case ShellEvent::Kind::error: handler({ScaffoldEvent::Kind::output, event.text, 0}); break;
            case ShellEvent::Kind::failed:
                failed_ = true;
                handler({ScaffoldEvent::Kind::failed, {}, int(event.status)});
                break;
            case ShellEvent::Kind::stopped:
                // A stop that follows a failure stays silent, so the handler does not hear
                // finished after failed.
                if (!failed_) handler({ScaffoldEvent::Kind::finished, {}, 0});
                break;
            case ShellEvent::Kind::started: break;
            }
        },
        Qt::QueuedConnection);
    auto launched = process_->runInDirectory(command, parentFolder);
    if (!launched) return std::unexpected(launched.error().message);
    // The connection is queued, so events are handled once control is back in the event loop, when
    // run_ already has the new number. With a direct connection an early event could arrive while
    // run_ still named the previous run, and be lost.
    run_ = process_->currentRun();
    return {};
}

void ProjectScaffolder::updateAppURL(const QString& applicationFolder, const QString& host) {
    if (!SiteEnvFile::readEnv(applicationFolder)) return;
    (void)SiteEnvFile::edit(applicationFolder, [&](const QString& text) -> std::expected<QString, QString> {
        return SiteEnvFile::replacingKeyLines(QStringLiteral("APP_URL"), QStringLiteral("http://") + host, text);
    });
}

bool ProjectScaffolder::runStep(const QString& command, const QString& folder, const Sink& sink) {
    auto task = platform::Task::create();
    task->launchPath = QStringLiteral("/bin/sh");
    // Standard error shares the output pipe for the whole command (a redirection appended to the text would reach
    // only its last part).
    task->arguments = {QStringLiteral("-c"), command};
    task->currentDirectory = folder;
    task->standardInput = platform::NullDevice{};
    auto output = platform::Pipe::create();
    if (!output) {
        sink(QStringLiteral("Plix couldn't run ") + command + QStringLiteral(": no pipe") + crlf);
        return false;
    }
    task->standardOutput = output;
    task->standardError = output;
    if (auto launched = task->launch(); !launched) {
        sink(QStringLiteral("Plix couldn't run ") + command + QStringLiteral(": ") + launched.error().message + crlf);
        return false;
    }
    // The parent's copy of the write end must be closed, or readToEnd would never see the end of
    // the output. Reading comes before waiting, because a command that fills the pipe blocks until
    // someone reads and would not exit. Decoding the whole output at once also keeps multi-byte
    // characters intact.
    output->closeWrite();
    QString text = QString::fromUtf8(output->readToEnd());
    task->waitUntilExit();
    if (!text.isEmpty()) sink(text.replace(QLatin1Char('\n'), crlf));
    // A command ended by a signal counts as failed, whatever terminationStatus then holds.
    return task->terminationReason() == platform::TerminationReason::exit && task->terminationStatus() == 0;
}

// The first step that fails ends the work with false, and changes made until then stay in place.
// Both the PostgreSQL and the SQLite path lead to the same migration, whose success is the result.
bool ProjectScaffolder::setUpDatabase(Language language, const QString& applicationFolder, const QString& databaseName,
                                      const QList<StoredService>& services, const Sink& sink) {
    const StoredService* postgres = nullptr;
    // The first PostgreSQL in the list wins. The pointer refers into services, so that list must
    // stay unchanged during the call.
    for (const StoredService& service : services)
        if (!postgres && service.type.rawValue == QLatin1String("postgresql")) postgres = &service;
    if (postgres) {
        sink(QStringLiteral("Creating the ") + databaseName + QStringLiteral(" database on ") + postgres->name +
             QStringLiteral("…") + crlf);
        StoredService running;
        try {
            // The database can be created only on a running server, so the start comes first. Its
            // failure arrives as an exception and becomes text and false here.
            running = startServiceAndWaitForPort(*postgres);
        } catch (const RepositoryCloner::StepError& error) {
            sink(error.message + crlf);
            return false;
        }
        if (auto created = SiteEnvFile::createAndUseDatabase(running, databaseName, applicationFolder, services);
            !created) {
            sink(created.error() + crlf);
            return false;
        }
    } else {
        sink(QStringLiteral("Switching the app to SQLite…") + crlf);
        if (language == Language::go) {
            const QString app = applicationFolder + QStringLiteral("/bootstrap/app.go");
            // The quotes are part of the searched import path, so a longer path that merely begins
            // with it is left alone. Import and type name have to change together: Go does not
            // compile a file that has just one of them replaced.
            for (const auto& [from, to] :
                 {std::pair{QLatin1Char('"') + goModulePath() + QStringLiteral("/db/postgres\""),
                            QLatin1Char('"') + goModulePath() + QStringLiteral("/db/sqlite\"")},
                  std::pair{QStringLiteral("postgres.Driver"), QStringLiteral("sqlite.Driver")}}) {
                if (const auto failed = replaceInFile(app, from, to)) {
                    sink(*failed + crlf);
                    return false;
                }
            }
            // This must follow the edit, because go mod tidy reads the imports in the sources to
            // decide which modules are needed.
            if (!runStep(QStringLiteral("PATH=") + shellQuoted(goToolchainFolders().join(QLatin1Char(':'))) +
                             QStringLiteral(":\"$PATH\" go mod tidy"),
                         applicationFolder, sink)) {
                sink(QStringLiteral("Plix couldn't add the SQLite driver's dependencies.") + crlf);
                return false;
            }
        } else {
            if (const auto failed =
                    replaceInFile(applicationFolder + QStringLiteral("/Cargo.toml"),
                                  QStringLiteral("\"database-postgres\""), QStringLiteral("\"database-sqlite\""))) {
                sink(*failed + crlf);
                return false;
            }
        }
        // The values depend on the dialect found in the folder, so the code below looks at which
        // keys are present instead of at the language.
        const SQLiteSettings settings = sqliteSettings(detectSiteEnvDialect(applicationFolder));
        if (!SiteEnvFile::apply(SiteServiceCategory::database, settings.values, applicationFolder)) {
            sink(QStringLiteral("Plix couldn't point .env at SQLite.") + crlf);
            return false;
        }
        // With DATABASE_URL the path has to be parsed out first; otherwise DB_DATABASE holds it
        // directly. Both come before the migration, which opens the database.
        if (settings.values.contains(QStringLiteral("DATABASE_URL"))) {
            if (const auto url = RustDatabaseURL::parse(settings.values.value(QStringLiteral("DATABASE_URL"))))
                SiteServiceMutation::ensureSqliteDirectory(url->database, applicationFolder);
        } else {
            SiteServiceMutation::ensureSqliteFile(settings.values.value(QStringLiteral("DB_DATABASE")),
                                                  applicationFolder);
        }
    }
    sink(QStringLiteral("Migrating the database…") + crlf);
    const QString prefix = language == Language::go ? goProjectToolCommand() : rustProjectToolCommand();
    return runStep(prefix + QStringLiteral(" migrate --force"), applicationFolder, sink);
}

// Given "[Exception]" and then "  Could not resolve host", the answer is "Could not resolve host":
// the first line holds a telling word but is just a bracketed name, so the search goes on.
std::optional<QString> ProjectScaffolder::failureCause(const QString& output) {
    // The word bounds let "Error:" count but not "ErrorHandler".
    static const QRegularExpression telling(
        QStringLiteral(
            "\\b(errors?|fatal|failed|failure|exception|could ?not|couldn't|cannot|can't|unable to|not found|"
            "no such|denied|refused|timed out|resolve)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    // A bracketed class name ("[RuntimeException]") heads the line that explains it.
    static const QRegularExpression bracketedName(QStringLiteral("^\\[[\\w\\\\]+\\]$"));
    constexpr qsizetype longest = 300;
    // Splitting at carriage returns too separates the successive states of a progress line that is
    // redrawn in place.
    for (QString line : output.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.isEmpty() || bracketedName.match(line).hasMatch() || !telling.match(line).hasMatch()) continue;
        return elidedWholeCharacters(line, longest);
    }
    return std::nullopt;
}

}  // namespace plix
