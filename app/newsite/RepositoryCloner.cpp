/*
 * Turns typed text into a Git address, lists a remote's branches, and runs a list of steps one
 * after another while reporting events. start stores the steps and calls runNext, which launches a
 * shell command or sends a native action to a worker; handleShellEvent or a call posted to the
 * main thread then ends the step, and completeCurrent goes on to the next. The runner's state
 * belongs to the main thread, and list_, shellRun_ and didFail_ tell late results from current
 * ones. A handler may destroy the runner, so code that goes on after an event checks first.
 * remoteBranches is separate and blocks its caller.
 */
#include "app/newsite/RepositoryCloner.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <thread>

#include "app/process/LoginShell.h"
#include "app/process/StreamReader.h"
#include "app/process/Shell.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/process/Task.h"

namespace plix {

// Only an https setting with a host is accepted, and just its host is kept, in lower case; a path
// in the setting is dropped. The base ends in a slash because callers append "owner/name"
// directly.
CodeHost CodeHost::current() {
    const QUrl url(platform::UserDefaults::standard().string(QStringLiteral("codeHostURL")).value_or(QString()));
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return {QStringLiteral("https://") + url.host().toLower() + QLatin1Char('/'), url.host().toLower()};
    return {QStringLiteral("https://github.com/"), QStringLiteral("github.com")};
}

namespace {

const QString invalidURLMessage = QStringLiteral("That doesn't look like a Git repository URL.");

// Removes one suffix, so callers can add ".git" themselves without doubling it: "app.git" and
// "app" both end up as "app.git".
QString withoutGitSuffix(QString text) {
    if (text.endsWith(QLatin1String(".git"))) text.chop(4);
    return text;
}

// Natural order: runs of digits compare by value, the rest by the locale, letter case last.
int naturalCompare(const QString& a, const QString& b) {
    // "v2" against "v10": the texts "v" are equal, then the digit runs "2" and "10" differ in
    // length, so "v2" comes first.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == QLatin1Char('0')) da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0')) db = db.mid(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. Nothing is converted to an integer, so a very long run
            // cannot overflow.
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c;
            i = ei;
            j = ej;
            continue;
        }
        // When one side stands at a digit, its text run is empty and the other's is not. The
        // comparisons below then differ, so the loop cannot stay in place.
        qsizetype ei = i, ej = j;
        while (ei < a.size() && !a[ei].isDigit()) ++ei;
        while (ej < b.size() && !b[ej].isDigit()) ++ej;
        const QString ta = a.mid(i, ei - i).toLower(), tb = b.mid(j, ej - j).toLower();
        if (const int c = QString::localeAwareCompare(ta, tb); c != 0) return c;
        // A locale may rank two different texts as equal; this settles such a tie in a fixed way.
        if (const int c = ta.compare(tb); c != 0) return c;
        i = ei;
        j = ej;
    }
    // The text that ran out first comes first: "release" before "release1".
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // Reached when the texts differ at most in letter case or leading zeros. The plain comparison
    // gives 0 for identical texts alone, which keeps the sort order definite.
    return a.compare(b);
}

}  // namespace

