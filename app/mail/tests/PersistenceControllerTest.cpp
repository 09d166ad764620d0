/*
 * Checks the mail store through its SQLite file and through the queries run on it. Each storage
 * test fills a context, saves it and then asks the store again, and two of them open a second
 * container on the same directory so that the answers come from the file and not from objects
 * still in memory. Those two work in temporary directories, while the tests of the shared
 * controller use the one store under the base directory and so have to leave it usable for
 * whatever runs later in the process. Query plans are compared as text, which ties them to
 * SQLite's wording and to the index names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include "app/base/Paths.h"
#include "app/mail/PersistenceController.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TempHome.h"

using namespace plix;
using platform::store::FetchRequest;
using platform::store::Predicate;

namespace {

// Valid for 1 to 31 only, as d is the day of March. The fixed UTC zone keeps stored and expected
// dates equal whatever the machine's time zone.
QDateTime day(int d) { return QDateTime(QDate(2025, 3, d), QTime(9, 30), QTimeZone::utc()); }

// Only inserts into the context: nothing reaches the file until the caller saves, so a test can
// add addresses, headers and attachments to the mail and store them all in one save.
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

// A store written before the mail and dump indexes: on open every row stays as it was, and the mail list, its
// address filter, the lookup by id and the newest dumps walk the new indexes.
TEST(PersistenceController, AStoreWithoutTheMailIndexesGainsThemAndKeepsEveryRow) {
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("cd"));
    platform::store::Model earlier = PersistenceController::managedObjectModel();
    // Strips the indexes from a local copy of the model, so that the store is first written
    // without them while the entities stay the same. The second container below takes the full
    // model again.
    for (auto& entity : earlier.entities) entity.indexes.clear();
    QString path;
    {
        // The inner block ends this container before the file is read and opened again; only the
        // path outlives it.
        platform::store::PersistentContainer container("PlixCoreData", earlier, dir);
        ASSERT_TRUE(container.loadPersistentStores());
        path = container.storePath();
        auto& c = container.viewContext();
        // The moduli mix the cases. Mail 3 goes to "Default", mail 4 to "Orders", mail 5 loses its
        // mailbox and mail 7 its date, so rows with nulls in indexed columns are there when the
        // indexes are built.
        for (int i = 0; i < 40; ++i) {
            auto mail = addMail(c, QString("id_%1").arg(i), QString("Subject %1").arg(i % 6), 1 + i % 9,
                                i % 3 ? "Orders" : "Default");
            if (i % 5 == 0) mail->setMailbox(std::nullopt);
            if (i % 7 == 0) mail->setDate(std::nullopt);
            mail->setMessageId(QString("<%1@example.test>").arg(i));
            mail->setHtml(QString("<p>%1</p>").arg(QString(3000, QChar('a' + i % 26))));
            mail->setText(QString::fromUtf8("Grüße %1").arg(i));
            mail->setRaw(QString("raw %1").arg(i));
            for (const char* type : {"from", "to", "toCC"}) {
                auto address = c.insert<CDMailAddress>();
                address->setType(type);
                address->setName(QString("Name %1").arg(i));
                address->setAddress(QString("%1%2@example.test").arg(type).arg(i));
                address->setMail(mail);
            }
            auto attachment = c.insert<CDMailAttachment>();
            attachment->setFilename(QString("f%1.pdf").arg(i));
            attachment->setMail(mail);
            auto header = c.insert<CDMailHeader>();
            header->setKey("X-Id");
            header->setLine(QString::number(i));
            header->setMail(mail);
        }
        c.insert<CDDump>()->setDump_id("d1");
        ASSERT_TRUE(c.save());
    }
    const QStringList before = plix::testing::sqliteRows(path);
    // Each mail stores six rows: itself, three addresses, an attachment and a header. Forty mails
    // make 240, and the dump comes on top, so an almost empty listing can't pass the comparison
    // that follows.
    ASSERT_GT(before.size(), 40 * 6);

    platform::store::PersistentContainer container("PlixCoreData", PersistenceController::managedObjectModel(), dir);
    ASSERT_TRUE(container.loadPersistentStores());
    EXPECT_EQ(plix::testing::sqliteRows(path), before);
    auto& c = container.viewContext();
    const QList<platform::store::SortDescriptor> newest{{"date", false}, {"subject", true}};
    // Gives the plan as one text, or "no plan" on failure, which then fails the substring checks
    // with a readable message. The keys are the columns to be read; a covering index has to hold
    // all of them, so adding a key here can change the plan.
    auto plan = [&](const Predicate& predicate, int limit, const QStringList& keys = {}) {
        auto lines = c.queryPlan({"CDMail", predicate, newest, limit}, keys);
        return lines ? lines->join('\n').toStdString() : std::string("no plan");
    };
    const QStringList listed{platform::store::objectIDKey(), "id", "messageId", "mailbox", "subject", "date"};
    // Only the date bound narrows the search; the mailbox, compared without case, is tested on the
    // index entries walked. SQLite prints "date>?" for an inclusive bound too.
    EXPECT_THAT(
        plan(Predicate::all({Predicate::equalsIgnoringCase("mailbox", "orders"), Predicate::atLeast("date", day(3))}),
             500, listed),
        ::testing::HasSubstr("SEARCH t0 USING COVERING INDEX CDMail_list_index (date>?)"));
    const std::string byAddress =
        plan(Predicate::any("mail_addresses", Predicate::containsIgnoringCase("address", "to1")), 50, listed);
    // A "contains" match can't seek in an index, so walking all mails is accepted here. What
    // matters is that each mail's addresses are then looked up by mail instead of scanning the
    // address table again.
    EXPECT_THAT(byAddress, ::testing::HasSubstr("SCAN t0 USING COVERING INDEX CDMail_list_index"));
    EXPECT_THAT(byAddress, ::testing::HasSubstr("USING COVERING INDEX CDMailAddress_list_index (mail=?)"));
    EXPECT_THAT(plan(Predicate::equals("id", "id_3"), 1), ::testing::HasSubstr("USING INDEX CDMail_id_index (id=?)"));
    // The Insights model's page of the newest dumps walks the dumps in date order, with no sort of its own.
    const auto dumpPage = c.queryPlan({"CDDump", Predicate::truePredicate(), {{"date", false}}, 200});
    ASSERT_TRUE(dumpPage);
    EXPECT_THAT(dumpPage->join('\n').toStdString(), ::testing::HasSubstr("SCAN t0 USING INDEX CDDump_date_index"));
    // SQLite reports a sort of its own as a TEMP B-TREE, so without one the rows already leave the
    // index in the order asked for.
    EXPECT_FALSE(dumpPage->join('\n').contains("TEMP B-TREE")) << dumpPage->join('\n').toStdString();
    // The Mail window's page of one mailbox and its count of the mails newer than one of them.
    const QStringList row{platform::store::objectIDKey(), "id", "subject", "date"};
    // Here the mailbox is compared exactly, so it can be the leading column of a seek. The stored
    // name is "Orders", but no row has to match for a plan.
    EXPECT_THAT(plan(Predicate::equals("mailbox", "orders"), 100, row),
                ::testing::HasSubstr("USING COVERING INDEX CDMail_mailbox_index (mailbox=?)"));
    EXPECT_THAT(plan(Predicate::all({Predicate::equals("mailbox", "orders"), Predicate::atLeast("date", day(3))}), 0,
                     {platform::store::objectIDKey()}),
                ::testing::HasSubstr("USING COVERING INDEX CDMail_mailbox_index (mailbox=? AND date>?)"));
    // The store's answers are those of before.
    auto mails = c.fetch<CDMail>({{}, Predicate::equalsIgnoringCase("mailbox", "orders"), newest, 0});
    ASSERT_TRUE(mails);
    QStringList orders;
    // Repeats the rule of the filling loop: a mail is in "Orders" when its number divides by
    // neither 3 nor 5. That leaves 21 of the 40, undated ones such as id_7 included.
    for (int i = 0; i < 40; ++i)
        if (i % 3 && i % 5) orders << QString("id_%1").arg(i);
    QStringList fetched;
    for (const auto& mail : *mails) fetched << mail->id().value_or("?");
    // The fetch comes by date and the expected list by number, so both are put in string order,
    // where id_11 precedes id_2, to compare membership alone.
    fetched.sort();
    orders.sort();
    EXPECT_EQ(fetched, orders);
    EXPECT_EQ(c.fetch<CDMail>({{}, Predicate::equals("id", "id_3"), newest, 1}).value().first()->text(),
              QString::fromUtf8("Grüße 3"));
}

// Covers the round trip of a mail with its parts, then the cascade when it is deleted. m4 is the
// newest mail but lies in "Shop", so it must be missing from the "Default" list; m2 and m3 share a
// date, so their subjects decide.
TEST(PersistenceController, MailsWithTheirPartsAreStoredFilteredByMailboxAndSorted) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("cd"));
    {
        platform::store::PersistentContainer container("PlixCoreData", PersistenceController::managedObjectModel(),
                                                       dir);
        ASSERT_TRUE(container.loadPersistentStores());
        auto& c = container.viewContext();
        auto first = addMail(c, "m1", "Welcome", 2);
        first->setDate_formatted("Sun, 02 Mar 2025 09:30:00 +0000");
        first->setHtml("<p>Hi</p>");
        auto from = c.insert<CDMailAddress>();
        from->setType("from");
        from->setName("Ada");
        from->setAddress("ada@example.test");
        from->setMail(first);
        auto header = c.insert<CDMailHeader>();
        header->setKey("X-Mailer");
        header->setLine("test");
        header->setMail(first);
        auto attachment = c.insert<CDMailAttachment>();
        attachment->setFilename("a.pdf");
        attachment->setSize("1024");
        attachment->setMail(first);
        addMail(c, "m2", "Alpha", 5);
        addMail(c, "m3", "Beta", 5);
        addMail(c, "m4", "Other box", 9, "Shop");
        ASSERT_TRUE(c.save());
    }
    platform::store::PersistentContainer container("PlixCoreData", PersistenceController::managedObjectModel(), dir);
    ASSERT_TRUE(container.loadPersistentStores());
    auto& c = container.viewContext();
    auto mails =
        c.fetch<CDMail>({{}, Predicate::equals("mailbox", "Default"), {{"date", false}, {"subject", true}}, 0});
    ASSERT_TRUE(mails);
    QStringList ids;
    for (const auto& m : *mails) ids << m->id().value_or("?");
    EXPECT_EQ(ids, (QStringList{"m2", "m3", "m1"}));
    auto welcome = mails->last();
    EXPECT_EQ(welcome->date(), day(2));
    EXPECT_EQ(welcome->html(), "<p>Hi</p>");
    // A text that was never set comes back as null, not as an empty string.
    EXPECT_FALSE(welcome->text().has_value());
    ASSERT_EQ(welcome->mail_addresses().size(), 1);
    EXPECT_EQ(welcome->mail_addresses()[0]->address(), "ada@example.test");
    // Compares pointers: within one context, going from the mail to its address and back must
    // reach the same object, not a second copy of the row.
    EXPECT_EQ(welcome->mail_addresses()[0]->mail().get(), welcome.get());
    ASSERT_EQ(welcome->headers_().size(), 1);
    EXPECT_EQ(welcome->headers_()[0]->line(), "test");
    ASSERT_EQ(welcome->mail_attachments().size(), 1);
    EXPECT_EQ(welcome->mail_attachments()[0]->size(), "1024");

    // Deleting a mail takes its parts along.
    c.deleteObject(welcome);
    ASSERT_TRUE(c.save());
    // Only m1 had parts, so zero is the right count for the whole entity. The three mails counted
    // below are m2, m3 and m4.
    EXPECT_EQ(c.count({"CDMailHeader"}).value_or(-1), 0);
    EXPECT_EQ(c.count({"CDMailAddress"}).value_or(-1), 0);
    auto request = CDMail::fetchRequest();
    request.predicate = matchAllPredicate();
    EXPECT_EQ(c.count(request).value_or(-1), 3);
}

TEST(PersistenceController, DeletingAllOfAnEntityKeepsTheOthersAndSaysWhetherItWorked) {
    auto& store = PersistenceController::shared();
    EXPECT_EQ(store.container.storePath(), Paths::shared().baseDir + "/PlixCoreData.sqlite");
    // Deleting from an entity without rows counts as success; false is kept for real failures such
    // as the unknown entity below.
    EXPECT_TRUE(store.deleteAllEntities(CDDump::entityName()));  // nothing stored yet

    auto& c = store.container.viewContext();
    auto site = c.insert<CDSite>();
    site->setName("blog");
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
    EXPECT_TRUE(store.deleteAllEntities(CDDump::entityName()));
    EXPECT_EQ(c.count({"CDDump"}).value_or(-1), 0);
    EXPECT_EQ(c.count({"CDSite"}).value_or(-1), 1);  // sites are kept

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(store.deleteAllEntities("CDNothing"));
    std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and any output after the braces is allowed.
    EXPECT_EQ(out.rfind("Error deleting all entities of CDNothing: The model has no entity CDNothing., {}", 0), 0u)
        << out;
    // Removes the one row this test leaves in the shared store. The save must succeed although the
    // dumps set on this site were already deleted by entity.
    c.deleteObject(site);
    EXPECT_TRUE(c.save());
}

TEST(PersistenceControllerDeathTest, AStoreThatCannotBeLoadedEndsTheApplication) {
    // The fast style forks the child right at the death statement, so the child finds the file
    // written below, and the parent never runs the failing call itself.
    GTEST_FLAG_SET(death_test_style, "fast");
    QString path = Paths::shared().baseDir + "/PlixCoreData.sqlite";
    // Death tests run first: the later tests of this process find the store path as it was.
    plix::testing::RestoredFiles restored({path.toStdString()});
    // Has to come after the guard above is made, which must see the path before this text replaces
    // what was there.
    plix::testing::writeFile(path.toStdString(), "not a database, but a file someone put here");
    // The pattern is a regular expression matched against the child's error output, hence the
    // escaped brace; it may match anywhere in that output.
    EXPECT_DEATH(PersistenceController::shared(), "Error loading container The file is not a store., \\{path = ");
    // A failed load must leave the foreign file as it was, neither replaced by a new store nor
    // emptied.
    EXPECT_EQ(plix::testing::readFile(path.toStdString()), "not a database, but a file someone put here");
}
