// The command-line tool's mail routes: list with filters, one mail in full, the mailboxes, the mail settings and
// deletion. Every store operation runs as one block on the mail readers' queue, on a context of its own, never on
// the main thread; the list is narrowed and cut in the store and reads only the values it shows, so a request never
// reads a body it does not answer with, and the mailboxes are counted by the store.
#include "app/api/CommandLineRoutes.h"

#include <QMap>

#include <chrono>
#include <mutex>

#include "app/api/ApiReplies.h"
#include "platform/dispatch/Dispatch.h"
#include "app/api/Logging.h"
#include "app/api/MailCLIQuery.h"
#include "app/api/MailIntake.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "app/mail/MailAttachmentFolder.h"
#include "app/mail/MailFetch.h"
#include "app/services/OwnPorts.h"
#include "app/services/ServicesManager.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using platform::store::FetchRequest;
using platform::store::Predicate;
using Json = platform::json::Value;

FetchRequest mailFetchRequest(Predicate predicate, int limit = 0) {
    FetchRequest request = makeMailFetchRequest(std::move(predicate));
    request.fetchLimit = limit;
    return request;
}

}  // namespace

// Registers the four groups of routes. The handlers capture this object by plain pointer, so it
// must outlive whatever holds the routes.
void CommandLineRoutes::addRoutes(const AddRoute& add) {
    addRoutesOfMail(add);
    addRoutesOfDumps(add);
    addRoutesOfStatus(add);
    addRoutesOfAgents(add);
}

void CommandLineRoutes::addRoutesOfMail(const AddRoute& add) {
    // Detail and deletion share the "/cli/mail/" prefix and differ by method: the word after it is
    // read as an id by the GET route only.
    add("GET", "/cli/mail", [this](Request& request) { return cliMailList(request); });
    add("GET", "/cli/mail/:id", [this](Request& request) { return cliMailDetail(request); });
    add("GET", "/cli/mailboxes", [this](Request& request) { return cliMailboxes(request); });
    add("GET", "/cli/mail-config", [this](Request& request) { return cliMailConfig(request); });
    add("POST", "/cli/mail/delete", [this](Request& request) { return cliMailDelete(request); });
}

// The block fills the local list by reference and turns each mail into JSON while the context is
// still there. A fetch that fails leaves the list empty, so the client sees no mails rather than
// an error.
Json CommandLineRoutes::fetchCLIMailList(const MailCLIQuery& query) {
    Json summaries = Json::array();
    c_.mail.withMailReader([&](platform::store::Context& context) {
        auto mails = fetchMailSummaries(context, mailFetchRequest(mailCLIPredicate(query), query.limit));
        if (!mails) return;
        for (const MailSummary& mail : *mails) summaries.push_back(mailSummaryDictionary(mail));
    });
    return summaries;
}

// The record is built inside the block because the fetched mail belongs to that context. No value
// stands for a failed fetch as well as for an unknown id, and cliMailDetail answers both with 404.
std::optional<Json> CommandLineRoutes::fetchMailDetail(const QString& normalisedID) {
    std::optional<Json> detail;
    c_.mail.withMailReader([&](platform::store::Context& context) {
        auto mails = context.fetch<CDMail>(mailFetchRequest(Predicate::equals(QStringLiteral("id"), normalisedID), 1));
        if (mails && !mails->isEmpty()) detail = mailDetailDictionary(*mails->first());
    });
    return detail;
}

Json CommandLineRoutes::mailboxSummaries() {
    struct Mailbox {
        qint64 count = 0;
        std::optional<QDateTime> latest;
    };
    // Gathers the store's groups by display name, since two groups can end up under the same name.
    QMap<QString, Mailbox> mailboxes;
    c_.mail.withMailReader([&](platform::store::Context& context) {
        // Counted by the store, one row per mailbox.
        auto groups = context.groups({CDMail::entityName()}, QStringLiteral("mailbox"), QStringLiteral("date"));
        if (!groups) return;
        for (const platform::store::Context::Group& group : *groups) {
            // Mails without a mailbox are shown as "Default" and merge with a mailbox that really
            // has that name. With 3 and 2 mails the box counts 5, which is why the count is added
            // up and the later date kept.
            Mailbox& box = mailboxes[group.value.isValid() ? group.value.toString() : QStringLiteral("Default")];
            box.count += group.count;
            if (group.greatest.isValid() && (!box.latest || group.greatest.toDateTime() > *box.latest))
                box.latest = group.greatest.toDateTime();
        }
    });
    // The map yields its names in case-sensitive order, and the stable sort keeps that order for
    // names differing only in case, so "Shop" stays before "shop" on each call.
    QStringList names = mailboxes.keys();
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    Json out = Json::array();
    for (const QString& name : names) {
        // The names come from the map's own keys, so this lookup always finds its entry and never
        // inserts a new one.
        const Mailbox& box = mailboxes[name];
        out.push_back(Json{{"name", name.toStdString()},
                           {"count", box.count},
                           {"latest", box.latest ? Json(cliDateText(*box.latest).toStdString()) : Json(nullptr)}});
    }
    return out;
}

