#pragma once
// A .env as lines, each with its own terminator ("\n", "\r\n", "\r", or "" for a last line without one), so that
// every line an edit does not own is written back byte for byte. CR, LF and CR LF all end a line, as the readers of
// .env files take them, whatever the rest of the file uses. A quoted value (double or single quotes) that runs over
// several lines is one line here, its inner line ends part of its content: a line inside it is never taken for a
// key's.
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace plix {

struct EnvLines {
    struct Line {
        QString content;
        QString terminator;
    };
    QList<Line> lines;

    explicit EnvLines(const QString& text) {
        QList<Line> physical;
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype stop = start;
            while (stop < text.size() && text[stop] != QLatin1Char('\n') && text[stop] != QLatin1Char('\r')) ++stop;
            if (stop == text.size()) {
                physical.append({text.mid(start), QString()});
                break;
            }
            const qsizetype length =
                text[stop] == QLatin1Char('\r') && stop + 1 < text.size() && text[stop + 1] == QLatin1Char('\n') ? 2
                                                                                                                 : 1;
            physical.append({text.mid(start, stop - start), text.mid(stop, length)});
            start = stop + length;
        }
        for (qsizetype i = 0; i < physical.size(); ++i) {
            Line line = physical[i];
            const qsizetype open = openQuote(line.content);
            const qsizetype single = open < 0 ? openSingleQuote(line.content) : -1;
            // A single-quoted value has no escapes: its next single quote closes it.
            const auto closing = [single](const QString& content, qsizetype from) {
                return single >= 0 ? content.indexOf(QLatin1Char('\''), from) : closingQuote(content, from);
            };
            if ((open >= 0 || single >= 0) && closing(line.content, (open >= 0 ? open : single) + 1) < 0) {
                // Joined only when a later line closes the value (its first quote followed by nothing but blanks or a
                // comment); an unclosed one ends with its line.
                for (qsizetype j = i + 1; j < physical.size(); ++j) {
                    const qsizetype close = closing(physical[j].content, 0);
                    if (close < 0) continue;
                    if (!endsValue(physical[j].content, close + 1)) break;
                    for (qsizetype k = i + 1; k <= j; ++k)
                        line.content += physical[k - 1].terminator + physical[k].content;
                    line.terminator = physical[j].terminator;
                    i = j;
                    break;
                }
            }
            lines.append(line);
        }
    }

    // Where the double-quoted value of a KEY="… line opens (blanks and "export " allowed), else -1.
    static qsizetype openQuote(const QString& content) {
        static const QRegularExpression assignment(
            QStringLiteral("^[ \\t]*(?:export[ \\t]+)?[^=#\\s]+[ \\t]*=[ \\t]*\""));
        const auto match = assignment.match(content);
        return match.hasMatch() ? match.capturedEnd() - 1 : -1;
    }

    // Where the single-quoted value of a KEY='… line opens, else -1.
    static qsizetype openSingleQuote(const QString& content) {
        static const QRegularExpression assignment(
            QStringLiteral("^[ \\t]*(?:export[ \\t]+)?[^=#\\s]+[ \\t]*=[ \\t]*'"));
        const auto match = assignment.match(content);
        return match.hasMatch() ? match.capturedEnd() - 1 : -1;
    }

    static bool endsValue(const QString& content, qsizetype from) {
        const QString rest = content.mid(from).trimmed();
        return rest.isEmpty() ||
               (rest.startsWith(QLatin1Char('#')) && from < content.size() && content[from].isSpace());
    }

    // The first double quote from `from` on that no backslash escapes, else -1.
    static qsizetype closingQuote(const QString& content, qsizetype from) {
        for (qsizetype i = from; i < content.size(); ++i) {
            if (content[i] == QLatin1Char('\\'))
                ++i;
            else if (content[i] == QLatin1Char('"'))
                return i;
        }
        return -1;
    }

    // Where the value of a line's rest (after "KEY=" and blanks) ends: after its closing quote, or before the
    // blanks of an unquoted value's comment or end; 0 for a quote that is never closed.
    static qsizetype valueEnd(const QString& rest) {
        if (rest.startsWith(QLatin1Char('"'))) return closingQuote(rest, 1) + 1;
        if (rest.startsWith(QLatin1Char('\''))) return rest.indexOf(QLatin1Char('\''), 1) + 1;
        qsizetype end = rest.size();
        for (qsizetype i = 1; i < rest.size(); ++i)
            if (rest[i] == QLatin1Char('#') && (rest[i - 1] == QLatin1Char(' ') || rest[i - 1] == QLatin1Char('\t'))) {
                end = i;
                break;
            }
        while (end > 0 && (rest[end - 1] == QLatin1Char(' ') || rest[end - 1] == QLatin1Char('\t'))) --end;
        return end;
    }

    QString text() const {
        QString out;
        for (const Line& line : lines) out += line.content + line.terminator;
        return out;
    }

    static bool belongs(const Line& line, const QString& key) {
        return line.content.size() > key.size() && line.content.startsWith(key) &&
               line.content.at(key.size()) == QLatin1Char('=');
    }

    bool has(const QString& key) const {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& line) { return belongs(line, key); });
    }

    // The raw value of every line of the key, in file order.
    QStringList values(const QString& key) const {
        QStringList found;
        for (const Line& line : lines)
            if (belongs(line, key)) found << line.content.mid(key.size() + 1);
        return found;
    }

    // Whether key=value stays one line: no line end, or only those inside a quoted value that runs over lines.
    static bool holdsInALine(const QString& key, const QString& value) {
        const EnvLines parsed(key + QLatin1Char('=') + value);
        return parsed.lines.size() == 1 && parsed.lines.first().terminator.isEmpty();
    }

    void replace(const QString& key, const QString& value) {
        for (Line& line : lines)
            if (belongs(line, key)) line.content = key + QLatin1Char('=') + value;
    }

    // A removed last line without a terminator leaves the line before it as the last one without a terminator.
    void remove(const QString& key) {
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (!belongs(lines[i], key)) continue;
            const bool unterminatedLast = lines[i].terminator.isEmpty();
            lines.removeAt(i);
            if (unterminatedLast && !lines.isEmpty()) lines.last().terminator.clear();
        }
    }

    // The file's own line end: its last line's that has one, else LF.
    QString lineEnd() const {
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (!lines[i].terminator.isEmpty()) return lines[i].terminator;
        return QStringLiteral("\n");
    }

    // The file's own line end; a file without a final line end keeps lacking one.
    void append(const QString& key, const QString& value) {
        const QString style = lineEnd();
        const Line added{key + QLatin1Char('=') + value, style};
        if (!lines.isEmpty() && lines.last().terminator.isEmpty()) {
            lines.last().terminator = style;
            lines.append({added.content, QString()});
        } else {
            lines.append(added);
        }
    }

    // Why a file with an unclosed quote is not rewritten, naming the file and the line; none for a sound file.
    std::optional<QString> unclosedQuoteRefusal(const QString& path) const {
        const std::optional<qsizetype> line = unclosedQuoteLine();
        if (!line) return std::nullopt;
        return QStringLiteral(
                   "%1 has a quoted value that is never closed (line %2); Plix leaves the file as it is "
                   "until the quote is closed.")
            .arg(path)
            .arg(*line);
    }

    // The first line (from 1) holding a quoted value that is never closed: a quote that no later line closes. Such
    // a file is read differently by every reader, so it is not rewritten.
    std::optional<qsizetype> unclosedQuoteLine() const {
        qsizetype number = 1;
        for (const Line& line : lines) {
            const qsizetype open = openQuote(line.content);
            if (open >= 0 && closingQuote(line.content, open + 1) < 0) return number;
            const qsizetype single = open < 0 ? openSingleQuote(line.content) : -1;
            if (single >= 0 && line.content.indexOf(QLatin1Char('\''), single + 1) < 0) return number;
            number += line.content.count(QLatin1Char('\n')) + line.content.count(QLatin1Char('\r')) -
                      line.content.count(QLatin1String("\r\n")) + 1;
        }
        return std::nullopt;
    }
};

}  // namespace plix
