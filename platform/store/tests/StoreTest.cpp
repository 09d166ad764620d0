/*
 * Exercises the object store end to end on real SQLite files, each test working on a store
 * directory made by makeTempDir. A typical test builds a container from a small model, loads it,
 * changes objects through a context, saves, and compares fetches, counts or groups with figures
 * worked out by hand. To tell stored state from remembered state, tests reopen the same directory
 * with a second container or read the file through a plain SQLite connection. Several tests run
 * the same checks on saved rows and on unsaved objects, since the two are answered by different
 * routes. Others bring in a second thread or a forked process that writes to the same store.
 * Loading comes before fetching or saving, and a background context has to go before its
 * container.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <csignal>
#include <atomic>
#include <functional>
#include <thread>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/store/Store.h"
#include "tests/support/SqliteRows.h"
#include "tests/support/TempHome.h"

using namespace platform::store;

namespace {

// The order of the entities matters to callers: tests that alter the model reach Parent as
// entities[0] and Child as entities[1], and one removes "born" by taking the last attribute of
// Parent. An entity or attribute put in front of these would change what those tests do without a
// compile error.
Model testModel() {
    Entity parent{"Parent",
                  {{"name", AttributeType::text}, {"born", AttributeType::date}},
                  {{"children", "Child", true, "parent"}},
                  {}};
    // The relation's fields are positional: name, destination, not to-many, no inverse, and
    // finally true for deletedWithDestination. That last flag is what makes the children go when
    // their parent is deleted, which the deletion tests count on. Parent's "children" is the
    // to-many side and is read through this relation.
    Entity child{"Child", {{"label", AttributeType::text}}, {{"parent", "Parent", false, {}, true}}, {}};
    Entity other{"Other", {{"note", AttributeType::text}}, {}, {}};
    return Model{"Test", {parent, child, other}};
}

// Construction opens nothing, so a test can put a file at the store's path first, and has to call
// loadPersistentStores before using the context. The fixed name makes the file TestStore.sqlite in
// the given directory; a container built directly with the same name and directory opens the same
// store.
struct Store {
    explicit Store(const QString& dir) : container("TestStore", testModel(), dir) {}
    PersistentContainer container;
    Context& context() { return container.viewContext(); }
};

// Dates are noon UTC in January 2024, so comparisons do not depend on the machine's time zone. The
// day has to be 1 to 31, otherwise the date is invalid; callers that compute it keep it in range,
// as 10 - i % 3 gives 8 to 10.
QDateTime at(int day) { return QDateTime(QDate(2024, 1, day), QTime(12, 0), QTimeZone::utc()); }

// The object comes back unsaved; it reaches the file at the context's next save. Each call makes
// three changes an observer can hear: the insertion and two attributes.
ObjectPtr addParent(Context& c, const QString& name, int day) {
    ObjectPtr p = c.insertNewObject("Parent");
    p->setValue("name", name);
    p->setValue("born", at(day));
    return p;
}

// Keeps the order of the objects, so it checks sorting as well as membership. A missing value
// turns into an empty string here, which is why a nameless parent appears as "" in the expected
// lists; where absent and empty must be told apart, tests look at isValid instead.
QStringList names(const QList<ObjectPtr>& objects, const QString& key = "name") {
    QStringList out;
    for (const auto& o : objects) out << o->value(key).toString();
    return out;
}

// Asks through a connection of its own, so it sees what was committed to the file and not what a
// context still holds. The result is the first column of the first row, and -1 when the statement
// cannot be prepared or gives no row, so a failed query differs from a count of 0. Finalizing a
// null statement is harmless in SQLite.
qint64 rows(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* st = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

}  // namespace

TEST(Store, SavedObjectsSurviveReopeningAndFetchFiltersAndSorts) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    {
        // The inner scope destroys this container before the second one opens the directory, so
        // everything checked below has been through the file and not through objects left in
        // memory.
        Store s(dir);
        ASSERT_TRUE(s.container.loadPersistentStores());
        auto& c = s.context();
        ObjectPtr ann = addParent(c, "Ann", 3);
        addParent(c, "Bob", 5)->setValue("name", "Bob");
        addParent(c, "Cid", 3);
        ObjectPtr none = c.insertNewObject("Parent");  // every attribute absent
        ObjectPtr kid = c.insertNewObject("Child");
        kid->setValue("label", "k1");
        kid->setObject("parent", ann);
        ASSERT_TRUE(c.save());
        EXPECT_FALSE(c.hasChanges());
        EXPECT_FALSE(ann->isInserted());
    }
    Store s(dir);
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto& c = s.context();
    // Newest first, then by name: the order the mail list uses.
    auto sorted = c.fetch({"Parent", Predicate::truePredicate(), {{"born", false}, {"name", true}}, 0});
    ASSERT_TRUE(sorted);
    // Bob is the newest with day 5. Ann and Cid share day 3 and are ordered by the second key, the
    // name. The parent without a date comes last, since a missing value sorts below the present
    // ones and this order is descending.
    EXPECT_EQ(names(*sorted), (QStringList{"Bob", "Ann", "Cid", ""}));
    EXPECT_FALSE(sorted->last()->value("name").isValid());
    EXPECT_EQ(sorted->first()->value("born").toDateTime(), at(5));

    auto filtered = c.fetch({"Parent", Predicate::equals("born", at(3)), {{"name", false}}, 0});
    ASSERT_TRUE(filtered);
    EXPECT_EQ(names(*filtered), (QStringList{"Cid", "Ann"}));
    auto missing = c.fetch({"Parent", Predicate::equals("name", QVariant()), {}, 0});
    ASSERT_TRUE(missing);
    // Equality with an invalid value matches a missing one, so exactly the parent inserted without
    // attributes is found.
    EXPECT_EQ(missing->size(), 1);
    auto limited = c.fetch(
        {"Parent", Predicate::all({Predicate::equals("born", at(3)), Predicate::equals("name", "Ann")}), {}, 1});
    ASSERT_TRUE(limited);
    EXPECT_EQ(names(*limited), QStringList{"Ann"});

    // One object per row, and relations read both ways.
    EXPECT_EQ(limited->first().get(), filtered->last().get());
    ObjectPtr ann = limited->first();
    auto children = ann->objects("children");
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0]->value("label").toString(), "k1");
    EXPECT_EQ(children[0]->object("parent").get(), ann.get());
    // For a relation the predicate keeps the object's row number, so this compares the stored
    // parent column with Ann's number. It reaches the same child as the to-many relation read
    // above.
    auto byParent = c.fetch({"Child", Predicate::equals("parent", ann), {}, 0});
    ASSERT_TRUE(byParent);
    EXPECT_EQ(byParent->size(), 1);
}

TEST(Store, FetchSeesUnsavedChangesAndRollbackForgetsThem) {
    Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto& c = s.context();
    ObjectPtr a = addParent(c, "A", 1);
    addParent(c, "B", 2);
    ASSERT_TRUE(c.save());
    a->setValue("name", "Z");  // changed, not saved
    addParent(c, "C", 9);  // inserted, not saved
    auto all = c.fetch({"Parent", Predicate::truePredicate(), {{"name", true}}, 0});
    ASSERT_TRUE(all);
    // The file still holds A and B. The context's own state wins over it: A is seen under its
    // unsaved name Z, and C appears although no row of it exists yet. The merged list is sorted by
    // the new names, giving B, C, Z.
    EXPECT_EQ(names(*all), (QStringList{"B", "C", "Z"}));
    auto stillA = c.fetch({"Parent", Predicate::equals("name", "A"), {}, 0});
    ASSERT_TRUE(stillA);
    // The stored row still says "A", so a match judged on the file alone would find it. The
    // predicate has to be judged on the changed object instead.
    EXPECT_TRUE(stillA->isEmpty());
    // The first in name order is B, a saved row whose deletion is not saved either. The next fetch
    // must leave it out, so C and Z remain and both fit into the limit of 2.
    c.deleteObject(all->first());
    auto afterDelete = c.fetch({"Parent", Predicate::truePredicate(), {{"name", true}}, 2});
    ASSERT_TRUE(afterDelete);
    EXPECT_EQ(names(*afterDelete), (QStringList{"C", "Z"}));

    c.rollback();
    EXPECT_FALSE(c.hasChanges());
    // Rollback restores the object the test already holds, not just what later fetches give: its
    // name goes from Z back to the saved A.
    EXPECT_EQ(a->value("name").toString(), "A");
    auto back = c.fetch({"Parent", Predicate::truePredicate(), {{"name", true}}, 0});
    ASSERT_TRUE(back);
    EXPECT_EQ(names(*back), (QStringList{"A", "B"}));
}

// Every way the context's objects change tells the observers; reading tells nobody, and a removed observer
// hears nothing more.
TEST(Store, ObserversHearEveryChangeOfTheContextsObjectsAndNothingElse) {
    Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto& c = s.context();
    int heard = 0;
    const int token = c.addChangeObserver([&] { ++heard; });
    // Runs one step and checks that the count of notifications rose. It asks for more and not for
    // exactly one more, because a step may consist of several changes: the relation step inserts a
    // child and then sets its parent.
    auto expectHeard = [&](const char* what, const std::function<void()>& step) {
        const int before = heard;
        step();
        EXPECT_GT(heard, before) << what;
    };
    ObjectPtr a;
    expectHeard("insert", [&] { a = c.insertNewObject("Parent"); });
    expectHeard("attribute", [&] { a->setValue("name", "A"); });
    expectHeard("second change of an unsaved object", [&] { a->setValue("name", "A2"); });
    expectHeard("save", [&] { ASSERT_TRUE(c.save()); });
    expectHeard("relation", [&] { c.insertNewObject("Child")->setObject("parent", a); });
    // There is something to forget here because the step before left an unsaved child; a rollback
    // without pending changes is expected to be silent, as checked further down.
    expectHeard("rollback", [&] { c.rollback(); });
    expectHeard("delete", [&] { c.deleteObject(a); });
    // Saving the deletion of A leaves the Parent table empty, so after B is added and saved the
    // batch deletion below has exactly one row to report.
    ASSERT_TRUE(c.save());
    addParent(c, "B", 1);
    ASSERT_TRUE(c.save());
    expectHeard("batch delete", [&] { ASSERT_EQ(c.executeBatchDelete("Parent").value_or(0), 1); });

    const int before = heard;
    ASSERT_TRUE(c.fetch({"Parent"}));
    ASSERT_TRUE(c.save());  // nothing to write
    c.rollback();  // nothing to forget
    ASSERT_EQ(c.executeBatchDelete("Parent").value_or(-1), 0);
    EXPECT_EQ(heard, before) << "reads and empty operations are no changes";

    c.removeChangeObserver(token);
    addParent(c, "C", 2);
    EXPECT_EQ(heard, before);
}

// Each narrowing predicate, judged once by SQLite on saved rows and once in memory on unsaved ones: both must agree.
TEST(Store, NarrowingPredicatesAgreeInTheStoreAndOnUnsavedObjects) {
    // With everything saved the context has no pending changes and SQLite judges the predicates;
    // without the save the same objects are judged in memory. The expected lists are shared by
    // both passes, so a difference between the two routes shows up as a failure in one of them.
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
        ASSERT_TRUE(s.container.loadPersistentStores());
        auto& c = s.context();
        ObjectPtr straße = addParent(c, QString::fromUtf8("Straße Ärger"), 3);
        ObjectPtr ann = addParent(c, "ann", 5);
        ObjectPtr nameless = c.insertNewObject("Parent");
        nameless->setValue("born", at(9));
        for (const auto& [parent, label] :
             {std::pair{straße, "Red"}, std::pair{ann, "blue"}, std::pair{ann, "green"}}) {
            ObjectPtr kid = c.insertNewObject("Child");
            kid->setValue("label", label);
            kid->setObject("parent", parent);
        }
        if (saved) {
            ASSERT_TRUE(c.save());
        }
        // Sorting by date gives the three parents a fixed order: Straße Ärger on day 3, ann on day
        // 5, and the nameless one, shown as "", on day 9. A fetch that fails yields the list
        // "failed", which no expectation equals, so the checks go on without touching a missing
        // result.
        auto fetched = [&](const Predicate& predicate) {
            auto objects = c.fetch({"Parent", predicate, {{"born", true}}, 0});
            EXPECT_TRUE(objects);
            return objects ? names(*objects) : QStringList{"failed"};
        };
        EXPECT_EQ(fetched(Predicate::equalsIgnoringCase("name", "ANN")), QStringList{"ann"});
        // "an" is contained in "ann" but is not equal to it, so this separates equality from
        // containment.
        EXPECT_EQ(fetched(Predicate::equalsIgnoringCase("name", "an")), QStringList{});
        // Case folding beyond ASCII; a missing value never contains anything, not even the empty text.
        EXPECT_EQ(fetched(Predicate::containsIgnoringCase("name", QString::fromUtf8("ärg"))),
                  QStringList{QString::fromUtf8("Straße Ärger")});
        EXPECT_EQ(fetched(Predicate::containsIgnoringCase("name", "")),
                  (QStringList{QString::fromUtf8("Straße Ärger"), "ann"}));
        // The bound is inclusive: ann, born exactly on day 5, matches together with the nameless
        // parent of day 9.
        EXPECT_EQ(fetched(Predicate::atLeast("born", at(5))), (QStringList{"ann", ""}));
        EXPECT_EQ(fetched(Predicate::any("children", Predicate::equalsIgnoringCase("label", "RED"))),
                  QStringList{QString::fromUtf8("Straße Ärger")});
        // With a predicate that takes everything, the test becomes "has at least one child". The
        // nameless parent has none and drops out, while ann, who has two, is listed once and not
        // once per child.
        EXPECT_EQ(fetched(Predicate::any("children", Predicate::truePredicate())),
                  (QStringList{QString::fromUtf8("Straße Ärger"), "ann"}));
        // The test sees each key's value (invalid when missing) in the order given.
        EXPECT_EQ(
            fetched(Predicate::satisfies(
                {"name", "born"}, [](const QVariantList& v) { return !v[0].isValid() && v[1].toDateTime() == at(9); })),
            QStringList{""});
        // Nests a C++ test inside a relation inside a conjunction. The inner test sees the child's
        // label, not the parent's values: ann's child "green" starts with g, and neither "Red" nor
        // "blue" does.
        EXPECT_EQ(fetched(Predicate::all(
                      {Predicate::any("children", Predicate::satisfies({"label"},
                                                                       [](const QVariantList& v) {
                                                                           return v[0].toString().startsWith('g');
                                                                       })),
                       Predicate::atLeast("born", at(1))})),
                  QStringList{"ann"});
        EXPECT_EQ(fetched(Predicate::anyOf({Predicate::equals("name", "ann"), Predicate::atLeast("born", at(9))})),
                  (QStringList{"ann", ""}));
        EXPECT_EQ(fetched(Predicate::anyOf({})), QStringList{});
        // Equality ignoring case compares whole texts, beyond ASCII too.
        EXPECT_EQ(fetched(Predicate::equalsIgnoringCase("name", "ANNA")), QStringList{});
        // The ß stays as it is inside the capitals because simple case folding maps one character
        // to one character; a spelling with SS would be a different text. Ä and ä do fold
        // together.
        EXPECT_EQ(fetched(Predicate::equalsIgnoringCase("name", QString::fromUtf8("STRAßE äRGER"))),
                  QStringList{QString::fromUtf8("Straße Ärger")});
        // One of several values: texts, dates, and row numbers of a relation; none matches nothing.
        EXPECT_EQ(fetched(Predicate::equalsAny("name", {"ann", "nobody"})), QStringList{"ann"});
        // The dates are passed as 9 and 3, yet the result runs 3 and 9: the list of values
        // selects, and the request's sort descriptor orders.
        EXPECT_EQ(fetched(Predicate::equalsAny("born", {at(9), at(3)})),
                  (QStringList{QString::fromUtf8("Straße Ärger"), ""}));
        EXPECT_EQ(fetched(Predicate::equalsAny("name", {})), QStringList{});
        auto kids = c.fetchValues(
            {"Child", Predicate::equalsAny("parent", {ann->objectID(), nameless->objectID()}), {{"parent", true}}, 0},
            {objectIDKey(), "label", "parent"});
        ASSERT_TRUE(kids);
        // Only ann's two children match, as the nameless parent has none. Both rows have the same
        // parent and so tie on the sort key; the tie is settled by row number, which puts blue,
        // inserted first, before green.
        ASSERT_EQ(kids->size(), 2);
        EXPECT_EQ((*kids)[0][1], "blue");
        EXPECT_EQ((*kids)[1][1], "green");
        EXPECT_EQ((*kids)[1][2].toLongLong(), ann->objectID());
        EXPECT_LT((*kids)[0][0].toLongLong(), (*kids)[1][0].toLongLong());
        auto blue = c.fetch({"Child", Predicate::equals("label", "blue"), {}, 0});
        ASSERT_TRUE(blue);
        ASSERT_EQ(blue->size(), 1);
        EXPECT_EQ((*kids)[0][0].toLongLong(), blue->first()->objectID());
        // Values alone, in fetch order, through SQL or through the unsaved objects.
        auto values =
            c.fetchValues({"Parent", Predicate::atLeast("born", at(4)), {{"born", false}}, 0}, {"name", "born"});
        ASSERT_TRUE(values);
        ASSERT_EQ(values->size(), 2);
        // The bound of day 4 leaves days 5 and 9, newest first. The nameless parent still gives a
        // row of two values, the first of them invalid, so positions keep matching the keys asked
        // for.
        EXPECT_FALSE((*values)[0][0].isValid());
        EXPECT_EQ((*values)[0][1].toDateTime(), at(9));
        EXPECT_EQ((*values)[1], (QVariantList{"ann", at(5)}));
        // A key the entity lacks is an error, not an empty result.
        auto unknown = c.fetch({"Parent", Predicate::any("name", Predicate::truePredicate()), {}, 0});
        // "name" is a key of Parent, but an attribute and not a to-many relation, so asking for
        // some related object through it has to fail as well.
        EXPECT_FALSE(unknown);
    }
}

// Counts and groups are made by the store from saved rows, and from the objects when changes are unsaved; both
// give the same figures, a missing value being a group of its own.
TEST(Store, CountsAndGroupsAgreeInTheStoreAndOnUnsavedObjects) {
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
        ASSERT_TRUE(s.container.loadPersistentStores());
        auto& c = s.context();
        const auto count = [&](const Predicate& predicate) {
            auto n = c.count({"Parent", predicate, {}, 0});
            EXPECT_TRUE(n);
            return n ? *n : -1;
        };
        // On an empty store the count is 0 and the grouping gives no groups at all, not a single
        // group with a count of 0.
        EXPECT_EQ(count(Predicate::truePredicate()), 0);
        auto none = c.groups({"Parent"}, "name", "born");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->isEmpty());

        // The data puts the greatest date of "b" neither first nor last: its days are 3, 9 and 1
        // in order of insertion. A result that took the first or last row of a group, and not the
        // greatest, would be noticed.
        addParent(c, "b", 3);
        addParent(c, "a", 7);
        addParent(c, "b", 9);
        addParent(c, "b", 1);
        c.insertNewObject("Parent")->setValue("name", "c");  // no date
        c.insertNewObject("Parent")->setValue("born", at(4));  // no name
        if (saved) {
            ASSERT_TRUE(c.save());
        }
        EXPECT_EQ(count(Predicate::truePredicate()), 6);
        EXPECT_EQ(count(Predicate::equals("name", "b")), 3);
        // Days 7 and 9 reach the bound. The parent without a date is not counted, since a missing
        // value does not satisfy a lower bound.
        EXPECT_EQ(count(Predicate::atLeast("born", at(5))), 2);

        auto grouped = c.groups({"Parent"}, "name", "born");
        ASSERT_TRUE(grouped);
        // Groups come in the order of the key with the missing name first: one nameless parent of
        // day 4, one a of day 7, three b with 9 as the greatest day, and one c whose greatest is
        // invalid because it has no date.
        struct Expected {
            QVariant value;
            qint64 count;
            QVariant greatest;
        } expected[] = {{{}, 1, at(4)}, {"a", 1, at(7)}, {"b", 3, at(9)}, {"c", 1, {}}};
        ASSERT_EQ(grouped->size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ((*grouped)[i].value, expected[i].value);
            EXPECT_EQ((*grouped)[i].count, expected[i].count);
            EXPECT_EQ((*grouped)[i].greatest, expected[i].greatest);
        }
        auto narrowed = c.groups({"Parent", Predicate::atLeast("born", at(3))}, "name", "born");
        ASSERT_TRUE(narrowed);
        // Keeping dates from day 3 on removes c, which has no date, and the b of day 1. Left are
        // the nameless group, a, and b with two objects, days 3 and 9. A group whose objects are
        // all filtered out disappears and is not reported as 0.
        ASSERT_EQ(narrowed->size(), 3);
        EXPECT_EQ(narrowed->last().count, 2);
        EXPECT_EQ(narrowed->last().greatest, at(9));
        EXPECT_FALSE(c.groups({"Parent"}, "colour", "born"));
        EXPECT_FALSE(c.groups({"Nothing"}, "name", "born"));
    }
}

// A page (offset and limit) of a fetch is that stretch of the whole list, in the store and over unsaved
// objects alike, for values, counts and objects; the greatest row number is the last one given.
TEST(Store, PagesOfAFetchAreStretchesOfTheWholeList) {
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
        ASSERT_TRUE(s.container.loadPersistentStores());
        auto& c = s.context();
        qint64 last = 0;
        // The days repeat 10, 9, 8, so the sort has ties that the name must settle. Newest first,
        // the whole list is p0, p3, p6, then p1, p4, then p2, p5.
        for (int i = 0; i < 7; ++i) last = addParent(c, QStringLiteral("p%1").arg(i), 10 - i % 3)->objectID();
        if (saved) {
            ASSERT_TRUE(c.save());
        }
        const QList<SortDescriptor> order{{"born", false}, {"name", true}};
        const QStringList whole = names(c.fetch({"Parent", Predicate::truePredicate(), order, 0}).value());
        ASSERT_EQ(whole.size(), 7);
        // The cases cover the edges of a list of seven: offset 3 with limit 3 gives p1, p4, p2;
        // offset 6 gives the single p5; 7 and 40 lie past the end and give nothing; limit 0 means
        // no limit; and offset -1 counts as 0.
        struct Case {
            int offset, limit;
        } cases[] = {{0, 3}, {3, 3}, {6, 3}, {7, 3}, {40, 1}, {2, 0}, {-1, 2}};
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << "offset " << k.offset << " limit " << k.limit);
            FetchRequest request{"Parent", Predicate::truePredicate(), order, k.limit, k.offset};
            // States the rule in terms of the whole list: a negative offset is raised to 0, and a
            // limit of 0 becomes -1, which mid takes as "to the end". Offset 2 with limit 0 is
            // thus the last five names.
            const QStringList expected = whole.mid(std::max(k.offset, 0), k.limit > 0 ? k.limit : -1);
            EXPECT_EQ(names(c.fetch(request).value()), expected);
            const QList<QVariantList> rows = c.fetchValues(request, {"name"}).value_or(QList<QVariantList>{});
            QStringList values;
            for (const QVariantList& row : rows) values << row.value(0).toString();
            EXPECT_EQ(values, expected);
            // A count respects the page too: for offset 6 and limit 3 it is 1, not 7.
            EXPECT_EQ(c.count(request).value_or(-1), expected.size());
        }
        auto greatest = c.groups({"Parent"}, {}, objectIDKey());
        ASSERT_TRUE(greatest);
        // With an empty key nothing divides the objects, so they form one group, and its greatest
        // value is the greatest row number. Numbers rise with insertion, so that is the number of
        // the last parent added.
        ASSERT_EQ(greatest->size(), 1);
        EXPECT_EQ(greatest->first().greatest, QVariant::fromValue<qint64>(last));
    }
}

// A long-lived context reads a large store a page at a time: what it keeps follows the objects still held, and a
// held object stays the one a later fetch gives.
TEST(Store, AContextKeepsTrackOfHeldObjectsNotOfEveryObjectItFetched) {
    Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto& c = s.context();
    constexpr int total = 4000, page = 100;
    // Saved a page at a time, as the mail intake saves its batches: no more than a page is held at once.
    for (int i = 0; i < total; ++i) {
        // The number is padded to four digits, as in p0012, so each name is unique and can be
        // rebuilt later to ask for a page of them. The returned object is dropped at once; until
        // the save the context itself keeps it.
        addParent(c, QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0')), 1);
        if ((i + 1) % page == 0) {
            ASSERT_TRUE(c.save());
        }
    }
    auto first = c.fetch({"Parent", Predicate::equals("name", "p0000"), {}, 0});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1);
    // This one object stays held across all the paging below, while the objects of each page are
    // let go at the end of their round.
    const ObjectPtr held = first->first();
    for (int start = 0; start < total; start += page) {
        QVariantList names;
        for (int i = start; i < start + page; ++i) names << QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0'));
        auto fetched = c.fetch({"Parent", Predicate::equalsAny("name", names), {}, 0});
        ASSERT_TRUE(fetched);
        ASSERT_EQ(fetched->size(), page);
    }
    // The context has handled 4000 objects by now, but at most about a page of them is held at a
    // time. The bound of 1024 leaves room for entries of released objects that no sweep has
    // removed yet, and is still far below the total.
    EXPECT_LT(c.registeredObjects(), 4 * 256);
    auto again = c.fetch({"Parent", Predicate::equals("name", "p0000"), {}, 0});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1);
    EXPECT_EQ(again->first(), held);
}

// A context gone quiet gives back its connection's page cache and statements, and forgets the objects let go; the
// objects still held stay the same objects and every row reads as before.
TEST(Store, AQuietContextGivesBackItsCachesAndKeepsWhatIsHeld) {
    Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
    ASSERT_TRUE(s.container.loadPersistentStores());
    // A background context has a connection of its own, so the memory given back below belongs to
    // that connection and not to the container's shared one.
    auto made = s.container.newBackgroundContext();
    ASSERT_TRUE(made);
    Context& c = **made;
    constexpr int total = 3000;
    for (int i = 0; i < total; ++i) {
        // The 200 extra characters bring each name to 205, so the table is large enough to fill
        // the page cache. Saving after every 500 parents makes six saves, the last at 3000, which
        // leaves nothing pending that would keep objects alive.
        ObjectPtr p = addParent(c, QStringLiteral("p%1").arg(i, 4, 10, QLatin1Char('0')) + QString(200, 'x'), 1);
        c.insertNewObject("Child")->setObject("parent", p);
        if ((i + 1) % 500 == 0) {
            ASSERT_TRUE(c.save());
        }
    }
    auto all = c.fetch({"Parent", Predicate::truePredicate(), {{"name", true}}});
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), total);
    const ObjectPtr held = all->first();
    // Fewer let go than a sweep waits for: without the release their entries would stay.
    auto some = c.fetch({"Parent", Predicate::truePredicate(), {{"name", false}}, 300});
    ASSERT_TRUE(some);
    some->clear();
    all->clear();
    // Checks the precondition of the test: the lists are cleared, so only one parent is still
    // held, yet the entries of the released ones remain. If a sweep had already removed them, the
    // release below would prove nothing.
    ASSERT_GT(c.registeredObjects(), 300);

    // This SQLite figure covers the whole process, not one connection. It is therefore read
    // directly before and after the release, with no other store work in between.
    const sqlite3_int64 before = sqlite3_memory_used();
    c.releaseMemory();
    const sqlite3_int64 after = sqlite3_memory_used();
    // The filled page cache was most of it (3,000 rows of over 400 bytes: its whole 512 KiB).
    EXPECT_GT(before - after, 256 * 1024) << before << " -> " << after;
    EXPECT_EQ(c.registeredObjects(), 1);

    auto again = c.fetch({"Parent", Predicate::truePredicate(), {{"name", true}}});
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), total);
    // Giving back the bookkeeping must not drop the entry of an object still held, or this fetch
    // would make a second object for the same row.
    EXPECT_EQ(again->first(), held);
    EXPECT_EQ(c.count({"Child"}).value_or(-1), total);
    addParent(c, "after", 2);
    EXPECT_TRUE(c.save());
    EXPECT_EQ(c.count({"Parent"}).value_or(-1), total + 1);
}

TEST(Store, BatchDeleteClearsOneEntityWithItsDependents) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    {
        Store s(dir);
        ASSERT_TRUE(s.container.loadPersistentStores());
        auto& c = s.context();
        ObjectPtr p = addParent(c, "P", 1);
        for (int i = 0; i < 3; ++i) c.insertNewObject("Child")->setObject("parent", p);
        c.insertNewObject("Other")->setValue("note", "kept");
        ASSERT_TRUE(c.save());

        auto deleted = c.executeBatchDelete("Parent");
        ASSERT_TRUE(deleted);
        // The result counts the rows of the named entity: 1 for the parent, although its three
        // children go with it, as the count of Child shows. The row of Other has no relation to it
        // and stays.
        EXPECT_EQ(*deleted, 1);
        EXPECT_TRUE(p->isDeleted());
        EXPECT_EQ(c.count({"Child"}).value_or(-1), 0);
        EXPECT_EQ(c.count({"Other"}).value_or(-1), 1);
        // Deleting when there is nothing left is no error; numbers of deleted rows are not given out again.
        EXPECT_EQ(c.executeBatchDelete("Parent").value_or(-1), 0);
        // Q is added after the table was emptied and still gets a higher number than P had.
        // Numbers must not be taken from the greatest row present, or an old number could come to
        // mean a new object.
        EXPECT_GT(addParent(c, "Q", 2)->objectID(), p->objectID());
        ASSERT_TRUE(c.save());
        auto unknown = c.executeBatchDelete("Nothing");
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().code, ErrorCode::unknownEntity);
    }
    Store s(dir);
    ASSERT_TRUE(s.container.loadPersistentStores());
    EXPECT_EQ(names(*s.context().fetch({"Parent"})), QStringList{"Q"});
    EXPECT_EQ(s.context().count({"Other"}).value_or(-1), 1);
    // Journal mode is a property of the file that persists, so a plain connection can see it. The
    // query gives 1 when the mode is WAL and 0 otherwise.
    EXPECT_EQ(rows(s.container.storePath(), "SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
}

TEST(Store, BrokenOrForeignFilesAreReportedAndLeftUntouched) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> prepare;
        ErrorCode expected;
    };
    // The two files fail for different reasons. The first, 4096 times the letter x, is no SQLite
    // database at all; the second is a valid one whose table does not belong to this store. Each
    // has to be reported with its own code.
    QList<Case> cases{
        {"garbage", [](const QString& path) { plix::testing::writeFile(path.toStdString(), std::string(4096, 'x')); },
         ErrorCode::notAStore},
        {"another program's database",
         [](const QString& path) {
             sqlite3* db = nullptr;
             sqlite3_open(path.toUtf8().constData(), &db);
             sqlite3_exec(db, "CREATE TABLE accounts (name TEXT); INSERT INTO accounts VALUES ('x');", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
         },
         ErrorCode::foreignStore},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
        k.prepare(s.container.storePath());
        // The bytes are compared before and after the attempt to load, so even a harmless-looking
        // write, such as a change of journal mode, would be noticed.
        std::string before = plix::testing::readFile(s.container.storePath().toStdString());
        auto loaded = s.container.loadPersistentStores();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().code, k.expected);
        EXPECT_TRUE(loaded.error().userInfoDescription().contains(s.container.storePath()));
        EXPECT_EQ(plix::testing::readFile(s.container.storePath().toStdString()), before);
        // After a refused load the context still exists, and a fetch on it has to give an error,
        // not an empty list that could be taken for an empty store.
        EXPECT_FALSE(s.context().fetch({"Parent"}));
    }
}

TEST(Store, OlderStoreGainsNewColumnsAndKeepsItsRows) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    {
        Model old = testModel();
        // The model is a copy, so only this first container lacks "born". The file it writes has a
        // Parent table without that column, and the full model meets that table on the second
        // open.
        old.entities[0].attributes.removeLast();  // no "born" yet
        PersistentContainer c("TestStore", old, dir);
        ASSERT_TRUE(c.loadPersistentStores());
        c.viewContext().insertNewObject("Parent")->setValue("name", "Old");
        ASSERT_TRUE(c.viewContext().save());
    }
    Store s(dir);
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto all = s.context().fetch({"Parent"});
    ASSERT_TRUE(all);
    ASSERT_EQ(names(*all), QStringList{"Old"});
    // Writing to the added column and saving proves that the old row can take a value there, not
    // merely that the column can be read as missing.
    all->first()->setValue("born", at(7));
    ASSERT_TRUE(s.context().save());
    auto unknownKey = s.context().fetch({"Parent", Predicate::equals("colour", "red"), {}, 0});
    ASSERT_FALSE(unknownKey);
    EXPECT_EQ(unknownKey.error().code, ErrorCode::unknownKey);
}

TEST(Store, KilledWriterLeavesTheLastSavedState) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    int ready[2];
    // The pipe is the signal between the processes. It has to exist before the fork so that both
    // inherit its ends.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this branch: it loops until it is killed or ends through _exit, which
    // skips the exit handlers and test reporting it inherited from the parent process. The codes
    // 2, 3 and 4 stand for a failed load, save and write to the pipe.
    if (child == 0) {
        close(ready[0]);
        Store s(dir);
        if (!s.container.loadPersistentStores()) _exit(2);
        for (int i = 0;; ++i) {
            for (int j = 0; j < 20; ++j) addParent(s.context(), QString::number(i), 1 + j % 28);
            if (!s.context().save()) _exit(3);
            char one = 1;
            // The byte is sent once, after the save of batch 5. Batches 0 to 5 are then committed,
            // and the loop goes on writing so that the kill arrives during later work.
            if (i == 5 && write(ready[1], &one, 1) != 1) _exit(4);
        }
    }
    // The parent closes its own copy of the write end. Otherwise the read below would wait forever
    // if the child ended early; with it closed, the read gives 0 and the test fails.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);  // six batches are saved; the writer is mid-way through more
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    // Makes sure the child died by the signal and did not leave through one of its error exits,
    // which would mean no write was interrupted.
    ASSERT_TRUE(WIFSIGNALED(status));

    Store s(dir);
    ASSERT_TRUE(s.container.loadPersistentStores());
    EXPECT_EQ(rows(s.container.storePath(), "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"),
              1);
    qint64 n = s.context().count({"Parent"}).value_or(0);
    // Six batches of 20 give at least 120 rows, and more if the child got further before the kill.
    // The remainder shows that a batch cut off in the middle left none of its rows behind.
    EXPECT_GE(n, 120);
    EXPECT_EQ(n % 20, 0);  // whole batches only
}

// A store written without the indexes gets them on open with its rows unchanged, and fetches sorted or narrowed
// their way walk them; a changed definition is built again, and the relation's own index gives way to one that
// starts with it (and comes back for a model without it).
TEST(Store, DeclaredIndexesAreBuiltOnOpenAndServeTheFetches) {
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    const QString path = dir + "/TestStore.sqlite";
    auto contents = [&] { return plix::testing::sqliteRows(path); };
    // Reads the index's definition as SQLite recorded it, on a separate connection, and gives
    // "none" when there is no such index. Comparing the text shows whether an index exists and
    // also whether it was built from the current definition.
    auto indexSQL = [&](const char* name) {
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
        QString sql = sqlite3_step(st) == SQLITE_ROW
                          ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                          : QStringLiteral("none");
        sqlite3_finalize(st);
        sqlite3_close(db);
        return sql;
    };
    {
        Store s(dir);
        ASSERT_TRUE(s.container.loadPersistentStores());
        auto& c = s.context();
        // Makes parents with repeated names and dates, so that index keys tie, and children both
        // with a parent and without one: 20 have a parent and no label, 8 have a label and no
        // parent. The extra parent below has neither name nor date.
        for (int i = 0; i < 30; ++i) {
            ObjectPtr p = addParent(c, QString::number(i % 7), 1 + i % 5);
            if (i % 3) c.insertNewObject("Child")->setObject("parent", p);
            if (i % 4 == 0) c.insertNewObject("Child")->setValue("label", QString::number(i));
        }
        c.insertNewObject("Parent");
        ASSERT_TRUE(c.save());
    }
    const QStringList before = contents();
    EXPECT_EQ(indexSQL("Child_parent_index"), R"(CREATE INDEX "Child_parent_index" ON "Child"("parent"))");

    Model indexed = testModel();
    indexed.entities[0].indexes = {{"Parent_born_index", {{"born", false}, {"name", true}}, {}}};
    // This index starts with the relation and carries the label beside it, so the plain index on
    // the relation is no longer needed and is expected to go when this model is opened.
    indexed.entities[1].indexes = {{"Child_parent_label_index", {{"parent", true}}, {"label"}}};
    {
        PersistentContainer container("TestStore", indexed, dir);
        ASSERT_TRUE(container.loadPersistentStores());
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(indexSQL("Child_parent_index"), "none");
        auto& c = container.viewContext();
        const FetchRequest newest{"Parent", Predicate::atLeast("born", at(3)), {{"born", false}, {"name", true}}, 5};
        auto plan = c.queryPlan(newest);
        ASSERT_TRUE(plan);
        EXPECT_TRUE(plan->join('\n').contains("INDEX Parent_born_index (born>?)")) << plan->join('\n').toStdString();
        // A temporary B-tree in the plan would mean that SQLite sorts the matching rows itself.
        // The index already holds the order of the request, so a fetch with a limit of 5 can stop
        // after five rows.
        EXPECT_FALSE(plan->join('\n').contains("TEMP B-TREE")) << plan->join('\n').toStdString();
        auto childPlan =
            c.queryPlan({"Child", Predicate::equalsAny("parent", {1, 2}), {{"parent", true}}, 0}, {"label"});
        ASSERT_TRUE(childPlan);
        // Covering means that the statement is answered from the index alone: it asks for the
        // label, which is an included column, and for the parent, which is the key.
        EXPECT_TRUE(childPlan->join('\n').contains("COVERING INDEX Child_parent_label_index"))
            << childPlan->join('\n').toStdString();
        // The index changes the plan, not the answer.
        auto viaIndex = c.fetchValues(newest, {objectIDKey(), "name", "born"});
        ASSERT_TRUE(viaIndex);
        EXPECT_EQ(viaIndex->size(), 5);
        auto all = c.fetchValues({"Parent", Predicate::truePredicate(), {{"born", false}, {"name", true}}, 0},
                                 {objectIDKey(), "name", "born"});
        ASSERT_TRUE(all);
        // Works out the answer without the predicate or the limit: it takes the whole sorted list,
        // keeps the rows with a date from day 3 on, and stops at five. Eighteen parents qualify,
        // so the limit does cut the result.
        QList<QVariantList> expected;
        for (const QVariantList& row : *all)
            if (row[2].isValid() && row[2].toDateTime() >= at(3) && expected.size() < 5) expected << row;
        EXPECT_EQ(*viaIndex, expected);
    }

    // Adds an included column and leaves the name and keys alone. The store has to notice that the
    // definition differs; checking for the index's name alone would keep the old one. The expected
    // text below shows the layout: keys, then the row number for ties, then the included column.
    indexed.entities[0].indexes[0].included = {"name"};
    {
        PersistentContainer container("TestStore", indexed, dir);
        ASSERT_TRUE(container.loadPersistentStores());
    }
    EXPECT_EQ(indexSQL("Parent_born_index"),
              R"(CREATE INDEX "Parent_born_index" ON "Parent"("born" DESC, "name" ASC, Z_PK, "name"))");
    {
        Store s(dir);
        ASSERT_TRUE(s.container.loadPersistentStores());
    }
    EXPECT_EQ(indexSQL("Child_parent_index"), R"(CREATE INDEX "Child_parent_index" ON "Child"("parent"))");
    EXPECT_EQ(contents(), before);

    indexed.entities[0].indexes[0].keys = {{"colour", true}};
    PersistentContainer wrong("TestStore", indexed, dir);
    // An index on a key the entity lacks makes the open itself fail, and the check after it shows
    // that the rows are unchanged.
    auto refused = wrong.loadPersistentStores();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::unknownKey);
    EXPECT_EQ(contents(), before);
}

TEST(Store, BackgroundContextSavesBesideTheViewContextWhichReadsWholeSaves) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    Store s(dir);
    ASSERT_FALSE(s.container.newBackgroundContext());  // not loaded yet
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto& view = s.context();
    addParent(view, "before", 1);
    ASSERT_TRUE(view.save());

    auto made = s.container.newBackgroundContext();
    ASSERT_TRUE(made);
    std::unique_ptr<Context> background = std::move(*made);
    constexpr int saves = 40, children = 5;
    std::atomic<bool> failed = false;
    // One context belongs to one thread, so the writer touches only the background context while
    // the main thread uses the view context. The writer reports through the atomic flag, and its
    // saves each hold one parent with its five children.
    std::thread writer([&] {
        for (int i = 0; i < saves; ++i) {
            ObjectPtr p = addParent(*background, QStringLiteral("bg%1").arg(i), 2);
            for (int k = 0; k < children; ++k) background->insertNewObject("Child")->setObject("parent", p);
            if (!background->save()) failed = true;
        }
    });
    // Meanwhile the view context gives numbers of its own and never sees a parent without all its children.
    QSet<qint64> viewIDs;
    for (int i = 0; i < saves; ++i) {
        ObjectPtr p = addParent(view, QStringLiteral("view%1").arg(i), 3);
        viewIDs.insert(p->objectID());
        ASSERT_TRUE(view.save());
        // Day 2 marks the parents made by the background thread; the view's own use days 1 and 3.
        // A parent and its children are written in one transaction, so once a parent can be seen
        // its five children must be countable as well.
        auto seen = view.fetch({"Parent", Predicate::equals("born", at(2))});
        ASSERT_TRUE(seen);
        for (const ObjectPtr& parent : *seen)
            EXPECT_EQ(view.count({"Child", Predicate::equals("parent", parent)}).value_or(-1), children);
    }
    writer.join();
    EXPECT_FALSE(failed);

    int heard = 0;
    const int token = view.addChangeObserver([&] { ++heard; });
    view.storeDidChange();
    view.removeChangeObserver(token);
    EXPECT_EQ(heard, 1);

    auto all = view.fetch({"Parent"});
    ASSERT_TRUE(all);
    // One parent from before, 40 from the view and 40 from the writer make 81. The set of numbers
    // below having the same size shows that two contexts drawing numbers at the same time were not
    // given the same one.
    EXPECT_EQ(all->size(), 1 + 2 * saves);
    QSet<qint64> ids;
    for (const auto& p : *all) ids.insert(p->objectID());
    EXPECT_EQ(ids.size(), all->size());
    EXPECT_TRUE(ids.contains(viewIDs));
    EXPECT_EQ(view.count({"Child"}).value_or(-1), saves * children);
    // The background context has to be destroyed before the container whose store it uses.
    background.reset();
}

namespace {

// The test model plus a kept count per name. The store holds these counts in the table
// Parent_name_counts, which the tests below read and damage by that name, so renaming the entity
// or key here breaks their SQL.
Model countedModel() {
    Model model = testModel();
    model.entities[0].countedKeys = {"name"};
    // The newest of each name is then a seek beside the kept count.
    model.entities[0].indexes = {{"Parent_name_born", {{"name", true}, {"born", false}}, {}}};
    return model;
}

// Each name's count and newest birth, from the kept counts (every parent) and from the aggregate over the rows.
QStringList newestByName(Context& c, const Predicate& predicate) {
    // An entry reads name=count@date, for example b=2@2024-01-03T12:00:00Z, with a dash where no
    // object of the group has a date. A failed grouping gives an empty list.
    QStringList out;
    for (const Context::Group& g : c.groups({"Parent", predicate}, "name", "born").value_or(QList<Context::Group>{}))
        out << (g.value.isValid() ? g.value.toString() : QStringLiteral("<none>")) + '=' + QString::number(g.count) +
                   '@' + (g.greatest.isValid() ? g.greatest.toDateTime().toString(Qt::ISODate) : QStringLiteral("-"));
    return out;
}

// The groups of every parent by name as the store keeps them, and as an aggregate over the rows computes them
// (a predicate other than "everything" leaves the kept counts aside).
QStringList keptGroups(Context& c) {
    QStringList out;
    for (const Context::Group& g : c.groups({"Parent"}, "name", {}).value_or(QList<Context::Group>{}))
        out << (g.value.isValid() ? g.value.toString() : QStringLiteral("<none>")) + '=' + QString::number(g.count);
    return out;
}
QStringList countedGroups(Context& c) {
    // A conjunction of no parts matches every object but is of a different kind than the predicate
    // for everything. The answer is thus the same, and the route by which it is computed is not.
    QStringList out;
    for (const Context::Group& g :
         c.groups({"Parent", Predicate::all({})}, "name", {}).value_or(QList<Context::Group>{}))
        out << (g.value.isValid() ? g.value.toString() : QStringLiteral("<none>")) + '=' + QString::number(g.count);
    return out;
}

// Runs the step in a child process of its own, on a container of its own with that model; true when it succeeded.
bool inAnotherProcess(const QString& dir, const Model& model, const std::function<bool(Context&)>& step) {
    // The container is made after the fork because SQLite connections must not be carried into a
    // child process. The child ends with _exit, so it does not run the rest of the test program,
    // and its code is 0 only when both the load and the step succeeded.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        PersistentContainer other("TestStore", model, dir);
        _exit(other.loadPersistentStores() && step(other.viewContext()) ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The counts the store keeps by a key stay exact through every way rows come and go, from this context or from
// another process, even one whose model does not know of them; and they are what groups() gives.
TEST(Store, KeptCountsFollowEveryChangeWhoeverWritesIt) {
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    PersistentContainer container("TestStore", countedModel(), dir);
    ASSERT_TRUE(container.loadPersistentStores());
    Context& c = container.viewContext();
    ObjectPtr kept;
    struct Step {
        const char* what;
        std::function<void()> run;
        QStringList expected;
    };
    // The steps build on one another: each starts from the rows the previous one left, so they
    // cannot be reordered or removed singly. The expected list is the state after the step, in the
    // order of names with the missing one first.
    const QList<Step> steps{
        {"nothing stored", [] {}, {}},
        {"inserted, one without a name",
         [&] {
             kept = addParent(c, "b", 1);
             addParent(c, "a", 2);
             addParent(c, "b", 3);
             c.insertNewObject("Parent");
             ASSERT_TRUE(c.save());
         },
         {"<none>=1", "a=1", "b=2"}},
        {"renamed, and a name given",
         [&] {
             // One b becomes c and the nameless parent becomes a. A change has to lower the old
             // value's count and raise the new one's, and the group of missing names, now at 0,
             // has to vanish: a=2, b=1, c=1.
             kept->setValue("name", "c");
             const QList<ObjectPtr> nameless = c.fetch({"Parent", Predicate::equals("name", QVariant())}).value();
             for (const ObjectPtr& p : nameless) p->setValue("name", "a");
             ASSERT_TRUE(c.save());
         },
         {"a=2", "b=1", "c=1"}},
        {"one deleted",
         [&] {
             c.deleteObject(kept);
             ASSERT_TRUE(c.save());
         },
         {"a=2", "b=1"}},
        {"another process, of a model without the counts, inserts and deletes",
         [&] {
             // The other process adds two z and one b and deletes one a, turning a=2, b=1 into
             // a=1, b=2, z=2. Its model has no counted key, so the counts can only be kept right
             // by the triggers stored in the file.
             ASSERT_TRUE(inAnotherProcess(dir, testModel(), [](Context& other) {
                 addParent(other, "z", 4);
                 addParent(other, "z", 5);
                 addParent(other, "b", 6);
                 auto a = other.fetch({"Parent", Predicate::equals("name", "a")});
                 if (!a || a->isEmpty()) return false;
                 other.deleteObject(a->first());
                 return bool(other.save());
             }));
             c.storeDidChange();
         },
         {"a=1", "b=2", "z=2"}},
        {"the rows of one name deleted in the store",
         [&] {
             ASSERT_EQ(c.executeBatchDelete({"Parent", Predicate::equals("name", "z")}).value_or(-1), 2);
         },
         {"a=1", "b=2"}},
        {"every row deleted", [&] { ASSERT_EQ(c.executeBatchDelete("Parent").value_or(-1), 3); }, {}},
        {"stored again",
         [&] {
             addParent(c, "a", 7);
             ASSERT_TRUE(c.save());
         },
         {"a=1"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        // Both routes are compared with the same list and not just with each other, so a mistake
        // common to the two would still be found.
        EXPECT_EQ(keptGroups(c), step.expected);
        EXPECT_EQ(countedGroups(c), step.expected);
        EXPECT_EQ(newestByName(c, Predicate::truePredicate()), newestByName(c, Predicate::all({})));
    }
    EXPECT_EQ(newestByName(c, Predicate::truePredicate()), QStringList{"a=1@" + at(7).toString(Qt::ISODate)});
    // The figures come from the store's own table, a row per name.
    EXPECT_EQ(rows(container.storePath(), "SELECT count(*) FROM \"Parent_name_counts\""), 1);
    // With unsaved changes, the counts include them.
    addParent(c, "a", 8);
    // The kept table still says 1 for a, because the second a is not saved. With pending changes
    // the groups have to be computed with the context's objects included, and after the rollback
    // the stored figure holds again.
    EXPECT_EQ(keptGroups(c), QStringList{"a=2"});
    c.rollback();
    EXPECT_EQ(keptGroups(c), QStringList{"a=1"});
}

// A store written before the counts existed gets them on open, counted from its rows; counts whose table or
// triggers are not the model's are made again; a store already in the model's shape is opened without a write.
TEST(Store, AnOlderStoreGetsItsCountsOnOpenAndACurrentOneIsOpenedWithoutWriting) {
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    const QString path = dir + "/TestStore.sqlite";
    {
        PersistentContainer old("TestStore", testModel(), dir);
        ASSERT_TRUE(old.loadPersistentStores());
        for (const char* name : {"x", "y", "x", "x"}) addParent(old.viewContext(), name, 1);
        old.viewContext().insertNewObject("Parent");
        ASSERT_TRUE(old.viewContext().save());
    }
    const QStringList before = plix::testing::sqliteRows(path);
    const QStringList expected{"<none>=1", "x=3", "y=1"};
    {
        PersistentContainer container("TestStore", countedModel(), dir);
        ASSERT_TRUE(container.loadPersistentStores());
        EXPECT_EQ(keptGroups(container.viewContext()), expected);
        EXPECT_EQ(rows(path, "SELECT count(*) FROM \"Parent_name_counts\""), 3);
    }
    // The rows themselves are as they were.
    QStringList after = plix::testing::sqliteRows(path);
    // The count table is itself new in the file, so its rows are taken out of the listing before
    // it is compared with the one made earlier.
    after.removeIf([](const QString& row) { return row.startsWith("Parent_name_counts|"); });
    EXPECT_EQ(after, before);

    // The damages are applied one after the other to the same file. The first adds a second y that
    // the counts miss; the second replaces the table with a wrong shape and a false 99 for x, and
    // therefore still expects y=2.
    struct Damage {
        const char* what;
        const char* sql;
        QStringList expected;
    } damages[] = {
        {"a trigger gone while a row was added",
         "DROP TRIGGER \"Parent_name_counts_insert\"; INSERT INTO \"Parent\" (name) VALUES ('y');",
         {"<none>=1", "x=3", "y=2"}},
        {"a count wrong, in a table of another shape",
         "DROP TABLE \"Parent_name_counts\"; CREATE TABLE \"Parent_name_counts\" (present, value, count); "
         "INSERT INTO \"Parent_name_counts\" VALUES (1, 'x', 99);",
         {"<none>=1", "x=3", "y=2"}},
    };
    QStringList now;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, damage.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        PersistentContainer container("TestStore", countedModel(), dir);
        // Loading is the repair: the container has to notice the missing trigger or the different
        // table and count again from the rows. The aggregate beside it confirms the figures
        // independently.
        ASSERT_TRUE(container.loadPersistentStores());
        EXPECT_EQ(keptGroups(container.viewContext()), damage.expected);
        EXPECT_EQ(countedGroups(container.viewContext()), damage.expected);
        now = damage.expected;
    }

    // Current: while another connection holds the file's write lock, a reader opens, reads what was committed,
    // and sees the rest once it is.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO \"Parent\" (name) VALUES ('w');", nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(writer);
    {
        PersistentContainer reader("TestStore", countedModel(), dir);
        auto loaded = reader.loadPersistentStores();
        ASSERT_TRUE(loaded) << loaded.error().userInfoDescription().toStdString();
        // In WAL mode a reader is not blocked by the open transaction and sees the last committed
        // state, so w is not in the counts yet.
        EXPECT_EQ(keptGroups(reader.viewContext()), now);
        EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // The nameless group comes first and w sorts before x, so the new entry belongs at
        // position 1.
        now.insert(1, "w=1");
        EXPECT_EQ(keptGroups(reader.viewContext()), now);
        // Its connection deletes what a relation says, as a writer's does.
        ObjectPtr w = reader.viewContext().fetch({"Parent", Predicate::equals("name", "w")}).value().first();
        reader.viewContext().insertNewObject("Child")->setObject("parent", w);
        ASSERT_TRUE(reader.viewContext().save());
        reader.viewContext().deleteObject(w);
        ASSERT_TRUE(reader.viewContext().save());
        // Child is deleted with its destination, so removing w has to take the child along, on a
        // connection that was opened without writing to the file.
        EXPECT_EQ(reader.viewContext().count({"Child"}).value_or(-1), 0);
    }
    sqlite3_close(writer);
}

// A deletion by predicate takes exactly the rows it names, with the objects deleted with them, in one write
// transaction whose first step reads beside it; a first step that fails deletes nothing.
TEST(Store, BatchDeleteByPredicateTakesItsRowsAndTheirDependentsOnly) {
    Store s(QString::fromStdString(plix::testing::makeTempDir("store")));
    ASSERT_TRUE(s.container.loadPersistentStores());
    auto& c = s.context();
    ObjectPtr gone = addParent(c, "gone", 1), stays = addParent(c, "stays", 1);
    addParent(c, "gone", 2);
    ObjectPtr goneChild = c.insertNewObject("Child"), staysChild = c.insertNewObject("Child");
    goneChild->setObject("parent", gone);
    staysChild->setObject("parent", stays);
    c.insertNewObject("Other")->setValue("note", "kept");
    ASSERT_TRUE(c.save());
    const FetchRequest named{"Parent", Predicate::equals("name", "gone")};

    // The first step gives an error, so the deletion must not happen. The error comes back to the
    // caller unchanged, and the objects held stay unmarked.
    auto refused = c.executeBatchDelete(named, [] {
        return std::expected<void, Error>(std::unexpected(Error{ErrorCode::sqlite, "refused", {}}));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, "refused");
    EXPECT_EQ(c.count({"Parent"}).value_or(-1), 3);
    EXPECT_FALSE(gone->isDeleted());

    int heard = 0;
    const int token = c.addChangeObserver([&] { ++heard; });
    QStringList readFirst;
    auto deleted = c.executeBatchDelete(named, [&]() -> std::expected<void, Error> {
        // Reads through the same context from inside the write transaction, before the deletion:
        // both rows named "gone" are still there, with days 1 and 2.
        auto values = c.fetchValues({"Parent", Predicate::equals("name", "gone"), {{"born", true}}}, {"born"});
        if (!values) return std::unexpected(values.error());
        for (const QVariantList& row : *values) readFirst << row.value(0).toDateTime().toString(Qt::ISODate);
        return {};
    });
    c.removeChangeObserver(token);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, 2);
    EXPECT_EQ(readFirst, (QStringList{at(1).toString(Qt::ISODate), at(2).toString(Qt::ISODate)}));
    // Two parents and a child went, but the batch is announced once, not once per row. The reading
    // in the first step is no change and adds nothing.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(names(c.fetch({"Parent"}).value()), QStringList{"stays"});
    // Compares object pointers, so it checks that the remaining child is the very object the test
    // holds and not merely a row like it.
    EXPECT_EQ(c.fetch({"Child"}).value(), QList<ObjectPtr>{staysChild});
    EXPECT_EQ(c.count({"Other"}).value_or(-1), 1);
    // The held objects whose rows went are deleted, those of the rows left are not.
    EXPECT_TRUE(gone->isDeleted());
    EXPECT_TRUE(goneChild->isDeleted());
    EXPECT_FALSE(stays->isDeleted());
    EXPECT_FALSE(staysChild->isDeleted());
    EXPECT_EQ(c.executeBatchDelete(named).value_or(-1), 0);
    EXPECT_FALSE(c.executeBatchDelete({"Parent", Predicate::equals("colour", "red")}));
}

// New rows that refer to one another are saved however they were made: a chain whose last link was made first, and
// rows that refer to each other in a cycle. A reference to a row that is not there is refused and saves nothing.
TEST(Store, NewRowsReferringToEachOtherAreSavedInAnyOrderAndADanglingReferenceIsRefused) {
    // The entity refers to itself, and its relation is not deleted with the destination. That
    // makes it possible to build references that point forward or in a circle within a single
    // save.
    Entity node{"Node", {{"label", AttributeType::text}}, {{"next", "Node", false, {}, false}}, {}};
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("store"));
    PersistentContainer container("TestStore", Model{"Test", {node}}, dir);
    ASSERT_TRUE(container.loadPersistentStores());
    Context& c = container.viewContext();
    auto make = [&](const char* label) {
        ObjectPtr o = c.insertNewObject("Node");
        o->setValue("label", label);
        return o;
    };
    QList<ObjectPtr> chain;
    for (const char* label : {"d", "c", "b", "a"}) {
        ObjectPtr o = make(label);
        // Each new node becomes the "next" of the one before, giving d to c to b to a. The rows
        // made first thus refer to rows made later, so writing them in order of insertion puts a
        // reference before its destination.
        if (!chain.isEmpty()) chain.last()->setObject("next", o);
        chain << o;
    }
    ASSERT_TRUE(c.save());
    ObjectPtr x = make("x"), y = make("y");
    x->setObject("next", y);
    y->setObject("next", x);
    // Moves d, already saved, from c to x. The same save therefore contains an update whose
    // destination is a row being inserted, beside the circle of x and y, for which no order of
    // insertion has both destinations in place first.
    chain.first()->setObject("next", x);  // an update referring to a new row
    ASSERT_TRUE(c.save());
    auto next = [&](const char* label) {
        const auto found = c.fetch({"Node", Predicate::equals("label", label)}).value();
        const ObjectPtr to = found.isEmpty() ? nullptr : found.first()->object("next");
        return to ? to->value("label").toString() : QStringLiteral("-");
    };
    for (const auto& [from, to] : {std::pair{"d", "x"}, {"c", "b"}, {"b", "a"}, {"a", "-"}, {"x", "y"}, {"y", "x"}})
        EXPECT_EQ(next(from), to) << from;
    // The same after a reopening, from the file.
    PersistentContainer reopened("TestStore", Model{"Test", {node}}, dir);
    ASSERT_TRUE(reopened.loadPersistentStores());
    EXPECT_EQ(reopened.viewContext().count({"Node"}).value_or(-1), 6);
    // Of the six nodes, d, c, b, x and y refer to another one; a ended the chain and refers to
    // nothing, which leaves five.
    EXPECT_EQ(rows(container.storePath(), "SELECT count(*) FROM \"Node\" WHERE \"next\" IS NOT NULL"), 5);

    ObjectPtr dangling = make("z");
    ObjectPtr gone = make("gone");
    dangling->setObject("next", gone);
    // The destination is deleted before it was ever saved, so no row of it will exist, while the
    // other new object still refers to its number.
    c.deleteObject(gone);
    EXPECT_FALSE(c.save());
    // A failed save leaves the changes pending, so they have to be dropped before the count can
    // show what the file holds: the six nodes from before.
    c.rollback();
    EXPECT_EQ(c.count({"Node"}).value_or(-1), 6);
}
