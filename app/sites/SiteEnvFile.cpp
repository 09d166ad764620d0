#include "app/sites/SiteEnvFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/foundation/FolderLock.h"
#include "app/foundation/ResourceFiles.h"

namespace plix {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

void log(const QString& line) { printLine(QStringLiteral("[PlixAI] ") + line); }

// A .env as lines, each with its own terminator ("\n", "\r\n", or "" for a last line without one), so that
// every line an edit does not own is written back byte for byte.
struct EnvLines {
    struct Line {
        QString content;
        QString terminator;
    };
    QList<Line> lines;

    explicit EnvLines(const QString& text) {
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype end = text.indexOf(QLatin1Char('\n'), start);
            if (end < 0) {
                lines.append({text.mid(start), QString()});
                break;
            }
            QString content = text.mid(start, end - start);
            QString terminator = QStringLiteral("\n");
            if (content.endsWith(QLatin1Char('\r'))) {
                content.chop(1);
                terminator = QStringLiteral("\r\n");
            }
            lines.append({content, terminator});
            start = end + 1;
        }
    }

    QString text() const {
        QString out;
        for (const Line& line : lines) out += line.content + line.terminator;
        return out;
    }

    static bool belongs(const Line& line, const QString& key) {
        return line.content.size() > key.size() && line.content.startsWith(key) && line.content.at(key.size()) == QLatin1Char('=');
    }

    bool has(const QString& key) const {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& line) { return belongs(line, key); });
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

    // The file's own line end; a file without a final line end keeps lacking one.
    void append(const QString& key, const QString& value) {
        QString style = QStringLiteral("\n");
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].terminator.isEmpty()) continue;
            style = lines[i].terminator;
            break;
        }
        const Line added{key + QLatin1Char('=') + value, style};
        if (!lines.isEmpty() && lines.last().terminator.isEmpty()) {
            lines.last().terminator = style;
            lines.append({added.content, QString()});
        } else {
            lines.append(added);
        }
    }

    void set(const QString& key, const QString& value) {
        if (has(key)) replace(key, value);
        else append(key, value);
    }
};

bool breaksLine(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

bool isKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (QChar c : key)
        if (c == QLatin1Char('=') || c == QLatin1Char('#') || c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

QString folderPath(const QString& siteFolder) {
    QString folder = siteFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

// The file a write goes to: the .env itself, or the end of its chain of links. A link that leads nowhere is an
// error: writing would replace the link.
std::expected<QString, QString> envTarget(const QString& siteFolder) {
    const QString path = folderPath(siteFolder) + QStringLiteral("/.env");
    const QFileInfo info(path);
    if (!info.isSymLink()) return path;
    const QString target = info.canonicalFilePath();
    if (target.isEmpty()) return std::unexpected(path + QStringLiteral(" is a link to a file that does not exist"));
    return target;
}

// Only a missing file reads as empty.
std::expected<QString, QString> readEnvForEdit(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return QString();
        return std::unexpected(path + QStringLiteral(" could not be read: ") + errnoText());
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::unexpected(path + QStringLiteral(" could not be read"));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::unexpected(path + QStringLiteral(" could not be read: ") + file.errorString());
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::unexpected(path + QStringLiteral(" is not UTF-8 text"));
    return QString::fromUtf8(bytes);
}

// A private temporary file beside the target, flushed, given the mode, renamed over it.
std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes, std::optional<mode_t> forcedMode) {
    struct stat existing {};
    mode_t mode = 0644;
    if (::stat(QFile::encodeName(path).constData(), &existing) == 0) mode = existing.st_mode & 07777;
    else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (forcedMode) mode = *forcedMode;
    const QFileInfo info(path);
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".plix-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(QStringLiteral("could not create a file beside ") + path + QStringLiteral(": ") + errnoText());
    auto fail = [&](const QString& step) {
        const QString reason = step + QStringLiteral(" ") + path + QStringLiteral(": ") + errnoText();
        ::close(fd);
        ::unlink(temporary.constData());
        return std::unexpected(reason);
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("could not write"));
        written += n;
    }
    if (::fchmod(fd, mode) != 0) return fail(QStringLiteral("could not set the mode of"));
    if (::fsync(fd) != 0) return fail(QStringLiteral("could not flush"));
    if (::close(fd) != 0) {
        const QString reason = QStringLiteral("could not write ") + path + QStringLiteral(": ") + errnoText();
        ::unlink(temporary.constData());
        return std::unexpected(reason);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = QStringLiteral("could not replace ") + path + QStringLiteral(": ") + errnoText();
        ::unlink(temporary.constData());
        return std::unexpected(reason);
    }
    return {};
}

// The exclude file of the git work tree the folder lies in: <git dir>/info/exclude, where a linked work tree's
// ".git" file names its git dir and that one's "commondir" the shared one.
std::optional<QString> gitExcludeFile(const QString& siteFolder) {
    QDir dir(folderPath(siteFolder));
    for (int depth = 0; depth < 64; ++depth) {
        const QFileInfo dotGit(dir.filePath(QStringLiteral(".git")));
        if (dotGit.isDir()) return dotGit.absoluteFilePath() + QStringLiteral("/info/exclude");
        if (dotGit.isFile()) {
            QFile file(dotGit.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
            const QString line = QString::fromUtf8(file.read(4096)).section(QLatin1Char('\n'), 0, 0).trimmed();
            if (!line.startsWith(QStringLiteral("gitdir:"))) return std::nullopt;
            QString gitDir = line.mid(7).trimmed();
            if (QDir::isRelativePath(gitDir)) gitDir = dir.filePath(gitDir);
            QFile common(gitDir + QStringLiteral("/commondir"));
            if (common.open(QIODevice::ReadOnly)) {
                QString shared = QString::fromUtf8(common.read(4096)).trimmed();
                if (QDir::isRelativePath(shared)) shared = gitDir + QLatin1Char('/') + shared;
                gitDir = shared;
            }
            return QDir::cleanPath(gitDir) + QStringLiteral("/info/exclude");
        }
        if (!dir.cdUp()) break;
    }
    return std::nullopt;
}

void excludeBackupFromGit(const QString& siteFolder) {
    const auto exclude = gitExcludeFile(siteFolder);
    if (!exclude) return;
    QString text;
    if (QFile file(*exclude); file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) return;
        text = QString::fromUtf8(file.readAll());
    }
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.trimmed() == SiteEnvFile::backupFileName || line.trimmed() == QLatin1Char('/') + SiteEnvFile::backupFileName) return;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text += SiteEnvFile::backupFileName + QLatin1Char('\n');
    QDir().mkpath(QFileInfo(*exclude).absolutePath());
    if (auto written = writeAtomically(*exclude, text.toUtf8(), std::nullopt); !written)
        log(QStringLiteral("SiteEnvFile could not add the backup to ") + *exclude + QStringLiteral(": ") + written.error());
}

