#include "app/php/PhpConfigurationFile.h"
#include "app/php/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace plix {
namespace {

// Exactly these four characters, as the format defines blanks.
bool blank(QChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

QString trimmed(QStringView text) {
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start).toString();
}

// PHP scopes every line after a section whose name begins with PATH or HOST (either case) to that directory or
// host, later sections included: such lines are not the settings PHP runs with.
bool scopesToDirectoryOrHost(const QString& section) {
    return section.startsWith(QLatin1String("PATH"), Qt::CaseInsensitive) ||
           section.startsWith(QLatin1String("HOST"), Qt::CaseInsensitive);
}

// Where the value of a key = value line lies: after the blanks behind "=", up to the comment (";" outside quotes:
// PHP 8 reads "#" as text) less trailing blanks, so that a rewrite keeps everything around it byte for byte. Double
// quotes take backslash escapes, single quotes none; either may run over several lines. Outside quotes a "$" takes
// the character after it as text (";", a quote, "=", a line end), unless that is "{", and "$\" the one after the
// backslash, whatever it is ("$\'" is three characters of text); an empty pair of single quotes ends the value, and
// what follows it is read as a line of its own. A line without "=" is no setting: PHP passes over a bare key.
struct SettingLine {
    QString key;
    qsizetype valueStart = 0, valueEnd = 0;
    bool closed = true;  // every quote of the value is closed
    bool dangling = false;  // the value ends in a "$" (or "$\") that takes the line end after it
    qsizetype restStart = -1;  // where a line of its own begins after an empty pair of quotes ends the value
};

// Scans a value from `from`: where it ends (at ";" or "''" outside quotes, or the end), the quote still open there, and
// whether a "$" (or "$\") outside quotes ends it with nothing after it; the characters outside quotes are added to
// `outside` when given, and `held` is where the last character a "$" takes as text ends (a blank or line end there is
// the value's, never trimmed).
qsizetype valueScanEnd(const QString& line, qsizetype from, QChar& open, QString* outside = nullptr,
                       bool* dangling = nullptr, qsizetype* held = nullptr) {
    qsizetype end = from;
    if (dangling) *dangling = false;
    if (held) *held = from;
    for (; end < line.size(); ++end) {
        const QChar c = line[end];
        if (open.isNull() && c == '$') {
            if (outside) *outside += c;
            // "$\" takes one character more than "$", the backslash's.
            const qsizetype taken = end + 1 < line.size() && line[end + 1] == '\\' ? 2 : 1;
            if (end + taken >= line.size()) {
                if (dangling) *dangling = true;
                end = line.size() - 1;
            } else if (taken == 2 || line[end + 1] != '{') {
                end += taken;
                if (held) *held = end + 1;
            }
        } else if (open == '"') {
            // A backslash takes the character after it, except a quote before a line end (or the file's end):
            // PHP ends the quotes there, the backslash kept, as in "C:\path\".
            const bool closing = end + 1 < line.size() && line[end + 1] == '"' &&
                                 (end + 2 == line.size() || line[end + 2] == '\n' || line[end + 2] == '\r');
            if (c == '\\' && !closing)
                ++end;
            else if (c == '"')
                open = QChar();
        } else if (open == '\'') {
            if (c == '\'') open = QChar();
        } else if (c == ';' || (c == '\'' && end + 1 < line.size() && line[end + 1] == '\'')) {
            break;  // a comment, or an empty pair of quotes: PHP's quoted text holds a character at least
        } else if (c == '"' || c == '\'') {
            open = c;
        } else if (outside) {
            *outside += c;
        }
    }
    return qMin(end, line.size());
}

std::optional<SettingLine> settingLine(const QString& line) {
    qsizetype equals = 0;
    while (equals < line.size() && line[equals] != '=' && line[equals] != ';') ++equals;
    SettingLine setting;
    setting.key = trimmed(QStringView(line).left(equals));
    if (setting.key.isEmpty() || equals == line.size() || line[equals] != '=') return std::nullopt;
    if (setting.key.startsWith('[')) return std::nullopt;
    qsizetype start = equals + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    QChar open;
    qsizetype held = start;
    qsizetype end = valueScanEnd(line, start, open, nullptr, &setting.dangling, &held);
    setting.closed = open.isNull();
    // PHP takes the pair's first quote as the value's end; the rest, a line of its own, may open a quote that runs
    // on over the next lines (a = x'' = UTC'zone) or end in a "$" that takes the line end.
    if (end < line.size() && line[end] == '\'') {
        setting.restStart = end + 1;
        if (const auto rest = settingLine(line.mid(end + 1))) {
            setting.closed = rest->closed;
            setting.dangling = rest->dangling;
        }
    }
    // Before an empty pair of quotes PHP keeps the value's trailing blanks, as at the end of the file.
    const bool endsAtEmptyQuotes = setting.restStart >= 0;
    while (!endsAtEmptyQuotes && end > qMax(start, held) && blank(line[end - 1])) --end;
    setting.valueStart = start;
    setting.valueEnd = end;
    return setting;
}

// A section header as PHP's scanner reads it: it ends at the first "]" outside quotes, and what follows it on the
// line is read as a line of its own ("[x]memory_limit=1M" sets the key). Quotes may run over lines; outside them
// a backslash and "$" take the next character as text. `end` is 0 on a line without a closed header.
struct SectionHeader {
    qsizetype end = 0;
    bool quoteOpen = false;
    QString name;  // without its quotes, as PHP names the section
};

SectionHeader sectionHeader(const QString& line) {
    SectionHeader header;
    qsizetype at = 0;
    while (at < line.size() && blank(line[at])) ++at;
    if (at >= line.size() || line[at] != '[') return header;
    QChar open;
    for (++at; at < line.size(); ++at) {
        const QChar c = line[at];
        if (open == '\'') {
            if (c == '\'')
                open = QChar();
            else
                header.name += c;
        } else if (open == '"') {
            if (c == '"') {
                open = QChar();
            } else if (c == '\\' && at + 1 < line.size()) {
                header.name += line[++at];
            } else {
                header.name += c;
            }
        } else if (c == '\'' || c == '"') {
            open = c;
        } else if (c == ']') {
            header.end = at + 1;
            return header;
        } else if (c == ';' || c == '\n' || c == '\r') {
            return header;  // PHP: a syntax error
        } else {
            header.name += c;
            // "$\" takes the character after the backslash too: "[a$\]b]" is the section a$\]b.
            if (c == '$' && at + 2 < line.size() && line[at + 1] == '\\') {
                header.name += line[++at];
                header.name += line[++at];
            } else if ((c == '\\' || (c == '$' && at + 1 < line.size() && line[at + 1] != '{')) &&
                       at + 1 < line.size()) {
                header.name += line[++at];
            }
        }
    }
    header.quoteOpen = !open.isNull();
    return header;
}

qsizetype headerEnd(const QString& line) { return sectionHeader(line).end; }

// The setting of a line, after the section header it may begin with; offsets are the line's.
std::optional<SettingLine> settingOf(const QString& line) {
    const qsizetype from = headerEnd(line);
    if (from == 0) return settingLine(line);
    auto setting = settingLine(line.mid(from));
    if (setting) {
        setting->valueStart += from;
        setting->valueEnd += from;
        if (setting->restStart >= 0) setting->restStart += from;
    }
    return setting;
}

// Whether the next physical line continues this one's value: a quote is left open, or a "$" takes the line end
// (LF or a lone CR; of CR LF it takes the CR, and the LF ends the line).
bool continuesOnNextLine(const QString& line, const QString& end) {
    if (sectionHeader(line).quoteOpen) return true;
    const auto setting = settingOf(line);
    return setting && (!setting->closed || (setting->dangling && end != QLatin1String("\r\n")));
}

QString firstLine(const QString& text) {
    qsizetype stop = 0;
    while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r') ++stop;
    return text.left(stop);
}

// Whether PHP reads the line otherwise at the end of the file than before a line end: it keeps a value's trailing
// blanks there and drops them before a line end, and it drops a "$" that would take the line end.
bool readsOtherwiseBeforeALineEnd(const QString& line) {
    if (line.endsWith(' ') || line.endsWith('\t')) return true;
    const auto setting = settingOf(line);
    if (setting) return setting->dangling;
    // A bare key (after a section header, say) is nothing to PHP at the end of the file, but a true, no, null or
    // the like there, alone or after a key and a tab, is a syntax error once a line end follows it.
    const QString bare = trimmed(QStringView(line).mid(headerEnd(line)));
    return !bare.isEmpty() && !bare.startsWith(';');
}

// The file's bytes as text, as PHP reads bytes: UTF-8 where they are, any other byte (a Latin-1 comment, say) a
// lone surrogate of its own, U+DC80 plus the byte, which bytesOf writes back as that byte.
QString textOf(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const qsizetype length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        char32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        bool valid = length > 0 && i + length <= bytes.size();
        for (qsizetype k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // No overlong form, surrogate or code point past U+10FFFF.
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) valid = false;
        if (!valid) {
            text += QChar(char16_t(0xDC00 + c));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        i += length;
    }
    return text;
}

QByteArray bytesOf(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const bool escaped = unit >= 0xDC80 && unit <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate());
        if (!escaped) continue;
        bytes += QStringView(text).mid(from, i - from).toUtf8();
        bytes += static_cast<char>(unit - 0xDC00);
        from = i + 1;
    }
    bytes += QStringView(text).mid(from).toUtf8();
    return bytes;
}

}  // namespace

