// The command-line mail routes against the running server and a fixture store: the list with each filter, one
// mail, the mailboxes, the settings and deletion; and the query, record and date rules they stand on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTimeZone>

#include <limits>

#include "app/api/InternalAPIServer.h"
#include "app/api/MailCLIQuery.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/StudioHostStub.h"
#include "app/base/Paths.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::curl;
using apitest::QuietService;
using Json = platform::json::Value;

// Fills the mail store with a few known mails and checks what the mail routes, and the query rules
// beneath them, make of them. Test and server work on the same process-wide store, so SetUp
// empties it and storeMails saves before a request is sent. Some expected lists are written out;
// others are computed in memory from the same mails, which holds the store's predicate and the
// record filter to one meaning. The two tests at the end call the parsing functions directly and
// need neither server nor store.
QDateTime at(int day, int hour = 12) { return QDateTime(QDate(2025, 3, day), QTime(hour, 0), QTimeZone::utc()); }

// type is to, toCC or from in the fixtures. The to filter looks at the first two, the replies list
// them apart as to and cc.
struct Address {
    const char* type;
    const char* name;
    const char* address;
};

struct MailFixture {
    // id is the stored form with the id_ prefix, which the JSON replies leave out. A mailbox or
    // date without a value means nothing is stored, which is not the same as an empty text.
    const char* id;
    std::optional<QString> mailbox;
    const char* subject;
    std::optional<QDateTime> date;
    std::vector<Address> addresses;
    std::vector<std::pair<const char*, const char*>> attachments;  // filename, size
};

// A failed save is recorded as a test failure but ends only this function, so the caller goes on
// with its requests.
void storeMails(const std::vector<MailFixture>& mails) {
    auto& context = PersistenceController::shared().container.viewContext();
    for (const MailFixture& fixture : mails) {
        auto mail = context.insert<CDMail>();
        mail->setId(QString::fromUtf8(fixture.id));
        mail->setMessageId(QStringLiteral("<%1@example.test>").arg(fixture.id));
        mail->setMailbox(fixture.mailbox);
        mail->setSubject(QString::fromUtf8(fixture.subject));
        mail->setDate(fixture.date);
        mail->setText(QStringLiteral("text of ") + fixture.id);
        for (const Address& a : fixture.addresses) {
            auto address = context.insert<CDMailAddress>();
            address->setType(QString::fromUtf8(a.type));
            address->setName(QString::fromUtf8(a.name));
            address->setAddress(QString::fromUtf8(a.address));
            // Joins the address to its mail. The deletion test counts addresses and attachments
            // afterwards and expects none to stay behind.
            address->setMail(mail);
        }
        for (const auto& [filename, size] : fixture.attachments) {
            auto attachment = context.insert<CDMailAttachment>();
            attachment->setFilename(QString::fromUtf8(filename));
            // A null pointer is stored as no size at all, which keeps a missing size apart from an
            // empty one.
            attachment->setSize(size ? std::optional(QString::fromUtf8(size)) : std::nullopt);
            // The doubled slash is on purpose: the detail reply has to show the path with a single
            // one.
            attachment->setStored_filename(QStringLiteral("/files//") + filename);
            attachment->setMail(mail);
        }
        auto header = context.insert<CDMailHeader>();
        header->setKey(QStringLiteral("X-Id"));
        header->setLine(QString::fromUtf8(fixture.id));
        header->setMail(mail);
    }
    ASSERT_TRUE(context.save());
}

