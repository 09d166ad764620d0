/*
 * Stores mails and dumps in real store files and reads them back, covering sorting, relations,
 * cascading deletes, the delete-all routine and a store that cannot be opened. The mail test opens
 * two containers of its own on one temporary folder, so the second must get everything from disk.
 * The other two tests go through PersistenceController::shared(), whose store lies in the base
 * folder and lives as long as the process. The death test therefore needs to run before anything
 * has opened that store; googletest runs suites whose names end in DeathTest first.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include "app/foundation/Paths.h"
#include "app/foundation/PersistenceController.h"
#include "tests/support/TempHome.h"

using namespace plix;
using platform::store::FetchRequest;
using platform::store::Predicate;

namespace {

// Times are fixed in UTC, so a date read back compares equal whatever the machine's time zone. d
// is a day of March 2025 and has to lie in 1 to 31, or the QDateTime is invalid.
QDateTime day(int d) { return QDateTime(QDate(2025, 3, d), QTime(9, 30), QTimeZone::utc()); }

// Only inserts into the context: the mail reaches the store when the caller saves.
std::shared_ptr<CDMail> addMail(platform::store::Context& c, const QString& id, const QString& subject, int d,
                                const QString& mailbox = "Default") {
    auto mail = c.insert<CDMail>();
    mail->setId(id);
    mail->setSubject(subject);
    mail->setDate(day(d));
    mail->setMailbox(mailbox);
    return mail;
}

}  // namespace

TEST(PersistenceController, MailsWithTheirPartsAreStoredFilteredByMailboxAndSorted) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("cd"));
    {
        platform::store::PersistentContainer container("PlixCoreData", PersistenceController::managedObjectModel(), dir);
        ASSERT_TRUE(container.loadPersistentStores());
        auto& c = container.viewContext();
        auto first = addMail(c, "m1", "Welcome", 2);
        first->setDate_formatted("Sun, 02 Mar 2025 09:30:00 +0000");
        first->setHtml("<p>Hi</p>");
        auto from = c.insert<CDMailAddress>();
        from->setType("from");
        from->setName("Ada");
        from->setAddress("ada@example.test");
        // Just the part's side of the relation is set here. The mail's own lists, checked after
        // reopening, have to follow from it.
        from->setMail(first);
        auto header = c.insert<CDMailHeader>();
        header->setKey("X-Mailer");
        header->setLine("test");
        header->setMail(first);
        auto attachment = c.insert<CDMailAttachment>();
        attachment->setFilename("a.pdf");
        attachment->setSize("1024");
        attachment->setMail(first);
        // m2 and m3 share a date so that the subject has to decide between them. m4 is the newest
        // of all and would come first if the mailbox filter let it through.
        addMail(c, "m2", "Alpha", 5);
        addMail(c, "m3", "Beta", 5);
        addMail(c, "m4", "Other box", 9, "Shop");
        ASSERT_TRUE(c.save());
    }
    platform::store::PersistentContainer container("PlixCoreData", PersistenceController::managedObjectModel(), dir);
    ASSERT_TRUE(container.loadPersistentStores());
    auto& c = container.viewContext();
    // Date descending, then subject ascending: day 5 gives Alpha (m2) before Beta (m3), and day 2
    // gives Welcome (m1) last, which is why last() below is the mail with the parts.
    auto mails = c.fetch<CDMail>({{}, Predicate::equals("mailbox", "Default"), {{"date", false}, {"subject", true}}, 0});
    ASSERT_TRUE(mails);
    QStringList ids;
    for (const auto& m : *mails) ids << m->id().value_or("?");
    EXPECT_EQ(ids, (QStringList{"m2", "m3", "m1"}));
    auto welcome = mails->last();
    EXPECT_EQ(welcome->date(), day(2));
    EXPECT_EQ(welcome->html(), "<p>Hi</p>");
    EXPECT_FALSE(welcome->text().has_value());
    ASSERT_EQ(welcome->mail_addresses().size(), 1);
    EXPECT_EQ(welcome->mail_addresses()[0]->address(), "ada@example.test");
    // Compares pointers, not contents: following the relation back has to end at the very object
    // the fetch returned.
    EXPECT_EQ(welcome->mail_addresses()[0]->mail().get(), welcome.get());
    ASSERT_EQ(welcome->headers_().size(), 1);
    EXPECT_EQ(welcome->headers_()[0]->line(), "test");
    ASSERT_EQ(welcome->mail_attachments().size(), 1);
    EXPECT_EQ(welcome->mail_attachments()[0]->size(), "1024");

    // Deleting a mail takes its parts along.
    c.deleteObject(welcome);
    ASSERT_TRUE(c.save());
    // The fallback is -1, so a count that fails cannot pass for an empty table.
    EXPECT_EQ(c.count({"CDMailHeader"}).value_or(-1), 0);
    EXPECT_EQ(c.count({"CDMailAddress"}).value_or(-1), 0);
    auto request = CDMail::fetchRequest();
    request.predicate = matchAllPredicate();
    // Four mails were stored and one deleted, so m2, m3 and the Shop mail m4 remain.
    EXPECT_EQ(c.count(request).value_or(-1), 3);
}

// The two hooks record the order of the steps. The fetch hook counts the dumps at the moment it is
// called, so "fetch 0" shows that the records were gone before the list was asked for again.
TEST(PersistenceController, DeletingAllDumpsClearsClientsAndRefetches) {
    auto& store = PersistenceController::shared();
    EXPECT_EQ(store.container.storePath(), Paths::shared().baseDir + "/PlixCoreData.sqlite");
    QStringList calls;
    PersistenceController::clearAllHook = [&] { calls << "clearAll"; };
    PersistenceController::fetchDumpsHook = [&] {
        calls << QString("fetch %1").arg(store.container.viewContext().count({"CDDump"}).value_or(-1));
    };
    store.deleteAllEntities(CDDump::entityName());   // nothing stored yet
    EXPECT_EQ(calls, (QStringList{"clearAll", "fetch 0"}));

    auto& c = store.container.viewContext();
    auto site = c.insert<CDSite>();
    site->setName("blog");
    // Dump i is dated day 1 + i, so "2", on day 3, is the newest.
    for (int i = 0; i < 3; ++i) {
        auto dump = c.insert<CDDump>();
        dump->setDump_id(QString::number(i));
        dump->setDate(day(1 + i));
        dump->setSite(site);
    }
    ASSERT_TRUE(c.save());
    auto newest = c.fetch<CDDump>({{}, matchAllPredicate(), {{"date", false}}, 0});
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->first()->dump_id(), "2");
    calls.clear();
    store.deleteAllEntities(CDDump::entityName());
    EXPECT_EQ(calls, (QStringList{"clearAll", "fetch 0"}));
    EXPECT_EQ(c.count({"CDSite"}).value_or(-1), 1);   // sites are kept

    calls.clear();
    ::testing::internal::CaptureStdout();
    // An unknown entity fails only after the clients were cleared, so the clear hook still runs
    // and the error goes to stdout.
    store.deleteAllEntities("CDNothing");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, QStringList{"clearAll"});   // the list is not fetched again
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(out.rfind("Error deleting all entities of CDNothing: The model has no entity CDNothing., {}", 0), 0u) << out;
    // The hooks are static and hold references to this test's locals, so they must be gone before
    // the test returns.
    PersistenceController::clearAllHook = nullptr;
    PersistenceController::fetchDumpsHook = nullptr;
}

TEST(PersistenceControllerDeathTest, AStoreThatCannotBeLoadedEndsTheApplication) {
    // The fast style forks the running process, so the child starts with the same base folder and
    // finds the file written below.
    GTEST_FLAG_SET(death_test_style, "fast");
    QString path = Paths::shared().baseDir + "/PlixCoreData.sqlite";
    // Death tests run first: the later tests of this process find the store path as it was.
    plix::testing::RestoredFiles restored({path.toStdString()});
    plix::testing::writeFile(path.toStdString(), "not a database, but a file someone put here");
    // The pattern is a regular expression matched against the child's stderr, hence the escaped
    // brace.
    EXPECT_DEATH(PersistenceController::shared(), "Error loading container The file is not a store., \\{path = ");
    // The failed start must not replace or empty a file it does not recognise as a store.
    EXPECT_EQ(plix::testing::readFile(path.toStdString()), "not a database, but a file someone put here");
}