std::unique_ptr<PhpConfigurationFile> PhpConfigurationFile::open(const QString& filePath) {
    std::unique_ptr<PhpConfigurationFile> file(new PhpConfigurationFile(filePath));
    if (!file->read()) {
        qCInfo(lcPhp, "Could not read the PHP configuration file at: `%s`", qPrintable(filePath));
        return nullptr;
    }
    return file;
}

bool PhpConfigurationFile::read() {
    QFileInfo info(filePath);
    if (!info.exists() || !info.isFile()) return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return false;
    // PHP's scanner reads a NUL byte in ways no line model follows (a value running on past "="): not edited.
    if (bytes.contains('\0')) return false;
    // PHP passes over a UTF-8 BOM at the start of the file (and reads one elsewhere as bytes of the line): kept
    // apart, and written back before the first line.
    bom_ = bytes.startsWith("\xEF\xBB\xBF");
    const QString text = textOf(bom_ ? bytes.mid(3) : bytes);
    // LF, CR LF and a lone CR all end a line, as PHP's scanner takes them.
    QStringList contents, ends;
    for (qsizetype at = 0;;) {
        qsizetype stop = at;
        while (stop < text.size() && text[stop] != '\n' && text[stop] != '\r') ++stop;
        const qsizetype length = stop == text.size()                                                      ? 0
                                 : text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2
                                                                                                          : 1;
        contents << text.mid(at, stop - at);
        ends << text.mid(stop, length);
        if (length == 0) break;
        at = stop + length;
    }
    // A value that runs over lines is one line, its inner line ends part of it.
    lines_.clear();
    ends_.clear();
    for (qsizetype i = 0; i < contents.size(); ++i) {
        QString line = contents[i];
        QString end = ends[i];
        while (i + 1 < contents.size() && !end.isEmpty() && continuesOnNextLine(line, end)) {
            line += end + contents[++i];
            end = ends[i];
        }
        lines_ << line;
        ends_ << end;
    }
    build();
    return true;
}