// The store belongs to the process and not to this fixture, so what a test leaves behind is
// removed by the next SetUp.
struct CLIMailRoutesTest : apitest::RunningServer {
    apitest::RestoredSettings restoredSettings;  // first made, last gone

    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) {
            config.apiPort = 0;
            // A fixed number that the settings test expects back. The server's own port is 0 and
            // therefore chosen by the system.
            config.smtpPort = 2626;
            // What every written configuration holds: no window turns the stored mail switch on.
            config.mails = false;
        });
        // Runs before the server starts, so no request can see mails of an earlier test. A failure
        // ends SetUp and the server is not started.
        ASSERT_TRUE(PersistenceController::shared().container.viewContext().executeBatchDelete(CDMail::entityName()));
        startServer();
    }

    // Returns the ids in the order of the reply and in their short form, a1 for id_a1, so a
    // comparison covers the order too.
    QStringList listedIDs(const QString& query) {
        QStringList ids;
        for (const Json& mail : body(get("/cli/mail" + query)))
            ids << QString::fromStdString(mail["id"].get<std::string>());
        return ids;
    }

    // The dates are out of order on purpose (days 1, 3, 2, none, 5), so newest first cannot come
    // about by insertion. Orders and orders differ only in case, a4 lacks mailbox and date, and a1
    // has its attachments in reverse order of name with one size that is not a whole number.
    static std::vector<MailFixture> fixture() {
        return {
            {"id_a1",
             QString("Default"),
             "Welcome aboard",
             at(1),
             {{"to", "Bob", "bob@example.test"},
              {"toCC", "Alice Doe", "ad@example.test"},
              {"from", "", "shop@example.test"}},
             {{"b.pdf", "12.5"}, {"a.txt", "42"}}},
            {"id_a2",
             QString("Orders"),
             "Your order",
             at(3),
             {{"to", "", "carol@example.test"}, {"from", "Shop", "shop@example.test"}},
             {}},
            {"id_a3",
             QString("orders"),
             "Order shipped",
             at(2),
             {{"to", "Dan", "dan@example.test"}},
             {{"c.bin", nullptr}}},
            {"id_a4", std::nullopt, "No mailbox, no date", std::nullopt, {}, {}},
            {"id_a5", QString("Default"), "Straße Ärger", at(5, 9), {{"from", "Zoë", "zoe@example.test"}}, {}},
        };
    }
};

TEST_F(CLIMailRoutesTest, TheListNarrowsByEachFilterNewestFirst) {
    storeMails(fixture());
    auto all = get("/cli/mail");
    EXPECT_EQ(all.status, 200);
    EXPECT_TRUE(all.headers.contains("content-type: application/json\n"));
    EXPECT_TRUE(all.headers.contains("cache-control: no-store\n"));
    // Newest first; the mail without date comes last.
    EXPECT_EQ(listedIDs(""), (QStringList{"a5", "a2", "a3", "a1", "a4"}));
    // Criteria given together must all hold: a1 also comes from shop, but its subject has no
    // "order", so only a2 is left. since includes its own instant, which is exactly the date of
    // a3, and leaves out a4, which has none. The subject "+" is a blank and counts as not given.
    struct Case {
        const char* query;
        QStringList ids;
    } cases[] = {
        {"?mailbox=ORDERS", {"a2", "a3"}},  // case ignored, names that differ in case both match
        {"?mailbox=default", {"a5", "a1"}},  // a4 has no stored mailbox
        {"?to=alice", {"a1"}},  // a Cc name counts for "to"
        {"?to=e%20%3Cad", {"a1"}},  // across name and address of the shown form
        {"?to=shop", {}},  // a sender is not a recipient
        {"?from=shop&subject=order", {"a2"}},
        {"?from=zo%C3%8B", {"a5"}},  // beyond ASCII
        {"?subject=%C3%A4RGER", {"a5"}},
        {"?since=2025-03-02T12:00:00Z", {"a5", "a2", "a3"}},
        {"?since=1740916800", {"a5", "a2", "a3"}},  // the same instant in seconds
        {"?since=2025-03-02", {"a5", "a2", "a3", "a1", "a4"}},  // a bare date does not parse: no criterion
        {"?limit=2", {"a5", "a2"}},
        {"?limit=0&subject=+", {"a5", "a2", "a3", "a1", "a4"}},
        {"?subject=order&limit=1&limit=abc", {"a2", "a3"}},  // a later unusable limit gives 50
    };
    for (const Case& c : cases) EXPECT_EQ(listedIDs(c.query), c.ids) << c.query;

    // One summary in full: the Cc address is listed under cc although the to filter finds it, and
    // attachments is their number, not a list.
    const Json first = body(get("/cli/mail?subject=welcome"))[0];
    EXPECT_EQ(first, Json::parse(R"({"id":"a1","messageId":"<id_a1@example.test>","mailbox":"Default",
        "subject":"Welcome aboard","date":"2025-03-01T12:00:00Z","from":[{"address":"shop@example.test","name":""}],
        "to":[{"address":"bob@example.test","name":"Bob"}],"cc":[{"address":"ad@example.test","name":"Alice Doe"}],
        "attachments":2})"));
    EXPECT_EQ(body(get("/cli/mail?subject=no%20mailbox"))[0]["date"], Json(nullptr));
    // A mail without a stored mailbox is shown as Default, yet the mailbox filter above does not
    // find it under that name.
    EXPECT_EQ(body(get("/cli/mail?subject=no%20mailbox"))[0]["mailbox"], "Default");
}

