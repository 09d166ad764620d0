#include "app/mail/MailFetch.h"

namespace plix {

platform::store::FetchRequest makeMailFetchRequest(platform::store::Predicate predicate) {
    platform::store::FetchRequest request = CDMail::fetchRequest();
    request.predicate = std::move(predicate);
    request.sortDescriptors = {{QStringLiteral("date"), false}, {QStringLiteral("subject"), true}};
    return request;
}

QList<std::shared_ptr<CDMailHeader>> headerSet(const CDMail& mail) { return mail.headers_(); }

}  // namespace plix