bool PhpConfigurationFile::reload() { return read(); }

void PhpConfigurationFile::build() {
    settings_.clear();
    firstScopedHeader_ = -1;
    for (int i = 0; i < lines_.size(); ++i) {
        if (const SectionHeader header = sectionHeader(lines_[i]); header.end > 0) {
            if (firstScopedHeader_ < 0 && scopesToDirectoryOrHost(header.name)) firstScopedHeader_ = i;
        }
        if (firstScopedHeader_ >= 0) continue;
        const auto setting = settingOf(lines_[i]);
        if (!setting) continue;
        settings_[setting->key].append(
            ConfigValue{i, lines_[i].mid(setting->valueStart, setting->valueEnd - setting->valueStart)});
    }
}

bool PhpConfigurationFile::containsKey(const QString& key) const { return findValue(key).has_value(); }

std::optional<PhpConfigurationFile::ConfigValue> PhpConfigurationFile::findValue(const QString& key) const {
    const auto found = settings_.constFind(key);
    if (found == settings_.cend() || found->isEmpty()) return std::nullopt;
    return found->last();
}

QString PhpConfigurationFile::rebuiltLine(int index, const QString& value) const {
    const QString& line = lines_[index];
    const auto setting = settingOf(line);
    if (!setting) return line + '=' + value;
    // At the end of a file without a final line end PHP reads an unquoted value's trailing blanks as part of it:
    // they go with the old value.
    const QStringView after = QStringView(line).mid(setting->valueEnd);
    const bool lastUnended = index == lines_.size() - 1 && ends_.value(index).isEmpty();
    if (lastUnended && std::all_of(after.begin(), after.end(), blank)) return line.left(setting->valueStart) + value;
    return line.left(setting->valueStart) + value + line.mid(setting->valueEnd);
}