// The store predicate and the record filter are the same criteria: compare them mail by mail.
TEST_F(CLIMailRoutesTest, TheStoreFetchAgreesWithTheRecordFilter) {
    storeMails(fixture());
    auto& context = PersistenceController::shared().container.viewContext();
    auto request = CDMail::fetchRequest();
    // The flag says whether the order is ascending: newest date first, then subject from A to Z.
    // Both lists compared below keep this order.
    request.sortDescriptors = {{"date", false}, {"subject", true}};
    auto mails = context.fetch<CDMail>(request);
    ASSERT_TRUE(mails);
    QList<MailCLIRecord> records;
    // Records are made from all mails, before a predicate is set, so the in-memory filter sees the
    // ones the store would leave out.
    for (const auto& mail : *mails) records << MailCLIRecord::make(*mail);
    // The needles include one that runs from a name into its address as shown ("Doe <") and one
    // with a capital beyond ASCII. None is the name Default: a4 is shown under it without having
    // it stored, and the next test treats that case on its own.
    const QStringList needles{"a", "ob", "Doe <", "shop@", "ZOË", "order", "x"};
    for (const QString& needle : needles) {
        // Only one field is set per query, so a difference between the two filters can be put down
        // to a single criterion.
        for (int criterion = 0; criterion < 4; ++criterion) {
            MailCLIQuery query;
            if (criterion == 0) query.to = needle;
            if (criterion == 1) query.from = needle;
            if (criterion == 2) query.subject = needle;
            if (criterion == 3) query.mailbox = needle;
            QStringList expected;
            for (const MailCLIRecord& record : filterMailRecords(query, records)) expected << record.id;
            // Only the predicate is replaced. The request keeps its sort order, without which
            // equal selections could still differ as lists.
            request.predicate = mailCLIPredicate(query);
            auto fetched = context.fetch<CDMail>(request);
            ASSERT_TRUE(fetched);
            QStringList got;
            // Compared in the stored form: a record keeps the id_ prefix, which is dropped only in
            // the replies.
            for (const auto& mail : *fetched) got << *mail->id();
            EXPECT_EQ(got, expected) << needle.toStdString() << " criterion " << criterion;
        }
    }
}

