/*
 * Asks the plix command line tool for the state of its MCP entries in coding agents, and has it
 * add or remove them, for one project or globally. Every request goes through runCli() and comes
 * back as a JSON object. The project calls block until the tool is done and return the result. The
 * global ones run in the background and bring the answer to the main queue, where the members are
 * updated and the signals sent.
 */
#include "app/studio/ai/McpRegistration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

// Never deleted, so background work that holds this can finish at any time.
McpRegistration& McpRegistration::shared() {
    static auto* registration = new McpRegistration;
    return *registration;
}

// Returns an empty object when the tool printed no JSON line or a broken one; callers treat that
// as no answer.
QJsonObject McpRegistration::runCli(const QStringList& arguments) {
    QString command =
        shellQuoted(Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + QStringLiteral("plix"));
    // Each argument is quoted for the shell, so a folder with blanks stays one argument.
    for (const QString& argument : arguments) command += QLatin1Char(' ') + shellQuoted(argument);
    Shell shell;
    const QStringList lines = shell.captureOutput(command).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Searched from the end, so messages printed before the answer don't matter. The answer must
    // stand on a single line.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->startsWith(QLatin1Char('{'))) continue;
        return QJsonDocument::fromJson(line->toUtf8()).object();
    }
    return {};
}

// Turns ids into display names through the answer's "agents" table. With {"a": "Agent A"} and the
// ids a and b, the result is just "Agent A"; missing keys give an empty list.
QStringList McpRegistration::agentNames(const QJsonObject& answer, const QString& scope, const QString& list) {
    const QJsonObject names = answer.value(QStringLiteral("agents")).toObject();
    QStringList result;
    for (const QJsonValue id : answer.value(scope).toObject().value(list).toArray()) {
        const QJsonValue name = names.value(id.toString());
        if (id.isString() && name.isString()) result << name.toString();
    }
    return result;
}

McpRegistration::ProjectStatus McpRegistration::projectStatus(const QString& folder) {
    const QJsonObject answer =
        runCli({QStringLiteral("mcp:status"), QStringLiteral("--path=") + folder, QStringLiteral("--json")});
    return {agentNames(answer, QStringLiteral("project"), QStringLiteral("installed")),
            agentNames(answer, QStringLiteral("project"), QStringLiteral("detected"))};
}

std::optional<QString> McpRegistration::setProjectRegistration(bool enable, const QString& folder) {
    return changeErrorText(
        runCli({enable ? QStringLiteral("mcp:install") : QStringLiteral("mcp:uninstall"), QStringLiteral("--project"),
                QStringLiteral("--path=") + folder, QStringLiteral("--json")}));
}

// Returns nothing on success. A general error comes first, then a missing result list; otherwise
// there is one line for each agent that failed or needs a manual entry.
std::optional<QString> McpRegistration::changeErrorText(const QJsonObject& answer) {
    if (const QJsonValue error = answer.value(QStringLiteral("error")); error.isString()) return error.toString();
    const QJsonValue results = answer.value(QStringLiteral("results"));
    if (!results.isArray()) return noAnswerText;
    QStringList lines;
    for (const QJsonValue value : results.toArray()) {
        const QJsonObject result = value.toObject();
        const QString status = result.value(QStringLiteral("status")).toString();
        const QString name = result.value(QStringLiteral("name")).toString();
        if (status == QLatin1String("failed"))
            lines << name + QStringLiteral(": ") + result.value(QStringLiteral("error")).toString();
        else if (status == QLatin1String("manual"))
            lines << name + QStringLiteral(": ") + result.value(QStringLiteral("path")).toString() +
                         QStringLiteral(" has comments, so add the \"plix\" entry yourself");
    }
    if (lines.isEmpty()) return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

// Three names A, B, C give "A, B and 1 other coding agent"; with four it ends in "2 other coding
// agents".
QString McpRegistration::agentListText(const QStringList& names) {
    if (names.size() <= 2) {
        // The untranslated "C" locale joins with a bare comma; English is its closest language.
        const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
        return locale.createSeparatedList(names);
    }
    const qsizetype others = names.size() - 2;
    return names[0] + QStringLiteral(", ") + names[1] + QStringLiteral(" and ") + QString::number(others) +
           QStringLiteral(" other coding agent") + (others == 1 ? QString() : QStringLiteral("s"));
}

void McpRegistration::applyGlobalStatus(const QJsonObject& answer) {
    // Without a "global" object the request failed, so the last known list stays. An empty list
    // inside one does clear it.
    if (!answer.value(QStringLiteral("global")).isObject()) return;
    const QStringList agents = agentNames(answer, QStringLiteral("global"), QStringLiteral("installed"));
    if (agents == globalAgents_) return;
    globalAgents_ = agents;
    emit globalAgentsChanged();
}

void McpRegistration::refresh(bool force) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!force && lastRefresh_ && lastRefresh_->msecsTo(now) < 5000) return;
    // Stamped before the tool runs, so a second unforced call within five seconds starts nothing,
    // even if the first is still running.
    lastRefresh_ = now;
    platform::dispatch::globalAsync([this] {
        const QJsonObject answer = runCli({QStringLiteral("mcp:status"), QStringLiteral("--json")});
        platform::dispatch::mainAsync([this, answer] { applyGlobalStatus(answer); });
    });
}

void McpRegistration::setGlobalRegistration(bool install) {
    isUpdatingGlobal_ = true;
    globalError_.reset();
    emit globalStateChanged();
    platform::dispatch::globalAsync([this, install] {
        const QJsonObject change = runCli({install ? QStringLiteral("mcp:install") : QStringLiteral("mcp:uninstall"),
                                           QStringLiteral("--global"), QStringLiteral("--json")});
        // Read after the change in the same job, so the status already includes it.
        const QJsonObject status = runCli({QStringLiteral("mcp:status"), QStringLiteral("--json")});
        platform::dispatch::mainAsync([this, change, status] {
            applyGlobalStatus(status);
            globalError_ = changeErrorText(change);
            isUpdatingGlobal_ = false;
            // The status is fresh, so an unforced refresh() right after this is skipped. The
            // signal comes last, when all members are set.
            lastRefresh_ = QDateTime::currentDateTimeUtc();
            emit globalStateChanged();
        });
    });
}

}  // namespace plix