QString PhpConfigurationFile::text() const {
    QString out = bom_ ? QStringLiteral("\uFEFF") : QString();
    for (qsizetype i = 0; i < lines_.size(); ++i) out += lines_[i] + ends_.value(i);
    return out;
}

std::optional<QString> PhpConfigurationFile::valueRefusal(const QString& key, const QString& value) {
    const QString what = QStringLiteral("php.ini cannot hold %1 = %2: ").arg(key, value);
    if (value.contains('\n') || value.contains('\r')) return what + QStringLiteral("it holds a line end");
    const QString line = QStringLiteral("k=") + value;
    const auto setting = settingLine(line);
    if (!setting || !setting->closed) return what + QStringLiteral("a quote is left open");
    if (line.mid(setting->valueStart, setting->valueEnd - setting->valueStart) != value) {
        const qsizetype end = setting->valueEnd;
        const bool emptyQuotes = line.mid(end).trimmed().startsWith(QLatin1String("''"));
        return what + (emptyQuotes ? QStringLiteral("PHP ends the value at an empty pair of quotes")
                                   : QStringLiteral("PHP would read a comment or blanks in it"));
    }
    if (setting->dangling) return what + QStringLiteral("PHP would read the next line into it");
    // A backslash and quote end the quotes only before a line end, not before the blanks or comment a line may
    // keep after its value.
    if (const auto followed = settingLine(line + QStringLiteral(" ;")); !followed || !followed->closed)
        return what + QStringLiteral("PHP ends its quotes at a backslash only before a line end");
    // Outside quotes a second "=" is a syntax error to PHP, which then reads nothing after it.
    QChar open;
    QString outside;
    valueScanEnd(value, 0, open, &outside);
    if (outside.contains('=')) return what + QStringLiteral("PHP reads \"=\" outside quotes as syntax");
    return std::nullopt;
}

// A section header the setting shares its line with stays.
void PhpConfigurationFile::markRemoved(QStringList& lines, int index) const {
    const QString& line = lines_[index];
    const qsizetype header = headerEnd(line);
    const auto setting = settingOf(line);
    // So does what follows an empty pair of quotes that ends its value.
    const QString rest = setting && setting->restStart >= 0 ? line.mid(setting->restStart) : QString();
    lines[index] = header > 0 || !rest.isEmpty() ? line.left(header) + rest : removalMarker;
}

