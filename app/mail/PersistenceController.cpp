#include "app/mail/PersistenceController.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <vector>

#include "app/base/Paths.h"
#include "app/base/LogOutput.h"
#include "app/mail/Logging.h"
#include "app/mail/StoreOpening.h"
#include "platform/dispatch/Dispatch.h"

// The mail room's category lives here, in its lowest library, which every part of the room links.
PLIX_LOGGING_CATEGORY(lcMail, "plix.mail")

namespace plix {

using platform::store::Attribute;
using platform::store::AttributeType;
using platform::store::Entity;
using platform::store::Index;
using platform::store::ObjectPtr;
using platform::store::Relationship;

namespace {

template <class T>
std::shared_ptr<T> as(const ObjectPtr& o) {
    return std::static_pointer_cast<T>(o);
}

template <class T>
QList<std::shared_ptr<T>> all(const QList<ObjectPtr>& objects) {
    QList<std::shared_ptr<T>> typed;
    for (const auto& o : objects) typed.append(as<T>(o));
    return typed;
}

template <class T>
std::function<ObjectPtr()> maker() {
    return [] { return std::make_shared<T>(); };
}

QList<Attribute> texts(std::initializer_list<const char*> names) {
    QList<Attribute> list;
    for (const char* n : names) list.append({QString::fromLatin1(n), AttributeType::text});
    return list;
}

}  // namespace

std::shared_ptr<CDMail> CDMailAddress::mail() const { return as<CDMail>(object("mail")); }
void CDMailAddress::setMail(const std::shared_ptr<CDMail>& m) { setObject("mail", m); }
std::shared_ptr<CDMail> CDMailAttachment::mail() const { return as<CDMail>(object("mail")); }
void CDMailAttachment::setMail(const std::shared_ptr<CDMail>& m) { setObject("mail", m); }
std::shared_ptr<CDMail> CDMailHeader::mail() const { return as<CDMail>(object("mail")); }
void CDMailHeader::setMail(const std::shared_ptr<CDMail>& m) { setObject("mail", m); }

QList<std::shared_ptr<CDMailHeader>> CDMail::headers_() const { return all<CDMailHeader>(objects("headers_")); }
QList<std::shared_ptr<CDMailAddress>> CDMail::mail_addresses() const {
    return all<CDMailAddress>(objects("mail_addresses"));
}
QList<std::shared_ptr<CDMailAttachment>> CDMail::mail_attachments() const {
    return all<CDMailAttachment>(objects("mail_attachments"));
}

std::shared_ptr<CDSite> CDDump::site() const { return as<CDSite>(object("site")); }
void CDDump::setSite(const std::shared_ptr<CDSite>& s) { setObject("site", s); }
std::shared_ptr<CDDump> CDSite::dumps() const { return as<CDDump>(object("dumps")); }
void CDSite::setDumps(const std::shared_ptr<CDDump>& d) { setObject("dumps", d); }

const platform::store::Predicate& matchAllPredicate() {
    static const platform::store::Predicate predicate = platform::store::Predicate::truePredicate();
    return predicate;
}

platform::store::Model PersistenceController::managedObjectModel() {
    // A mail's parts go with the mail; a dump and a site only lose the reference to each other.
    auto partOfMail = [] { return Relationship{"mail", "CDMail", false, {}, true}; };
    QList<Attribute> mailAttributes = texts({"id", "messageId", "subject", "date_formatted", "html", "text",
                                             "textAsHtml", "raw", "mailbox", "sourceFolder"});
    mailAttributes.insert(3, {"date", AttributeType::date});
    QList<Attribute> dumpAttributes = texts({"dump_id", "request_id", "content", "location", "site_name", "site_path"});
    dumpAttributes.insert(3, {"date", AttributeType::date});
    // The mail list walks mails newest first and stops at its limit: its index holds that order and every short
    // value the list shows or tests, the mailbox among them, which the table keeps after the bodies. The lookups
    // by id (one mail, deletion) get theirs; a mail's addresses are read and tested without their rows. The Mail
    // window reads one mailbox's list a page at a time, in list order, from its own; the mailboxes' summary reads
    // its counts and newest dates off it without a sort. The store keeps each mailbox's count, which the Mail
    // window reads on every reload: its cost follows the mailboxes, not the mails.
    QList<Index> mailIndexes{
        {"CDMail_list_index", {{"date", false}, {"subject", true}}, {"mailbox", "id", "messageId"}},
        {"CDMail_id_index", {{"id", true}}, {}},
        {"CDMail_mailbox_index", {{"mailbox", true}, {"date", false}, {"subject", true}}, {"id"}}};
    QList<Index> addressIndexes{{"CDMailAddress_list_index", {{"mail", true}}, {"type", "name", "address"}}};
    // The Insights model reads the newest page of the dumps: walked in this order, it stops at the page's end.
    QList<Index> dumpIndexes{{"CDDump_date_index", {{"date", false}}, {}}};
    return {"PlixCoreData",
            {
                {"CDMail",
                 mailAttributes,
                 {{"headers_", "CDMailHeader", true, "mail"},
                  {"mail_addresses", "CDMailAddress", true, "mail"},
                  {"mail_attachments", "CDMailAttachment", true, "mail"}},
                 maker<CDMail>(),
                 mailIndexes,
                 {"mailbox"}},
                {"CDMailAddress",
                 texts({"type", "name", "address"}),
                 {partOfMail()},
                 maker<CDMailAddress>(),
                 addressIndexes},
                {"CDMailAttachment",
                 texts({"filename", "content_type", "stored_filename", "size"}),
                 {partOfMail()},
                 maker<CDMailAttachment>()},
                {"CDMailHeader", texts({"key", "line"}), {partOfMail()}, maker<CDMailHeader>()},
                {"CDDump", dumpAttributes, {{"site", "CDSite", false, {}, false}}, maker<CDDump>(), dumpIndexes},
                {"CDSite", texts({"name", "path"}), {{"dumps", "CDDump", false, {}, false}}, maker<CDSite>()},
            }};
}

namespace {

// Who waits for the store to open; the store opens on whichever thread first asks for it.
struct Opening {
    std::mutex lock;
    std::atomic<bool> open = false;
    std::vector<std::function<void(PersistenceController&)>> waiting;
};

Opening& opening() {
    static Opening state;
    return state;
}

// On the main thread at once, so that a change the opener makes next is seen; from another thread, next on the
// main thread, before what that thread posts there after its first use.
void runOnMain(std::function<void(PersistenceController&)> use, PersistenceController& store) {
    if (platform::dispatch::isMainThread()) return use(store);
    platform::dispatch::mainAsync([use = std::move(use)] { use(PersistenceController::shared()); });
}

}  // namespace

PersistenceController& PersistenceController::shared() {
    static PersistenceController controller = [] {
        static platform::store::PersistentContainer container("PlixCoreData", managedObjectModel(),
                                                              Paths::shared().baseDir);
        if (auto loaded = container.loadPersistentStores(); !loaded) {
            qFatal("Error loading container %s, %s", qPrintable(loaded.error().description),
                   qPrintable(loaded.error().userInfoDescription()));
        }
        return PersistenceController(container);
    }();
    if (!opening().open.load(std::memory_order_acquire)) {
        std::vector<std::function<void(PersistenceController&)>> waiting;
        {
            std::lock_guard guard(opening().lock);
            if (!opening().open.exchange(true)) waiting.swap(opening().waiting);
        }
        for (auto& use : waiting) runOnMain(std::move(use), controller);
    }
    return controller;
}

void whenStoreOpened(std::function<void(PersistenceController&)> use) {
    {
        std::lock_guard guard(opening().lock);
        if (!opening().open) {
            opening().waiting.push_back(std::move(use));
            return;
        }
    }
    runOnMain(std::move(use), PersistenceController::shared());
}

bool PersistenceController::deleteAllEntities(const QString& entityName) {
    platform::store::Context& context = container.viewContext();
    auto deleted = context.executeBatchDelete(entityName);
    std::expected<void, platform::store::Error> saved;
    if (deleted) saved = context.save();
    if (!deleted || !saved) {
        const platform::store::Error& e = !deleted ? deleted.error() : saved.error();
        qCInfo(lcMail, "Error deleting all entities of %s: %s, %s", qPrintable(entityName), qPrintable(e.description),
               qPrintable(e.userInfoDescription()));
        return false;
    }
    return true;
}

}  // namespace plix
