#pragma once
// The files of a mail taken over as a folder (a large mail, see MailModel.h): the folder of the mail folder that
// the companion made for it, holding the source and the parts too large for the record. What is read there must
// be the user's alone, so that no other account can slip a mail in or read one out: the folder a direct child of
// the mail folder, no link, the user's with mode 0700; each file a regular file of the user's, open to nobody else
// and with no second name.
#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace plix {

class CDMail;

// The largest file read from such a folder: a whole message as the companion takes it.
inline constexpr qint64 mailFolderFileLimit = qint64(64) << 20;

// The folder's canonical path when it may be read; else the sentence that says why not.
std::expected<QString, QString> checkedMailFolder(const QString& folder, const QString& mailFolder);
// A file of a checked folder: nullopt when there is none of that name; an error when one is there that is not the
// user's alone, or larger than the limit.
std::expected<std::optional<QByteArray>, QString> readMailFolderFile(const QString& folder, const char* name,
                                                                     qint64 limit = mailFolderFileLimit);

// The size of such a file, nullopt when there is none, under the same checks.
std::expected<std::optional<qint64>, QString> mailFolderFileSize(const QString& folder, const char* name);

enum class MailPart { html, text, textAsHtml, raw };
// A part of a stored mail: the stored value; for a mail taken over as a folder whose stored value is empty, the
// folder's file of that part. Missing when neither has it (or the file may not be read).
std::optional<QString> mailPart(const CDMail& mail, MailPart part);

}  // namespace plix
