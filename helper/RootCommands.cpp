#include "helper/RootCommands.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "helper/HelperLog.h"
#include "helper/RootCommandRunner.h"

namespace plix::helper {

namespace {

// PID 0 and 1 are never targets: "kill -9 -1" would signal every process of the system, and 0 the helper's own
// group. 4194304 is the kernel's upper bound for process numbers.
bool isTargetPid(const QString& digits) {
    if (digits.isEmpty() || digits.size() > 7 || digits.startsWith(QLatin1Char('0'))) return false;
    bool ok = false;
    const long pid = digits.toLong(&ok);
    return ok && pid >= 2 && pid <= 4194304;
}

// A process name or executable path put between single quotes as a grep pattern: no quote can end the
// quoting and no control character can start a new line.
const QString kNameCharacter = QStringLiteral(R"([^'\x00-\x1f\x7f])");

QString byNameClause() {
    return QStringLiteral(R"(ps aux \| grep '\[%1\]%1*' \| awk '\{print \$2\}' \| xargs sudo /bin/kill -9)")
        .arg(kNameCharacter);
}

struct ProcessFacts {
    pid_t parent = 0;
    uid_t realUid = 0;
    pid_t group = 0;
};

std::optional<ProcessFacts> processFacts(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0) return std::nullopt;
    // After "pid (comm) ": state, ppid, pgrp, …
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (fields.size() < 3) return std::nullopt;
    ProcessFacts facts;
    facts.parent = fields[1].toInt();
    facts.group = fields[2].toInt();
    for (const QByteArray& row : status.readAll().split('\n')) {
        if (row.startsWith("Uid:")) {
            facts.realUid = static_cast<uid_t>(row.mid(4).trimmed().split('\t').value(0).toUInt());
            return facts;
        }
    }
    return std::nullopt;
}

QList<pid_t> allProcesses() {
    QList<pid_t> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (ok && pid > 1 && pid != ::getpid()) pids.append(pid);
    }
    return pids;
}

