/*
 * Turns the end of a tracked task into a crash verdict, a log line and a throttled hook call, and
 * searches log tails for workers that died of the same signals. Tracking files a record under the
 * task's address and wraps the task's termination handler; at the end the record is taken out, the
 * exit is classified and both go into the report. Log scans keep no shared state of their own:
 * their position is a marker line in the user defaults. Hooks must be set before a crash or scan,
 * because without one the finding ends at the log line.
 */
#include "app/process/ChildProcessMonitor.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/defaults/UserDefaults.h"
#include "app/process/Logging.h"

namespace plix {

namespace {

struct Entry {
    // Weak, so the registry never keeps a task alive; an expired pointer also gives away an entry
    // whose address may now belong to another task.
    std::weak_ptr<platform::Task> task;
    ChildProcessMonitor::Record record;
};

// Shared state of the monitor; the mutex guards the registry and the last-report map (the hooks too, so that a
// late hook change is safe; they are called outside it).
struct State {
    std::mutex lock;
    std::unordered_map<const platform::Task*, Entry> registry;
    QMap<QString, QDateTime> lastReported;
    ChildProcessMonitor::CrashHook crashHook;
    ChildProcessMonitor::WorkerDeathHook workerDeathHook;
};

// Created on first use and never deleted, so a task that ends during static destruction still
// finds a live mutex and maps.
State& state() {
    static auto* shared = new State();
    return *shared;
}

// Trailing slashes go first, so "/usr/bin/" gives "bin"; the size check keeps "/" from becoming
// empty. Without a slash lastIndexOf returns -1, and mid(0) is the whole word.
QString lastPathComponent(const QString& word) {
    QString path = word;
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    if (path == QStringLiteral("/")) {
        return path;
    }
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString reduced(const QString& word) { return word.contains(u'/') ? lastPathComponent(word) : word; }

// QMap iterates in key order, so equal counts always render alike: A once and B twice give ["A":
// 1, "B": 2], an empty map gives [:].
QString renderCounts(const QMap<QString, int>& counts) {
    QStringList entries;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        entries << QStringLiteral("\"%1\": %2").arg(it.key(), QString::number(it.value()));
    }
    return u'[' + (entries.isEmpty() ? QStringLiteral(":") : entries.join(QStringLiteral(", "))) + u']';
}

}  // namespace

const QMap<int, QString>& ChildProcessMonitor::crashSignals() {
    // Chosen by name; the numbers are this system's.
    static const QMap<int, QString> table = [] {
        QMap<int, QString> names;
        for (int signal : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS}) {
            names.insert(signal, platform::signalName(signal));
        }
        return names;
    }();
    return table;
}

// Quotes group text and are dropped, even inside a word: a"b c"d becomes the one word ab cd. A
// backslash has no special meaning, an unclosed quote runs to the end, and an empty pair of quotes
// adds no word.
QStringList ChildProcessMonitor::splitCommandWords(const QString& command) {
    QStringList words;
    QString current;
    // Null means outside quotes; otherwise it holds the opening quote, so the other kind counts as
    // plain text until this one closes.
    QChar quote;
    for (QChar c : command) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else {
                current += c;
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c.isSpace()) {
            if (!current.isEmpty()) {
                words << current;
                current.clear();
            }
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) {
        words << current;
    }
    return words;
}

// Example: cd /srv/app && sudo /usr/bin/php artisan migrate loses everything up to &&, then sudo,
// and ends as "php artisan". A second word that starts with a dash is left out. The result is half
// of the throttle key, so a change here also changes which crashes count as repeats.
QString ChildProcessMonitor::summarizeCommand(const QString& command) {
    QStringList words = splitCommandWords(command);
    if (!words.isEmpty() && words.first() == QStringLiteral("cd")) {
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (words[i] == QStringLiteral("&&") || words[i] == QStringLiteral(";")) {
                words = words.mid(i + 1);
                break;
            }
        }
    }
    if (!words.isEmpty() && words.first() == QStringLiteral("sudo")) {
        words.removeFirst();
    }
    // Also reached when nothing follows the separator or sudo, as in "cd x &&".
    if (words.isEmpty()) {
        return QStringLiteral("?");
    }
    QString summary = reduced(words[0]);
    if (words.size() > 1 && !words[1].startsWith(u'-')) {
        summary += u' ' + reduced(words[1]);
    }
    return summary;
}

// The quotes keep a path with spaces in one piece when summarizeCommand splits this text again;
// that summary uses two words at most, so one argument is enough.
QString ChildProcessMonitor::describeTask(const platform::Task& task) {
    QString executable = task.launchPath.isEmpty() ? QStringLiteral("?") : task.launchPath;
    QString description = u'"' + executable + u'"';
    if (!task.arguments.isEmpty()) {
        description += QStringLiteral(" \"") + task.arguments.first() + u'"';
    }
    return description;
}

