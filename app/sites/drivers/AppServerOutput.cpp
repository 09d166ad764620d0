/*
 * Interprets single lines of start-up output without keeping state between them.
 * AppServerOutputLine::split() separates the process label from the message, and both
 * CargoOutputPhase methods build on it, so they see the same text whether or not a line was
 * coloured or labelled.
 */
#include "app/sites/drivers/AppServerOutput.h"

#include <QRegularExpression>
#include <QStringList>

namespace plix {
namespace {

// Cuts spaces and tabs only; other white space, such as a carriage return, stays.
QString trimBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

}  // namespace

// Colours go first, since a coloured label would otherwise not begin with "[". "[server]
// Compiling serde v1" gives "server" and "Compiling serde v1".
std::pair<std::optional<QString>, QString> AppServerOutputLine::split(const QString& line) {
    static const QRegularExpression colours(QStringLiteral("\x1b\\[[0-9;]*m"));
    QString text = line;
    text.remove(colours);
    std::optional<QString> label;
    QString rest = text;
    if (text.startsWith('[')) {
        if (const qsizetype close = text.indexOf(']'); close >= 0) {
            label = text.mid(1, close - 1);
            rest = text.mid(close + 1);
        }
    }
    return {label, trimBlanks(rest)};
}

QString AppServerOutputLine::message(const QString& line) { return split(line).second; }

// A line without a label is accepted too.
std::optional<QString> CargoOutputPhase::classify(const QString& line) {
    const auto [label, message] = AppServerOutputLine::split(line);
    if (label && *label != QLatin1String("server") && *label != QLatin1String("queue")) return std::nullopt;
    // At most two cuts at single blanks; an empty piece (from a run of blanks) is dropped and uses up no cut.
    QStringList pieces;
    qsizetype from = 0;
    // "Compiling serde v1.0" becomes "Compiling", "serde" and "v1.0", so the crate name is
    // pieces[1]; whatever follows the second cut stays in one piece.
    while (pieces.size() < 2) {
        const qsizetype blank = message.indexOf(' ', from);
        if (blank < 0) break;
        if (blank > from) pieces << message.mid(from, blank - from);
        from = blank + 1;
    }
    if (from < message.size()) pieces << message.mid(from);
    if (pieces.isEmpty()) return std::nullopt;
    const QString& word = pieces.first();
    if (word == QLatin1String("Updating") || word == QLatin1String("Locking") || word == QLatin1String("Adding"))
        return QStringLiteral("Resolving dependencies");
    if (word == QLatin1String("Downloading") || word == QLatin1String("Downloaded"))
        return QStringLiteral("Downloading dependencies");
    if (word == QLatin1String("Compiling"))
        return pieces.size() > 1 ? QStringLiteral("Compiling ") + pieces[1] : QStringLiteral("Compiling");
    if (word == QLatin1String("Finished") || word == QLatin1String("Running"))
        return QStringLiteral("Starting the app");
    if (word == QLatin1String("Blocking")) return QStringLiteral("Waiting for another build to finish");
    return std::nullopt;
}

bool CargoOutputPhase::signalsAppStart(const QString& line) {
    const auto [label, message] = AppServerOutputLine::split(line);
    // The queue label is left out here, although classify() accepts it: a started worker does not
    // mean the server was started.
    if (label && *label != QLatin1String("server")) return false;
    return message.startsWith(QLatin1String("Running `"));
}

}  // namespace plix
