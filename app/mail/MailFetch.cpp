/*
 * Builds the sorted request for stored mails and deletes mails in bulk. The deletion collects the
 * ids of mails that own a folder before their rows go, and hands them out only when it succeeded.
 */
#include "app/mail/MailFetch.h"

namespace plix {

platform::store::FetchRequest makeMailFetchRequest(platform::store::Predicate predicate) {
    platform::store::FetchRequest request = CDMail::fetchRequest();
    request.predicate = std::move(predicate);
    // The flag means ascending: false puts the newest date first, true sorts equal dates by
    // subject from A on.
    request.sortDescriptors = {{QStringLiteral("date"), false}, {QStringLiteral("subject"), true}};
    return request;
}

QList<std::shared_ptr<CDMailHeader>> headerSet(const CDMail& mail) { return mail.headers_(); }

std::expected<qint64, platform::store::Error> deleteStoredMails(platform::store::Context& context,
                                                                const platform::store::Predicate& predicate,
                                                                QStringList& withFolder) {
    using platform::store::Predicate;
    withFolder.clear();
    auto deleted = context.executeBatchDelete(
        {CDMail::entityName(), predicate}, [&]() -> std::expected<void, platform::store::Error> {
            // Any text is at least the empty one: a mail taken over as a folder.
            const Predicate hasFolder = Predicate::all(
                {predicate,
                 Predicate::anyOf({Predicate::any(QStringLiteral("mail_attachments"), Predicate::truePredicate()),
                                   Predicate::atLeast(QStringLiteral("sourceFolder"), QString(""))})});
            // Fetches just the id column, so bodies and sources stay out of memory. An error
            // returned here is handed to executeBatchDelete in place of a result.
            auto rows = context.fetchValues({CDMail::entityName(), hasFolder}, {QStringLiteral("id")});
            if (!rows) return std::unexpected(rows.error());
            for (const QVariantList& row : *rows) withFolder << row.value(0).toString();
            return {};
        });
    // After a failed deletion the mails are still stored, so the caller must not get ids whose
    // folders it would then remove.
    if (!deleted) withFolder.clear();
    return deleted;
}

}  // namespace plix
