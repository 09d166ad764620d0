#include "app/studio/session/ProjectSearch.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/process/StreamReader.h"
#include "app/studio/host/DevtoolsFileWatcher.h"

namespace plix {

using namespace projectsearch;

namespace {

const QSet<QString>& binaryExtensions() {
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char* name :
             {"png",   "jpg", "jpeg", "gif",  "webp", "avif",   "ico",     "bmp",  "tiff", "icns", "woff",
              "woff2", "ttf", "otf",  "eot",  "mp3",  "wav",    "flac",    "ogg",  "m4a",  "aac",  "mp4",
              "mov",   "avi", "webm", "mkv",  "zip",  "tar",    "gz",      "bz2",  "7z",   "rar",  "xz",
              "phar",  "pdf", "doc",  "docx", "xls",  "xlsx",   "ppt",     "pptx", "exe",  "dll",  "so",
              "dylib", "bin", "dmg",  "iso",  "wasm", "sqlite", "sqlite3", "db",   "pack", "idx"})
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

constexpr const char* excludedPrefixes[] = {"storage/logs/", "storage/framework/", "bootstrap/cache/"};
constexpr const char* sourcePrefixes[] = {"app/",      "src/",       "routes/", "config/",
                                          "database/", "resources/", "tests/",  "lib/"};

// What the walk hands on: a file below the root (anything but a folder or a link to one).
struct WalkEntry {
    QByteArray path;  // as the system names it, for opening
    QString relative;
    QString name;
};

// Depth first from the root, one folder open at a time; folders of the ignored names and links to folders are
// not entered. The visitor answers false to stop; `keepGoing` is asked before every entry.
template <typename Visitor, typename KeepGoing>
void walkProject(const QString& root, const QSet<QString>& ignoredDirectoryNames, KeepGoing&& keepGoing,
                 Visitor&& visit) {
    const QByteArray rootBytes = QFile::encodeName(root);
    QList<QPair<QByteArray, QString>> pending{{rootBytes, QString()}};
    while (!pending.isEmpty()) {
        const auto [folder, relativeFolder] = pending.takeLast();
        DIR* dir = ::opendir(folder.constData());
        if (!dir) continue;
        QList<QPair<QByteArray, QString>> below;
        while (dirent* entry = ::readdir(dir)) {
            if (!keepGoing()) {
                ::closedir(dir);
                return;
            }
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
            const QString name = QFile::decodeName(raw);
            const QByteArray path = folder + '/' + raw;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(dir), raw, &info, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK) {
                struct stat target {};
                if (::stat(path.constData(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
            }
            const QString relative = relativeFolder.isEmpty() ? name : relativeFolder + QLatin1Char('/') + name;
            if (type == DT_DIR) {
                if (!ignoredDirectoryNames.contains(name)) below.append({path, relative});
                continue;
            }
            if (!visit(WalkEntry{path, relative, name})) {
                ::closedir(dir);
                return;
            }
        }
        ::closedir(dir);
        // Reversed onto the stack, so a folder's subfolders come out in the order they were read.
        for (auto it = below.rbegin(); it != below.rend(); ++it) pending.append(*it);
    }
}

QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

QString withoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The size the system reports, following a link to a file; none when it cannot tell.
std::optional<qint64> fileSize(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return std::nullopt;
    return qint64(info.st_size);
}

// The bytes of a regular file of at most the limit. A pipe, socket or device is never read: it could block the
// search for good.
std::optional<QByteArray> readSmallRegularFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // Grown since the size was read.
            if (bytes.size() > maximumFileSize) {
                ::close(fd);
                return std::nullopt;
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, maximumFileSize + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        filled += got;
    }
    ::close(fd);
    if (filled > maximumFileSize) return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

bool isLineTerminator(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

QString limitExceeded(const QString& relative) {
    return QStringLiteral("The regular expression is too costly to match in ") + relative +
           QStringLiteral(" \u2014 simplify it and search again.");
}

}  // namespace

QString globToRegularExpression(const QString& glob) {
    QString body;
    for (qsizetype i = 0; i < glob.size();) {
        const QChar c = glob[i];
        if (c == QLatin1Char('*') && i + 1 < glob.size() && glob[i + 1] == QLatin1Char('*')) {
            if (i + 2 < glob.size() && glob[i + 2] == QLatin1Char('/')) {
                body += QStringLiteral("(?:.*/)?");
                i += 3;
            } else {
                body += QStringLiteral(".*");
                i += 2;
            }
        } else if (c == QLatin1Char('*')) {
            body += QStringLiteral("[^/]*");
            ++i;
        } else if (c == QLatin1Char('?')) {
            body += QStringLiteral("[^/]");
            ++i;
        } else {
            if (QStringView(u"\\^$.|?*+()[]{}").contains(c)) body += QLatin1Char('\\');
            body += c;
            ++i;
        }
    }
    if (glob.contains(QLatin1Char('/')))
        return QLatin1Char('^') + body +
               (glob.endsWith(QLatin1Char('/')) ? QStringLiteral(".*") : QStringLiteral("(?:/.*)?")) + QLatin1Char('$');
    return QStringLiteral("^(?:.*/)?") + body + QStringLiteral("(?:/.*)?$");
}

MatchPreview matchPreview(const QString& line, qsizetype location) {
    if (line.size() <= previewLength) return {line, int(location + 1)};
    qsizetype start = std::max<qsizetype>(0, location - previewLead);
    qsizetype end = start + std::min<qsizetype>(previewLength, line.size() - start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.setPosition(start);
    if (!graphemes.isAtBoundary()) start = std::max<qsizetype>(0, graphemes.toPreviousBoundary());
    graphemes.setPosition(end);
    if (!graphemes.isAtBoundary()) {
        const qsizetype next = graphemes.toNextBoundary();
        end = next < 0 ? line.size() : next;
    }
    return {line.mid(start, end - start), int(location - start + 1)};
}

QList<DevtoolsSearchMatch> sortSearchMatches(QList<DevtoolsSearchMatch> matches, const DevtoolsSearchOptions& options) {
    const QString key = options.isRegex ? QString() : options.query.toLower();
    struct PathKey {
        int rank;
        QByteArray order;  // UTF-8 sorts by code point
    };
    QHash<QString, PathKey> keys;
    auto keyOf = [&](const QString& path) -> const PathKey& {
        auto found = keys.find(path);
        if (found != keys.end()) return *found;
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower();
        int rank = 2;
        if (!key.isEmpty() && (name == key || withoutExtension(name) == key))
            rank = 0;
        else if (std::any_of(std::begin(sourcePrefixes), std::end(sourcePrefixes),
                             [&](const char* prefix) { return path.startsWith(QLatin1String(prefix)); }))
            rank = 1;
        return *keys.insert(path, PathKey{rank, path.toUtf8()});
    };
    for (const DevtoolsSearchMatch& match : matches) keyOf(match.path);
    std::stable_sort(matches.begin(), matches.end(), [&](const DevtoolsSearchMatch& a, const DevtoolsSearchMatch& b) {
        const PathKey& ka = keys[a.path];
        const PathKey& kb = keys[b.path];
        if (ka.rank != kb.rank) return ka.rank < kb.rank;
        if (a.path != b.path) return ka.order < kb.order;
        if (a.line != b.line) return a.line < b.line;
        return a.column < b.column;
    });
    return matches;
}

std::expected<DevtoolsSearchResult, QString> searchProjectFiles(const QString& rootPath,
                                                                const QSet<QString>& ignoredDirectoryNames,
                                                                const QSet<QString>& ignoredFileNames,
                                                                const DevtoolsSearchOptions& options,
                                                                const DevtoolsSearchToken& token) {
    QString pattern = options.isRegex ? options.query : QRegularExpression::escape(options.query);
    if (options.wholeWord) pattern = QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b");
    // Word boundaries and case folding over all of Unicode, as the widget's users expect of \b and \w.
    QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
    if (!options.caseSensitive) flags |= QRegularExpression::CaseInsensitiveOption;
    // A pattern the widget sends can backtrack for ever: each match may spend only so much.
    const QString limits = QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%1)").arg(matchLimit);
    const QRegularExpression expression(limits + pattern, flags);
    if (!QRegularExpression(pattern, flags).isValid())
        return std::unexpected(QStringLiteral("Invalid regular expression."));
    // Whether a file is worth splitting into lines: one pass over the whole text, with ^ and $ at every line end so
    // that a file whose later lines match is not passed over.
    const QRegularExpression wholeText(limits + QStringLiteral("(*ANY)") + pattern,
                                       flags | QRegularExpression::MultilineOption);
    expression.optimize();
    wholeText.optimize();

    QList<QRegularExpression> includes;
    for (QString glob : options.include.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        while (!glob.isEmpty() && (glob.front() == QLatin1Char(' ') || glob.front() == QLatin1Char('\t')))
            glob.remove(0, 1);
        while (!glob.isEmpty() && (glob.back() == QLatin1Char(' ') || glob.back() == QLatin1Char('\t'))) glob.chop(1);
        if (!glob.isEmpty()) includes.append(QRegularExpression(globToRegularExpression(glob)));
    }

    const QString root = resolvedRealPath(rootPath);
    DevtoolsSearchResult result;
    std::optional<QString> error;
    int candidates = 0;
    bool cancelled = false;
    const auto keepGoing = [&] {
        if (token.isCancelled()) cancelled = true;
        return !cancelled;
    };
    walkProject(root, ignoredDirectoryNames, keepGoing, [&](const WalkEntry& entry) {
        if (ignoredFileNames.contains(entry.name)) return true;
        const QString extension = extensionOf(entry.name);
        if (binaryExtensions().contains(extension) || extension == QLatin1String("log")) return true;
        for (const char* prefix : excludedPrefixes)
            if (entry.relative.startsWith(QLatin1String(prefix))) return true;
        if (!includes.isEmpty() && std::none_of(includes.begin(), includes.end(), [&](const QRegularExpression& glob) {
                return glob.match(entry.relative).hasMatch();
            }))
            return true;
        if (const auto size = fileSize(entry.path); size && *size > maximumFileSize) return true;
        if (candidates == maximumFiles) {
            result.truncated = true;
            return false;
        }
        ++candidates;
        const auto bytes = readSmallRegularFile(entry.path);
        if (!bytes) return true;
        const auto text = decodeUtf8Strictly(*bytes);
        if (!text) return true;
        const QRegularExpressionMatch first = wholeText.match(*text);
        if (!first.isValid()) {
            error = limitExceeded(entry.relative);
            return false;
        }
        if (!first.hasMatch()) return true;

        const qsizetype remaining = options.maxResults - result.matches.size();
        QList<DevtoolsSearchMatch> found;
        bool limitReached = false;
        int lineNumber = 0;
        for (qsizetype start = 0; start <= text->size() && !limitReached;) {
            qsizetype end = start;
            while (end < text->size() && !isLineTerminator(text->at(end))) ++end;
            ++lineNumber;
            if (lineNumber % 256 == 0 && !keepGoing()) return false;
            const QString line = text->mid(start, end - start);
            int onLine = 0;
            for (qsizetype offset = 0; offset <= line.size() && onLine < matchesPerLine;) {
                const QRegularExpressionMatch match = expression.match(line, offset);
                if (!match.isValid()) {
                    error = limitExceeded(entry.relative);
                    return false;
                }
                if (!match.hasMatch()) break;
                if (found.size() >= remaining) {
                    limitReached = true;
                    break;
                }
                const qsizetype at = match.capturedStart(), length = match.capturedLength();
                const MatchPreview preview = matchPreview(line, at);
                found.append(
                    DevtoolsSearchMatch{entry.relative, lineNumber, preview.column, int(length), preview.text});
                ++onLine;
                // After an empty match the next search starts one character on.
                offset = at + length;
                if (length == 0)
                    offset += at < line.size() && line[at].isHighSurrogate() && at + 1 < line.size() ? 2 : 1;
            }
            if (end >= text->size()) break;
            start = end + (text->at(end) == QLatin1Char('\r') && end + 1 < text->size() &&
                                   text->at(end + 1) == QLatin1Char('\n')
                               ? 2
                               : 1);
            // A final terminator ends the last line; no empty line follows it.
            if (start == text->size()) break;
        }
        result.matches.append(found);
        if (limitReached) {
            result.truncated = true;
            return false;
        }
        return true;
    });
    if (cancelled) return DevtoolsSearchResult{};
    if (error) return std::unexpected(*error);
    result.matches = sortSearchMatches(std::move(result.matches), options);
    return result;
}

ProjectFileList listProjectFiles(const QString& folder, int limit) {
    ProjectFileList list;
    const QString root = resolvedRealPath(folder);
    walkProject(
        root, studioIgnoredDirectoryNames(), [] { return true; },
        [&](const WalkEntry& entry) {
            if (studioIgnoredFileNames().contains(entry.name)) return true;
            if (list.files.size() == limit) {
                list.capped = true;
                return false;
            }
            list.files.append(entry.relative);
            return true;
        });
    return list;
}

}  // namespace plix