void ChildProcessMonitor::track(const std::shared_ptr<platform::Task>& task, const QString& site,
                                const std::optional<QString>& command) {
    if (!task) {
        return;
    }
    // Built before the lock is taken, so parsing does not hold up other threads. The start time is
    // that of registration, not of the launch.
    Record record{summarizeCommand(command ? *command : describeTask(*task)), site, QDateTime::currentDateTimeUtc()};
    {
        State& shared = state();
        std::lock_guard guard(shared.lock);
        // Entries of released tasks go; a new task may have taken a released one's address.
        std::erase_if(shared.registry, [](const auto& item) { return item.second.task.expired(); });
        // Tracking a task twice replaces its record and nests the handlers; the outer check then
        // removes the entry and the inner one finds nothing, so one end is still handled once.
        shared.registry[task.get()] = Entry{task, std::move(record)};
    }
    platform::Task::TerminationHandler previous = task->terminationHandler();
    // The lambda captures only the earlier handler; capturing the shared pointer would make the
    // task own itself through its handler and never be released.
    task->setTerminationHandler([previous = std::move(previous)](platform::Task& ended) {
        handleTermination(ended);
        if (previous) {
            previous(ended);
        }
    });
}

// A task killed by a signal has that signal as its status, while a shell passes on a child's death
// as 128 plus the signal: exit status 139 gives 139 - 128 = 11, marked as inferred.
std::optional<ChildProcessMonitor::Crash> ChildProcessMonitor::classifyExit(platform::TerminationReason reason,
                                                                            int status) {
    const auto& table = crashSignals();
    if (reason == platform::TerminationReason::exit) {
        // The range stands for signals 1 to 31, and the table still decides: 143 - 128 = 15 is
        // SIGTERM, which is not in it, so an ordinary termination is no crash.
        if (status >= 129 && status <= 159 && table.contains(status - 128)) {
            return Crash{status - 128, true};
        }
        return std::nullopt;
    }
    if (table.contains(status)) {
        return Crash{status, false};
    }
    return std::nullopt;
}

// Taking the record out makes a repeated call for the same end harmless, and a task that was never
// tracked is ignored.
void ChildProcessMonitor::handleTermination(platform::Task& task) {
    State& shared = state();
    std::optional<Record> record;
    {
        std::lock_guard guard(shared.lock);
        auto found = shared.registry.find(&task);
        if (found != shared.registry.end()) {
            // Only an entry that still points to this very task yields a record; a stale one at a
            // reused address is erased without a report.
            if (found->second.task.lock().get() == &task) {
                record = std::move(found->second.record);
            }
            shared.registry.erase(found);
        }
    }
    if (!record) {
        return;
    }
    auto crash = classifyExit(task.terminationReason(), task.terminationStatus());
    if (!crash) {
        return;
    }
    QDateTime now = QDateTime::currentDateTimeUtc();
    Report report{record->command,         record->site,
                  crash->signal,           crashSignals().value(crash->signal),
                  crash->fromExitStatus,   static_cast<double>(record->started.msecsTo(now)) / 1000.0,
                  task.processIdentifier()};
    qCWarning(lcProcess).noquote() << QStringLiteral("[ChildProcessMonitor] ") + describeReport(report);
    // The log line above is written for every crash; only the hook is throttled. Site and pid are
    // not in the key, so one command launched from two places shares its interval.
    if (!shouldReport(report.command + u'|' + report.signalName, now)) {
        return;
    }
    // Copied under the lock and called after it, because the mutex is not recursive: a hook that
    // asked for trackedCount would otherwise deadlock.
    CrashHook hook;
    {
        std::lock_guard guard(shared.lock);
        hook = shared.crashHook;
    }
    if (hook) {
        hook(report);
    }
}

// Lookup and insert share one lock, so two simultaneous crashes cannot both pass. A refused report
// leaves the stored time alone: after a pass at 0 s, one at 400 s is held back and one at 600 s
// passes.
bool ChildProcessMonitor::shouldReport(const QString& key, const QDateTime& now) {
    State& shared = state();
    std::lock_guard guard(shared.lock);
    auto found = shared.lastReported.constFind(key);
    if (found != shared.lastReported.constEnd() && found->msecsTo(now) < qint64(reportInterval * 1000)) {
        return false;
    }
    shared.lastReported.insert(key, now);
    return true;
}

QString ChildProcessMonitor::describeReport(const Report& report) {
    QString how = report.fromExitStatus
                      ? QStringLiteral("exited with status %1, so a grandchild died with").arg(128 + report.signal)
                      : QStringLiteral("died with");
    // Each arg call fills the lowest placeholders still open, so the order of the calls matters.
    // The runtime is cut, not rounded: 3.9 becomes 3.
    return QStringLiteral("%1: %2 (pid %3) %4 %5 after %6s")
        .arg(report.site, report.command)
        .arg(report.pid)
        .arg(how, report.signalName)
        .arg(static_cast<qint64>(report.runtime));
}

