/*
 * Reads PHP stack frames and the place an error was raised from the context text of a log entry.
 * extractStackFrames cuts the text behind the marker into lines and hands each numbered one to
 * parseStackFrame, whose isCollapsible flag later decides how groupStackFrames folds the list.
 * originDisplay and originTarget share one regular expression match and differ in what they do
 * with the path. Nothing but constant strings and compiled patterns is kept between calls.
 */
#include "app/logs/StackTrace.h"

#include <QRegularExpression>

namespace plix {

namespace {

// Blanks and tabs only: line breaks are not trimmed.
QString trimBlanks(const QString& text) {
    qsizetype start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.mid(start, end - start);
}

// The caller must have checked that the text starts with the prefix, since only the prefix's
// length is used. Leading slashes go as well, so "/srv/shop" and "/srv/shop/" both turn
// "/srv/shop/app/A.php" into "app/A.php".
QString withoutPrefix(const QString& text, const QString& prefix) {
    QString rest = text.mid(prefix.size());
    qsizetype slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    return rest.mid(slashes);
}

// Linear in the context's length: a run of non-blank characters is matched once from each " at ".
const QRegularExpression& originPattern() {
    static const QRegularExpression pattern(QStringLiteral(" at ([^\\s]+\\.php):([0-9]+)\\)"));
    return pattern;
}

// Takes the first match in the string context: "(… at /srv/shop/A.php:42)" gives "/srv/shop/A.php"
// and "42". The pretty context is not searched.
std::optional<QPair<QString, QString>> originMatch(const LogEntry& entry) {
    if (entry.stringContext.isEmpty()) return std::nullopt;
    QRegularExpressionMatch match = originPattern().match(entry.stringContext);
    if (!match.hasMatch() || match.capturedLength(1) == 0 || match.capturedLength(2) == 0) return std::nullopt;
    return QPair<QString, QString>{match.captured(1), match.captured(2)};
}

bool isDecimalInteger(const QString& text) {
    qsizetype start = (text.startsWith('+') || text.startsWith('-')) ? 1 : 0;
    // Rejects empty text (0 == 0) and a sign on its own (1 == 1).
    if (start == text.size()) return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

}  // namespace

// With the base path "/srv/shop", the text "/srv/shop/app/A.php(12): run()" gives the call
// "run()", the line "12", the absolute path "/srv/shop/app/A.php" and the location "app/A.php:12".
// Text of no known shape is kept whole as the call, without a location.
StackFrame parseStackFrame(int id, const QString& text, const QString& basePath) {
    StackFrame frame;
    frame.id = id;
    static const QString internalPrefix = QStringLiteral("[internal function]: ");
    if (text == QStringLiteral("{main}")) {
        frame.call = text;
        frame.isCollapsible = true;
        return frame;
    }
    if (text.startsWith(internalPrefix)) {
        frame.call = text.mid(internalPrefix.size());
        frame.location = QStringLiteral("internal function");
        frame.isCollapsible = true;
        return frame;
    }
    // The first separator counts; a later "): " belongs to the call's arguments.
    qsizetype split = text.indexOf(QStringLiteral("): "));
    if (split < 0) {
        frame.call = text;
        frame.isCollapsible = true;
        return frame;
    }
    // The closing bracket sits at the split and is cut off by left(), so it is put back for the
    // line pattern below.
    QString head = text.left(split) + ')';
    frame.call = text.mid(split + 3);
    static const QRegularExpression linePattern(QStringLiteral("\\((\\d+)\\)$"));
    QString path = head;
    QRegularExpressionMatch match = linePattern.match(head);
    if (match.hasMatch()) {
        frame.line = match.captured(1);
        path = head.left(match.capturedStart(0));
    }
    // Taken before the location is shortened, because the full path is needed to open the file.
    if (path.startsWith('/')) frame.absolutePath = path;
    QString location = frame.line ? path + ':' + *frame.line : path;
    // Provisional: inside the base path the flag is worked out again from the shortened location.
    // A site in "/srv/vendor/shop" is therefore not folded as a whole, only what lies in its own
    // top "vendor/" folder.
    frame.isCollapsible = location.contains(QStringLiteral("/vendor/"));
    if (!basePath.isEmpty() && location.startsWith(basePath)) {
        location = withoutPrefix(location, basePath);
        frame.isCollapsible = location.startsWith(QStringLiteral("vendor/"));
    }
    frame.location = location;
    return frame;
}

// Keeps the order and puts each frame into exactly one group. Own, vendor, vendor, own, vendor
// becomes frame, collapsed (2), frame, frame: a single foldable frame gets a plain row.
QList<StackFrameGroup> groupStackFrames(const QList<StackFrame>& frames) {
    QList<StackFrameGroup> groups;
    QList<StackFrame> pending;
    auto close = [&] {
        if (pending.size() == 1)
            groups.append({StackFrameGroup::Kind::frame, pending});
        else if (pending.size() > 1)
            groups.append({StackFrameGroup::Kind::collapsed, pending});
        pending.clear();
    };
    for (const StackFrame& frame : frames) {
        if (frame.isCollapsible) {
            pending.append(frame);
            continue;
        }
        close();
        groups.append({StackFrameGroup::Kind::frame, {frame}});
    }
    // The last run has no frame after it to close it; without this call a trailing "{main}" would
    // be lost.
    close();
    return groups;
}

std::optional<QString> originDisplay(const QString& sitePath, const LogEntry& entry) {
    auto match = originMatch(entry);
    if (!match) return std::nullopt;
    QString path = match->first;
    if (!sitePath.isEmpty() && path.startsWith(sitePath)) path = withoutPrefix(path, sitePath);
    return path + ':' + match->second;
}

// A relative path such as "app/A.php" gives nothing here, though originDisplay still shows it.
std::optional<QPair<QString, QString>> originTarget(const LogEntry& entry) {
    auto match = originMatch(entry);
    if (!match || !match->first.startsWith('/')) return std::nullopt;
    return match;
}

QList<StackFrame> extractStackFrames(const QString& sitePath, const LogEntry& entry) {
    // The pretty context stands in only when the string context is empty.
    const QString& trace = entry.stringContext.isEmpty() ? entry.prettyContext : entry.stringContext;
    static const QString marker = QStringLiteral("[stacktrace]");
    qsizetype at = trace.indexOf(marker);
    if (at < 0) return {};
    QList<StackFrame> frames;
    for (QStringView piece : QStringView(trace).mid(at + marker.size()).split('\n')) {
        QString line = trimBlanks(piece.toString());
        if (!line.startsWith('#')) continue;
        qsizetype blank = line.indexOf(' ');
        if (blank < 0) continue;
        QString number = line.mid(1, blank - 1);
        if (!isDecimalInteger(number)) continue;
        // The digit check does not limit the size; a number too large for int fails here and its
        // line is skipped.
        bool ok = false;
        int id = number.toInt(&ok);
        if (!ok) continue;
        frames.append(parseStackFrame(id, trimBlanks(line.mid(blank + 1)), sitePath));
    }
    return frames;
}

// Case does not matter, and a level not named here, an empty one included, is grey.
LevelColor levelColor(const QString& level) {
    QString upper = level.toUpper();
    if (upper == "EMERGENCY" || upper == "ALERT" || upper == "CRITICAL" || upper == "ERROR") return LevelColor::red;
    if (upper == "WARNING") return LevelColor::orange;
    if (upper == "NOTICE" || upper == "INFO") return LevelColor::blue;
    return LevelColor::grey;
}

}  // namespace plix
