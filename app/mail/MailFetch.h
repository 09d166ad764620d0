#pragma once
// How stored mails are read: the one fetch request (newest first, then by subject) and a mail's header records.
#include <QList>
#include <QStringList>

#include <expected>

#include <memory>

#include "app/mail/PersistenceController.h"

namespace plix {

// Of "CDMail", with the predicate: date descending, then subject ascending.
platform::store::FetchRequest makeMailFetchRequest(platform::store::Predicate predicate);

// The mail's header records, each once, in the order they were stored (readers sort them by name, which keeps
// headers of one name, such as "Received", in that order); empty when it has none.
QList<std::shared_ptr<CDMailHeader>> headerSet(const CDMail& mail);

// Deletes the stored mails the predicate takes, with their parts, in one statement, without reading them whole. The
// ids of those with a folder of their own (attachments, or a large mail's source) are read first in the same
// transaction into `withFolder`, for the caller to remove once the deletion holds. How many went.
std::expected<qint64, platform::store::Error> deleteStoredMails(platform::store::Context& context,
                                                                const platform::store::Predicate& predicate,
                                                                QStringList& withFolder);

}  // namespace plix