// The helper sends these signals itself: the kill program of procps-ng 4.0.2 reads "-9 -31234" as process
// group 3, so "-1…" would become every process of the system.
RootCommandResult sendSignal(const AllowedCommand& command, pid_t target, int signal, const QString& shown) {
    helperLog(QStringLiteral("Running command: ") + command.customCommand.value_or(QString()));
    RootCommandResult result{0, std::nullopt, std::nullopt};
    if (::kill(target, signal) != 0) {
        result = {1, std::nullopt,
                  QStringLiteral("kill: (%1): %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    logRootCommandResult(result);
    return result;
}

RootCommandResult refusedTarget(const AllowedCommand& command, const QString& shown) {
    helperLog(QStringLiteral("Refused signal for a process of someone else: ") +
              command.customCommand.value_or(QString()));
    RootCommandResult result{1, std::nullopt, QStringLiteral("kill: (%1): Operation not permitted").arg(shown)};
    logRootCommandResult(result);
    return result;
}

// A group is signalled only when every member belongs to the requester; a group without members gets the
// kernel's own answer.
bool groupBelongsToRequester(pid_t group, uid_t requester) {
    for (pid_t pid : allProcesses()) {
        auto facts = processFacts(pid);
        if (facts && facts->group == group && !belongsToRequester(pid, requester)) return false;
    }
    return true;
}

// The names between the quotes of each "grep '[n]ame'" clause.
QStringList namesOf(const QString& command) {
    static const QRegularExpression clause(QStringLiteral(R"(grep '\[(.)\]([^']*)')"));
    QStringList names;
    for (auto it = clause.globalMatch(command); it.hasNext();) {
        const auto match = it.next();
        names.append(match.captured(1) + match.captured(2));
    }
    return names;
}

// Signals the processes itself rather than through "ps | grep | xargs kill": the pipeline would reach every
// process of that name on the machine, the distribution's services and other users' included.
RootCommandResult killByName(const AllowedCommand& command, uid_t requester) {
    helperLog(QStringLiteral("Running command: ") + command.customCommand.value_or(QString()));
    RootCommandResult result{0, std::nullopt, std::nullopt};
    QStringList failures;
    const QStringList names = namesOf(command.customCommand.value_or(QString()));
    // A master that forks between the scan and its own end (nginx reloading, FPM respawning a worker) leaves a
    // child the first scan missed: scan again until a scan finds nothing new.
    QSet<pid_t> signalled;
    for (int round = 0; round < 10; ++round) {
        bool found = false;
        for (pid_t pid : processesNamed(names, requester)) {
            if (signalled.contains(pid)) continue;
            signalled.insert(pid);
            found = true;
            if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
                failures.append(
                    QStringLiteral("kill: (%1): %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno))));
            }
        }
        if (!found) break;
    }
    if (!failures.isEmpty()) result = {123, std::nullopt, failures.join(QLatin1Char('\n'))};
    logRootCommandResult(result);
    return result;
}

}  // namespace

const QList<RootCommandForm>& rootCommandForms() {
    static const QList<RootCommandForm> forms = {
        {QStringLiteral("reload a process"), QRegularExpression(QStringLiteral(R"(^exec /bin/kill -HUP ([0-9]+)\z)")),
         [](const QRegularExpressionMatch& m) { return isTargetPid(m.captured(1)); },
         [](const QRegularExpressionMatch& m, const AllowedCommand& c, uid_t requester) {
             const pid_t pid = m.captured(1).toInt();
             // A PID that names no process gets the kernel's own answer.
             if (processFacts(pid) && !belongsToRequester(pid, requester)) return refusedTarget(c, m.captured(1));
             return sendSignal(c, pid, SIGHUP, m.captured(1));
         }},
        {QStringLiteral("kill a process group"),
         QRegularExpression(QStringLiteral(R"(^exec /bin/kill -9 -([0-9]+)\z)")),
         [](const QRegularExpressionMatch& m) { return isTargetPid(m.captured(1)); },
         [](const QRegularExpressionMatch& m, const AllowedCommand& c, uid_t requester) {
             const pid_t group = m.captured(1).toInt();
             if (group == ::getpgrp() || !groupBelongsToRequester(group, requester))
                 return refusedTarget(c, QLatin1Char('-') + m.captured(1));
             return sendSignal(c, -group, SIGKILL, QLatin1Char('-') + m.captured(1));
         }},
        {QStringLiteral("kill processes by name"),
         QRegularExpression(QStringLiteral("^exec %1(?:; %1)*\\z").arg(byNameClause())),
         [](const QRegularExpressionMatch&) { return true; },
         [](const QRegularExpressionMatch&, const AllowedCommand& c, uid_t requester) {
             return killByName(c, requester);
         }},
    };
    return forms;
}

bool belongsToRequester(pid_t pid, uid_t requester) {
    // A requester that is root could signal the process itself.
    if (requester == 0) return pid > 1 && pid != ::getpid();
    // Walks up the parents; the limit ends a chain that changes while it is read. The helper is nobody's: the
    // services it starts run as their requester and qualify by their own user.
    for (int depth = 0; pid > 1 && depth < 128; ++depth) {
        if (pid == ::getpid()) return false;
        auto facts = processFacts(pid);
        if (!facts) return false;
        if (facts->realUid == requester) return true;
        pid = facts->parent;
    }
    return false;
}

QList<pid_t> processesNamed(const QStringList& names, uid_t requester) {
    QList<pid_t> found;
    if (names.isEmpty()) return found;
    for (pid_t pid : allProcesses()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) continue;
        QByteArray arguments = cmdline.readAll();
        if (arguments.isEmpty()) continue;  // kernel threads
        arguments.replace('\0', ' ');
        const QString text = QString::fromLocal8Bit(arguments);
        const bool named =
            std::any_of(names.begin(), names.end(), [&](const QString& name) { return text.contains(name); });
        if (named && belongsToRequester(pid, requester)) found.append(pid);
    }
    return found;
}

std::expected<ProgramLaunch, QString> checkSupervisedCommand(const QString& command) {
    // A configuration path between double quotes that nothing in it can end or expand.
    static const QString program = QStringLiteral(R"((/[A-Za-z0-9._+/-]+))");
    static const QString quoted = QStringLiteral(R"re("([^"$`\\\x00-\x1f\x7f]+)")re");
    static const struct {
        QString executableName;
        QRegularExpression pattern;
        QStringList (*arguments)(const QString& configuration);
    } forms[] = {
        {QStringLiteral("nginx"),
         QRegularExpression(QStringLiteral("^%1 -g \"daemon off; env HOME;\" -c %2\\z").arg(program, quoted)),
         [](const QString& configuration) {
             return QStringList{QStringLiteral("-g"), QStringLiteral("daemon off; env HOME;"), QStringLiteral("-c"),
                                configuration};
         }},
        {QStringLiteral("dnsmasq"),
         QRegularExpression(QStringLiteral("^%1 --keep-in-foreground --conf-file=%2\\z").arg(program, quoted)),
         [](const QString& configuration) {
             return QStringList{QStringLiteral("--keep-in-foreground"), QStringLiteral("--conf-file=") + configuration};
         }},
    };
    for (const auto& form : forms) {
        const auto match = form.pattern.match(command);
        if (!match.hasMatch()) continue;
        const QString given = match.captured(1);
        const auto refused = [&] {
            return std::unexpected(QStringLiteral("not an executable of ") + form.executableName +
                                   QStringLiteral(": ") + given);
        };
        // Opened once: what is checked below is the file that runs, whatever happens to the path meanwhile.
        auto file = ExecutableFile::open(given);
        if (!file) return refused();
        struct stat info {};
        if (::fstat(file->fd(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) return refused();
        const QString resolved = file->resolvedPath();
        if (!QFileInfo(resolved).fileName().startsWith(form.executableName)) return refused();
        if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH))) {
            return std::unexpected(resolved + QStringLiteral(" does not belong to root alone"));
        }
        if (auto chain = checkRootOwnedChain(resolved); !chain) return std::unexpected(chain.error());
        ProgramLaunch launch;
        launch.executable = resolved;
        launch.arguments = form.arguments(match.captured(2));
        launch.file = std::move(file);
        return launch;
    }
    return std::unexpected(QStringLiteral("not a service the helper supervises"));
}

namespace {

struct UserEntry {
    QByteArray name;
    gid_t gid;
    QString home;
};

std::optional<UserEntry> userEntry(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return UserEntry{QByteArray(found->pw_name), found->pw_gid,
                     QString::fromLocal8Bit(found->pw_dir ? found->pw_dir : "")};
}

}  // namespace

std::optional<platform::ChildIdentity> serviceIdentity(uid_t uid, gid_t gid) {
    if (uid == 0) return std::nullopt;
    platform::ChildIdentity identity;
    identity.uid = uid;
    identity.gid = gid;
    identity.ambientCapabilities = {CAP_NET_BIND_SERVICE};
    if (auto user = userEntry(uid)) {
        identity.gid = user->gid;
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(user->name.constData(), user->gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(user->name.constData(), user->gid, groups.data(), &count);
        }
        groups.resize(static_cast<std::size_t>(std::max(count, 0)));
        identity.groups = groups;
    }
    if (identity.groups.empty()) identity.groups = {identity.gid};
    return identity;
}

Environment serviceEnvironment(const Environment& sent, uid_t uid) {
    Environment clean;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        const QString& name = it.key();
        if (name == QStringLiteral("HOME") || name == QStringLiteral("LANG") ||
            name.startsWith(QStringLiteral("LC_"))) {
            if (!it.value().contains(QChar(0)) && !name.contains(QChar(0))) clean.insert(name, it.value());
        }
    }
    if (!clean.contains(QStringLiteral("HOME"))) {
        if (auto user = userEntry(uid); user && !user->home.isEmpty()) clean.insert(QStringLiteral("HOME"), user->home);
    }
    clean.insert(QStringLiteral("PATH"), QString::fromLatin1(kSystemPath));
    return clean;
}

std::expected<MatchedRootCommand, QString> matchRootCommand(const QString& command) {
    for (const RootCommandForm& form : rootCommandForms()) {
        const auto match = form.pattern.match(command);
        if (!match.hasMatch()) continue;
        if (!form.argumentsValid(match))
            return std::unexpected(QStringLiteral("invalid arguments for the form: ") + form.name);
        return MatchedRootCommand{&form, match};
    }
    return std::unexpected(QStringLiteral("not a command form the helper runs"));
}

}  // namespace plix::helper