QString backupPath(const QString& siteFolder) { return folderPath(siteFolder) + QLatin1Char('/') + SiteEnvFile::backupFileName; }

}  // namespace

QMap<QString, QString> parseDotEnv(const QString& text) {
    QMap<QString, QString> values;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        qsizetype begin = 0, end = line.size();
        while (begin < end && (line[begin] == QLatin1Char(' ') || line[begin] == QLatin1Char('\t'))) ++begin;
        while (end > begin && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t'))) --end;
        const QString trimmed = line.mid(begin, end - begin);
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        QString key = trimmed.left(equals);
        while (key.endsWith(QLatin1Char(' ')) || key.endsWith(QLatin1Char('\t'))) key.chop(1);
        if (key.isEmpty()) continue;
        values.insert(key, trimmed.mid(equals + 1));
    }
    return values;
}

bool isSecretEnvPair(const QString& key, const QString& value) {
    static const QStringList secretWords{"PASSWORD", "PASS", "PWD", "PASSPHRASE", "SECRET", "TOKEN", "KEY"};
    if (secretWords.contains(key.section(QLatin1Char('_'), -1).toUpper())) return true;
    QString text = value.trimmed();
    if (text.size() >= 2 && (text.front() == QLatin1Char('"') || text.front() == QLatin1Char('\'')) && text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text.contains(QLatin1String("://")) && !QUrl(text).password().isEmpty();
}

std::optional<QString> SiteEnvFile::rawValue(const QString& key, const QString& text) {
    const QString prefix = key + "=";
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        QStringView line = QStringView(text).mid(start, end - start);
        if (end < text.size() && line.endsWith('\r')) line.chop(1);
        if (line.startsWith(prefix)) return line.mid(prefix.size()).toString();
        start = end + 1;
    }
    return std::nullopt;
}

QString SiteEnvFile::cleanValue(const QString& raw) {
    const QString value = raw.trimmed();
    if (value.isEmpty()) return value;
    const QChar first = value.front();
    if (first == QLatin1Char('"') || first == QLatin1Char('\'')) {
        const qsizetype close = value.indexOf(first, 1);
        return close < 0 ? value.mid(1) : value.mid(1, close - 1);
    }
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('#') || !value[i - 1].isSpace()) continue;
        qsizetype start = i - 1;
        while (start > 0 && value[start - 1].isSpace()) --start;
        return value.left(start);
    }
    return value;
}

QString SiteEnvFile::replacingKeyLines(const QString& key, const QString& value, const QString& text) {
    EnvLines lines(text);
    if (!lines.has(key)) return text;
    lines.replace(key, value);
    return lines.text();
}