// Each list against the same list made from whole mails: every mail fetched with its bodies, its record filtered
// in memory (a mailbox criterion finds stored mailboxes only), cut to the limit, each summary made of the object.
TEST_F(CLIMailRoutesTest, EachListEqualsTheOneMadeFromWholeMails) {
    std::vector<MailFixture> mails = fixture();
    // Names and subjects that differ in case beyond ASCII are here in pairs. The mailbox of b6
    // begins with the Kelvin sign, which equals a plain k once case is ignored, so the query
    // kelvin has to find it. b7 has the newest date but no mailbox, and b5 an empty subject and an
    // empty address.
    const std::vector<MailFixture> more{
        // The same date and subject as a3 (ties go by insertion), and the same date with an earlier subject.
        {"id_b1",
         QString("Orders"),
         "Order shipped",
         at(2),
         {{"to", "Dan", "dan2@example.test"}, {"from", "Shop", "shop@example.test"}},
         {{"x.txt", "1"}, {"y.txt", "2"}, {"z.txt", "3"}}},
        {"id_b2", QString("ORDERS"), "Alpha", at(2), {{"toCC", "Eve", "eve@example.test"}}, {}},
        {"id_b3", QString::fromUtf8("Ärger"), "Über", at(4), {{"to", "Jürgen Groß", "jg@example.test"}}, {}},
        {"id_b4", QString::fromUtf8("ärger"), "über", std::nullopt, {{"from", "Zoë", "zoe@example.test"}}, {}},
        {"id_b5", QString("Default"), "", at(1), {{"to", "", ""}}, {}},
        {"id_b6", QString::fromUtf8("\u212Aelvin"), "Kelvin sign", at(6), {}, {}},
        {"id_b7", std::nullopt, "Order without mailbox", at(7), {{"to", "Dan", "dan@example.test"}}, {}},
    };
    mails.insert(mails.end(), more.begin(), more.end());
    storeMails(mails);

    auto& context = PersistenceController::shared().container.viewContext();
    auto request = CDMail::fetchRequest();
    request.sortDescriptors = {{"date", false}, {"subject", true}};
    auto whole = context.fetch<CDMail>(request);
    ASSERT_TRUE(whole);
    QList<MailCLIRecord> records;
    // Leads from a filtered record back to its mail, since the summary is made from the stored
    // object and not from the record.
    QHash<QString, std::shared_ptr<CDMail>> byID;
    for (const auto& mail : *whole) {
        records << MailCLIRecord::make(*mail);
        byID.insert(*mail->id(), mail);
    }
    // The values are still percent-encoded. The same text goes into the request path and into
    // MailCLIQuery::parse, so both sides decode it themselves.
    const platform::http::Pairs cases[] = {
        {},
        {{"limit", "1"}},
        {{"limit", "3"}},
        {{"limit", "500"}},
        {{"mailbox", "orders"}},
        {{"mailbox", "ORDERS"}, {"limit", "2"}},
        {{"mailbox", "%C3%A4rger"}},
        {{"mailbox", "kelvin"}},
        {{"mailbox", "default"}},
        {{"subject", "order"}},
        {{"subject", "%C3%BCBER"}},
        {{"subject", "order"}, {"since", "2025-03-02T12:00:00Z"}},
        {{"to", "example"}},
        {{"to", "j%C3%BCrgen%20gro"}},
        {{"to", "e%20%3Cad"}},
        {{"to", "dan"}, {"limit", "2"}},
        {{"from", "shop"}, {"limit", "1"}},
        {{"from", "ZO%C3%8B"}},
        {{"since", "1740916800"}, {"limit", "2"}},
        {{"since", "2025-03-04T00:00:00Z"}, {"mailbox", "%C3%84RGER"}},
        {{"to", "nobody"}},
        {{"mailbox", "orders"}, {"subject", "order"}, {"to", "dan"}, {"since", "2025-03-01T00:00:00Z"}},
    };
    for (const platform::http::Pairs& pairs : cases) {
        QStringList query;
        for (const auto& [name, value] : pairs) query << QString::fromStdString(name + '=' + value);
        const QString path = "/cli/mail?" + query.join('&');
        const MailCLIQuery parsed = MailCLIQuery::parse(pairs);
        MailCLIQuery unlimited = parsed;
        // The limit is lifted for the filter and applied in the loop below. Otherwise mails that
        // are dropped for lacking a stored mailbox would use up places in the list.
        unlimited.limit = std::numeric_limits<int>::max();
        Json expected = Json::array();
        for (const MailCLIRecord& record : filterMailRecords(unlimited, records)) {
            const auto& mail = byID.value(record.id);
            // For mailbox=default the record filter also lets a4 and b7 through, because they are
            // shown under that name. The store matches stored names only, so they are left out
            // here and a5, a1 and b5 remain.
            if (parsed.mailbox && !mail->mailbox()) continue;
            // With mailbox=ORDERS and limit=2 the matches are a2, b2, a3 and b1: b2 shares its
            // date with the last two and comes first by its subject, Alpha. The first two are
            // kept.
            if (int(expected.size()) < parsed.limit) expected.push_back(mailSummaryDictionary(*mail));
        }
        EXPECT_EQ(body(get(path)), expected) << path.toStdString();
    }
}

