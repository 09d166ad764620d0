#include "app/sites/SiteEnvFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/EnvLines.h"
#include "app/base/FolderLock.h"
#include "app/base/OwnFiles.h"
#include "app/sites/SiteDatabaseLogins.h"
#include "app/sites/Logging.h"

namespace plix {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// What the backup keeps of the key: each line's own value when they differ.
SiteEnvFile::BackupValue snapshot(const EnvLines& lines, const QString& key) {
    const QStringList found = lines.values(key);
    return found.isEmpty() ? SiteEnvFile::BackupValue::absent() : SiteEnvFile::BackupValue::perLine(found);
}

// Puts a backed-up value back: each line of the key gets its own value again (lines beyond the kept ones get the
// first), a key without a line gets one. False, with nothing changed, when a value would not stay in its line.
bool restore(EnvLines& lines, const QString& key, const SiteEnvFile::BackupValue& kept) {
    if (!kept.isPresent()) {
        lines.remove(key);
        return true;
    }
    const QStringList each = kept.lineValues.isEmpty() ? QStringList{*kept.value} : kept.lineValues;
    for (const QString& value : each)
        if (!EnvLines::holdsInALine(key, value)) return false;
    qsizetype index = 0;
    for (EnvLines::Line& line : lines.lines) {
        if (!EnvLines::belongs(line, key)) continue;
        line.content = key + QLatin1Char('=') + (index < each.size() ? each[index] : each.first());
        ++index;
    }
    if (index == 0) lines.append(key, each.first());
    return true;
}

bool breaksLine(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0));
}