std::optional<QString> SiteEnvFile::readEnv(const QString& siteFolder) {
    QFile file(folderPath(siteFolder) + QStringLiteral("/.env"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
    return QString::fromUtf8(bytes);
}

bool SiteEnvFile::apply(SiteServiceCategory category, const QMap<QString, QString>& values, const QString& siteFolder) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!isKey(it.key()) || breaksLine(it.value())) {
            log(QStringLiteral("SiteEnvFile.apply refused the value of ") + QString(it.key()).replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r")) +
                QStringLiteral(": keys and values cannot hold line breaks"));
            return false;
        }
    }
    FolderLock lock(folderPath(siteFolder));
    const auto target = envTarget(siteFolder);
    if (!target) {
        log(QStringLiteral("SiteEnvFile.apply failed: ") + target.error());
        return false;
    }
    const auto text = readEnvForEdit(*target);
    if (!text) {
        log(QStringLiteral("SiteEnvFile.apply failed: ") + text.error());
        return false;
    }
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    const QStringList managed = managedKeys(dialect, category);
    ServicesBackup backup = readBackup(siteFolder);
    const QString categoryKey = plix::rawValue(category);
    if (!backup.contains(categoryKey)) {
        QMap<QString, BackupValue> entry;
        for (const QString& key : managed) {
            const auto raw = rawValue(key, *text);
            entry.insert(key, raw ? BackupValue::present(*raw) : BackupValue::absent());
        }
        backup.insert(categoryKey, entry);
        writeBackup(backup, siteFolder);
    }
    const QMap<QString, BackupValue> entry = backup.value(categoryKey);

    EnvLines lines(*text);
    // QMap iterates in ascending key order: replaced lines first, missing ones appended in that order.
    QStringList missing;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (lines.has(it.key())) lines.replace(it.key(), it.value());
        else missing << it.key();
    }
    for (const QString& key : missing) lines.append(key, values.value(key));
    for (const QString& key : managed) {
        if (values.contains(key)) continue;
        const BackupValue kept = entry.value(key);
        if (kept.isPresent() && !breaksLine(*kept.value)) lines.set(key, *kept.value);
        else lines.remove(key);
    }
    if (auto written = writeAtomically(*target, lines.text().toUtf8(), std::nullopt); !written) {
        log(QStringLiteral("SiteEnvFile.apply failed: ") + written.error());
        return false;
    }
    return true;
}

bool SiteEnvFile::clear(SiteServiceCategory category, const QString& siteFolder) {
    FolderLock lock(folderPath(siteFolder));
    ServicesBackup backup = readBackup(siteFolder);
    const QString categoryKey = plix::rawValue(category);
    if (!backup.contains(categoryKey)) return true;
    const auto target = envTarget(siteFolder);
    if (!target) {
        log(QStringLiteral("SiteEnvFile.clear write failed: ") + target.error());
        return false;
    }
    const auto text = readEnvForEdit(*target);
    if (!text) {
        log(QStringLiteral("SiteEnvFile.clear failed: ") + text.error());
        return false;
    }
    EnvLines lines(*text);
    const QMap<QString, BackupValue> entry = backup.value(categoryKey);
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (!isKey(it.key())) continue;
        if (it.value().isPresent() && !breaksLine(*it.value().value)) lines.set(it.key(), *it.value().value);
        else lines.remove(it.key());
    }
    if (auto written = writeAtomically(*target, lines.text().toUtf8(), std::nullopt); !written) {
        log(QStringLiteral("SiteEnvFile.clear write failed: ") + written.error());
        return false;
    }
    backup.remove(categoryKey);
    writeBackup(backup, siteFolder);
    return true;
}

SiteEnvFile::ServicesBackup SiteEnvFile::readBackup(const QString& siteFolder) {
    const QString path = backupPath(siteFolder);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    bool shaped = error.error == QJsonParseError::NoError && document.isObject();
    if (shaped) {
        const QJsonObject top = document.object();
        for (auto it = top.begin(); it != top.end(); ++it)
            if (!it.value().isObject()) shaped = false;
    }
    if (!shaped) {
        log(QStringLiteral("backup file unreadable, treating as empty: ") + path);
        return {};
    }
    ServicesBackup backup;
    const QJsonObject top = document.object();
    for (auto category = top.begin(); category != top.end(); ++category) {
        QMap<QString, BackupValue> entry;
        const QJsonObject keys = category.value().toObject();
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            if (key.value().isString()) entry.insert(key.key(), BackupValue::present(key.value().toString()));
            else if (key.value().isNull()) entry.insert(key.key(), BackupValue::absent());
        }
        backup.insert(category.key(), entry);
    }
    return backup;
}

void SiteEnvFile::writeBackup(const ServicesBackup& backup, const QString& siteFolder) {
    const QString path = backupPath(siteFolder);
    if (backup.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QJsonObject top;
    for (auto category = backup.begin(); category != backup.end(); ++category) {
        QJsonObject keys;
        for (auto key = category.value().begin(); key != category.value().end(); ++key)
            keys.insert(key.key(), key.value().isPresent() ? QJsonValue(*key.value().value) : QJsonValue(QJsonValue::Null));
        top.insert(category.key(), keys);
    }
    if (auto written = writeAtomically(path, QJsonDocument(top).toJson(QJsonDocument::Indented), mode_t(0600)); !written) {
        log(QStringLiteral("SiteEnvFile.writeBackup failed: ") + written.error());
        return;
    }
    excludeBackupFromGit(siteFolder);
}

}  // namespace plix
