#pragma once
// How stored mails are read: the one fetch request (newest first, then by subject) and a mail's header records.
#include <QList>

#include <memory>

#include "app/mail/PersistenceController.h"

namespace plix {

// Of "CDMail", with the predicate: date descending, then subject ascending.
platform::store::FetchRequest makeMailFetchRequest(platform::store::Predicate predicate);

// The mail's header records, each once, in the order they were stored (readers sort them by name, which keeps
// headers of one name, such as "Received", in that order); empty when it has none.
QList<std::shared_ptr<CDMailHeader>> headerSet(const CDMail& mail);

}  // namespace plix