// An empty hook is allowed and stops the hand-over, while logging goes on.
void ChildProcessMonitor::setCrashHook(CrashHook hook) {
    std::lock_guard guard(state().lock);
    state().crashHook = std::move(hook);
}

void ChildProcessMonitor::setWorkerDeathHook(WorkerDeathHook hook) {
    std::lock_guard guard(state().lock);
    state().workerDeathHook = std::move(hook);
}

int ChildProcessMonitor::trackedCount() {
    State& shared = state();
    std::lock_guard guard(shared.lock);
    int count = 0;
    for (const auto& item : shared.registry) {
        // Expired entries stay in the map until the next track call, so they are skipped here.
        count += item.second.task.expired() ? 0 : 1;
    }
    return count;
}

// Gives nothing both for a file that cannot be opened and for a tail without new crash lines;
// callers cannot tell the two apart.
std::optional<ChildProcessMonitor::LogTailScan> ChildProcessMonitor::scanLogTail(const QString& filePath,
                                                                                 const std::optional<QString>& marker,
                                                                                 qint64 byteLimit) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    qint64 size = file.size();
    // With a limit of 262144, a file of 300000 bytes is read from offset 37856 on.
    qint64 start = size > byteLimit ? size - byteLimit : 0;
    if (start > 0) {
        file.seek(start);
    }
    QByteArray bytes = file.readAll();
    if (start > 0) {
        // A tail cut inside a UTF-8 sequence would otherwise fail as a whole and be read as Latin-1, so that the
        // stored marker (decoded as UTF-8 before) no longer matches and old deaths are reported again.
        qsizetype skip = 0;
        // Continuation bytes start with the bits 10, and a character has at most three of them: a
        // cut after the first byte of E2 82 AC leaves 82 and AC, both skipped.
        while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) {
            ++skip;
        }
        bytes.remove(0, skip);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        text = QString::fromLatin1(bytes);
    }
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    if (marker) {
        // The last match counts, so identical earlier lines are not read again. If the marker is
        // not in the tail, for instance in a fresh log, the whole tail is scanned.
        qsizetype last = lines.lastIndexOf(*marker);
        if (last >= 0) {
            lines = lines.mid(last + 1);
        }
    }

    static const QRegularExpression pattern(QStringLiteral("exited on signal (\\d+)"));
    const auto& table = crashSignals();
    LogTailScan scan;
    QStringList collected;
    for (const QString& line : lines) {
        QRegularExpressionMatch match = pattern.match(line);
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        // A number too large for an int clears ok, and the line is skipped like one with a signal
        // outside the table.
        int signal = match.capturedView(1).toInt(&ok);
        if (!ok || !table.contains(signal)) {
            continue;
        }
        scan.counts[table.value(signal)] += 1;
        collected << line;
    }
    if (collected.isEmpty()) {
        return std::nullopt;
    }
    // Of 25 lines, mid(5) keeps the newest 20; with 3 lines the difference is -17 and is raised to
    // 0, which keeps them all.
    for (const QString& line : collected.mid(qMax<qsizetype>(0, collected.size() - 20))) {
        scan.recentLines << line.left(200);
    }
    scan.lastLine = collected.last();
    return scan;
}

void ChildProcessMonitor::scanWorkerDeaths(const QString& folder, platform::UserDefaults& defaults) {
    QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    for (const QString& name :
         {QStringLiteral("php-fpm.log"), QStringLiteral("php-fpm-debug.log"), QStringLiteral("nginx-error.log")}) {
        QString key = lastWorkerDeathKeyPrefix + name;
        auto scan = scanLogTail(base + name, defaults.string(key), logTailLimit);
        if (!scan) {
            continue;
        }
        qCWarning(lcProcess).noquote()
            << QStringLiteral("[ChildProcessMonitor] %1: workers exited on %2").arg(name, renderCounts(scan->counts));
        // Stored uncut, since the next scan compares whole lines, and stored even when no hook is
        // set, so these deaths are not handed over later.
        defaults.set(key, scan->lastLine);
        WorkerDeathHook hook;
        {
            std::lock_guard guard(state().lock);
            hook = state().workerDeathHook;
        }
        if (hook) {
            hook(name, scan->counts, scan->recentLines, scan->lastLine);
        }
    }
}

}  // namespace plix

// The test mains call this, when it is linked in, around each test: a crash one test caused is not held back as a
// repeat in the next.
extern "C" void plix_test_forget_reported_crashes() {
    plix::State& shared = plix::state();
    std::lock_guard guard(shared.lock);
    // Only the report times go; tracked tasks and hooks stay as they are.
    shared.lastReported.clear();
}
