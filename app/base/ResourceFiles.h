#pragma once
// File steps shared by the writers that lay out configuration files from the application's resources.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace plix {

// The resource's path when it is among the application's resources: <resources>/<folder>/<fileName>, or
// <resources>/<fileName> with an empty folder.
std::optional<QString> resourcePath(const QString& folder, const QString& fileName);

// The file as UTF-8 text with invalid sequences repaired; nothing when it cannot be read.
std::optional<QString> readTextRepairing(const QString& path);
// The bytes as UTF-8 text; nothing when they are not valid UTF-8.
std::optional<QString> decodeValidUtf8(const QByteArray& bytes);
// The file as UTF-8 text; nothing when it cannot be read or is not valid UTF-8.
std::optional<QString> readValidUtf8(const QString& path);

enum class CreateResult { created, existed, failed };
// Creates the file with the bytes unless something of that name exists; the file appears whole or not at all.
CreateResult createFileUnlessExists(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Replaces the file's content as one step (temporary file, then rename); a write that fails or is cut short leaves
// the file as it was.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// The same with the file's permissions set to mode before its first byte is written (a secret is never readable by
// others, not even for a moment); the other keeps the permissions of the file it replaces.
bool replaceFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode, QString* error = nullptr);

}  // namespace plix