// Runs in three steps: the store deletes and notes the ids with a folder, the main thread's models
// are told, then the folders are removed. The steps after the store work on values only, outside
// the reader's block.
qint64 CommandLineRoutes::deleteMails(const Predicate& predicate) {
    qint64 count = 0;
    QStringList withFolder;
    // In one statement, however many mails it takes: none is read whole.
    c_.mail.withMailReader([&](platform::store::Context& context) {
        // Besides the number of mails, this call collects into withFolder the ids whose attachment
        // folders are removed further down.
        auto deleted = deleteStoredMails(context, predicate, withFolder);
        if (!deleted) {
            // A failed deletion is logged and leaves the count at 0, which callers cannot tell
            // from a deletion that matched nothing.
            c_.link.log("mail delete failed: " + deleted.error().description);
            return;
        }
        count = *deleted;
    });
    // The models that show mails read them again.
    if (count > 0)
        platform::dispatch::mainAsync([] { PersistenceController::shared().container.viewContext().storeDidChange(); });
    // The folders go once the mails are gone for good.
    for (const QString& id : withFolder)
        if (auto removed = removeMailAttachmentFolder(id); !removed) c_.link.log("mail delete: " + removed.error());
    // This is the number of mails the store removed. A folder that could not be removed is logged
    // but does not lower it.
    return count;
}

// "listed" says that a service named "Mails" is among the managed ones and "running" that it is
// active. The search ends at the first one, and without one the state keeps its defaults.
CommandLineRoutes::MailServiceState CommandLineRoutes::mailServiceState() {
    MailServiceState state;
    platform::dispatch::mainSync(*c_.link.gate, [&] {
        for (Service* service : c_.managedServices()) {
            if (service->name != QLatin1String("Mails")) continue;
            state = {true, service->status() == ServiceStatus::active};
            return;
        }
    });
    return state;
}

Response CommandLineRoutes::cliMailList(Request& request) {
    return api::cliReply(200, fetchCLIMailList(MailCLIQuery::parse(request.query)));
}

Response CommandLineRoutes::cliMailDetail(Request& request) {
    auto id = request.params.find("id");
    if (id == request.params.end()) return api::cliError(400, QStringLiteral("missing id"));
    // The id is brought to its normal form before the lookup, as cliMailDelete does too, so both
    // routes find a mail by the same spellings.
    std::optional<Json> detail = fetchMailDetail(normalisedMailID(QString::fromStdString(id->second)));
    if (!detail) return api::cliError(404, QStringLiteral("mail not found"));
    return api::cliReply(200, *detail);
}

Response CommandLineRoutes::cliMailboxes(Request&) { return api::cliReply(200, mailboxSummaries()); }

Response CommandLineRoutes::cliMailConfig(Request&) {
    const PlixConfig config = PlixConfig::load();
    // The stored mail switch has no control that turns it on: whether mails are caught is the mail server's.
    const MailServiceState mail = mailServiceState();
    // "enabled" reports that the mail service is listed and "running" that it is active, so a
    // stopped service reads as enabled but not running. The port comes from the configuration, not
    // from the service.
    Json reply{
        {"host", "127.0.0.1"}, {"smtpPort", config.smtpPort}, {"enabled", mail.listed}, {"running", mail.running}};
    if (const QString advice = mailPortsAdvice(); !advice.isEmpty()) reply["note"] = advice.toStdString();
    return api::cliReply(200, reply);
}

// The selectors have a fixed order, narrowest first: id, then mailbox, then all. A body with both
// an id and "all" deletes just that one mail, and one without any selector deletes nothing and
// gets a 400.
Response CommandLineRoutes::cliMailDelete(Request& request) {
    const Json body = api::jsonObject(request);
    auto text = [&](const char* key) -> QString {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    if (const QString id = text("id"); !id.isEmpty()) {
        // An id that deletes nothing is an error, 404. The mailbox and "all" branches answer 200
        // with "deleted" 0 in that case.
        const qint64 count = deleteMails(Predicate::equals(QStringLiteral("id"), normalisedMailID(id)));
        if (count == 0) return api::cliError(404, QStringLiteral("mail not found"));
        return api::cliReply(200, Json{{"deleted", count}});
    }
    // The comparison ignores case, so "shop" also deletes the mails of "Shop", although the
    // mailbox list shows the two separately.
    if (const QString mailbox = text("mailbox"); !mailbox.isEmpty())
        return api::cliReply(
            200, Json{{"deleted", deleteMails(Predicate::equalsIgnoringCase(QStringLiteral("mailbox"), mailbox))}});
    auto all = body.find("all");
    // Accepts true, 1 and 1.0. The text "true", the number 2 and any other value do not count, so
    // deleting everything needs an explicit yes.
    const bool everything = all != body.end() && (all->is_boolean() ? all->get<bool>()
                                                  : all->is_number_integer() || all->is_number_unsigned()
                                                      ? *all == 1
                                                      : all->is_number_float() && all->get<double>() == 1.0);
    if (everything) return api::cliReply(200, Json{{"deleted", deleteMails(Predicate::truePredicate())}});
    return api::cliError(400, QStringLiteral("pass id, mailbox or all"));
}

}  // namespace plix
