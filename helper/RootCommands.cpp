#include "helper/RootCommands.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <QFileInfo>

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
    return QStringLiteral(R"(ps aux \| grep '\[%1\]%1*' \| awk '\{print \$2\}' \| xargs sudo /bin/kill -9)").arg(kNameCharacter);
}

// The helper sends these signals itself: the kill program of procps-ng 4.0.2 reads "-9 -31234" as process
// group 3, so "-1…" would become every process of the system.
RootCommandResult sendSignal(const AllowedCommand& command, pid_t target, int signal, const QString& shown) {
    helperLog(QStringLiteral("Running command: ") + command.customCommand.value_or(QString()));
    RootCommandResult result{0, std::nullopt, std::nullopt};
    if (::kill(target, signal) != 0) {
        result = {1, std::nullopt, QStringLiteral("kill: (%1): %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    logRootCommandResult(result);
    return result;
}

// The helper is root already: "sudo" would only add a dependency on the sudo package, and without a matching
// process xargs would run kill without arguments.
RootCommandResult killByName(const AllowedCommand& command) {
    QString text = command.customCommand.value_or(QString());
    text.replace(QStringLiteral(" | xargs sudo /bin/kill -9"), QStringLiteral(" | xargs --no-run-if-empty /bin/kill -9"));
    return runRootShellCommand(text, command.environment, command.workingDirectory);
}

}  // namespace

const QList<RootCommandForm>& rootCommandForms() {
    static const QList<RootCommandForm> forms = {
        {QStringLiteral("reload a process"), QRegularExpression(QStringLiteral(R"(^exec /bin/kill -HUP ([0-9]+)\z)")),
         [](const QRegularExpressionMatch& m) { return isTargetPid(m.captured(1)); },
         [](const QRegularExpressionMatch& m, const AllowedCommand& c) {
             return sendSignal(c, m.captured(1).toInt(), SIGHUP, m.captured(1));
         }},
        {QStringLiteral("kill a process group"), QRegularExpression(QStringLiteral(R"(^exec /bin/kill -9 -([0-9]+)\z)")),
         [](const QRegularExpressionMatch& m) { return isTargetPid(m.captured(1)); },
         [](const QRegularExpressionMatch& m, const AllowedCommand& c) {
             return sendSignal(c, -m.captured(1).toInt(), SIGKILL, QLatin1Char('-') + m.captured(1));
         }},
        {QStringLiteral("kill processes by name"),
         QRegularExpression(QStringLiteral("^exec %1(?:; %1)*\\z").arg(byNameClause())),
         [](const QRegularExpressionMatch&) { return true; },
         [](const QRegularExpressionMatch&, const AllowedCommand& c) { return killByName(c); }},
    };
    return forms;
}

std::expected<void, QString> checkSupervisedCommand(const QString& command) {
    // A configuration path between double quotes that nothing in it can end or expand.
    static const QString program = QStringLiteral(R"((/[A-Za-z0-9._+/-]+))");
    static const QString quoted = QStringLiteral(R"re("([^"$`\\\x00-\x1f\x7f]+)")re");
    static const struct {
        QString executableName;
        QRegularExpression pattern;
    } forms[] = {
        {QStringLiteral("nginx"), QRegularExpression(QStringLiteral("^%1 -g \"daemon off; env HOME;\" -c %2\\z").arg(program, quoted))},
        {QStringLiteral("dnsmasq"), QRegularExpression(QStringLiteral("^%1 --keep-in-foreground --conf-file=%2\\z").arg(program, quoted))},
    };
    for (const auto& form : forms) {
        const auto match = form.pattern.match(command);
        if (!match.hasMatch()) continue;
        const QFileInfo executable(QFileInfo(match.captured(1)).canonicalFilePath());
        if (!executable.fileName().startsWith(form.executableName) || !executable.isFile() || !executable.isExecutable()) {
            return std::unexpected(QStringLiteral("not an executable of ") + form.executableName + QStringLiteral(": ") + match.captured(1));
        }
        if (auto chain = checkRootOwnedChain(executable.filePath()); !chain) return std::unexpected(chain.error());
        return {};
    }
    return std::unexpected(QStringLiteral("not a service the helper supervises"));
}

std::expected<MatchedRootCommand, QString> matchRootCommand(const QString& command) {
    for (const RootCommandForm& form : rootCommandForms()) {
        const auto match = form.pattern.match(command);
        if (!match.hasMatch()) continue;
        if (!form.argumentsValid(match)) return std::unexpected(QStringLiteral("invalid arguments for the form: ") + form.name);
        return MatchedRootCommand{&form, match};
    }
    return std::unexpected(QStringLiteral("not a command form the helper runs"));
}

}  // namespace plix::helper