TEST_F(CLIMailRoutesTest, OneMailIsFoundWithOrWithoutItsPrefix) {
    storeMails(fixture());
    auto plain = get("/cli/mail/a1");
    EXPECT_EQ(plain.status, 200);
    // The short and the stored form of the id must give the same reply in full, not just the same
    // mail.
    EXPECT_EQ(body(plain), body(get("/cli/mail/id_a1")));
    const Json detail = body(plain);
    EXPECT_EQ(detail["id"], "a1");
    EXPECT_EQ(detail["text"], "text of id_a1");
    // The fixture sets no HTML body; the reply shows it as an empty text and does not leave the
    // key out.
    EXPECT_EQ(detail["html"], "");
    EXPECT_EQ(detail["headers"], Json::parse(R"([{"key":"X-Id","line":"id_a1"}])"));
    // Sorted by file name; a size that is no whole number shows 0, a doubled slash shows single.
    EXPECT_EQ(detail["attachments"], Json::parse(R"([
        {"filename":"a.txt","contentType":"","size":42,"path":"/files/a.txt"},
        {"filename":"b.pdf","contentType":"","size":0,"path":"/files/b.pdf"}])"));

    auto missing = get("/cli/mail/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body(missing), Json::parse(R"({"error":"mail not found"})"));
    EXPECT_EQ(get("/cli/mail/delete").status, 404);  // a detail request for the id "delete"
}

TEST_F(CLIMailRoutesTest, MailboxesAndSettings) {
    // An empty store gives empty lists, not an error.
    EXPECT_EQ(body(get("/cli/mailboxes")), Json::array());
    EXPECT_EQ(body(get("/cli/mail")), Json::array());
    storeMails(fixture());
    // Default counts a1, a5 and also a4, which has no stored mailbox; its missing date does not
    // disturb the latest one, that of a5. Orders and orders are listed apart here, although the
    // mailbox filter treats them as one name.
    EXPECT_EQ(body(get("/cli/mailboxes")), Json::parse(R"([
        {"name":"Default","count":3,"latest":"2025-03-05T09:00:00Z"},
        {"name":"Orders","count":1,"latest":"2025-03-03T12:00:00Z"},
        {"name":"orders","count":1,"latest":"2025-03-02T12:00:00Z"}])"));

    QuietService nginx(QStringLiteral("Nginx")), mails(QStringLiteral("Mails"));
    nginx.setStatus(ServiceStatus::active);
    QList<Service*> services{&nginx};
    // The server asks for the list anew with a request, so adding a service or changing its status
    // below shows in the next reply.
    server->managedServices = [&] { return services; };
    EXPECT_EQ(body(get("/cli/mail-config")),
              Json::parse(R"({"host":"127.0.0.1","smtpPort":2626,"enabled":false,"running":false})"));
    // With the mail server among the services, PHP's mails are caught: enabled, and running once it is up.
    services << &mails;
    // enabled follows the presence of the mail server among the services: the configuration's own
    // switch is still false from SetUp.
    EXPECT_EQ(body(get("/cli/mail-config")),
              Json::parse(R"({"host":"127.0.0.1","smtpPort":2626,"enabled":true,"running":false})"));
    // running needs the service to be active; being in the list is not enough, as the reply before
    // this one shows.
    mails.setStatus(ServiceStatus::active);
    EXPECT_EQ(body(get("/cli/mail-config")),
              Json::parse(R"({"host":"127.0.0.1","smtpPort":2626,"enabled":true,"running":true})"));
}

// The mail routes never wait for the main thread: each answers while it is held (here by a child process it waits
// for without running its event loop), and a deletion reaches the models that show mails afterwards.
TEST_F(CLIMailRoutesTest, TheMailRoutesAnswerWhileTheMainThreadIsHeld) {
    storeMails(fixture());
    // Waits for curl without running the event loop, so a route that needed the main thread could
    // not answer. curl gives up after 20 seconds, well within the 40 this waits, and then prints a
    // status of 000, which reads as 0 and fails the comparison with 200.
    const auto heldGet = [&](const QString& path, const QStringList& extra = {}) {
        QProcess curl;
        curl.start("curl", QStringList{"-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20"} + extra +
                               QStringList{url(path)});
        EXPECT_TRUE(curl.waitForFinished(40000));
        return QString::fromUtf8(curl.readAllStandardOutput()).toInt();
    };
    for (const char* path : {"/cli/mailboxes", "/cli/mail?limit=2", "/cli/mail/a1"})
        EXPECT_EQ(heldGet(path), 200) << path;
    // Counted through a reference to this local, so the observer is removed again before the test
    // ends.
    int changes = 0;
    auto& view = PersistenceController::shared().container.viewContext();
    const int observer = view.addChangeObserver([&] { ++changes; });
    // Sending a body turns curl's request into a POST, which deletion needs; a GET of the same
    // path is read as a mail named delete.
    EXPECT_EQ(heldGet("/cli/mail/delete", {"-H", "Content-Type: application/json", "--data-binary", R"({"id":"a2"})"}),
              200);
    // The main thread was held during the deletion, so the change can arrive only after the reply
    // and has to be waited for.
    EXPECT_TRUE(apitest::waitFor([&] { return changes > 0; }));
    view.removeChangeObserver(observer);
    // Counts by the stored id id_a2, although the request named the mail a2.
    auto left = view.count(
        {CDMail::entityName(), platform::store::Predicate::equals(QStringLiteral("id"), QStringLiteral("id_a2"))});
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, 0);
}

