#include "app/php/PhpConfigurationFile.h"
#include "app/process/StreamReader.h"
#include "app/php/Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

// Where the value of a key = value line lies: after the blanks behind "=", up to the comment (";" or "#" outside
// double quotes) less trailing blanks, so that a rewrite keeps everything around it byte for byte.
struct SettingLine {
    QString key;
    bool hasEquals = false;
    qsizetype valueStart = 0, valueEnd = 0;
};

std::optional<SettingLine> settingLine(const QString& line) {
    qsizetype equals = 0;
    while (equals < line.size() && line[equals] != '=' && line[equals] != ';' && line[equals] != '#') ++equals;
    SettingLine setting;
    setting.key = trimmed(QStringView(line).left(equals));
    if (setting.key.isEmpty()) return std::nullopt;
    if (equals == line.size() || line[equals] != '=') {
        setting.valueStart = setting.valueEnd = equals;
        return setting;
    }
    setting.hasEquals = true;
    qsizetype start = equals + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    qsizetype end = start;
    for (bool quoted = false; end < line.size(); ++end) {
        const QChar c = line[end];
        if (quoted && c == '\\')
            ++end;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == ';' || c == '#'))
            break;
    }
    end = qMin(end, line.size());
    while (end > start && blank(line[end - 1])) --end;
    setting.valueStart = start;
    setting.valueEnd = end;
    return setting;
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
    const std::optional<QString> text = decodeUtf8Strictly(bytes);
    if (!text) return false;
    lines_ = text->split('\n');
    build();
    return true;
}

bool PhpConfigurationFile::reload() { return read(); }

void PhpConfigurationFile::build() {
    settings_.clear();
    firstScopedHeader_ = -1;
    for (int i = 0; i < lines_.size(); ++i) {
        const QString line = trimmed(lines_[i]);
        if (line.startsWith('[') && line.endsWith(']') && line.size() >= 2) {
            if (firstScopedHeader_ < 0 && scopesToDirectoryOrHost(line.mid(1, line.size() - 2))) firstScopedHeader_ = i;
            continue;
        }
        if (firstScopedHeader_ >= 0) continue;
        const auto setting = settingLine(lines_[i]);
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
    const auto setting = settingLine(line);
    if (!setting) return line + '=' + value;
    // A key without "=": the value goes right behind the key, before a comment that may follow it.
    if (!setting->hasEquals) return line.left(setting->valueStart) + '=' + value + line.mid(setting->valueStart);
    return line.left(setting->valueStart) + value + line.mid(setting->valueEnd);
}

// Every line of the key that PHP reads goes: removing only the last would let an earlier one take over.
void PhpConfigurationFile::markRemoved(QStringList& lines, const QString& key) const {
    for (const ConfigValue& entry : settings_.value(key)) lines[entry.lineIndex] = removalMarker;
}

// New settings go where PHP reads them for every script: before the first directory or host section (its line
// index given), else at the end; in the file's own line ends, keeping its final line feed or its lack of one.
QStringList PhpConfigurationFile::withAppended(QStringList lines, const QStringList& added, qsizetype scopedHeader) {
    if (added.isEmpty()) return lines;
    if (lines.size() == 1 && lines.first().isEmpty()) return QStringList(added) << QString();  // an empty file
    const bool carriageReturns = lines[lines.size() - 2 >= 0 ? lines.size() - 2 : 0].endsWith('\r');
    QStringList made;
    for (const QString& line : added) made << (carriageReturns ? line + '\r' : line);
    if (scopedHeader < 0 && !lines.last().isEmpty()) {
        // The last line gets the line end it lacked, the new last line none.
        if (carriageReturns) {
            lines.last() += '\r';
            made.last().chop(1);
        }
        return lines << made;
    }
    const qsizetype at = scopedHeader >= 0 ? scopedHeader : lines.size() - 1;
    for (qsizetype i = 0; i < made.size(); ++i) lines.insert(at + i, made[i]);
    return lines;
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceValue(const QString& key,
                                                                                    const QString& value) {
    auto found = findValue(key);
    if (!found) {
        if (value.isEmpty())
            return std::unexpected(Error{ReplacementErrors::missingKey, QStringLiteral("missing key")});
        return write(withAppended(lines_, {key + '=' + value}, firstScopedHeader_).join('\n'));
    }
    QStringList changed = lines_;
    if (value.isEmpty())
        markRemoved(changed, key);
    else
        changed[found->lineIndex] = rebuiltLine(found->lineIndex, value);
    changed.removeAll(removalMarker);
    return write(changed.join('\n'));
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceValues(
    const QList<std::pair<QString, QString>>& pairs) {
    QStringList copy = lines_;
    QStringList pending;
    for (const auto& [key, value] : pairs) {
        auto found = findValue(key);
        if (found && value.isEmpty())
            markRemoved(copy, key);
        else if (found)
            copy[found->lineIndex] = rebuiltLine(found->lineIndex, value);
        else if (!value.isEmpty())
            pending.append(key + '=' + value);
    }
    // The place of appended lines is counted on the lines as read: the marked ones go first.
    QStringList kept;
    qsizetype scopedHeader = -1;
    for (int i = 0; i < copy.size(); ++i) {
        if (i == firstScopedHeader_) scopedHeader = kept.size();
        if (copy[i] != removalMarker) kept << copy[i];
    }
    return write(withAppended(kept, pending, scopedHeader).join('\n'));
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::write(const QString& text) {
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(Error{std::nullopt, file.errorString()});
    QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(Error{std::nullopt, file.errorString()});
    read();
    return {};
}

}  // namespace plix