// The forms are tried from the narrowest to the widest: owner/name, then user@host:path, then a
// full address. The result is what git is given, or none when the text fits no form.
std::optional<QString> RepositoryCloner::normalizedRepositoryURL(const QString& typed) {
    const QString text = typed.trimmed();
    static const QRegularExpression space(QStringLiteral("\\s"));
    // A text starting with "-" would reach git as an option.
    if (text.isEmpty() || text.contains(space) || text.startsWith(QLatin1Char('-'))) return std::nullopt;
    const CodeHost host = CodeHost::current();
    // The owner part allows no dot, so "example.org/app" is not taken for an owner and a name but
    // goes on to be read as a host with a path.
    static const QRegularExpression shorthand(QStringLiteral("^[A-Za-z0-9-]+/[A-Za-z0-9._-]+$"));
    if (shorthand.match(text).hasMatch()) return host.baseURL + withoutGitSuffix(text) + QStringLiteral(".git");
    // This form has no scheme and QUrl would not read it as meant, so it is kept as typed. A slash
    // right after the colon is not accepted here.
    static const QRegularExpression scp(QStringLiteral("^[A-Za-z0-9._-]+@[A-Za-z0-9.-]+:[^/].*$"));
    if (scp.match(text).hasMatch()) return text;
    const QString full = text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text;
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("ssh") &&
        scheme != QLatin1String("git"))
        return std::nullopt;
    const QString urlHost = url.host().toLower();
    // A host without a dot is refused, so a stray word does not become an address.
    if (urlHost.isEmpty() || !urlHost.contains(QLatin1Char('.'))) return std::nullopt;
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    // Other hosts may lay out their paths differently, so their addresses stay as typed apart from
    // an added https scheme. On the configured host, ssh and git addresses are kept as well.
    if (urlHost != host.hostName && urlHost != QStringLiteral("www.") + host.hostName) return full;
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return full;
    if (parts.size() < 2) return std::nullopt;
    // Only the first two path parts are used, so the address of a page inside the repository still
    // works: the path /owner/app/tree/main becomes owner/app.git.
    return host.baseURL + parts[0] + QLatin1Char('/') + withoutGitSuffix(parts[1]) + QStringLiteral(".git");
}

// Splitting at the colon as well covers the user@host:path form: git@host:app.git gives "app".
// Text that is no repository address gives an empty name.
QString RepositoryCloner::repositoryName(const QString& text) {
    const std::optional<QString> url = normalizedRepositoryURL(text);
    if (!url) return {};
    static const QRegularExpression separators(QStringLiteral("[/:]"));
    const QStringList parts = url->split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : withoutGitSuffix(parts.last());
}

// Everything after "/tree/" counts as the branch, since branch names may contain slashes:
// "feature/login/" gives "feature/login". The host name is escaped so that its dots match only
// dots. When nothing but slashes follows, the result is none.
std::optional<QString> RepositoryCloner::branchFromTreeURL(const QString& typed) {
    const QString text = typed.trimmed();
    const QRegularExpression tree(QRegularExpression::escape(CodeHost::current().hostName) +
                                  QStringLiteral("/[^/]+/[^/]+/tree/(.+)$"));
    const QRegularExpressionMatch match = tree.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QString matched = match.captured(0);
    QString rest = matched.mid(matched.indexOf(QLatin1String("/tree/")) + 6);
    while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

// Recognises git's English messages, which is why the callers of git here set LC_MESSAGES=C. The
// text is put in lower case first, so each fragment must be written in lower case. The first match
// wins; none leaves the wording to the caller.
std::optional<QString> RepositoryCloner::gitErrorMessage(const QString& errorText) {
    const QString text = errorText.toLower();
    auto has = [&](const char* fragment) { return text.contains(QLatin1String(fragment)); };
    if (has("permission denied (publickey)") || has("host key verification failed"))
        return QStringLiteral(
            "Git couldn't authenticate over SSH. Add your SSH key to the Git host (and ssh-agent), "
            "or clone the HTTPS URL instead.");
    if (has("could not read username") || has("authentication failed") || has("terminal prompts disabled"))
        return QStringLiteral(
            "The repository needs credentials. Sign in once in Terminal (for example with `gh auth "
            "login`) or use the SSH URL.");
    if (has("repository not found") || has("does not appear to be a git repository"))
        return QStringLiteral("The repository wasn't found, or your Git account can't access it.");
    // The branch name stands between the two fragments, so they are looked for separately.
    if (has("remote branch") && has("not found")) return QStringLiteral("The branch doesn't exist in this repository.");
    if (has("invalid active developer path") || has("xcrun: error"))
        return QStringLiteral(
            "Git isn't installed. Install the Xcode Command Line Tools with `xcode-select --install`.");
    return std::nullopt;
}

// Reads tab-separated pairs such as "ref: refs/heads/main" with "HEAD", and a hash with
// "refs/heads/main". The line that pairs a hash with HEAD fits neither branch and is skipped.
// Without a symbolic HEAD there is no default branch.
RepositoryCloner::RemoteBranches RepositoryCloner::parseRemoteBranches(const QString& output) {
    RemoteBranches result;
    QStringList branches;
    const QString headPrefix = QStringLiteral("ref: refs/heads/");
    const QString branchPrefix = QStringLiteral("refs/heads/");
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (fields.size() != 2) continue;
        if (fields[0].startsWith(headPrefix) && fields[1] == QLatin1String("HEAD")) {
            result.defaultBranch = fields[0].mid(headPrefix.size());
        } else if (fields[1].startsWith(branchPrefix)) {
            branches.append(fields[1].mid(branchPrefix.size()));
        }
    }
    branches.removeDuplicates();
    std::sort(branches.begin(), branches.end(),
              [](const QString& a, const QString& b) { return naturalCompare(a, b) < 0; });
    if (result.defaultBranch) {
        const qsizetype at = branches.indexOf(*result.defaultBranch);
        // The position is -1 when the default branch is not listed and 0 when it already leads;
        // neither needs a move. With main as default, "feature, main, v2, v10" becomes "main,
        // feature, v2, v10".
        if (at > 0) branches.move(at, 0);
    }
    result.branches = branches;
    return result;
}