bool isKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (QChar c : key)
        if (c == QLatin1Char('=') || c == QLatin1Char('#') || c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QString folderPath(const QString& siteFolder) {
    QString folder = siteFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    return folder;
}

const QByteArray utf8ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// A .env's text without its byte-order mark, which a write puts back.
struct EnvText {
    QString text;
    bool byteOrderMark = false;
    QByteArray bytes() const { return (byteOrderMark ? utf8ByteOrderMark : QByteArray()) + text.toUtf8(); }
};

std::optional<EnvText> decodeEnv(QByteArray bytes) {
    EnvText decoded;
    if (bytes.startsWith(utf8ByteOrderMark)) {
        decoded.byteOrderMark = true;
        bytes.remove(0, utf8ByteOrderMark.size());
    }
    if (!QUtf8StringView(bytes).isValidUtf8()) return std::nullopt;
    // A second mark is text of the file's: the plain decoder would drop it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    decoded.text = decoder.decode(bytes);
    return decoded;
}

// The services backup's JSON with U+FEFF escaped: Qt's reader drops one that begins a string, so a value starting
// with it would come back without it.
QByteArray backupJson(const QJsonObject& top) {
    return QJsonDocument(top).toJson(QJsonDocument::Indented).replace(utf8ByteOrderMark, QByteArrayLiteral("\\ufeff"));
}

// The .env an edit reads and replaces (see openOwnFileForEdit); none yet when it is missing.
struct EditedEnv {
    QString path;
    std::optional<EnvText> existing;
};

std::expected<EditedEnv, QString> openEnvForEdit(const QString& siteFolder) {
    auto file = openOwnFileForEdit(folderPath(siteFolder), QStringLiteral(".env"));
    if (!file) return std::unexpected(file.error());
    EditedEnv edited{file->path, std::nullopt};
    if (!file->bytes) return edited;
    edited.existing = decodeEnv(*file->bytes);
    if (!edited.existing) return std::unexpected(file->path + QStringLiteral(" is not UTF-8 text"));
    if (auto refused = EnvLines(edited.existing->text).unclosedQuoteRefusal(file->path))
        return std::unexpected(*refused);
    return edited;
}

// A file of the user's git metadata: read without blocking and only when it is a regular file of the user's own.
std::optional<QByteArray> ownGitFile(const QString& path) {
    const auto file = readRegularFile(path);
    if (!file || !*file || (*file)->info.st_uid != ::geteuid()) return std::nullopt;
    return (*file)->bytes;
}

bool ownedByUser(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

// The exclude file of the git work tree the folder lies in: <git dir>/info/exclude, where a linked work tree's
// ".git" file names its git dir and that one's "commondir" the shared one. The first ".git" up the tree is the work
// tree's; one of another user's (a shared folder such as /tmp) is none of ours to write into.
std::optional<QString> gitExcludeFile(const QString& siteFolder) {
    QDir dir(folderPath(siteFolder));
    for (int depth = 0; depth < 64; ++depth) {
        const QString dotGit = dir.filePath(QStringLiteral(".git"));
        struct stat info {};
        if (::lstat(QFile::encodeName(dotGit).constData(), &info) == 0) {
            if (info.st_uid != ::geteuid()) return std::nullopt;
            if (S_ISDIR(info.st_mode)) return dotGit + QStringLiteral("/info/exclude");
            if (!S_ISREG(info.st_mode)) return std::nullopt;
            const auto bytes = ownGitFile(dotGit);
            if (!bytes) return std::nullopt;
            const QString line = QString::fromUtf8(bytes->left(4096)).section(QLatin1Char('\n'), 0, 0).trimmed();
            if (!line.startsWith(QStringLiteral("gitdir:"))) return std::nullopt;
            QString gitDir = line.mid(7).trimmed();
            if (QDir::isRelativePath(gitDir)) gitDir = dir.filePath(gitDir);
            const QString commonPath = gitDir + QStringLiteral("/commondir");
            if (QFileInfo::exists(commonPath) || QFileInfo(commonPath).isSymLink()) {
                const auto common = ownGitFile(commonPath);
                if (!common) return std::nullopt;
                QString shared = QString::fromUtf8(common->left(4096)).trimmed();
                if (QDir::isRelativePath(shared)) shared = gitDir + QLatin1Char('/') + shared;
                gitDir = shared;
            }
            gitDir = QDir::cleanPath(gitDir);
            if (!ownedByUser(gitDir)) return std::nullopt;
            return gitDir + QStringLiteral("/info/exclude");
        }
        if (!dir.cdUp()) break;
    }
    return std::nullopt;
}

// Only a plain file of the user's own is rewritten: a link there would carry the text, and the mode given to it,
// to wherever it points.
void excludeBackupFromGit(const QString& siteFolder) {
    const auto exclude = gitExcludeFile(siteFolder);
    if (!exclude) return;
    const auto refuse = [&](const QString& reason) {
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(QStringLiteral("SiteEnvFile did not add the backup to ") + *exclude +
                              QStringLiteral(": ") + reason));
    };
    const QString info = QFileInfo(*exclude).absolutePath();
    if (!QFileInfo(info).isSymLink() && !QFileInfo::exists(info)) QDir().mkdir(info);
    struct stat folder {};
    if (::lstat(QFile::encodeName(info).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != ::geteuid())
        return refuse(info + QStringLiteral(" is not a folder of the user's own"));
    struct stat link {};
    const bool exists = ::lstat(QFile::encodeName(*exclude).constData(), &link) == 0;
    if (exists && S_ISLNK(link.st_mode)) return refuse(QStringLiteral("it is a link"));
    const auto file = readRegularFile(*exclude);
    if (!file) return refuse(file.error());
    if (*file && (*file)->info.st_uid != ::geteuid()) return refuse(QStringLiteral("it belongs to another user"));
    const QString text = *file ? QString::fromUtf8((*file)->bytes) : QString();
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.trimmed() == SiteEnvFile::backupFileName ||
            line.trimmed() == QLatin1Char('/') + SiteEnvFile::backupFileName)
            return;
    QByteArray bytes = *file ? (*file)->bytes : QByteArray();
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes += '\n';
    bytes += SiteEnvFile::backupFileName.toUtf8() + '\n';
    // git itself makes it 0644: it names files, holds no secrets.
    const mode_t mode = *file ? mode_t((*file)->info.st_mode & 07777) : mode_t(0644);
    if (auto written = replaceFileAtomically(*exclude, bytes, mode); !written)
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(QStringLiteral("SiteEnvFile could not add the backup to ") + *exclude +
                              QStringLiteral(": ") + written.error()));
}

