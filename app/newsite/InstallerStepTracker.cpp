/*
 * Turns an installer's output into progress labels by matching whole lines against a fixed table.
 * feed joins each chunk to the unfinished line kept from the one before, cuts the text into lines
 * and passes the finished ones to labelForLine. A label is returned only when it differs from the
 * current one, so chunks must be fed in order.
 */
#include <QHash>
#include <QRegularExpression>

#include "app/newsite/ProjectScaffolder.h"

namespace plix {
namespace {

// The key is the line that reports a step done, the value the label for what runs next. Keys must
// be lower case, since labelForLine lowers the text before the lookup.
const QHash<QString, QString>& stepTable() {
    static const QHash<QString, QString> table{
        {"application installed", "Setting up the application…"},
        {"application initialized", "Configuring your app…"},
        {"database migrated", "Configuring your app…"},
        {"starter kit hooks ran", "Configuring your app…"},
        {"pest installed", "Setting up testing…"},
        {"pest initialized", "Configuring your app…"},
        {"virel installed", "Setting up AI coding tools…"},
        {"virel initialized", "Finishing up…"},
        {"virel configured", "Finishing up…"},
        {"test code style fixed", "Installing frontend packages…"},
        {"packages installed", "Building assets…"},
        {"assets built", "Configuring your app…"},
        {"application ready", "Finishing up…"},
        {"starter app downloaded", "Installing frontend packages…"},
        {"npm dependencies installed", "Compiling the application…"},
        {"application compiled", "Finishing up…"},
    };
    return table;
}

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == 0x0b || u == 0x0c || u == '\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

std::optional<QString> InstallerStepTracker::labelForLine(const QString& line) {
    static const QRegularExpression escape(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]"));
    static const QRegularExpression elapsed(QStringLiteral("\\s+[0-9.]+(ms|s|m)$"));
    QString text = line;
    // Colours go first: a reset code after the time would keep the elapsed pattern from matching
    // at the end. A green "Packages installed  1.2s" becomes "packages installed" and gives
    // "Building assets…".
    text.remove(escape);
    text.remove(elapsed);
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == QLatin1Char(' ') || text[start] == QLatin1Char('\t'))) ++start;
    while (end > start && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) --end;
    const auto found = stepTable().constFind(text.mid(start, end - start).toLower());
    if (found == stepTable().constEnd()) return std::nullopt;
    return *found;
}

std::optional<QString> InstallerStepTracker::feed(const QString& chunk) {
    const QString text = partialLine + chunk;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) continue;
        // Empty lines are dropped, so "\r\n" ends one line and doesn't add another.
        if (i > start) lines.append(text.mid(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) lines.append(text.mid(start));
    const bool open =
        !text.isEmpty() && text.back() != QLatin1Char('\n') && text.back() != QLatin1Char('\r') && !lines.isEmpty();
    // "Packages inst" is kept here until "alled\n" arrives, and only the joined line is looked up.
    partialLine = open ? lines.takeLast() : QString();
    // A line that never ends is no step line; only its end is kept, so that memory stays bounded.
    if (partialLine.size() > maxPartialLine) partialLine = partialLine.right(maxPartialLine);
    std::optional<QString> winner;
    // The last known line of a chunk wins, as it is the newest state.
    for (const QString& line : lines)
        if (auto label = labelForLine(line)) winner = label;
    if (!winner || *winner == currentLabel) return std::nullopt;
    currentLabel = *winner;
    return winner;
}

}  // namespace plix
