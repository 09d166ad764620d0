#pragma once
// The folder the mail server keeps a mail's attachment files in: Log/mail/<the mail's id without "id_">/ in the
// base folder. Removing it is the one place that turns a stored id, which came from outside, into a deletion.
#include <QString>

#include <expected>
#include <optional>

namespace plix {

// The id without any "id_", when that is one plain path component (not empty, not "." or "..", no "/" or NUL);
// else nothing.
std::optional<QString> mailAttachmentFolderName(const QString& storedID);

// Removes Log/mail/<name>/ with everything in it, for the mail of that stored id. Only a real folder directly in
// Log/mail is removed, never what a link there points to: a link in the folder's place is left alone, links inside
// it go as links. The reason when the id names no such folder or something could not be removed (what could be is
// gone).
std::expected<void, QString> removeMailAttachmentFolder(const QString& storedID);

}  // namespace plix