QString backupPath(const QString& siteFolder) {
    return folderPath(siteFolder) + QLatin1Char('/') + SiteEnvFile::backupFileName;
}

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
    if (text.size() >= 2 && (text.front() == QLatin1Char('"') || text.front() == QLatin1Char('\'')) &&
        text.back() == text.front())
        text = text.mid(1, text.size() - 2);
    return text.contains(QLatin1String("://")) && !QUrl(text).password().isEmpty();
}

std::optional<QString> SiteEnvFile::rawValue(const QString& key, const QString& text) {
    const QStringList values = EnvLines(text).values(key);
    if (values.isEmpty()) return std::nullopt;
    return values.first();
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
    const auto file = readRegularFile(folderPath(siteFolder) + QStringLiteral("/.env"));
    if (!file || !*file) return std::nullopt;
    const auto decoded = decodeEnv((*file)->bytes);
    if (!decoded) return std::nullopt;
    return decoded->text;
}

namespace {

bool fail(const QString& operation, const QString& reason, QString* error) {
    qCInfo(lcSites, "[PlixAI] %s", qUtf8Printable(operation + QStringLiteral(" failed: ") + reason));
    if (error) *error = reason;
    return false;
}

QString printable(QString text) {
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QChar(0), QStringLiteral("\\0"));
}

// The marker of a category whose first change made the .env: a key no .env line can have, holding a value that
// readers of the plain form skip.
const QString createdEnvKey = QStringLiteral("#created .env");

// Only a missing file reads as empty; anything else that cannot be read, or is not the shape, is logged and empty.
SiteEnvFile::ServicesBackup loadBackup(const QString& siteFolder) {
    const QString path = backupPath(siteFolder);
    const auto file = readRegularFile(path);
    if (file && !*file) return {};
    // Another user's backup would put their values into this user's .env.
    const bool own = file && (*file)->info.st_uid == ::geteuid();
    QJsonParseError error{};
    const QJsonDocument document = own ? QJsonDocument::fromJson((*file)->bytes, &error) : QJsonDocument();
    bool shaped = own && error.error == QJsonParseError::NoError && document.isObject();
    if (shaped) {
        const QJsonObject top = document.object();
        for (auto it = top.begin(); it != top.end(); ++it)
            if (!it.value().isObject()) shaped = false;
    }
    if (!shaped) {
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(QStringLiteral("backup file unreadable, treating as empty: ") + path));
        return {};
    }
    SiteEnvFile::ServicesBackup backup;
    const QJsonObject top = document.object();
    for (auto category = top.begin(); category != top.end(); ++category) {
        SiteEnvFile::CategoryBackup entry;
        const QJsonObject keys = category.value().toObject();
        for (auto key = keys.begin(); key != keys.end(); ++key) {
            const QJsonValue value = key.value();
            if (key.key() == createdEnvKey) {
                entry.createdEnv = value.toBool();
            } else if (value.isString()) {
                entry.insert(key.key(), SiteEnvFile::BackupValue::present(value.toString()));
            } else if (value.isNull()) {
                entry.insert(key.key(), SiteEnvFile::BackupValue::absent());
            } else if (value.isArray()) {
                // Each line's own value, when the lines of the key held different ones.
                QStringList lines;
                for (const QJsonValue& line : value.toArray()) {
                    if (!line.isString()) {
                        lines.clear();
                        break;
                    }
                    lines << line.toString();
                }
                if (!lines.isEmpty()) entry.insert(key.key(), SiteEnvFile::BackupValue::perLine(lines));
            }
        }
        backup.insert(category.key(), entry);
    }
    return backup;
}

