/*
 * Turns the text of config.json into a TessikConfig and back, and answers questions from the
 * certificate and web-server folders beside it. load() and save() both judge the file through
 * decode(), so they agree on what counts as usable, and setFields() writes the keys for both
 * encode() and save(). Nothing read from the disk is kept between calls. The folder helpers create
 * what they name, so even a question such as securedSiteNames() can leave a new, empty folder
 * behind.
 */
#include "app/base/TessikConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "platform/json/JsonEncoder.h"
#include "app/base/Logging.h"

namespace plix {
namespace {

constexpr const char* shareToolKey = "share-tool";

// The path comes back ending in "/", which isolatedPhpVersion() needs because it appends the host
// with no separator.
QString siteToolFolder(const QString& name) { return Paths::ensuredFolder(name, TessikConfig::folder()); }

// Touches its four keys alone, so an object parsed from an existing file keeps whatever else it
// holds.
void setFields(platform::json::Value& object, const TessikConfig& config) {
    object["tld"] = config.tld.toStdString();
    object["loopback"] = config.loopback.toStdString();
    // An absent tool has to be erased, not just skipped: in save() the object may still carry the
    // file's old value, which would otherwise survive.
    if (config.shareTool)
        object[shareToolKey] = config.shareTool->toStdString();
    else
        object.erase(shareToolKey);
    // The list is built anew and replaces the old one, so a folder taken out of `paths` also goes
    // from the file.
    auto paths = platform::json::Value::array();
    for (const auto& p : config.paths) paths.push_back(p.toStdString());
    object["paths"] = std::move(paths);
}

std::optional<QByteArray> encodeObject(const platform::json::Value& object) {
    auto text = platform::json::encodePretty(object);
    if (!text) return std::nullopt;
    return QByteArray::fromStdString(*text);
}

}  // namespace

TessikConfig TessikConfig::defaults() {
    return {QStringLiteral("test"), QStringLiteral("127.0.0.1"), QStringLiteral("ravlin"), {}};
}

std::expected<TessikConfig, QString> TessikConfig::decode(const QByteArray& bytes) {
    auto parsed = platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed)
        return std::unexpected(QStringLiteral("The data couldn't be read because it isn't in the correct format."));
    if (!parsed->is_object())
        return std::unexpected(QStringLiteral("Expected to decode a dictionary but found something else."));
    // Three outcomes: an error for a value of the wrong type, an empty optional for a key that is
    // missing or null, else the text. The callers decide whether an empty optional is acceptable:
    // {"tld":5} fails here, {"tld":null} fails in the loop below, and a null "share-tool" passes.
    auto text = [&](const char* key) -> std::expected<std::optional<QString>, QString> {
        auto it = parsed->find(key);
        if (it == parsed->end() || it->is_null()) return std::nullopt;
        if (!it->is_string())
            return std::unexpected(QStringLiteral("The value of %1 is not a text.").arg(QLatin1String(key)));
        return QString::fromStdString(it->get<std::string>());
    };
    TessikConfig config;
    for (auto [key, field] : {std::pair{"tld", &config.tld}, std::pair{"loopback", &config.loopback}}) {
        auto value = text(key);
        if (!value) return std::unexpected(value.error());
        if (!*value) return std::unexpected(QStringLiteral("The key %1 is missing.").arg(QLatin1String(key)));
        *field = **value;
    }
    auto share = text(shareToolKey);
    if (!share) return std::unexpected(share.error());
    config.shareTool = *share;
    auto paths = parsed->find("paths");
    if (paths == parsed->end() || paths->is_null()) return std::unexpected(QStringLiteral("The key paths is missing."));
    if (!paths->is_array()) return std::unexpected(QStringLiteral("The value of paths is not a list."));
    // An empty list is valid, but a single entry that is not a text rejects the whole file rather
    // than being dropped.
    for (const auto& p : *paths) {
        if (!p.is_string()) return std::unexpected(QStringLiteral("An entry of paths is not a text."));
        config.paths << QString::fromStdString(p.get<std::string>());
    }
    return config;
}

QByteArray TessikConfig::encode() const {
    platform::json::Value o = platform::json::Value::object();
    setFields(o, *this);
    // An object that cannot be encoded gives empty bytes here; save() calls encodeObject() itself
    // so that it can report that case.
    return encodeObject(o).value_or(QByteArray());
}