TEST_F(CLIMailRoutesTest, DeletionByIdMailboxOrAll) {
    storeMails(fixture());
    const QString folder = Paths::shared().baseDir + "/Log/mail/";
    // A mail's files lie in a folder named by its short id. The inner folder shows that it is
    // removed with all its content.
    QDir().mkpath(folder + "a1/inner");
    // Belongs to no mail in the store, so it has to survive even the deletion of all mails.
    QDir().mkpath(folder + "keep");
    // The cases run in order on one store, so the counts build on each other: five mails less a1,
    // less the two orders, leave a4 and a5 for the first "all", and the second finds none. An
    // unknown id is 404 while an unknown mailbox deletes 0. Blanks around an id are dropped, an
    // empty id counts as not given, and "all" takes true or 1 but not 2.
    struct Case {
        const char* body;
        int status;
        const char* reply;
    } cases[] = {
        {R"({"id":"missing"})", 404, R"({"error":"mail not found"})"},
        {R"({"id":5})", 400, R"({"error":"pass id, mailbox or all"})"},
        {"not json", 400, R"({"error":"pass id, mailbox or all"})"},
        {R"({"all":false})", 400, R"({"error":"pass id, mailbox or all"})"},
        {R"({"all":2})", 400, R"({"error":"pass id, mailbox or all"})"},
        {R"({"id":" a1 "})", 200, R"({"deleted":1})"},
        {R"({"mailbox":"ORDERS"})", 200, R"({"deleted":2})"},
        {R"({"mailbox":"nothing"})", 200, R"({"deleted":0})"},
        {R"({"id":"","all":1})", 200, R"({"deleted":2})"},
        {R"({"all":true})", 200, R"({"deleted":0})"},
    };
    for (const Case& c : cases) {
        auto result = post("/cli/mail/delete", c.body);
        EXPECT_EQ(result.status, c.status) << c.body;
        EXPECT_EQ(body(result), Json::parse(c.reply)) << c.body;
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "a1"));
    EXPECT_TRUE(QFileInfo::exists(folder + "keep"));
    auto& context = PersistenceController::shared().container.viewContext();
    // A count that fails gives -1, so it cannot pass for an empty table. Zero means the
    // attachments went with their mails.
    EXPECT_EQ(context.count(CDMailAttachment::fetchRequest()).value_or(-1), 0);
    EXPECT_EQ(context.count(CDMailAddress::fetchRequest()).value_or(-1), 0);
}