std::expected<void, QString> storeBackup(const SiteEnvFile::ServicesBackup& backup, const QString& siteFolder) {
    const QString path = backupPath(siteFolder);
    if (backup.isEmpty()) {
        QFile::remove(path);
        return {};
    }
    QJsonObject top;
    for (auto category = backup.begin(); category != backup.end(); ++category) {
        QJsonObject keys;
        for (auto key = category.value().begin(); key != category.value().end(); ++key) {
            const SiteEnvFile::BackupValue& kept = key.value();
            if (!kept.isPresent())
                keys.insert(key.key(), QJsonValue(QJsonValue::Null));
            else if (kept.lineValues.isEmpty())
                keys.insert(key.key(), *kept.value);
            else
                keys.insert(key.key(), QJsonArray::fromStringList(kept.lineValues));
        }
        if (category.value().createdEnv) keys.insert(createdEnvKey, true);
        top.insert(category.key(), keys);
    }
    if (auto written = replaceFileAtomically(path, backupJson(top), mode_t(0600)); !written) return written;
    excludeBackupFromGit(siteFolder);
    return {};
}

// Puts the key's kept value back; a value that cannot stay in one line of this file (it did not come from it) only
// takes the key's lines out.
void restoreKey(EnvLines& lines, const QString& key, const SiteEnvFile::BackupValue& kept, const QString& operation) {
    if (restore(lines, key, kept)) return;
    qCInfo(lcSites, "[PlixAI] %s",
           qUtf8Printable(operation + QStringLiteral(" dropped the backed-up value of ") + key +
                          QStringLiteral(": it would break a line")));
    lines.remove(key);
}

}  // namespace

bool SiteEnvFile::apply(SiteServiceCategory category, const QMap<QString, QString>& values, const QString& siteFolder,
                        QString* error) {
    const QString operation = QStringLiteral("SiteEnvFile.apply");
    for (auto it = values.begin(); it != values.end(); ++it)
        if (!isKey(it.key()) || breaksLine(it.value()))
            return fail(
                operation,
                QStringLiteral("the key ") + printable(it.key()) + QStringLiteral(" or its value would break a line"),
                error);
    FolderLock lock(folderPath(siteFolder));
    const auto env = openEnvForEdit(siteFolder);
    if (!env) return fail(operation, env.error(), error);
    const EnvText original = env->existing.value_or(EnvText{});
    const SiteEnvDialect dialect = detectSiteEnvDialect(siteFolder);
    const QStringList managed = managedKeys(dialect, category);
    ServicesBackup backup = loadBackup(siteFolder);
    const QString categoryKey = plix::rawValue(category);
    EnvLines lines(original.text);
    // The project's values are kept before anything changes; without them a later clear would lose them. A key the
    // backup lacks (the site's kind changed since it was made) is still the project's own, and is kept now.
    const bool first = !backup.contains(categoryKey);
    CategoryBackup& kept = backup[categoryKey];
    if (first)
        kept.createdEnv = !env->existing || std::any_of(backup.begin(), backup.end(),
                                                        [](const CategoryBackup& other) { return other.createdEnv; });
    bool grown = first;
    // DB_DATABASE is the database picker's, except the SQLite file a site coming from SQLite names: that one is
    // the project's and comes back with the rest.
    QStringList owned = managed;
    const QString database = QStringLiteral("DB_DATABASE");
    if (values.contains(database) && !owned.contains(database) && namesSqliteFile(siteFolder)) owned << database;
    for (const QString& key : owned) {
        if (kept.contains(key)) continue;
        kept.insert(key, snapshot(lines, key));
        grown = true;
    }
    if (grown) {
        if (auto stored = storeBackup(backup, siteFolder); !stored)
            return fail(operation, QStringLiteral("the services backup could not be written: ") + stored.error(),
                        error);
    }
    const CategoryBackup entry = backup.value(categoryKey);

    // QMap iterates in ascending key order: replaced lines first, missing ones appended in that order.
    QStringList missing;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (lines.has(it.key()))
            lines.replace(it.key(), it.value());
        else
            missing << it.key();
    }
    for (const QString& key : missing) lines.append(key, values.value(key));
    // The table's order: a key appended back lands where the table puts it.
    for (const QString& key : managed)
        if (!values.contains(key)) restoreKey(lines, key, entry.value(key), operation);
    const EnvText updated{lines.text(), original.byteOrderMark};
    if (auto written = rewriteOwnFile(env->path, updated.bytes(), privateEnvMode(env->path, values)); !written)
        return fail(operation, written.error(), error);
    return true;
}