QString TessikConfig::folder() {
    return Paths::ensuredFolder(QStringLiteral("tessik"),
                                Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
}

TessikConfig TessikConfig::load(const QString& folder) {
    QFile file(folder + "/config.json");
    if (!file.open(QIODevice::ReadOnly)) return defaults();
    return decode(file.readAll()).value_or(defaults());
}

std::expected<void, TessikConfig::SaveError> TessikConfig::save(const QString& folder) const {
    // folder() already ends in "/", so the joined path would hold "//"; cleaning it keeps the log
    // lines and the name of the file moved aside tidy.
    const QString path = QDir::cleanPath(folder + "/config.json");
    QFile file(path);
    // Asked before opening, so that a file not there yet is told apart from one that cannot be
    // read.
    if (!QFileInfo::exists(path)) return std::unexpected(SaveError::fileMissing);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcBase).noquote()
            << QStringLiteral("[TessikConfig] %1 could not be read: %2").arg(path, file.errorString());
        // Without the current content the other programs' keys could not be carried over, so
        // nothing is written.
        return std::unexpected(SaveError::writeFailed);
    }
    const QByteArray current = file.readAll();
    file.close();

    // Stays empty when the file does not decode: the new file then holds the record's own keys and
    // nothing from the broken one.
    platform::json::Value object = platform::json::Value::object();
    if (auto decoded = decode(current); decoded) {
        // Parsed a second time because decode() returns only the record and drops foreign keys.
        // The dereference holds since decode() has just parsed the same bytes.
        object = *platform::json::parse(std::string_view(current.constData(), size_t(current.size())));
    } else {
        // Written by hand or by another program and broken: keep it for the user rather than overwrite it.
        const QString aside =
            path + ".invalid-" + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // The new name lies in the same folder, so the move is a plain rename and never a copy
        // between file systems. If it fails, the function returns before anything is written over
        // the user's file.
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
            qCInfo(lcBase).noquote() << QStringLiteral(
                                            "[TessikConfig] %1 does not decode (%2) and could not be moved aside: %3")
                                            .arg(path, decoded.error(), QString::fromLocal8Bit(std::strerror(errno)));
            return std::unexpected(SaveError::keepAsideFailed);
        }
        qCInfo(lcBase).noquote() << QStringLiteral("[TessikConfig] %1 does not decode (%2); it was kept as %3")
                                        .arg(path, decoded.error(), aside);
    }
    setFields(object, *this);
    auto bytes = encodeObject(object);
    QString error;
    // The check of `bytes` comes first, so replaceFile() never runs without content. Only a failed
    // write fills `error`, which is why an encoding failure is returned without a log line.
    if (!bytes || !replaceFile(path, *bytes, &error)) {
        if (bytes)
            qCInfo(lcBase).noquote() << QStringLiteral("[TessikConfig] %1 could not be written: %2").arg(path, error);
        return std::unexpected(SaveError::writeFailed);
    }
    return {};
}

QStringList securedSiteNames(const QString& tld) {
    const QString folder = siteToolFolder(QStringLiteral("Certificates"));
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        qCInfo(lcBase).noquote() << QStringLiteral("The folder %1 could not be opened: %2")
                                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // The leading dot makes the match stop at a label border: with "test", "blog.test.crt" gives
    // "blog" and "api.blog.test.crt" gives "api.blog", while "mytest.crt" is passed over.
    const QString ending = "." + tld;
    QStringList names;
    // Borrowed from `dir`: closedir() closes it, so it must not be closed separately or used
    // afterwards.
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." along with hidden files.
        if (entry->d_name[0] == '.') continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!name.endsWith(QLatin1String(".crt"))) continue;
        bool plainFile = entry->d_type == DT_REG;
        // Some file systems do not fill in the type, and a link says nothing about its target.
        // Only these entries cost an extra fstatat(), which follows links (flags 0), so a link to
        // a regular file counts and a dangling one does not.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            plainFile = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!plainFile) continue;
        // Four is the length of ".crt", which the check above has shown to be there.
        const QString stem = name.chopped(4);
        if (stem.endsWith(ending)) names << stem.chopped(ending.size());
    }
    ::closedir(dir);
    return names;
}

std::optional<QString> isolatedPhpVersion(const QString& host) {
    return isolatedPhpVersion(host, siteToolFolder(QStringLiteral("Nginx")));
}

std::optional<QString> isolatedPhpVersion(const QString& host, const QString& nginxFolder) {
    const QString path = nginxFolder + host;
    // Only the first line matters: most per-site files are never read past it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string head;
    char buffer[512];
    // Ends at the first chunk with a line break, at the end of the file or on a read error;
    // whatever was read until then is still examined. Searching only the new chunk is enough, as
    // the earlier ones had no line break.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any byte arrives; that is no error, so it is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        head.append(buffer, size_t(got));
        if (std::memchr(buffer, '\n', size_t(got))) break;
    }
    ::close(fd);
    static constexpr std::string_view marker = "# ISOLATED_PHP_VERSION";
    if (!head.starts_with(marker)) return std::nullopt;
    // The last chunk may reach into later lines, whose digits must not be collected, so the text
    // is cut first.
    if (auto end = head.find('\n'); end != std::string::npos) head.resize(end);
    // The marker itself has no digits, so only what follows it counts: the marker followed by
    // "=8.4" gives "84". A marker line without digits gives an empty text, not an empty optional.
    QString digits;
    for (char c : head)
        if (c >= '0' && c <= '9') digits += QLatin1Char(c);
    return digits;
}

}  // namespace plix
