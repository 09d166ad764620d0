#pragma once
// Installing and deleting a PHP version's binaries.
#include <QString>

#include <QByteArray>

#include <expected>
#include <optional>

namespace plix {

// The published digest of a ".sha256" file: its first word when that is 64 hexadecimal digits, lower-cased
// (so "HASH  name" is read too); none otherwise.
std::optional<QByteArray> expectedSHA256(const QByteArray& text);

// rename(2) of source onto destination, replacing it; the error text carries errno's message.
std::expected<void, QString> renameItem(const QString& source, const QString& destination);

// What follows an install once both binaries are in place: the version's php.ini (from the template when
// missing), the shell export of its ini folder, the limits of the preferred version. Runs on the main thread.
void writeInstalledPhpConfiguration(const QString& version);

}  // namespace plix