bool SiteEnvFile::clear(SiteServiceCategory category, const QString& siteFolder, QString* error) {
    FolderLock lock(folderPath(siteFolder));
    ServicesBackup backup = loadBackup(siteFolder);
    const QString categoryKey = plix::rawValue(category);
    if (!backup.contains(categoryKey)) return true;
    const auto env = openEnvForEdit(siteFolder);
    if (!env) return fail(QStringLiteral("SiteEnvFile.clear"), env.error(), error);
    const EnvText original = env->existing.value_or(EnvText{});
    EnvLines lines(original.text);
    const CategoryBackup entry = backup.value(categoryKey);
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (isKey(it.key())) restoreKey(lines, it.key(), it.value(), QStringLiteral("SiteEnvFile.clear"));
    const EnvText restored{lines.text(), original.byteOrderMark};
    const bool linked = env->path != folderPath(siteFolder) + QStringLiteral("/.env");
    if (entry.createdEnv && restored.text.isEmpty() && !restored.byteOrderMark && !linked) {
        // The site had no .env before the first change, and nothing but ours was added since.
        if (env->existing && ::unlink(QFile::encodeName(env->path).constData()) != 0 && errno != ENOENT)
            return fail(QStringLiteral("SiteEnvFile.clear write"),
                        env->path + QStringLiteral(" could not be removed: ") + errnoText(), error);
    } else if (auto written = rewriteOwnFile(env->path, restored.bytes()); !written) {
        return fail(QStringLiteral("SiteEnvFile.clear write"), written.error(), error);
    }
    backup.remove(categoryKey);
    if (auto stored = storeBackup(backup, siteFolder); !stored)
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(QStringLiteral("SiteEnvFile.writeBackup failed: ") + stored.error()));
    return true;
}

std::expected<void, QString> SiteEnvFile::edit(
    const QString& siteFolder, const std::function<std::expected<QString, QString>(const QString&)>& change) {
    FolderLock lock(folderPath(siteFolder));
    const auto env = openEnvForEdit(siteFolder);
    if (!env) return std::unexpected(env.error());
    const EnvText original = env->existing.value_or(EnvText{});
    const auto changed = change(original.text);
    if (!changed) return std::unexpected(changed.error());
    if (env->existing && *changed == original.text) return {};
    return rewriteOwnFile(env->path, EnvText{*changed, original.byteOrderMark}.bytes());
}

void SiteEnvFile::excludeBackupFromGit(const QString& siteFolder) { plix::excludeBackupFromGit(siteFolder); }

SiteEnvFile::ServicesBackup SiteEnvFile::readBackup(const QString& siteFolder) { return loadBackup(siteFolder); }

void SiteEnvFile::writeBackup(const ServicesBackup& backup, const QString& siteFolder) {
    if (auto stored = storeBackup(backup, siteFolder); !stored)
        qCInfo(lcSites, "[PlixAI] %s",
               qUtf8Printable(QStringLiteral("SiteEnvFile.writeBackup failed: ") + stored.error()));
}

}  // namespace plix
