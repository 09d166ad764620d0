#pragma once
// Reading and replacing files that a user's project holds (a site's .env): read without blocking, and edited only
// when file and folder are the user's own. A named pipe or a device would hold the reader forever; a file or
// folder of another local user could hand the project's secrets to that user, or be swapped under the edit.
#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

#include <sys/stat.h>

namespace plix {

struct RegularFile {
    QByteArray bytes;
    struct stat info {};
};

// Opened without blocking and without taking a terminal, then read only when it is a regular file. No value: there
// is no such file; an error: it cannot be read or is something else ("… is not a regular file").
std::expected<std::optional<RegularFile>, QString> readRegularFile(const QString& path);

// The folder exists and belongs to the effective user; else the reason ("… belongs to another user").
std::expected<void, QString> ownFolder(const QString& folder);

// The file an edit of folder/name reads and replaces: the end of its chain of links (a link to nothing is refused,
// since writing would replace the link), in folders of the user's own, itself a regular file of the user's own
// with its owner's write bit set (a read-only file is the user's word that it stays as it is). No bytes: the file
// does not exist yet.
struct EditedFile {
    QString path;
    std::optional<QByteArray> bytes;
};
std::expected<EditedFile, QString> openOwnFileForEdit(const QString& folder, const QString& name);

// Writes the bytes to a private temporary file beside path, flushed, renamed over it: readers see the old file or
// the new one, whole. The mode is the given one, else the replaced file's, else what the umask leaves of 0666; a
// replaced file keeps its owner and group. The reason when it fails; the old file is then as it was.
std::expected<void, QString> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                                   std::optional<mode_t> mode = std::nullopt);

// A file with other names (hard links) is rewritten where it is, so that every name keeps the same file: only
// the user's own regular file, the same one stat found. Any other is replaced atomically (replaceFileAtomically).
// A mode, when given, is what the file has afterwards.
std::expected<void, QString> rewriteOwnFile(const QString& path, const QByteArray& bytes,
                                            std::optional<mode_t> mode = std::nullopt);

}  // namespace plix
