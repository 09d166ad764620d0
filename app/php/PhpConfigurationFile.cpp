#include "app/php/PhpConfigurationFile.h"
#include "app/foundation/StreamReader.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace plix {
namespace {

// Exactly these four characters, as the format defines blanks.
QString trimmed(QStringView text) {
    auto blank = [](QChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start).toString();
}

}  // namespace

std::unique_ptr<PhpConfigurationFile> PhpConfigurationFile::open(const QString& filePath) {
    std::unique_ptr<PhpConfigurationFile> file(new PhpConfigurationFile(filePath));
    if (!file->read()) {
        std::printf("Could not read the PHP configuration file at: `%s`\n", qPrintable(filePath));
        std::fflush(stdout);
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
    content_.clear();
    QString section = QStringLiteral("main");
    for (int i = 0; i < lines_.size(); ++i) {
        QString line = trimmed(lines_[i]);
        if (line.startsWith('[') && line.endsWith(']') && line.size() >= 2) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        QString rest = line;
        if (qsizetype hash = rest.indexOf('#'); hash >= 0) rest.truncate(hash);
        if (qsizetype semi = rest.indexOf(';'); semi >= 0) rest.truncate(semi);
        QString key, value;
        if (qsizetype eq = rest.indexOf('='); eq >= 0) {
            key = trimmed(QStringView(rest).left(eq));
            value = trimmed(QStringView(rest).mid(eq + 1));
        } else {
            key = trimmed(rest);
        }
        content_[section][key] = ConfigValue{i, value};
    }
}

bool PhpConfigurationFile::containsKey(const QString& key) const { return findValue(key).has_value(); }

std::optional<PhpConfigurationFile::ConfigValue> PhpConfigurationFile::findValue(const QString& key) const {
    for (const auto& section : content_)
        if (auto it = section.find(key); it != section.end()) return *it;
    return std::nullopt;
}

QString PhpConfigurationFile::rebuiltLine(int index, const QString& value) const {
    const QString& line = lines_[index];
    qsizetype eq = line.indexOf('=');
    return (eq >= 0 ? line.left(eq) : line) + '=' + value;
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceValue(const QString& key,
                                                                                   const QString& value) {
    auto found = findValue(key);
    if (!found) {
        if (value.isEmpty()) return std::unexpected(Error{ReplacementErrors::missingKey, QStringLiteral("missing key")});
        return write(lines_.join('\n') + '\n' + key + '=' + value);
    }
    QStringList changed = lines_;
    if (value.isEmpty()) changed[found->lineIndex] = removalMarker;
    else changed[found->lineIndex] = rebuiltLine(found->lineIndex, value);
    changed.removeAll(removalMarker);
    return write(changed.join('\n'));
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::replaceValues(
    const QList<std::pair<QString, QString>>& pairs) {
    QStringList copy = lines_;
    QStringList pending;
    for (const auto& [key, value] : pairs) {
        auto found = findValue(key);
        if (found) copy[found->lineIndex] = value.isEmpty() ? removalMarker : rebuiltLine(found->lineIndex, value);
        else if (!value.isEmpty()) pending.append(key + '=' + value);
    }
    copy.removeAll(removalMarker);
    copy.append(pending);
    return write(copy.join('\n'));
}

std::expected<void, PhpConfigurationFile::Error> PhpConfigurationFile::write(const QString& text) {
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(Error{std::nullopt, file.errorString()});
    QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) return std::unexpected(Error{std::nullopt, file.errorString()});
    read();
    return {};
}

}  // namespace plix