std::expected<RepositoryCloner::RemoteBranches, RepositoryCloner::RemoteBranchesError> RepositoryCloner::remoteBranches(
    const QString& text, std::shared_ptr<std::atomic<bool>> cancelled) {
    const std::optional<QString> url = normalizedRepositoryURL(text);
    if (!url) return std::unexpected(RemoteBranchesError{invalidURLMessage});
    auto task = platform::Task::create();
    task->launchPath = QStringLiteral("/usr/bin/env");
    // "--" ends the options, so the address cannot be read as one. --symref makes git name the
    // branch HEAD points to.
    task->arguments = {
        QStringLiteral("git"),  QStringLiteral("ls-remote"),   QStringLiteral("--symref"), QStringLiteral("--"), *url,
        QStringLiteral("HEAD"), QStringLiteral("refs/heads/*")};
    QMap<QString, QString> environment = processEnvironmentDictionary();
    // No prompt can be answered here, so git is told to fail instead of asking for a user name or
    // password.
    environment.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("C"));
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_SSH_COMMAND"), gitSshCommand);
    if (const std::optional<QString> path = loginShellPath()) environment.insert(QStringLiteral("PATH"), *path);
    task->environment = environment;
    task->standardInput = platform::NullDevice{};
    auto output = platform::Pipe::create();
    auto errors = platform::Pipe::create();
    if (!output || !errors) return std::unexpected(RemoteBranchesError{QStringLiteral("Couldn't run git: no pipe")});
    task->standardOutput = output;
    task->standardError = errors;
    if (auto launched = task->launch(); !launched)
        return std::unexpected(RemoteBranchesError{QStringLiteral("Couldn't run git: ") + launched.error().message});

    // Ends git (and the ssh it started) at the time limit or as soon as the caller cancels.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // From here to the joins there must be no early return: destroying a thread that has not been
    // joined ends the whole program. The thread shares ownership of the task and the flag.
    std::thread limit([task, ended, cancelled] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(remoteListingSeconds);
        while (!ended->load()) {
            if (std::chrono::steady_clock::now() >= deadline || (cancelled && cancelled->load())) {
                task->signalProcessGroup(SIGTERM);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    QByteArray errorBytes;
    // Both pipes have to be read at the same time. If standard error were read afterwards, git
    // could block on a full error pipe while this thread waited for the end of its output.
    // errorBytes may be read only after the join.
    std::thread errorDrain([&] { errorBytes = errors->readToEnd(); });
    const QByteArray outputBytes = output->readToEnd();
    errorDrain.join();
    task->waitUntilExit();
    // Set once git has exited; the limit thread notices at its next check, within about 50
    // milliseconds, so the join is short.
    ended->store(true);
    limit.join();
    const bool exited = task->terminationReason() == platform::TerminationReason::exit;
    // A git ended by a signal, as at the time limit or on cancelling, gets -1 and so takes the
    // failure path below.
    const int status = exited ? task->terminationStatus() : -1;
    auto decode = [](const QByteArray& bytes) { return decodeUtf8Strictly(bytes).value_or(QString()); };
    if (status != 0) {
        const QString errorText = decode(errorBytes);
        if (const std::optional<QString> sentence = gitErrorMessage(errorText))
            return std::unexpected(RemoteBranchesError{*sentence});
        QStringList lines = errorText.split(QLatin1Char('\n'));
        // Without a known message the last line that is not blank is shown, trimmed.
        for (auto line = lines.crbegin(); line != lines.crend(); ++line)
            if (!line->trimmed().isEmpty()) return std::unexpected(RemoteBranchesError{line->trimmed()});
        return std::unexpected(RemoteBranchesError{QStringLiteral("Git couldn't reach the repository.")});
    }
    return parseRemoteBranches(decode(outputBytes));
}

RepositoryCloner::RepositoryCloner(QObject* parent) : QObject(parent), process_(new Shell(this)) {}

RepositoryCloner::~RepositoryCloner() = default;

void RepositoryCloner::send(const Event& event) {
    if (onEvent_) {
        // Calling a copy keeps the function alive while it runs, even if it destroys the runner or
        // starts a new list, which replaces onEvent_.
        Handler handler = onEvent_;  // the handler may drop the runner
        handler(event);
    }
}

void RepositoryCloner::start(QList<Step> steps, Handler handler) {
    platform::dispatch::assertMainThread();
    onEvent_ = std::move(handler);
    didFail_ = false;
    pending_ = std::move(steps);
    current_.reset();
    // The new number makes results of an earlier list stale: a native action cannot be interrupted
    // here, so its late answer is dropped by comparing numbers.
    ++list_;
    // Connecting again without this would deliver each shell event twice.
    disconnect(process_, &Shell::publisher, this, nullptr);
    connect(process_, &Shell::publisher, this, &RepositoryCloner::handleShellEvent, Qt::QueuedConnection);
    runNext();
}

void RepositoryCloner::runNext() {
    if (pending_.isEmpty()) {
        send(Event::finished());
        return;
    }
    current_ = pending_.takeFirst();
    // A copy, because the handler called by send may change or destroy current_.
    const Step step = *current_;
    QPointer<RepositoryCloner> self(this);
    send(Event::step(step.label));
    if (!self) return;
    const quint64 list = list_;
    if (const auto* shell = std::get_if<Step::Shell>(&step.action)) {
        auto launched = process_->runInPseudoTerminal(shell->command, step.cwd, 80, 24);
        if (!launched) {
            send(Event::output(QStringLiteral("Couldn't run the step: ") + launched.error().message +
                               QStringLiteral("\r\n")));
            if (self) fail(1);
            return;
        }
        // Shell events arrive through a queued connection, so they are handled after this
        // assignment and compared with the right run. The step then ends in handleShellEvent.
        shellRun_ = process_->currentRun();
        return;
    }
    // Runs on the worker and moves the outcome to the main thread, where the runner may be gone,
    // busy with another list or already failed; the outcome is then dropped. No result means
    // failure, while an empty one means success with nothing to print.
    auto finish = [self, list](std::optional<QString> result, QString error) {
        platform::dispatch::mainAsync([self, list, result = std::move(result), error = std::move(error)] {
            if (!self || self->list_ != list || self->didFail_) return;
            if (!result) {
                self->send(Event::output(error + QStringLiteral("\r\n")));
                if (self) self->fail(1);
                return;
            }
            if (!result->isEmpty()) self->send(Event::output(*result + QStringLiteral("\r\n")));
            if (self) self->completeCurrent();
        });
    };
    Report report = [self, list](const QString& text) {
        platform::dispatch::mainAsync([self, list, text] {
            if (self && self->list_ == list && !self->didFail_) self->send(Event::progress(text));
        });
    };
    // The worker gets its own copy of the action and does not touch the runner's members.
    // Exceptions are caught here and become a failed step, with StepError supplying its own
    // sentence.
    platform::dispatch::globalAsync([action = step.action, finish, report] {
        try {
            if (const auto* native = std::get_if<Step::Native>(&action))
                finish(native->action(), {});
            else
                finish(std::get<Step::NativeReporting>(action).action(report), {});
        } catch (const StepError& error) {
            finish(std::nullopt, error.message);
        } catch (const std::exception& error) {
            finish(std::nullopt, QString::fromUtf8(error.what()));
        }
    });
}

void RepositoryCloner::handleShellEvent(const ShellEvent& event) {
    // After a failure current_ is empty, so the stop that follows the failed event ends here and
    // does not start another step.
    if (event.run != shellRun_ || !current_ || !std::holds_alternative<Step::Shell>(current_->action)) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
    case ShellEvent::Kind::error: send(Event::output(event.text)); break;
    case ShellEvent::Kind::failed:
        if (!didFail_) fail(int(event.status));
        break;
    case ShellEvent::Kind::stopped:
        if (!didFail_) completeCurrent();
        break;
    case ShellEvent::Kind::started: break;
    }
}

// The state is cleared before the event goes out, because the handler may start a new list or
// destroy the runner; nothing is touched after send.
void RepositoryCloner::fail(int code) {
    didFail_ = true;
    pending_.clear();
    current_.reset();
    send(Event::failed(code));
}

void RepositoryCloner::completeCurrent() {
    if (current_) {
        // The id is copied out first, since the reset destroys the step it belongs to.
        const QString id = current_->id;
        current_.reset();
        QPointer<RepositoryCloner> self(this);
        send(Event::stepFinished(id));
        if (!self) return;
    }
    runNext();
}

bool RepositoryCloner::clone(const Options& options, Handler handler) {
    const std::optional<QString> url = normalizedRepositoryURL(options.repository);
    if (!url) {
        handler(Event::error(invalidURLMessage));
        return false;
    }
    // exists follows a link, so a link whose target is missing counts as absent; isSymLink catches
    // that case.
    if (QFileInfo(QDir(options.directory).filePath(options.slug)).exists() ||
        QFileInfo(QDir(options.directory).filePath(options.slug)).isSymLink()) {
        handler(Event::error(QStringLiteral("A folder named “") + options.slug +
                             QStringLiteral("” already exists in ") + options.directory + QStringLiteral(".")));
        return false;
    }
    QString command = QStringLiteral("git clone --progress");
    if (!options.branch.isEmpty()) command += QStringLiteral(" --branch ") + shellQuoted(options.branch);
    command += QStringLiteral(" -- ") + shellQuoted(*url) + QLatin1Char(' ') + shellQuoted(options.slug);
    command = QStringLiteral("export LC_MESSAGES=C GIT_TERMINAL_PROMPT=0 GIT_SSH_COMMAND='") + gitSshCommand +
              QStringLiteral("' && ") + command;
    // The step runs in options.directory, so the relative slug names the new folder inside it.
    // True means the step was handed to the runner; success or failure comes through the handler.
    start(
        {Step{QStringLiteral("clone"), QStringLiteral("Cloning repository…"), Step::Shell{command}, options.directory}},
        std::move(handler));
    return true;
}

}  // namespace plix