TEST(MailCLIQueryTest, QueryValuesAndLimits) {
    auto parse = [](platform::http::Pairs pairs) { return MailCLIQuery::parse(pairs); };
    // The values are raw query text, where a plus is a blank: "+7+" becomes " 7 " and then 7.
    // Zero, a negative number, text and a number too large to hold give the default of 50, while
    // 600 is readable and cut to the maximum of 500.
    for (const auto& [raw, limit] : std::vector<std::pair<std::string, int>>{{"0", 50},
                                                                             {"-3", 50},
                                                                             {"abc", 50},
                                                                             {"600", 500},
                                                                             {"+20", 20},
                                                                             {"+7+", 7},
                                                                             {"%207%20", 7},
                                                                             {"99999999999999999999", 50}})
        EXPECT_EQ(parse({{"limit", raw}}).limit, limit) << raw;
    // In "a+b%2Bc" the bare plus turns into a blank and the encoded one stays a plus. The broken
    // escape in "%zz+x" is left as it is, but the plus after it still becomes a blank.
    MailCLIQuery query =
        parse({{"to", "+"}, {"subject", "a+b%2Bc"}, {"mailbox", "%zz+x"}, {"since", "1"}, {"since", "x"}});
    // A value of blanks only is no criterion, so it does not search for a blank.
    EXPECT_FALSE(query.to);
    EXPECT_EQ(query.subject, "a b+c");
    EXPECT_EQ(query.mailbox, "%zz x");  // a broken escape keeps the text
    EXPECT_FALSE(query.since);  // a later unusable value clears it
}

TEST(MailCLIQueryTest, DatesInSecondsOrInternetForm) {
    const QDateTime instant(QDate(2025, 1, 31), QTime(9, 20, 30), QTimeZone::utc());
    EXPECT_EQ(parseCLIDate("1738315230"), instant);
    // Seconds may have a fraction: .5 adds 500 milliseconds.
    EXPECT_EQ(parseCLIDate("1738315230.5"), instant.addMSecs(500));
    EXPECT_EQ(parseCLIDate("2025-01-31T09:20:30Z"), instant);
    // An offset is taken into account: 10:20:30 at +01:00 is 09:20:30 in UTC, the same instant.
    EXPECT_EQ(parseCLIDate("2025-01-31T10:20:30.000+01:00"), instant);
    // A date needs its time and the T between them, and blanks around a number are not trimmed.
    // inf and nan are refused although common number parsers accept them, since they name no
    // instant.
    for (const char* refused : {"2025-01-31", "inf", "nan", " 5", "5 ", "2025-01-31 09:20:30Z", "yesterday", ""})
        EXPECT_FALSE(parseCLIDate(refused)) << refused;
    // Fractions are cut off and not rounded: 30.999 seconds are written as 30.
    EXPECT_EQ(cliDateText(instant.addMSecs(999)), "2025-01-31T09:20:30Z");
}

}  // namespace
