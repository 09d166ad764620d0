// What the command-line tool reads of a site's development processes: their status, and the last lines of their
// output cleaned of terminal control sequences as a terminal would show them.
#include "app/studio/session/DevStack.h"

#include <QRegularExpression>

#include "app/sites/Sites.h"
#include "app/studio/handlers/CommandLineChecks.h"

namespace plix {

namespace {

using Json = platform::json::Value;

std::string s(const QString& text) { return text.toStdString(); }

// The terminal of each runner the session starts on its own.
QString runnerTerminal(const QString& process) {
    if (process == QLatin1String("vite")) return QStringLiteral("vite");
    if (process == QLatin1String("tuln")) return QStringLiteral("tuln-logs");
    if (process == QLatin1String("queue")) return QStringLiteral("queue-listen");
    return {};
}

Json lineList(const QStringList& lines) {
    Json list = Json::array();
    for (const QString& line : lines) list.push_back(s(line));
    return list;
}

}  // namespace

QStringList tailLines(const QString& text, int count) {
    // Only what follows the last screen clear (ESC [ 2 J, ESC [ 3 J) or reset (ESC c) is on the screen.
    qsizetype from = 0;
    for (const QString& clear : {QStringLiteral("\x1b[2J"), QStringLiteral("\x1b[3J"),
                                 QStringLiteral("\x1b"
                                                "c")}) {
        const qsizetype at = text.lastIndexOf(clear);
        if (at >= 0) from = std::max(from, at + clear.size());
    }
    QString rest = text.mid(from);
    static const QRegularExpression sequences(
        QStringLiteral("\x1b(?:\\[[0-9;?]*[ -/]*[@-~]|\\][^\x07\x1b]*(?:\x07|\x1b\\\\))"));
    static const QRegularExpression strayEscape(QStringLiteral("\x1b[^\r\n]"));
    rest.remove(sequences);
    rest.remove(strayEscape);
    rest.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines;
    for (const QString& line : rest.split(QLatin1Char('\n'))) {
        // A carriage return rewrites the line: the last piece written is what shows.
        const QStringList pieces = line.split(QLatin1Char('\r'));
        QString shown;
        for (auto piece = pieces.crbegin(); piece != pieces.crend(); ++piece)
            if (!piece->isEmpty()) {
                shown = *piece;
                break;
            }
        lines.append(shown);
    }
    static const QRegularExpression blank(QStringLiteral("^[ \t]*$"));
    while (!lines.isEmpty() && blank.match(lines.last()).hasMatch()) lines.removeLast();
    const qsizetype keep = std::max(count, 1);
    return lines.size() > keep ? lines.mid(lines.size() - keep) : lines;
}

DevStack::Json DevStack::processStatus(std::optional<bool> hotProbe) {
    link_.resolveSitePath();
    const std::optional<QString> folder = sitePath();
    const auto detected = folder ? ViteSession::detectVite(*folder) : std::nullopt;
    QString viteState = QStringLiteral("not_applicable");
    std::optional<qint64> viteExit;
    if (detected && detected->first) {
        if (!vite_.ownsRunningInstance)
            viteState = ViteSession::hotFileExists(sitePath()) && !vite_.hotFileIsStale && hotProbe != false
                            ? QStringLiteral("running_external")
                            : QStringLiteral("stopped");
        else if (vite_.startupTimedOut)
            viteState = QStringLiteral("failed");
        else if (vite_.lastFailureExitCode) {
            viteState = QStringLiteral("failed");
            viteExit = *vite_.lastFailureExitCode;
        } else
            viteState = QStringLiteral("running_owned");
    }
    const QStringList labels = devStack_.ownsRunningInstance ? devStack_.labelOrder : QStringList();

    Json dev{{"available", tolvaneDevCommandAvailable(sitePath())},
             {"running", devStack_.ownsRunningInstance},
             {"pending", pendingDevStart_},
             {"bootFailed", devStack_.bootFailed},
             {"processes", devStack_.processSnapshot()}};
    if (devStack_.lastExitCode) dev["exitCode"] = *devStack_.lastExitCode;

    const bool viteInStack = labels.contains(QStringLiteral("vite"));
    Json viteSection{
        {"available", viteState != QLatin1String("not_applicable")},
        {"running", viteState == QLatin1String("running_owned")},
        {"pending", pendingViteStart_},
        {"state", s(viteInStack && !vite_.ownsRunningInstance ? QStringLiteral("in_dev_stack") : viteState)},
        {"inDevStack", viteInStack}};
    if (detected) viteSection["packageManager"] = s(rawValue(detected->second));
    if (viteExit) viteSection["exitCode"] = *viteExit;

    const Json tuln{{"available", folder && Sites::hasLogTailPackage(*folder)},
                    {"running", tulnOwnsRunningInstance_},
                    {"pending", pendingLogsStart_},
                    {"inDevStack", labels.contains(QStringLiteral("logs"))}};
    const Json queue{{"available", folder && Sites::queueConnection(*folder)},
                     {"running", queueOwnsRunningInstance_},
                     {"pending", pendingQueueStart_},
                     {"inDevStack", labels.contains(QStringLiteral("queue"))}};
    return Json{{"site", s(link_.site())},
                {"path", folder ? Json(s(*folder)) : Json(nullptr)},
                {"dev", std::move(dev)},
                {"vite", std::move(viteSection)},
                {"tuln", tuln},
                {"queue", queue}};
}

DevStack::Json DevStack::processOutput(const QString& process, int lines) {
    Json output = Json::object();
    if (process == QLatin1String("dev")) {
        for (const QString& label : devStack_.labelOrder) {
            QStringList texts;
            for (const Json& entry : devStack_.buffers.value(label)) {
                const auto text = entry.find("text");
                if (text == entry.end() || !text->is_string()) continue;
                QString piece = QString::fromStdString(text->get<std::string>());
                if (piece.endsWith(QLatin1Char('\n'))) piece.chop(1);
                texts.append(piece);
            }
            output[s(label)] = lineList(tailLines(texts.join(QLatin1Char('\n')), lines));
        }
        return output;
    }
    const QString terminal = runnerTerminal(process);
    if (terminal.isEmpty()) return output;
    const auto tail = runnerTails_.constFind(terminal);
    const QString text = tail == runnerTails_.cend() ? QString() : tail->text();
    output[s(process)] = lineList(tailLines(text, lines));
    return output;
}

}  // namespace plix