// New settings go where PHP reads them for every script: before the first directory or host section (its line
// index given), else at the end; in the file's own line ends, keeping its final line end or its lack of one.
void PhpConfigurationFile::withAppended(QStringList& lines, QStringList& ends, const QStringList& added,
                                        qsizetype scopedHeader) {
    if (added.isEmpty()) return;
    QString style = QStringLiteral("\n");
    for (const QString& end : ends)
        if (!end.isEmpty()) {
            style = end;
            break;
        }
    // A file ending in a line end reads as a last empty line without one: new lines go before it. After a last
    // line without a line end, that line gets one and the new last line none.
    // A last line that PHP reads otherwise once a line end follows it stays last, the new lines go before it.
    if (scopedHeader < 0 && ends.last().isEmpty() && readsOtherwiseBeforeALineEnd(lines.last()))
        scopedHeader = lines.size() - 1;
    if (scopedHeader < 0 && !(lines.last().isEmpty() && ends.last().isEmpty())) {
        ends.last() = style;
        for (const QString& line : added) {
            lines << line;
            ends << style;
        }
        ends.last().clear();
        return;
    }
    const qsizetype at = scopedHeader >= 0 ? scopedHeader : lines.size() - 1;
    for (qsizetype i = 0; i < added.size(); ++i) {
        lines.insert(at + i, added[i]);
        ends.insert(at + i, style);
    }
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceValue(const QString& key,
                                                                                    const QString& value) {
    if (value.isEmpty() && !findValue(key))
        return std::unexpected(Error{ReplacementErrors::missingKey, QStringLiteral("missing key")});
    return replaceValues({{key, value}});
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceValues(
    const QList<std::pair<QString, QString>>& pairs) {
    for (const auto& [key, value] : pairs)
        if (!value.isEmpty())
            if (auto refused = valueRefusal(key, value)) return std::unexpected(Error{std::nullopt, *refused});
    QList<std::pair<int, QString>> changes;
    QStringList pending;
    for (const auto& [key, value] : pairs) {
        auto found = findValue(key);
        // Every line of the key that PHP reads goes: removing only the last would let an earlier one take over.
        if (found && value.isEmpty())
            for (const ConfigValue& entry : settings_.value(key)) changes.append({entry.lineIndex, QString()});
        else if (found)
            changes.append({found->lineIndex, value});
        else if (!value.isEmpty())
            pending.append(key + '=' + value);
    }
    return rewrite(changes, pending);
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceLines(
    const QList<std::pair<int, QString>>& changes, const QList<std::pair<QString, QString>>& added) {
    for (const auto& [index, value] : changes) {
        const auto setting = index >= 0 && index < lines_.size() ? settingOf(lines_[index]) : std::nullopt;
        if (!setting) return std::unexpected(Error{ReplacementErrors::missingKey, QStringLiteral("missing key")});
        if (!value.isEmpty())
            if (auto refused = valueRefusal(setting->key, value)) return std::unexpected(Error{std::nullopt, *refused});
    }
    QStringList pending;
    for (const auto& [key, value] : added) {
        if (auto refused = valueRefusal(key, value)) return std::unexpected(Error{std::nullopt, *refused});
        pending.append(key + '=' + value);
    }
    return rewrite(changes, pending);
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::rewrite(
    const QList<std::pair<int, QString>>& changes, const QStringList& pending) {
    // A quote left open to the end of the file would take in every line written after it.
    for (const QString& line : lines_) {
        const auto setting = settingOf(line);
        if (setting && !setting->closed)
            return std::unexpected(
                Error{std::nullopt, filePath + QStringLiteral(" has a quoted value that is never closed (") +
                                        setting->key + QStringLiteral("); PHP cannot read it as it stands")});
        // A "$\" that ends the file is a syntax error to PHP, whatever is written before it.
        if (setting && setting->dangling && &line == &lines_.last() && ends_.last().isEmpty() &&
            line.endsWith(QLatin1String("$\\")))
            return std::unexpected(Error{std::nullopt, filePath +
                                                           QStringLiteral(" has a \"$\\\" at its end, a syntax error "
                                                                          "to PHP (") +
                                                           setting->key +
                                                           QStringLiteral("); PHP cannot read it as it stands")});
        if (sectionHeader(line).quoteOpen)
            return std::unexpected(Error{
                std::nullopt, filePath + QStringLiteral(" has a section header whose quote is never closed (") +
                                  firstLine(trimmed(line)) + QStringLiteral("); PHP cannot read it as it stands")});
    }
    QStringList copy = lines_;
    for (const auto& [index, value] : changes) {
        if (value.isEmpty())
            markRemoved(copy, index);
        else
            copy[index] = rebuiltLine(index, value);
    }
    // The place of appended lines is counted on the lines as read: the marked ones go first. A removed last line
    // without a line end leaves the line before it as the last, without one.
    QStringList kept, keptEnds;
    qsizetype scopedHeader = -1;
    for (int i = 0; i < copy.size(); ++i) {
        if (i == firstScopedHeader_) scopedHeader = kept.size();
        if (copy[i] == removalMarker) {
            // Unless PHP would then read that line otherwise.
            if (ends_.value(i).isEmpty() && !keptEnds.isEmpty() && i == copy.size() - 1 &&
                !readsOtherwiseBeforeALineEnd(kept.last()))
                keptEnds.last().clear();
            continue;
        }
        kept << copy[i];
        keptEnds << ends_.value(i);
    }
    if (kept.isEmpty()) kept << QString(), keptEnds << QString();
    // PHP passes over a byte-order mark that starts the file: a later line's must not come first.
    if (!bom_ && copy.first() == removalMarker && kept.first().startsWith(QChar(0xFEFF))) {
        kept.prepend(QString());
        keptEnds.prepend(ends_.first().isEmpty() ? QStringLiteral("\n") : ends_.first());
    }
    withAppended(kept, keptEnds, pending, scopedHeader);
    QString text;
    for (qsizetype i = 0; i < kept.size(); ++i) text += kept[i] + keptEnds[i];
    return write(text);
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::write(const QString& text) {
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(Error{std::nullopt, file.errorString()});
    const QByteArray bytes = (bom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + bytesOf(text);
    // The buffered bytes go out at the flush, whose failure (a full disk) the commit does not look at: committed, a
    // cut-off php.ini would lose every setting after the cut. (The file's own step, not replaceFile: its fuzzer
    // builds it alone.)
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        return std::unexpected(Error{std::nullopt, file.errorString()});
    read();
    return {};
}

}  // namespace plix
