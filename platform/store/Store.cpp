/*
 * Keeps objects described by a model in an SQLite file, one table per entity. A container checks
 * the model, opens the file, migrates it and hands out contexts. A context turns requests into
 * SQL, keeps one live object per row in a registry of weak pointers, and holds unsaved changes
 * until save writes them in one transaction. Predicates exist in two forms, as SQL from
 * whereClause and as evaluate over objects, and a fetch with unsaved changes uses both.
 * loadPersistentStores has to succeed before a context can read or write.
 */
#include "platform/store/Store.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sqlite3.h>

namespace platform::store {
namespace {

// Marks a file as one of our stores ("PLXS"), so that a database of another program is never taken over.
constexpr int kApplicationID = 0x504C5853;
// The page cache of each connection, in KiB (SQLite's default is 2,000).
constexpr int kPageCacheKiB = 512;
// The row-number column of each entity's table. It is no attribute of the model, so the methods
// that accept it as a key single it out before checkKey.
const QString kKey = QStringLiteral("Z_PK");

// Turns a name into an SQL identifier with its quotes doubled: a"b becomes "a""b", so a quote
// inside a name cannot end the identifier early.
QString quoted(const QString& identifier) {
    QString escaped = identifier;
    escaped.replace('"', "\"\"");
    return '"' + escaped + '"';
}

Error makeError(ErrorCode code, QString description, QVariantMap userInfo = {}) {
    return Error{code, std::move(description), std::move(userInfo)};
}

// Reads the connection's last error, so it has to be called before another statement, such as a
// ROLLBACK, replaces that error. A null db still gives a usable error.
Error sqliteError(sqlite3* db, const QString& what) {
    QVariantMap info;
    info.insert(QStringLiteral("sqliteCode"), db ? sqlite3_extended_errcode(db) : SQLITE_ERROR);
    info.insert(QStringLiteral("reason"), QString::fromUtf8(db ? sqlite3_errmsg(db) : "no database"));
    return makeError(ErrorCode::sqlite, what, info);
}

// One prepared statement, finalized when it goes out of scope; a borrowed one is reset and handed back instead.
class Statement {
public:
    // If preparing fails, m_stmt stays null and ok() is false; finalizing a null statement does
    // nothing, so the destructor needs no test for it.
    Statement(sqlite3* db, const QString& sql) : m_db(db) {
        QByteArray text = sql.toUtf8();
        m_rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr);
    }
    // A borrowed statement belongs to the connection's cache. The presence of giveBack is what
    // tells the destructor not to finalize it.
    Statement(sqlite3* db, sqlite3_stmt* borrowed, std::function<void()> giveBack)
        : m_db(db), m_stmt(borrowed), m_rc(borrowed ? SQLITE_OK : SQLITE_ERROR), m_giveBack(std::move(giveBack)) {}
    ~Statement() {
        if (!m_giveBack) {
            sqlite3_finalize(m_stmt);
            return;
        }
        // The reset ends a read the statement may still hold open, and clearing drops bound values
        // and pointers, so the next user of the cached statement does not inherit them. Only then
        // is it handed back.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_giveBack();
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }

    void bind(int index, const QVariant& value) {
        switch (value.typeId()) {
        case QMetaType::QString: {
            QByteArray text = value.toString().toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since text is gone when this case
            // ends.
            sqlite3_bind_text(m_stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDateTime:
            // Dates are stored as seconds with a fraction: 1500 ms becomes 1.5. Reading multiplies
            // by 1000 and rounds, which gives the same millisecond back.
            sqlite3_bind_double(m_stmt, index, double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0);
            break;
        case QMetaType::LongLong:
        case QMetaType::Int: sqlite3_bind_int64(m_stmt, index, value.toLongLong()); break;
        // Types without a case, an invalid value among them, are stored as NULL; that is how a
        // value absent from an object reaches the table.
        default: sqlite3_bind_null(m_stmt, index);
        }
    }
    void bindAll(const QVariantList& values) {
        // SQLite numbers its parameters from 1, the list counts from 0.
        for (int i = 0; i < values.size(); ++i) bind(i + 1, values[i]);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_ERROR;
    std::function<void()> m_giveBack;
};

// The text may hold several statements. The first failure stops the rest, and those before it keep
// their effect unless the caller's transaction is rolled back.
std::expected<void, Error> exec(sqlite3* db, const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        Error e = sqliteError(db, QStringLiteral("The store could not be changed."));
        sqlite3_free(message);
        return std::unexpected(e);
    }
    return {};
}

// Attribute types other than date are kept as TEXT, and setValue converts their values to strings
// to match.
QString columnType(AttributeType type) { return type == AttributeType::date ? "REAL" : "TEXT"; }

// The stored columns of an entity in table order: attributes, then to-one relations.
QStringList columns(const Entity& entity) {
    // To-many relations have no column; they are read through their inverse on the other entity's
    // table. Readers find a value by its position in this list, so the SELECT and the loop that
    // reads it have to use the same order.
    QStringList names;
    for (const auto& a : entity.attributes) names << a.name;
    for (const auto& r : entity.relationships)
        if (!r.toMany) names << r.name;
    return names;
}

// The stored type of a column: an attribute's, else a to-one relation's row number.
QString storedType(const Entity& entity, const QString& key) {
    // A key that is neither an attribute nor a relation would give INTEGER too;
    // loadPersistentStores has checked the counted keys before they come here.
    const Attribute* a = entity.attribute(key);
    return a ? columnType(a->type) : QStringLiteral("INTEGER");
}

// The table of an entity's counts by one key: a row per value, a missing value as a row of its own ("present" 0).
QString countsTable(const Entity& entity, const QString& key) { return entity.name + '_' + key + "_counts"; }

// The counts table, the triggers that keep it in step with the entity's rows, and the statement that fills it
// from them. The texts are compared with the file's own to tell a current store.
struct CountsSchema {
    QString table, create, fill;
    QList<std::pair<QString, QString>> triggers;  // name, CREATE text
};

// Builds the SQL texts for one counted key. In the table a missing value is the pair (0, 0) and a
// value v is (1, v), so a NULL and a real 0 stay apart although the value column is NOT NULL.
// migrate compares these texts with those in the file, so changing a single character here makes
// it rebuild the counts of existing stores.
CountsSchema countsSchema(const Entity& entity, const QString& key) {
    CountsSchema schema;
    schema.table = countsTable(entity, key);
    const QString table = quoted(schema.table), rows = quoted(entity.name), k = quoted(key);
    schema.create = QStringLiteral(
                        "CREATE TABLE %1 (present INTEGER NOT NULL, value %2 NOT NULL, count INTEGER NOT "
                        "NULL, PRIMARY KEY (present, value)) WITHOUT ROWID")
                        .arg(table, storedType(entity, key));
    // GROUP BY puts the NULLs into one group, which becomes the single row with present 0.
    schema.fill = QStringLiteral(
                      "INSERT INTO %1 (present, value, count) SELECT %2 IS NOT NULL, ifnull(%2, 0), "
                      "count(*) FROM %3 GROUP BY %2")
                      .arg(table, k, rows);
    // An upsert: the first row with a value inserts a count of 1, later ones add 1 to it.
    const QString added = QStringLiteral(
                              "INSERT INTO %1 (present, value, count) VALUES (new.%2 IS NOT NULL, "
                              "ifnull(new.%2, 0), 1) ON CONFLICT (present, value) DO UPDATE SET count = "
                              "count + 1;")
                              .arg(table, k);
    // IS NOT NULL yields 1 or 0, the same flag the insert writes, so the row found is the one in
    // which the old value was counted.
    const QString which = QStringLiteral("present = (old.%1 IS NOT NULL) AND value = ifnull(old.%1, 0)").arg(k);
    // The count goes down first and the row is deleted once it reaches zero, so values no longer
    // in use leave nothing behind.
    const QString removed = QStringLiteral(
                                "UPDATE %1 SET count = count - 1 WHERE %2; DELETE FROM %1 WHERE %2 AND "
                                "count <= 0;")
                                .arg(table, which);
    // One arg call fills in all five texts, so a percent sign with a digit inside a name or body
    // is not taken for a placeholder.
    auto trigger = [&](const char* suffix, const QString& event, const QString& condition, const QString& body) {
        const QString name = schema.table + '_' + QLatin1String(suffix);
        schema.triggers.append({name, QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3%4 BEGIN %5 END")
                                          .arg(quoted(name), event, rows, condition, body)});
    };
    trigger("insert", QStringLiteral("INSERT"), {}, added);
    trigger("delete", QStringLiteral("DELETE"), {}, removed);
    // IS NOT compares NULLs as values, so a change from NULL to a value fires, while an update
    // that writes the same value does not. The old value is taken out before the new one is added.
    trigger("update", "UPDATE OF " + k, QStringLiteral(" WHEN old.%1 IS NOT new.%1").arg(k), removed + ' ' + added);
    return schema;
}

// NULL gives an invalid QVariant, and the code that loads objects leaves such keys out, so absent
// and NULL are one state there. A key that is no attribute is read as a row number.
QVariant readColumn(sqlite3_stmt* stmt, int index, const Entity& entity, const QString& key) {
    if (sqlite3_column_type(stmt, index) == SQLITE_NULL) return {};
    if (const Attribute* a = entity.attribute(key)) {
        if (a->type == AttributeType::date) {
            double seconds = sqlite3_column_double(stmt, index);
            // Rounded, not truncated: 1.001 times 1000 can land just under 1001, and cutting it
            // off would lose a millisecond.
            return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), QTimeZone::utc());
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        // The size is asked after the text, the order in which it is the length of the UTF-8 form.
        return QString::fromUtf8(text, sqlite3_column_bytes(stmt, index));
    }
    return QVariant::fromValue<qint64>(sqlite3_column_int64(stmt, index));
}

// Ordering of stored values as SQLite orders them: nothing first, then by value.
int compareValues(const QVariant& a, const QVariant& b) {
    // With one side missing the result is 0 - 1 = -1 or 1 - 0 = 1, so the missing one comes first;
    // two missing values are equal.
    if (!a.isValid() || !b.isValid()) return int(a.isValid()) - int(b.isValid());
    if (a.typeId() == QMetaType::QDateTime) {
        qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QString) {
        int c = QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    qint64 x = a.toLongLong(), y = b.toLongLong();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// An attribute passes, a to-one relation passes only where the caller can compare row numbers, and
// a to-many relation is refused, as it has no column. Names that pass are known to the model and
// can go into SQL text.
std::expected<void, Error> checkKey(const Entity& entity, const QString& key, bool relationAllowed) {
    if (entity.attribute(key)) return {};
    if (const Relationship* r = entity.relationship(key); r && !r->toMany && relationAllowed) return {};
    return std::unexpected(
        makeError(ErrorCode::unknownKey, QStringLiteral("The entity %1 has no key %2.").arg(entity.name, key)));
}

// A value bound to a statement: a plain value, or the test of a "satisfies" predicate handed to plix_test.
struct TestCall {
    // Points into the model, which has to outlive the statement the test is bound to.
    const Entity* entity;
    QStringList keys;
    std::shared_ptr<const Predicate::Test> test;
};
// When call is set, value is not used; bindAll looks at call first. The shared pointer keeps the
// test alive while the statement runs, since SQLite gets only its raw address.
struct Bound {
    QVariant value;
    std::shared_ptr<TestCall> call;
};

QString column(const QString& alias, const QString& key) { return alias + '.' + quoted(key); }

// Appends the SQL of a predicate to sql and its values to args, one entry for each question mark
// and in the same order, because bindAll pairs them by position. Keys are checked against the
// model before their names enter the text; values travel only as parameters. aliases counts the
// nested tables, so each subquery gets a name of its own. After an error sql may be half written
// and has to be thrown away.
std::expected<void, Error> whereClause(const Model& model, const Entity& entity, const QString& alias,
                                       const Predicate& p, QString& sql, QList<Bound>& args, int& aliases) {
    switch (p.kind()) {
    case Predicate::Kind::always: sql += QStringLiteral("1"); return {};
    case Predicate::Kind::equal:
        if (auto ok = checkKey(entity, p.key(), true); !ok) return ok;
        // In SQL "= NULL" is not true for any row, so a missing value needs IS NULL.
        if (!p.value().isValid()) {
            sql += column(alias, p.key()) + QStringLiteral(" IS NULL");
        } else {
            sql += column(alias, p.key()) + QStringLiteral(" = ?");
            args << Bound{p.value(), nullptr};
        }
        return {};
    case Predicate::Kind::equalIgnoringCase:
    case Predicate::Kind::containsIgnoringCase:
        if (auto ok = checkKey(entity, p.key(), false); !ok) return ok;
        sql += QStringLiteral("%1(%2, ?)")
                   .arg(p.kind() == Predicate::Kind::equalIgnoringCase ? "plix_equal_ci" : "plix_contains_ci",
                        column(alias, p.key()));
        args << Bound{p.value(), nullptr};
        return {};
    case Predicate::Kind::atLeast:
        if (auto ok = checkKey(entity, p.key(), false); !ok) return ok;
        sql += column(alias, p.key()) + QStringLiteral(" >= ?");
        args << Bound{p.value(), nullptr};
        return {};
    case Predicate::Kind::equalAny: {
        if (auto ok = checkKey(entity, p.key(), true); !ok) return ok;
        // The values travel as one JSON array, so the statement text (and its cached compilation) stays the same.
        QJsonArray values;
        // Values go in the form their column has: dates as seconds, texts as strings, the rest as
        // integers. An entry that fits none of these is dropped, and an empty array matches no
        // row.
        for (const QVariant& v : p.value().toList()) {
            if (v.typeId() == QMetaType::QDateTime)
                values.append(double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0);
            else if (v.typeId() == QMetaType::QString)
                values.append(v.toString());
            else if (v.canConvert<qint64>() && v.isValid())
                values.append(v.toLongLong());
        }
        sql += column(alias, p.key()) + QStringLiteral(" IN (SELECT value FROM json_each(?))");
        args << Bound{QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)), nullptr};
        return {};
    }
    case Predicate::Kind::anyRelated: {
        const Relationship* r = entity.relationship(p.key());
        const Entity* destination = r && r->toMany ? model.entity(r->destination) : nullptr;
        if (!destination)
            return std::unexpected(
                makeError(ErrorCode::unknownKey,
                          QStringLiteral("The entity %1 has no to-many key %2.").arg(entity.name, p.key())));
        // The first nested table is t1, one inside it t2, and the outermost stays t0. Without
        // separate names, an entity related to itself would be compared with its own row.
        const QString inner = QStringLiteral("t%1").arg(++aliases);
        // For a row of the outer table this asks whether a destination row exists whose inverse
        // column holds the outer row's number and which meets the inner predicate. Unlike a join,
        // EXISTS does not repeat the outer row when several related rows match.
        sql += QStringLiteral("EXISTS (SELECT 1 FROM %1 AS %2 WHERE %3 = %4 AND ")
                   .arg(quoted(destination->name), inner, column(inner, r->inverse), alias + '.' + kKey);
        if (auto ok = whereClause(model, *destination, inner, p.parts().first(), sql, args, aliases); !ok) return ok;
        sql += ')';
        return {};
    }
    case Predicate::Kind::test: {
        // The first argument is the slot for the bound test, followed by one column per key: two
        // keys make a call with three arguments, which runTest checks.
        QStringList values{QStringLiteral("?")};
        for (const auto& key : p.keys()) {
            if (auto ok = checkKey(entity, key, true); !ok) return ok;
            values << column(alias, key);
        }
        sql += QStringLiteral("plix_test(%1)").arg(values.join(','));
        args << Bound{{}, std::make_shared<TestCall>(TestCall{&entity, p.keys(), p.test()})};
        return {};
    }
    case Predicate::Kind::conjunction:
    case Predicate::Kind::disjunction: {
        const bool conjunction = p.kind() == Predicate::Kind::conjunction;
        sql += '(';
        for (int i = 0; i < p.parts().size(); ++i) {
            if (i) sql += conjunction ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
            if (auto ok = whereClause(model, entity, alias, p.parts()[i], sql, args, aliases); !ok) return ok;
        }
        // An empty AND is true and an empty OR is false, the answers all_of and any_of give in
        // evaluate; empty brackets alone would not parse.
        if (p.parts().isEmpty()) sql += conjunction ? '1' : '0';
        sql += ')';
        return {};
    }
    }
    return {};
}

QString textArgument(sqlite3_value* value) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
}

bool isAscii(const unsigned char* text, int size) {
    for (int i = 0; i < size; ++i)
        if (text[i] >= 0x80) return false;
    return true;
}

unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// plix_equal_ci(a, b) and plix_contains_ci(haystack, needle): 0 when either side is missing. Two ASCII texts fold
// byte by byte; anything beyond ASCII takes Qt's case folding.
template <bool whole>
void ignoringCase(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_int(context, 0);
    const auto* hay = sqlite3_value_text(argv[0]);
    const int haySize = sqlite3_value_bytes(argv[0]);
    const auto* needle = sqlite3_value_text(argv[1]);
    const int needleSize = sqlite3_value_bytes(argv[1]);
    if (isAscii(hay, haySize) && isAscii(needle, needleSize)) {
        // last is the final start position to try. A haystack of 5 bytes and a needle of 3 allow 0
        // to 2. A needle longer than the haystack, or unequal sizes in a whole match, make last
        // negative and the loop is skipped.
        const int last = whole ? (haySize == needleSize ? 0 : -1) : haySize - needleSize;
        for (int at = 0; at <= last; ++at) {
            int i = 0;
            while (i < needleSize && asciiLower(hay[at + i]) == asciiLower(needle[i])) ++i;
            // An empty needle matches at position 0, as it does with QString::contains in the
            // branch below.
            if (i == needleSize) return sqlite3_result_int(context, 1);
        }
        return sqlite3_result_int(context, 0);
    }
    const QString text = textArgument(argv[0]), part = textArgument(argv[1]);
    sqlite3_result_int(context, whole ? QString::compare(text, part, Qt::CaseInsensitive) == 0
                                      : text.contains(part, Qt::CaseInsensitive));
}

// The counterpart of readColumn for function arguments. Both have to decode alike, so that a test
// sees the same values in a query as it does on objects.
QVariant readValue(sqlite3_value* value, const Entity& entity, const QString& key) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return {};
    if (const Attribute* a = entity.attribute(key)) {
        if (a->type == AttributeType::date)
            return QDateTime::fromMSecsSinceEpoch(std::llround(sqlite3_value_double(value) * 1000.0), QTimeZone::utc());
        return textArgument(value);
    }
    return QVariant::fromValue<qint64>(sqlite3_value_int64(value));
}

// SQLite hands a bound pointer back only when this type string matches the one given at binding.
constexpr const char* kTestPointerType = "plix_test_call";

// plix_test(call, values...): the call is bound as a pointer, which SQL text cannot forge.
void runTest(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // Null when the first argument is not a pointer bound by bindAll; the statement then fails
    // with an error. Comparing the number of arguments keeps the index into keys in range.
    auto* call = static_cast<TestCall*>(sqlite3_value_pointer(argv[0], kTestPointerType));
    if (!call || argc - 1 != call->keys.size()) return sqlite3_result_error(context, "plix_test: no test", -1);
    QVariantList values;
    for (int i = 1; i < argc; ++i) values << readValue(argv[i], *call->entity, call->keys[i - 1]);
    sqlite3_result_int(context, (*call->test)(values) ? 1 : 0);
}

// The SELECT of the columns (already qualified with "t0") that the request's predicate, order and, when asked,
// limit describe; the values to bind go to args.
std::expected<QString, Error> selectSQL(const Model& model, const Entity& entity, const FetchRequest& request,
                                        const QStringList& selected, bool limited, QList<Bound>& args) {
    // Sort keys become part of the SQL text, so they are checked against the model first.
    for (const auto& s : request.sortDescriptors)
        if (auto ok = checkKey(entity, s.key, true); !ok) return std::unexpected(ok.error());
    QString where;
    int aliases = 0;
    if (auto ok = whereClause(model, entity, QStringLiteral("t0"), request.predicate, where, args, aliases); !ok)
        return std::unexpected(ok.error());
    QString sql = QStringLiteral("SELECT %1 FROM %2 AS t0 WHERE %3")
                      .arg(selected.isEmpty() ? QStringLiteral("1") : selected.join(','), quoted(entity.name), where);
    QStringList order;
    for (const auto& s : request.sortDescriptors)
        order << column(QStringLiteral("t0"), s.key) + (s.ascending ? " ASC" : " DESC");
    // The row number breaks ties, so objects with equal sort values have one fixed order and pages
    // cut by limit and offset do not overlap. fetch uses the same tie-break when it sorts in
    // memory.
    order << QStringLiteral("t0.") + kKey + " ASC";
    sql += " ORDER BY " + order.join(',');
    // SQLite takes an OFFSET only after a LIMIT, and -1 means no limit: an offset of 20 alone
    // gives LIMIT -1 OFFSET 20. A negative offset counts as 0.
    if (limited && (request.fetchLimit > 0 || request.fetchOffset > 0))
        sql += QStringLiteral(" LIMIT %1 OFFSET %2")
                   .arg(request.fetchLimit > 0 ? request.fetchLimit : -1)
                   .arg(std::max(request.fetchOffset, 0));
    return sql;
}

// The pointer is bound without a destructor, so args must stay alive until the statement is reset
// or finalized. The callers declare args before the statement, which is therefore destroyed first.
void bindAll(sqlite3_stmt* stmt, const QList<Bound>& args, const std::function<void(int, const QVariant&)>& bindValue) {
    for (int i = 0; i < args.size(); ++i) {
        if (args[i].call)
            sqlite3_bind_pointer(stmt, i + 1, args[i].call.get(), kTestPointerType, nullptr);
        else
            bindValue(i + 1, args[i].value);
    }
}

// The text the file keeps for one of its tables, indexes or triggers; none when it has no such one.
std::expected<std::optional<QString>, Error> storedSQL(sqlite3* db, const char* type, const QString& name) {
    Statement st(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = ? AND name = ?"));
    if (!st.ok()) return std::unexpected(sqliteError(db, QStringLiteral("The store could not be read.")));
    st.bind(1, QString::fromLatin1(type));
    st.bind(2, name);
    const int rc = st.step();
    // Three outcomes are kept apart: no such entry gives an empty optional, a found one its CREATE
    // text, and a failed read an error.
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(sqliteError(db, QStringLiteral("The store could not be read.")));
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)));
}

// Brings the file to the model's shape. With `apply` false nothing is written: the answer says whether anything
// would be, so that a current file is opened without a write transaction.
std::expected<bool, Error> migrate(sqlite3* db, const Model& model, bool apply) {
    bool changed = false;
    // The schema changes go through here: each is noted in changed and runs only when apply is
    // set, so a dry run walks the same code as a real one.
    auto change = [&](const QString& sql) -> std::expected<void, Error> {
        changed = true;
        return apply ? exec(db, sql) : std::expected<void, Error>{};
    };
    for (const auto& e : model.entities) {
        // AUTOINCREMENT makes SQLite keep the highest number ever given in sqlite_sequence, which
        // nextID reads.
        QStringList defs{kKey + " INTEGER PRIMARY KEY AUTOINCREMENT"};
        QHash<QString, QString> wanted;
        for (const auto& a : e.attributes) wanted.insert(a.name, columnType(a.type));
        QHash<QString, QString> references;
        for (const auto& r : e.relationships) {
            if (r.toMany) continue;
            wanted.insert(r.name, QStringLiteral("INTEGER"));
            references.insert(r.name,
                              QStringLiteral(" REFERENCES %1(%2) ON DELETE %3")
                                  .arg(quoted(r.destination), kKey, r.deletedWithDestination ? "CASCADE" : "SET NULL"));
        }
        for (const auto& c : columns(e)) defs << quoted(c) + ' ' + wanted.value(c) + references.value(c);
        auto readColumns = [&] {
            // Column 1 of table_info is the name and column 2 the declared type. A table that does
            // not exist yields no rows, which reads as an empty hash.
            QHash<QString, QString> present;
            Statement info(db, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(e.name)));
            while (info.ok() && info.step() == SQLITE_ROW)
                present.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1))),
                               QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 2))));
            return present;
        };
        QHash<QString, QString> present = readColumns();
        if (present.isEmpty()) {
            if (auto ok =
                    change(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quoted(e.name), defs.join(", ")));
                !ok)
                return std::unexpected(ok.error());
            // A dry run has made no table, so there are no columns to compare, and that a change
            // is needed is already noted.
            if (!apply) continue;
            present = readColumns();
        }
        // An older store may lack columns added since; a column of another type cannot be taken over.
        for (const auto& c : columns(e)) {
            // The loop looks only at the model's columns; others found in the file are left as
            // they are.
            if (!present.contains(c)) {
                // Existing rows get NULL in the new column, which reads as a missing value. With
                // foreign keys on, SQLite accepts an added REFERENCES column only with such a NULL
                // default.
                if (auto ok = change(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3%4")
                                         .arg(quoted(e.name), quoted(c), wanted.value(c), references.value(c)));
                    !ok)
                    return std::unexpected(ok.error());
            } else if (present.value(c).compare(wanted.value(c), Qt::CaseInsensitive) != 0) {
                return std::unexpected(
                    makeError(ErrorCode::incompatibleStore,
                              QStringLiteral("The store's column %1.%2 has another type.").arg(e.name, c)));
            }
        }
    }
    // Indexes and counts come in a second pass, when the tables and added columns they name are in
    // place.
    for (const auto& e : model.entities) {
        // To-many relations are read through their inverse's column: one index each, or every read scans.
        // A declared index that starts with the column serves those reads as well and replaces it.
        for (const auto& r : e.relationships) {
            if (r.toMany) continue;
            const QString name = e.name + '_' + r.name + "_index";
            // first() needs at least one key in each index; loadPersistentStores has refused an
            // index without keys before migrate runs.
            const bool served = std::any_of(e.indexes.begin(), e.indexes.end(),
                                            [&](const Index& index) { return index.keys.first().key == r.name; });
            // A declared index may carry the very name generated here. It then belongs to the loop
            // below, and touching it here would have the two loops work against each other.
            if (std::any_of(e.indexes.begin(), e.indexes.end(), [&](const Index& index) { return index.name == name; }))
                continue;
            auto present = storedSQL(db, "index", name);
            if (!present) return std::unexpected(present.error());
            // Equal flags mean work: served and present calls for a drop, neither calls for a
            // create. When they differ, the file is already right.
            if (served == present->has_value())
                if (auto ok = change(served ? QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoted(name))
                                            : QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                                  .arg(quoted(name), quoted(e.name), quoted(r.name)));
                    !ok)
                    return std::unexpected(ok.error());
        }
        for (const Index& index : e.indexes) {
            QStringList parts;
            for (const auto& k : index.keys) parts << quoted(k.key) + (k.ascending ? " ASC" : " DESC");
            // The row number follows the keys, as it does in the ORDER BY of selectSQL. The
            // included columns come after it, so a query that needs only those can be answered
            // from the index without visiting the table.
            parts << kKey;
            for (const auto& c : index.included) parts << quoted(c);
            const QString sql = QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                                    .arg(quoted(index.name), quoted(e.name), parts.join(QStringLiteral(", ")));
            // Building an index only reads the rows; one of the same name but another definition goes first.
            auto present = storedSQL(db, "index", index.name);
            if (!present) return std::unexpected(present.error());
            // SQLite keeps the CREATE text, so a plain comparison finds an index whose keys,
            // directions or included columns have changed.
            if (*present == sql) continue;
            if (*present)
                if (auto ok = change("DROP INDEX " + quoted(index.name)); !ok) return std::unexpected(ok.error());
            if (auto ok = change(sql); !ok) return std::unexpected(ok.error());
        }
        // Counts that are not exactly the model's are made again from the rows, in this transaction, so no
        // writer's row is missed or counted twice.
        for (const QString& key : e.countedKeys) {
            const CountsSchema schema = countsSchema(e, key);
            auto table = storedSQL(db, "table", schema.table);
            if (!table) return std::unexpected(table.error());
            // Stays true only when the table and each trigger match. While a trigger was absent or
            // different, rows may have changed uncounted, so one mismatch rebuilds everything.
            bool current = *table == schema.create;
            for (const auto& [name, sql] : schema.triggers) {
                auto trigger = storedSQL(db, "trigger", name);
                if (!trigger) return std::unexpected(trigger.error());
                current = current && *trigger == sql;
            }
            if (current) continue;
            QStringList steps;
            // Old triggers and the old table go first, since their names are used again. The new
            // table is then made and filled, and the triggers are attached last, to a table that
            // already holds the right counts.
            for (const auto& trigger : schema.triggers) steps << "DROP TRIGGER IF EXISTS " + quoted(trigger.first);
            steps << "DROP TABLE IF EXISTS " + quoted(schema.table) << schema.create << schema.fill;
            for (const auto& trigger : schema.triggers) steps << trigger.second;
            for (const QString& step : steps)
                if (auto ok = change(step); !ok) return std::unexpected(ok.error());
        }
    }
    return changed;
}

}  // namespace

// ---- model ----

const Attribute* Entity::attribute(const QString& key) const {
    for (const auto& a : attributes)
        if (a.name == key) return &a;
    return nullptr;
}

const Relationship* Entity::relationship(const QString& key) const {
    for (const auto& r : relationships)
        if (r.name == key) return &r;
    return nullptr;
}

// Returns an address inside the model's own list. Objects and cached statement texts keep such
// addresses, so the list must not change once contexts are in use.
const Entity* Model::entity(const QString& entityName) const {
    for (const auto& e : entities)
        if (e.name == entityName) return &e;
    return nullptr;
}

// The keys come out sorted, as QVariantMap keeps them: {path = /a; reason = b}.
QString Error::userInfoDescription() const {
    QStringList parts;
    for (auto it = userInfo.begin(); it != userInfo.end(); ++it) parts << it.key() + " = " + it.value().toString();
    return '{' + parts.join(QStringLiteral("; ")) + '}';
}

// ---- predicates ----

Predicate Predicate::truePredicate() { return {}; }

Predicate Predicate::equals(const QString& key, const QVariant& value) {
    Predicate p;
    p.m_kind = Kind::equal;
    p.m_key = key;
    p.m_value = value;
    return p;
}

// A relation is stored as a row number, so the object is compared by its id. A null object becomes
// an invalid value and matches rows without that relation.
Predicate Predicate::equals(const QString& key, const ObjectPtr& object) {
    return equals(key, object ? QVariant::fromValue<qint64>(object->objectID()) : QVariant());
}

Predicate Predicate::all(QList<Predicate> parts) {
    Predicate p;
    p.m_kind = Kind::conjunction;
    p.m_parts = std::move(parts);
    return p;
}

Predicate Predicate::anyOf(QList<Predicate> parts) {
    Predicate p;
    p.m_kind = Kind::disjunction;
    p.m_parts = std::move(parts);
    return p;
}

// Takes key and value from equals and changes only the kind, as containsIgnoringCase, atLeast and
// equalsAny do too.
Predicate Predicate::equalsIgnoringCase(const QString& key, const QString& text) {
    Predicate p = equals(key, text);
    p.m_kind = Kind::equalIgnoringCase;
    return p;
}

Predicate Predicate::containsIgnoringCase(const QString& key, const QString& text) {
    Predicate p = equals(key, text);
    p.m_kind = Kind::containsIgnoringCase;
    return p;
}

Predicate Predicate::atLeast(const QString& key, const QVariant& value) {
    Predicate p = equals(key, value);
    p.m_kind = Kind::atLeast;
    return p;
}

Predicate Predicate::equalsAny(const QString& key, const QVariantList& values) {
    Predicate p = equals(key, QVariant(values));
    p.m_kind = Kind::equalAny;
    return p;
}

// The inner predicate is the single entry of m_parts. Its keys are those of the related entity,
// not of the one being fetched.
Predicate Predicate::any(const QString& toManyRelation, Predicate predicate) {
    Predicate p;
    p.m_kind = Kind::anyRelated;
    p.m_key = toManyRelation;
    p.m_parts = {std::move(predicate)};
    return p;
}

// The test gets its values in the order of keys, an absent one as an invalid QVariant. Copies of
// the predicate share it. In a query SQLite decides for which rows and in what order it runs, so
// it should depend on its arguments alone.
Predicate Predicate::satisfies(QStringList keys, Test test) {
    Predicate p;
    p.m_kind = Kind::test;
    p.m_keys = std::move(keys);
    p.m_test = std::make_shared<const Test>(std::move(test));
    return p;
}

namespace {

// The predicate judged on an object's current values, for objects with unsaved changes.
bool evaluate(const Predicate& p, const ManagedObject& object) {
    auto value = [&](const QString& key) { return object.value(key); };
    switch (p.kind()) {
    case Predicate::Kind::always: return true;
    case Predicate::Kind::equal:
        return compareValues(value(p.key()), p.value()) == 0 && value(p.key()).isValid() == p.value().isValid();
    case Predicate::Kind::equalIgnoringCase:
        return value(p.key()).isValid() &&
               QString::compare(value(p.key()).toString(), p.value().toString(), Qt::CaseInsensitive) == 0;
    case Predicate::Kind::containsIgnoringCase:
        return value(p.key()).isValid() &&
               value(p.key()).toString().contains(p.value().toString(), Qt::CaseInsensitive);
    case Predicate::Kind::atLeast: return value(p.key()).isValid() && compareValues(value(p.key()), p.value()) >= 0;
    case Predicate::Kind::equalAny: {
        const QVariant v = value(p.key());
        const QVariantList values = p.value().toList();
        // A missing value matches no candidate and missing candidates are passed over, as with
        // NULL and IN in the SQL form.
        return v.isValid() && std::any_of(values.begin(), values.end(), [&](const QVariant& candidate) {
                   return candidate.isValid() && compareValues(v, candidate) == 0;
               });
    }
    case Predicate::Kind::anyRelated: {
        // objects() goes through the context's fetch, so unsaved changes of the related entity
        // count as well. It costs a query for each object judged.
        const QList<ObjectPtr> related = object.objects(p.key());
        return std::any_of(related.begin(), related.end(),
                           [&](const ObjectPtr& o) { return evaluate(p.parts().first(), *o); });
    }
    case Predicate::Kind::test: {
        QVariantList values;
        for (const auto& key : p.keys()) values << value(key);
        return (*p.test())(values);
    }
    case Predicate::Kind::conjunction:
        return std::all_of(p.parts().begin(), p.parts().end(), [&](const Predicate& q) { return evaluate(q, object); });
    case Predicate::Kind::disjunction:
        return std::any_of(p.parts().begin(), p.parts().end(), [&](const Predicate& q) { return evaluate(q, object); });
    }
    return false;
}

}  // namespace

// ---- objects ----

QVariant ManagedObject::value(const QString& key) const { return m_values.value(key); }

// Sets an attribute; relations go through setObject. The value is converted to the column's type,
// and a missing or null one removes the key, so the map holds no invalid entries. The change is
// only marked here and reaches the file with save.
void ManagedObject::setValue(const QString& key, const QVariant& value) {
    const Attribute* a = m_entity->attribute(key);
    if (!a) {
        std::fprintf(stderr, "[Store] %s has no attribute %s\n", qPrintable(m_entity->name), qPrintable(key));
        return;
    }
    if (!value.isValid() || value.isNull()) {
        m_values.remove(key);
    } else if (a->type == AttributeType::date) {
        m_values.insert(key, value.toDateTime().toUTC());
    } else {
        m_values.insert(key, value.toString());
    }
    if (m_context) m_context->markChanged(this);
}

// Only the row number is kept, so the related object is looked up at each call. A row that is
// gone, or an object deleted in this context, gives null.
ObjectPtr ManagedObject::object(const QString& relation) const {
    const Relationship* r = m_entity->relationship(relation);
    if (!r || r->toMany || !m_context) return nullptr;
    QVariant id = m_values.value(relation);
    if (!id.isValid()) return nullptr;
    return m_context->objectWithID(r->destination, id.toLongLong());
}

// The destination is checked by entity name, since a row number alone would not show that it
// belongs to another table. An object not yet saved can be referred to as well: it has its number
// from insertion, and save puts the rows in a fitting order.
void ManagedObject::setObject(const QString& relation, const ObjectPtr& object) {
    const Relationship* r = m_entity->relationship(relation);
    if (!r || r->toMany || (object && object->entity().name != r->destination)) {
        std::fprintf(stderr, "[Store] %s has no to-one relation %s to that object\n", qPrintable(m_entity->name),
                     qPrintable(relation));
        return;
    }
    if (object)
        m_values.insert(relation, QVariant::fromValue<qint64>(object->objectID()));
    else
        m_values.remove(relation);
    if (m_context) m_context->markChanged(this);
}

// Fetches the objects whose inverse column holds this id, so each call runs a query and takes in
// changes pending in the context. A failed fetch gives the same empty list as a relation without
// objects.
QList<ObjectPtr> ManagedObject::objects(const QString& relation) const {
    const Relationship* r = m_entity->relationship(relation);
    if (!r || !r->toMany || !m_context) return {};
    FetchRequest request{r->destination, Predicate::equals(r->inverse, QVariant::fromValue<qint64>(m_id)), {}, 0};
    return m_context->fetch(request).value_or(QList<ObjectPtr>{});
}

// nullopt means there is no value; a stored empty text comes back as an empty string.
std::optional<QString> ManagedObject::text(const QString& key) const {
    QVariant v = m_values.value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

void ManagedObject::setText(const QString& key, const std::optional<QString>& value) {
    setValue(key, value ? QVariant(*value) : QVariant());
}

std::optional<QDateTime> ManagedObject::date(const QString& key) const {
    QVariant v = m_values.value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toDateTime();
}

void ManagedObject::setDate(const QString& key, const std::optional<QDateTime>& value) {
    setValue(key, value ? QVariant(*value) : QVariant());
}

// ---- connection ----

// One connection to the store file with its prepared statements; one thread uses it at a time.
struct Connection {
    sqlite3* db = nullptr;
    // Prepared statements by their SQL text, reused instead of compiled at every use; one in use at a time.
    struct CachedStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    QHash<QString, CachedStatement> statements;

    ~Connection() {
        // Statements go before the connection: sqlite3_close_v2 would otherwise keep it open until
        // the last of them is finalized.
        for (const CachedStatement& cached : statements) sqlite3_finalize(cached.statement);
        if (db) sqlite3_close_v2(db);
    }

    // The cached statement of that text, prepared on first use; none while it is in use or the cache is full.
    sqlite3_stmt* borrow(const QString& sql) {
        if (!db) return nullptr;
        auto it = statements.find(sql);
        if (it == statements.end()) {
            // A full cache is not emptied; further texts run uncached through statement(). This
            // bounds the memory taken by texts that keep changing, such as those with a limit and
            // offset written into them.
            if (statements.size() >= 256) return nullptr;
            const QByteArray text = sql.toUtf8();
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                                   nullptr) != SQLITE_OK) {
                sqlite3_finalize(statement);
                return nullptr;
            }
            it = statements.insert(sql, {statement, false});
        }
        // A statement has one position and one set of values, so a nested use of the same text,
        // such as a fetch made while another is being stepped, must get its own.
        if (it->inUse) return nullptr;
        it->inUse = true;
        return it->statement;
    }
    // Looked up by text again, since the hash may have grown or shrunk while the statement was out
    // and an iterator would no longer hold.
    void giveBack(const QString& sql) {
        auto it = statements.find(sql);
        if (it != statements.end()) it->inUse = false;
    }
    // The page cache and the cached statements not in use go; what reads next fills them again.
    void releaseCaches() {
        for (auto it = statements.begin(); it != statements.end();) {
            if (it->inUse) {
                ++it;
                continue;
            }
            sqlite3_finalize(it->statement);
            it = statements.erase(it);
        }
        statements.squeeze();
        if (db) sqlite3_db_release_memory(db);
    }
    // The statement of that text: the cached one, handed back at its end, or one of its own when that is taken.
    Statement& statement(std::optional<Statement>& holder, const QString& sql) {
        // The callback captures this and runs in the holder's destructor, so the connection has to
        // outlive the holder. When borrow gives nothing because the text does not compile, the
        // line below tries it once more and the caller sees the failure through ok().
        if (sqlite3_stmt* cached = borrow(sql)) return holder.emplace(db, cached, [this, sql] { giveBack(sql); });
        return holder.emplace(db, sql);
    }
};

// ---- context ----

Context::Context(PersistentContainer& container, std::unique_ptr<Connection> own)
    : m_container(container), m_ownConnection(std::move(own)) {}

// Defined here, where Connection is a complete type, as destroying the unique_ptr to it requires.
Context::~Context() = default;

// A background context brings its own connection; the view context has none and uses the
// container's.
Connection& Context::connection() const { return m_ownConnection ? *m_ownConnection : *m_container.m_connection; }

sqlite3* Context::db() const { return connection().db; }

// Finds the live object of a row. Entries are weak, so an object nobody holds any more is gone;
// its entry is dropped on the way, and the caller loads the row anew.
ObjectPtr Context::registered(const Entity& entity, qint64 id) {
    auto table = m_registry.find(entity.name);
    if (table == m_registry.end()) return nullptr;
    auto it = table->find(id);
    if (it == table->end()) return nullptr;
    ObjectPtr o = it->lock();
    if (!o) table->erase(it);
    return o;
}

// Objects are made here and nowhere else, which keeps one object per row in a context. A known
// object takes the store's values unless it has unsaved changes, which a fetch must not overwrite.
ObjectPtr Context::materialize(const Entity& entity, qint64 id, const QVariantMap& values) {
    if (ObjectPtr o = registered(entity, id)) {
        if (!m_changed.contains(o.get())) o->m_values = values;  // a clean object follows the store
        return o;
    }
    // An entity may bring a factory for objects of its own type; without one a plain ManagedObject
    // is made.
    ObjectPtr o = entity.make ? entity.make() : std::make_shared<ManagedObject>();
    o->m_entity = &entity;
    o->m_context = this;
    o->m_id = id;
    o->m_values = values;
    auto& table = m_registry[entity.name];
    table.insert(id, o);
    // Entries of objects let go are dropped once the table has doubled since the last sweep: amortised, a
    // fetch pays for its own rows only.
    constexpr qsizetype smallestSweep = 256;
    qsizetype& swept = m_sweptSize[entity.name];
    // With nothing swept yet, the first sweep comes at 2 x 256 = 512 entries. If 300 are left
    // then, the next one comes at 600.
    if (table.size() >= 2 * std::max(swept, smallestSweep)) {
        table.removeIf([](const auto& entry) { return entry.value().expired(); });
        swept = table.size();
    }
    return o;
}

void Context::releaseMemory() {
    connection().releaseCaches();
    // An entry of an object let go holds the object's memory too (it was made with its control block).
    for (auto it = m_registry.begin(); it != m_registry.end(); ++it) {
        it->removeIf([](const auto& entry) { return entry.value().expired(); });
        it->squeeze();
        // The size after this sweep is the base from which materialize decides when to sweep next.
        m_sweptSize[it.key()] = it->size();
    }
}

// Counts registry entries, among them those whose object is gone but which have not been swept
// yet.
qsizetype Context::registeredObjects() const {
    qsizetype n = 0;
    for (const auto& table : m_registry) n += table.size();
    return n;
}

// The registry is asked first, so a new or changed object is found without a query, and one
// deleted in this context reads as absent. An unknown entity, a missing row and a failed query
// give null alike.
ObjectPtr Context::objectWithID(const QString& entityName, qint64 id) {
    const Entity* entity = m_container.model().entity(entityName);
    if (!entity) return nullptr;
    if (ObjectPtr o = registered(*entity, id)) return o->isDeleted() ? nullptr : o;
    QStringList cols = columns(*entity);
    QStringList quotedCols;
    for (const auto& c : cols) quotedCols << quoted(c);
    // An entity without columns still needs something to select; the 1 only shows whether the row
    // exists.
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(quotedCols.isEmpty() ? "1" : quotedCols.join(','), quoted(entity->name), kKey);
    Statement st(db(), sql);
    if (!st.ok()) return nullptr;
    st.bind(1, QVariant::fromValue<qint64>(id));
    if (st.step() != SQLITE_ROW) return nullptr;
    QVariantMap values;
    for (int i = 0; i < cols.size(); ++i)
        if (QVariant v = readColumn(st.get(), i, *entity, cols[i]); v.isValid()) values.insert(cols[i], v);
    return materialize(*entity, id, values);
}

// Hands out numbers from memory, so an object has its id before its row exists. The counters
// belong to the container and are shared by its contexts, which may run on different threads;
// hence the lock. The first call for an entity asks the file and later ones only count up: with 41
// as the highest number, the first object gets 42 and 43 is kept as the next.
std::expected<qint64, Error> Context::nextID(const Entity& entity) {
    std::lock_guard guard(m_container.m_idLock);
    auto cached = m_container.m_nextID.find(entity.name);
    if (cached != m_container.m_nextID.end()) return (*cached)++;
    // The sequence remembers the highest number ever given, so numbers of deleted rows are not handed out again.
    Statement st(db(), QStringLiteral("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = ?), 0), "
                                      "coalesce((SELECT max(%1) FROM %2), 0))")
                           .arg(kKey, quoted(entity.name)));
    if (!st.ok()) return std::unexpected(sqliteError(db(), QStringLiteral("The store could not be read.")));
    st.bind(1, entity.name);
    if (st.step() != SQLITE_ROW)
        return std::unexpected(sqliteError(db(), QStringLiteral("The store could not be read.")));
    qint64 next = sqlite3_column_int64(st.get(), 0) + 1;
    m_container.m_nextID.insert(entity.name, next + 1);
    return next;
}

// The object gets its number and enters m_changed, which holds it strongly, so it stays alive
// until save or rollback even if the caller lets it go. An unknown entity, an unloaded store or a
// failed number gives null and a line on stderr.
ObjectPtr Context::insertNewObject(const QString& entityName) {
    const Entity* entity = m_container.model().entity(entityName);
    if (!entity || !m_container.isLoaded()) {
        std::fprintf(stderr, "[Store] cannot insert an object of %s\n", qPrintable(entityName));
        return nullptr;
    }
    auto id = nextID(*entity);
    if (!id) {
        std::fprintf(stderr, "[Store] %s\n", qPrintable(id.error().description));
        return nullptr;
    }
    ObjectPtr o = materialize(*entity, *id, {});
    o->m_inserted = true;
    m_changed.insert(o.get(), o);
    objectsDidChange();
    return o;
}

// A deleted object is not tracked again. The strong pointer comes from the registry, as the caller
// has only the raw address. Observers are told at each change, also when the object was already
// marked.
void Context::markChanged(ManagedObject* object) {
    if (object->m_deleted) return;
    if (!m_changed.contains(object))
        if (ObjectPtr o = registered(*object->m_entity, object->m_id)) m_changed.insert(object, o);
    objectsDidChange();
}

// Tokens only count up, so the token of a removed observer is not given to another one.
int Context::addChangeObserver(ChangeObserver observer) {
    m_observers.insert(++m_nextObserver, std::move(observer));
    return m_nextObserver;
}

void Context::removeChangeObserver(int token) { m_observers.remove(token); }

void Context::objectsDidChange() {
    // A copy: an observer may come or go while they are told.
    const QMap<int, ChangeObserver> observers = m_observers;
    for (const ChangeObserver& observer : observers) observer();
}

bool Context::hasPendingChanges(const QString& entityName) const {
    // Both sets are looked at, since a deletion not yet saved makes the file's answer out of date
    // just as a change does.
    auto pending = [&](const QHash<ManagedObject*, ObjectPtr>& set) {
        return std::any_of(set.begin(), set.end(), [&](const ObjectPtr& o) { return o->entity().name == entityName; });
    };
    return pending(m_changed) || pending(m_deleted);
}

// Once this has succeeded the connection is open, so the callers go on to use it without a test of
// their own.
std::expected<const Entity*, Error> Context::loadedEntity(const QString& entityName) const {
    const Entity* entity = m_container.model().entity(entityName);
    if (!entity)
        return std::unexpected(
            makeError(ErrorCode::unknownEntity, QStringLiteral("The model has no entity %1.").arg(entityName)));
    if (!m_container.isLoaded())
        return std::unexpected(makeError(ErrorCode::cannotOpen, QStringLiteral("The store is not loaded.")));
    return entity;
}

// Without pending changes of the entity, the SQL result is the answer. With them the query runs
// without limit and offset, changed objects are judged again by evaluate, and filtering, sorting
// and cutting are finished in memory.
std::expected<QList<ObjectPtr>, Error> Context::fetch(const FetchRequest& request) {
    auto found = loadedEntity(request.entityName);
    if (!found) return std::unexpected(found.error());
    const Entity* entity = *found;
    const bool pending = hasPendingChanges(entity->name);
    QStringList cols = columns(*entity);
    // Column 0 is the row number, so the entity's own columns are read from i + 1 on.
    QStringList selected{QStringLiteral("t0.") + kKey};
    for (const auto& c : cols) selected << column(QStringLiteral("t0"), c);
    QList<Bound> args;
    // The limit goes into the SQL only when nothing is pending. With a limit of 10 and one of the
    // first ten rows deleted but not saved, SQL would give nine objects and miss the eleventh row.
    auto built = selectSQL(m_container.model(), *entity, request, selected, !pending, args);
    if (!built) return std::unexpected(built.error());
    const QString sql = *built;

    std::optional<Statement> holder;
    Statement& st = connection().statement(holder, sql);
    if (!st.ok()) return std::unexpected(sqliteError(db(), QStringLiteral("The fetch could not be run.")));
    bindAll(st.get(), args, [&](int index, const QVariant& value) { st.bind(index, value); });
    QList<ObjectPtr> result;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        qint64 id = sqlite3_column_int64(st.get(), 0);
        QVariantMap values;
        for (int i = 0; i < cols.size(); ++i)
            if (QVariant v = readColumn(st.get(), i + 1, *entity, cols[i]); v.isValid()) values.insert(cols[i], v);
        ObjectPtr o = materialize(*entity, id, values);
        // A row deleted here but not yet saved is still in the file and is left out of the result.
        if (!m_deleted.contains(o.get())) result.append(o);
    }
    // The loop also ends on an error; only SQLITE_DONE says that the rows are complete.
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db(), QStringLiteral("The fetch could not be run.")));
    if (!pending) return result;

    // Unsaved changes: judge changed objects by their current values and order everything here.
    QList<ObjectPtr> merged;
    QSet<ManagedObject*> seen;
    for (const auto& o : result) {
        // The query matched the saved values; a changed object may no longer match by its current
        // ones.
        if (m_changed.contains(o.get()) && !evaluate(request.predicate, *o)) continue;
        merged.append(o);
        seen.insert(o.get());
    }
    // The other way round: new objects, and those that match only since their change, are not in
    // the SQL result.
    for (const auto& o : m_changed)
        if (o->entity().name == entity->name && !seen.contains(o.get()) && evaluate(request.predicate, *o))
            merged.append(o);
    // Follows the ORDER BY of selectSQL: the sort keys in turn, missing values first when
    // ascending, and the row number as the last resort.
    std::stable_sort(merged.begin(), merged.end(), [&](const ObjectPtr& a, const ObjectPtr& b) {
        for (const auto& s : request.sortDescriptors) {
            int c = compareValues(a->m_values.value(s.key), b->m_values.value(s.key));
            if (c != 0) return s.ascending ? c < 0 : c > 0;
        }
        return a->m_id < b->m_id;
    });
    // The offset is capped at the size, so one past the end leaves an empty list. It is applied
    // before the limit, as in SQL.
    if (request.fetchOffset > 0) merged.remove(0, std::min<qsizetype>(request.fetchOffset, merged.size()));
    if (request.fetchLimit > 0 && merged.size() > request.fetchLimit) merged.resize(request.fetchLimit);
    return merged;
}

// The quick way, groups without a key, reads the file and takes no notice of a limit. Pending
// changes, a limit or an offset therefore go through fetch, and the size of its result is the
// count. No group at all means 0.
std::expected<qint64, Error> Context::count(const FetchRequest& request) {
    auto found = loadedEntity(request.entityName);
    if (!found) return std::unexpected(found.error());
    if (hasPendingChanges((*found)->name) || request.fetchLimit > 0 || request.fetchOffset > 0) {
        auto objects = fetch(request);
        if (!objects) return std::unexpected(objects.error());
        return objects->size();
    }
    auto counted = groups(request, {}, {});
    if (!counted) return std::unexpected(counted.error());
    return counted->isEmpty() ? 0 : counted->first().count;
}

// Looks at the rows in the file and at new objects not yet saved, whose numbers are already given.
// The maximum over an empty table is NULL, which reads as 0.
std::expected<qint64, Error> Context::greatestObjectID(const QString& entityName) {
    auto found = loadedEntity(entityName);
    if (!found) return std::unexpected(found.error());
    const QString sql = QStringLiteral("SELECT max(%1) FROM %2").arg(kKey, quoted((*found)->name));
    std::optional<Statement> holder;
    Statement& st = connection().statement(holder, sql);
    if (!st.ok() || st.step() != SQLITE_ROW)
        return std::unexpected(sqliteError(db(), QStringLiteral("The store could not be read.")));
    qint64 greatest = sqlite3_column_int64(st.get(), 0);
    for (const auto& o : m_changed)
        if (o->m_inserted && o->entity().name == entityName) greatest = std::max(greatest, o->m_id);
    return greatest;
}

// Counts the matching objects per value of key, with the greatest value of greatestKey in each
// group. There are three ways: the counts table when the predicate accepts everything and nothing
// is pending, a walk over fetched objects when changes are pending, and otherwise a GROUP BY. They
// list a missing value first and then go by value. An empty key puts everything into one group, an
// empty greatestKey asks for no greatest. The request's limit, offset and sort order play no part.
std::expected<QList<Context::Group>, Error> Context::groups(const FetchRequest& request, const QString& key,
                                                            const QString& greatestKey) {
    auto found = loadedEntity(request.entityName);
    if (!found) return std::unexpected(found.error());
    const Entity& entity = **found;
    // The row number is no attribute and checkKey would refuse it, so it is noted here and left
    // out of the check.
    const bool greatestRow = greatestKey == kKey;
    for (const QString& k : {key, greatestRow ? QString() : greatestKey})
        if (!k.isEmpty())
            if (auto ok = checkKey(entity, k, true); !ok) return std::unexpected(ok.error());
    QList<Group> result;
    const bool pending = hasPendingChanges(entity.name);
    // A greatest value the store finds with one seek per value: an index orders the objects by the key, then by it.
    const bool greatestSeek =
        !greatestKey.isEmpty() && !greatestRow &&
        std::any_of(entity.indexes.begin(), entity.indexes.end(), [&](const Index& index) {
            return index.keys.size() >= 2 && index.keys[0].key == key && index.keys[1].key == greatestKey;
        });
    // A greatest value without a fitting index would mean a scan for each value, so such a request
    // goes to the GROUP BY further down.
    if (!pending && request.predicate.kind() == Predicate::Kind::always && (greatestKey.isEmpty() || greatestSeek) &&
        !key.isEmpty() && entity.countedKeys.contains(key)) {
        // The store's counts: a row per value, a missing value first, then in the order of the values; each
        // value's greatest in the same statement, so both are of one moment of the file.
        QString greatest = QStringLiteral("NULL");
        // For a missing value the counts table holds a 0 as filler, which must not be compared
        // with the key; the ELSE branch asks for IS NULL instead.
        if (greatestSeek)
            greatest = QStringLiteral(
                           "CASE WHEN c.present THEN (SELECT max(t.%1) FROM %2 AS t WHERE t.%3 = c.value) ELSE "
                           "(SELECT max(t.%1) FROM %2 AS t WHERE t.%3 IS NULL) END")
                           .arg(quoted(greatestKey), quoted(entity.name), quoted(key));
        const QString sql =
            QStringLiteral(
                "SELECT c.present, c.value, c.count, %1 FROM %2 AS c WHERE c.count > 0 ORDER BY c.present, c.value")
                .arg(greatest, quoted(countsTable(entity, key)));
        std::optional<Statement> holder;
        Statement& st = connection().statement(holder, sql);
        if (!st.ok()) return std::unexpected(sqliteError(db(), QStringLiteral("The count could not be run.")));
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            result.append({sqlite3_column_int(st.get(), 0) ? readColumn(st.get(), 1, entity, key) : QVariant(),
                           sqlite3_column_int64(st.get(), 2),
                           greatestSeek ? readColumn(st.get(), 3, entity, greatestKey) : QVariant()});
        if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db(), QStringLiteral("The count could not be run.")));
        return result;
    }
    if (pending) {
        // A limit or offset would cut off objects that have to be counted, and the order is of no
        // use here, so all three are cleared.
        FetchRequest all = request;
        all.fetchLimit = 0;
        all.fetchOffset = 0;
        all.sortDescriptors = {};
        auto objects = fetch(all);
        if (!objects) return std::unexpected(objects.error());
        QList<std::pair<QVariant, Group>> byValue;
        for (const auto& o : *objects) {
            const QVariant value = key.isEmpty() ? QVariant() : o->m_values.value(key);
            // compareValues treats two missing values as equal, so objects without the key gather
            // in one group.
            auto at = std::find_if(byValue.begin(), byValue.end(),
                                   [&](const auto& entry) { return compareValues(entry.first, value) == 0; });
            if (at == byValue.end()) at = byValue.insert(byValue.end(), {value, Group{value, 0, {}}});
            Group& group = at->second;
            ++group.count;
            const QVariant candidate = greatestRow             ? QVariant::fromValue<qint64>(o->m_id)
                                       : greatestKey.isEmpty() ? QVariant()
                                                               : o->m_values.value(greatestKey);
            // Missing values are no candidates, as max() in SQL passes over NULL; a group without
            // any keeps an invalid greatest.
            if (candidate.isValid() && (!group.greatest.isValid() || compareValues(candidate, group.greatest) > 0))
                group.greatest = candidate;
        }
        std::stable_sort(byValue.begin(), byValue.end(),
                         [](const auto& a, const auto& b) { return compareValues(a.first, b.first) < 0; });
        for (auto& entry : byValue) result.append(entry.second);
        return result;
    }
    QString where;
    QList<Bound> args;
    int aliases = 0;
    if (auto ok =
            whereClause(m_container.model(), entity, QStringLiteral("t0"), request.predicate, where, args, aliases);
        !ok)
        return std::unexpected(ok.error());
    const QString grouped = key.isEmpty() ? QStringLiteral("NULL") : column(QStringLiteral("t0"), key);
    const QString greatest = greatestKey.isEmpty() ? QStringLiteral("NULL")
                             : greatestRow         ? QStringLiteral("max(t0.") + kKey + ')'
                                                   : "max(" + column(QStringLiteral("t0"), greatestKey) + ')';
    QString sql = QStringLiteral("SELECT %1, count(*), %2 FROM %3 AS t0 WHERE %4")
                      .arg(grouped, greatest, quoted(entity.name), where);
    if (!key.isEmpty()) sql += QStringLiteral(" GROUP BY %1 ORDER BY %1").arg(grouped);
    std::optional<Statement> holder;
    Statement& st = connection().statement(holder, sql);
    if (!st.ok()) return std::unexpected(sqliteError(db(), QStringLiteral("The count could not be run.")));
    bindAll(st.get(), args, [&](int index, const QVariant& value) { st.bind(index, value); });
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        const qint64 n = sqlite3_column_int64(st.get(), 1);
        // Without a key, an aggregate over no rows still gives its one row.
        if (key.isEmpty() && n == 0) continue;
        QVariant greatestValue;
        if (greatestRow && sqlite3_column_type(st.get(), 2) != SQLITE_NULL)
            greatestValue = QVariant::fromValue<qint64>(sqlite3_column_int64(st.get(), 2));
        else if (!greatestRow && !greatestKey.isEmpty())
            greatestValue = readColumn(st.get(), 2, entity, greatestKey);
        result.append({key.isEmpty() ? QVariant() : readColumn(st.get(), 0, entity, key), n, greatestValue});
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db(), QStringLiteral("The count could not be run.")));
    return result;
}

namespace {

// Turns keys into qualified columns and lets the row number through without checkKey. fetchValues
// and queryPlan both build their SQL here, so for the same keys the plan shown belongs to the text
// fetchValues runs.
std::expected<QString, Error> valuesSQL(const Model& model, const Entity& entity, const FetchRequest& request,
                                        const QStringList& keys, QList<Bound>& args) {
    QStringList selected;
    for (const auto& key : keys) {
        if (key == kKey) {
            selected << QStringLiteral("t0.") + kKey;
            continue;
        }
        if (auto ok = checkKey(entity, key, true); !ok) return std::unexpected(ok.error());
        selected << column(QStringLiteral("t0"), key);
    }
    return selectSQL(model, entity, request, selected, true, args);
}

}  // namespace

const QString& objectIDKey() { return kKey; }

// Reads the asked columns without making objects, one list per match with the values in the order
// of keys. Pending changes live only on objects, so in that case it goes through fetch and picks
// the values from them. An unloaded store takes the same way, and fetch reports the error.
std::expected<QList<QVariantList>, Error> Context::fetchValues(const FetchRequest& request, const QStringList& keys) {
    const Entity* entity = m_container.model().entity(request.entityName);
    if (!entity)
        return std::unexpected(
            makeError(ErrorCode::unknownEntity, QStringLiteral("The model has no entity %1.").arg(request.entityName)));
    // Checked before either way is taken, so an unknown key fails alike with and without pending
    // changes; on an object it would just read as an empty value.
    for (const auto& key : keys)
        if (key != kKey)
            if (auto ok = checkKey(*entity, key, true); !ok) return std::unexpected(ok.error());
    QList<QVariantList> rows;
    if (hasPendingChanges(entity->name) || !m_container.isLoaded()) {
        auto objects = fetch(request);
        if (!objects) return std::unexpected(objects.error());
        for (const auto& o : *objects) {
            QVariantList row;
            for (const auto& key : keys)
                row << (key == kKey ? QVariant::fromValue<qint64>(o->objectID()) : o->value(key));
            rows.append(row);
        }
        return rows;
    }
    QList<Bound> args;
    auto built = valuesSQL(m_container.model(), *entity, request, keys, args);
    if (!built) return std::unexpected(built.error());
    const QString sql = *built;
    std::optional<Statement> holder;
    Statement& st = connection().statement(holder, sql);
    if (!st.ok()) return std::unexpected(sqliteError(db(), QStringLiteral("The fetch could not be run.")));
    bindAll(st.get(), args, [&](int index, const QVariant& value) { st.bind(index, value); });
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        QVariantList row;
        // The row number is no attribute, so readColumn returns it as an integer, like a relation.
        for (int i = 0; i < keys.size(); ++i) row << readColumn(st.get(), i, *entity, keys[i]);
        rows.append(row);
    }
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db(), QStringLiteral("The fetch could not be run.")));
    return rows;
}

// Returns SQLite's plan as text without running the fetch. Empty keys stand for the row number and
// the entity's columns, which is what fetch selects.
std::expected<QStringList, Error> Context::queryPlan(const FetchRequest& request, const QStringList& keys) {
    auto found = loadedEntity(request.entityName);
    if (!found) return std::unexpected(found.error());
    const Entity* entity = *found;
    QStringList wanted = keys;
    if (wanted.isEmpty()) wanted = QStringList{kKey} + columns(*entity);
    QList<Bound> args;
    auto built = valuesSQL(m_container.model(), *entity, request, wanted, args);
    if (!built) return std::unexpected(built.error());
    Statement st(db(), "EXPLAIN QUERY PLAN " + *built);
    if (!st.ok()) return std::unexpected(sqliteError(db(), QStringLiteral("The fetch could not be planned.")));
    bindAll(st.get(), args, [&](int index, const QVariant& value) { st.bind(index, value); });
    QStringList plan;
    int rc;
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail.
    while ((rc = st.step()) == SQLITE_ROW)
        plan << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 3)));
    if (rc != SQLITE_DONE) return std::unexpected(sqliteError(db(), QStringLiteral("The fetch could not be planned.")));
    return plan;
}

// A new object has no row, so it just leaves the registry; a stored one waits in m_deleted, which
// holds it strongly, for save to remove its row. Null, an object of another context and one
// already deleted are ignored.
void Context::deleteObject(const ObjectPtr& object) {
    if (!object || object->m_context != this || object->m_deleted) return;
    object->m_deleted = true;
    m_changed.remove(object.get());
    if (object->m_inserted)
        m_registry[object->entity().name].remove(object->m_id);
    else
        m_deleted.insert(object.get(), object);
    objectsDidChange();
}

bool Context::hasChanges() const { return !m_changed.isEmpty() || !m_deleted.isEmpty(); }

namespace {

// The changed objects with each new object before those that refer to it; none when new objects refer to each
// other in a cycle.
std::optional<QList<ObjectPtr>> referencesFirst(const QHash<ManagedObject*, ObjectPtr>& changed) {
    // Only new rows matter for the order: a reference to a row already in the file holds whatever
    // goes in first.
    QHash<std::pair<QString, qint64>, ObjectPtr> inserted;
    for (const ObjectPtr& o : changed)
        if (o->isInserted()) inserted.insert({o->entity().name, o->objectID()}, o);
    QList<ObjectPtr> order;
    order.reserve(changed.size());
    enum class Mark { visiting, placed };
    QHash<const ManagedObject*, Mark> marks;
    // Depth first, on a stack of its own: a chain of references can be long.
    for (const ObjectPtr& start : changed) {
        if (marks.contains(start.get())) continue;
        std::vector<std::pair<ObjectPtr, qsizetype>> stack{{start, 0}};
        marks.insert(start.get(), Mark::visiting);
        while (!stack.empty()) {
            // Both names refer into the stack, so they must not be used after pop_back or
            // emplace_back; each of those ends the round.
            auto& [o, next] = stack.back();
            const QList<Relationship>& relations = o->entity().relationships;
            ObjectPtr destination;
            // next remembers how far this object's relations have been looked at, so that coming
            // back to it, with a destination placed, goes on with the following relation.
            while (!destination && next < relations.size()) {
                const Relationship& r = relations[next++];
                if (r.toMany) continue;
                const QVariant id = o->value(r.name);
                if (id.isValid()) destination = inserted.value({r.destination, id.toLongLong()});
            }
            // With no relation left to follow, what this object refers to has been placed. If A
            // refers to B and B to C, the stack grows A, B, C and the order becomes C, B, A.
            if (!destination) {
                marks.insert(o.get(), Mark::placed);
                order.append(o);
                stack.pop_back();
                continue;
            }
            auto mark = marks.constFind(destination.get());
            if (mark == marks.constEnd()) {
                marks.insert(destination.get(), Mark::visiting);
                stack.emplace_back(destination, 0);
            } else if (*mark == Mark::visiting) {
                // The destination is still on the stack, so the references lead back to it, as in
                // A to B to A. A new object that refers to itself ends here too.
                return std::nullopt;
            }
        }
    }
    return order;
}

}  // namespace

// Writes the deletions and then the changed objects in one transaction, and touches the state in
// memory only after the COMMIT. On a failure the transaction is rolled back and the pending
// changes stay as they were, so save can be called again.
std::expected<void, Error> Context::save() {
    if (!hasChanges()) return {};
    sqlite3* db = this->db();
    if (!db) return std::unexpected(makeError(ErrorCode::cannotOpen, QStringLiteral("The store is not loaded.")));
    // Rows go in an order where every reference is to a row already there, so the store's references are checked
    // as each row goes in; only a cycle among new rows waits for the commit, through a pragma that costs every
    // statement of the connection its compiled form.
    const std::optional<QList<ObjectPtr>> ordered = referencesFirst(m_changed);
    const QString begin = ordered ? QStringLiteral("BEGIN IMMEDIATE")
                                  : QStringLiteral("BEGIN IMMEDIATE; PRAGMA defer_foreign_keys = ON;");
    if (auto ok = exec(db, begin); !ok) return ok;
    auto fail = [&](const QString& what) {
        // The error is read first, as the ROLLBACK would replace it.
        Error e = sqliteError(db, what);
        exec(db, QStringLiteral("ROLLBACK"));
        return std::unexpected(e);
    };
    // A row that is already gone is no failure: a DELETE that finds nothing ends with SQLITE_DONE
    // as well.
    for (const auto& o : m_deleted) {
        Statement st(db, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(quoted(o->entity().name), kKey));
        if (!st.ok()) return fail(QStringLiteral("The deletion could not be saved."));
        st.bind(1, QVariant::fromValue<qint64>(o->m_id));
        if (st.step() != SQLITE_DONE) return fail(QStringLiteral("The deletion could not be saved."));
    }
    for (const auto& o : ordered ? *ordered : m_changed.values()) {
        const SaveShape& shape = saveShape(o->entity());
        const QStringList& cols = shape.columns;
        // The row number stands where the statement expects it: first for an INSERT, last for an
        // UPDATE. With columns a and b, a new object binds id, a, b and a stored one a, b, id.
        QVariantList values;
        values.reserve(cols.size() + 1);
        if (o->m_inserted) values << QVariant::fromValue<qint64>(o->m_id);
        // A key absent from the object's map is bound as NULL, so removing a value empties its
        // column.
        for (const auto& c : cols) values << o->m_values.value(c);
        if (!o->m_inserted) {
            // Without columns there is nothing to update, and an UPDATE with an empty SET would
            // not compile.
            if (cols.isEmpty()) continue;
            values << QVariant::fromValue<qint64>(o->m_id);
        }
        const QString& sql = o->m_inserted ? shape.insert : shape.update;
        // An entity's insert and update are the same text for every object: prepared once for the store.
        std::optional<Statement> holder;
        Statement& st = connection().statement(holder, sql);
        if (!st.ok()) return fail(QStringLiteral("The changes could not be saved."));
        st.bindAll(values);
        if (st.step() != SQLITE_DONE) return fail(QStringLiteral("The changes could not be saved."));
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("The changes could not be saved."));
    // The rows exist now, so the next save has to update them instead of inserting them again.
    for (const auto& o : m_changed) o->m_inserted = false;
    for (const auto& o : m_deleted) m_registry[o->entity().name].remove(o->m_id);
    m_changed.clear();
    m_deleted.clear();
    objectsDidChange();
    return {};
}

// Builds an entity's texts once and keeps them by its address. For columns a and b the insert
// lists Z_PK, a, b with three question marks, and the update sets a and b, with the row number as
// its last parameter. save binds values in this order, so the two must change together.
const Context::SaveShape& Context::saveShape(const Entity& entity) {
    if (auto it = m_saveShapes.constFind(&entity); it != m_saveShapes.constEnd()) return *it;
    SaveShape shape;
    shape.columns = columns(entity);
    QStringList names{kKey}, marks{"?"}, sets;
    for (const auto& c : shape.columns) {
        names << quoted(c);
        marks << "?";
        sets << quoted(c) + " = ?";
    }
    shape.insert =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(entity.name), names.join(','), marks.join(','));
    shape.update = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(quoted(entity.name), sets.join(','), kKey);
    return *m_saveShapes.insert(&entity, std::move(shape));
}

// Drops unsaved changes. New objects become deleted ones, as they have no row to go back to. The
// others are read anew from the file and put back into the registry, so the pointers callers hold
// stay the context's objects.
void Context::rollback() {
    QList<ObjectPtr> reverted;
    for (const auto& o : m_changed) reverted.append(o);
    for (const auto& o : m_deleted) reverted.append(o);
    m_changed.clear();
    m_deleted.clear();
    for (const auto& o : reverted) {
        // Taken out of the registry first, or objectWithID would return this same object instead
        // of reading its row.
        m_registry[o->entity().name].remove(o->m_id);
        if (o->m_inserted) {
            o->m_deleted = true;
            continue;
        }
        o->m_deleted = false;
        if (ObjectPtr fresh = objectWithID(o->entity().name, o->m_id)) o->m_values = fresh->m_values;
        // Puts the object callers already hold in the place of the temporary one objectWithID has
        // just registered.
        m_registry[o->entity().name].insert(o->m_id, o);
    }
    if (!reverted.isEmpty()) objectsDidChange();
}

// A request with nothing but the entity's name has the predicate that accepts everything, so the
// table is emptied.
std::expected<qint64, Error> Context::executeBatchDelete(const QString& entityName) {
    return executeBatchDelete(FetchRequest{entityName});
}

// Deletes rows straight in the file without loading objects; those that refer to them are deleted
// or unlinked by SQLite. before runs inside the same transaction and ahead of the deletion, so an
// error from it undoes everything. The predicate is judged on the file alone: unsaved changes of
// the context are neither saved first nor taken into account.
std::expected<qint64, Error> Context::executeBatchDelete(const FetchRequest& request, const BatchStep& before) {
    auto found = loadedEntity(request.entityName);
    if (!found) return std::unexpected(found.error());
    const Entity& entity = **found;
    const bool whole = request.predicate.kind() == Predicate::Kind::always;
    QString sql = QStringLiteral("DELETE FROM %1").arg(quoted(entity.name));
    QList<Bound> args;
    if (!whole) {
        QString where;
        int aliases = 0;
        if (auto ok =
                whereClause(m_container.model(), entity, QStringLiteral("t0"), request.predicate, where, args, aliases);
            !ok)
            return std::unexpected(ok.error());
        // The clause is written for the alias t0, so a subquery provides that alias and hands the
        // matching row numbers to the DELETE.
        sql +=
            QStringLiteral(" WHERE %1 IN (SELECT t0.%1 FROM %2 AS t0 WHERE %3)").arg(kKey, quoted(entity.name), where);
    }
    sqlite3* db = this->db();
    if (auto ok = exec(db, QStringLiteral("BEGIN IMMEDIATE")); !ok) return std::unexpected(ok.error());
    auto fail = [&](Error e) {
        exec(db, QStringLiteral("ROLLBACK"));
        return std::unexpected(std::move(e));
    };
    if (before)
        if (auto ok = before(); !ok) return fail(ok.error());
    qint64 deleted = 0;
    {
        // The block ends the statement before the COMMIT, while args still hold the tests it may
        // point to.
        Statement st(db, sql);
        if (st.ok()) bindAll(st.get(), args, [&](int index, const QVariant& value) { st.bind(index, value); });
        if (!st.ok() || st.step() != SQLITE_DONE)
            return fail(sqliteError(db, QStringLiteral("The objects could not be deleted.")));
        // Counts the rows this DELETE removed itself, not those that went with them through their
        // references.
        deleted = sqlite3_changes64(db);
    }
    if (auto ok = exec(db, QStringLiteral("COMMIT")); !ok) return fail(ok.error());
    // Done after the commit, so a failed deletion leaves the registry as it was.
    forgetDeletedRows(entity, whole);
    if (deleted > 0) objectsDidChange();
    return deleted;
}

// Brings live objects in line with rows that were deleted without them. When all rows of the
// entity went, its stored objects are marked deleted without a query; in the other cases each live
// object costs one lookup by row number.
void Context::forgetDeletedRows(const Entity& entity, bool whole) {
    // The entity, then those deleted with it, and theirs in turn.
    QList<const Entity*> affected{&entity};
    // The list grows while it is walked, which follows the cascades to any depth; the contains
    // test keeps entities that refer to each other from being added again and again.
    for (qsizetype i = 0; i < affected.size(); ++i)
        for (const Entity& other : m_container.model().entities)
            for (const Relationship& r : other.relationships)
                if (!r.toMany && r.deletedWithDestination && r.destination == affected[i]->name &&
                    !affected.contains(&other))
                    affected.append(&other);
    for (const Entity* e : affected) {
        auto rowGone = [&](qint64 id) {
            const QString sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(quoted(e->name), kKey);
            std::optional<Statement> holder;
            Statement& st = connection().statement(holder, sql);
            // When the check cannot run, the row is taken as still present and the object stays.
            if (!st.ok()) return false;
            st.bind(1, QVariant::fromValue<qint64>(id));
            return st.step() == SQLITE_DONE;
        };
        auto& table = m_registry[e->name];
        for (auto it = table.begin(); it != table.end();) {
            ObjectPtr o = it->lock();
            // A new object has no row yet, so its absence from the file says nothing, and it is
            // kept.
            if (o && !o->m_inserted && ((whole && e == &entity) || rowGone(o->m_id))) {
                o->m_deleted = true;
                m_changed.remove(o.get());
                m_deleted.remove(o.get());
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// ---- container ----

PersistentContainer::PersistentContainer(QString name, Model model, QString directory)
    : m_name(std::move(name)),
      m_model(std::move(model)),
      m_directory(std::move(directory)),
      m_connection(std::make_unique<Connection>()),
      m_viewContext(new Context(*this, nullptr)) {}

// The view context works through m_connection, so it goes first. Background contexts refer to this
// container as well and have to be gone before it.
PersistentContainer::~PersistentContainer() {
    m_viewContext.reset();
    m_connection.reset();
}

bool PersistentContainer::isLoaded() const { return m_connection->db != nullptr; }

// Opens the file and gives the connection what each one needs: the functions that the SQL of
// whereClause calls, a wait of up to five seconds for locks, and a small cache. Functions belong
// to one connection, so without this a background context would fail on plix_equal_ci. The caller
// owns the returned handle.
std::expected<sqlite3*, Error> PersistentContainer::openConnection(int flags, const QVariantMap& where) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(storePath().toUtf8().constData(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The two text functions depend on their arguments alone, which SQLITE_DETERMINISTIC tells
    // SQLite. plix_test makes no such promise, and SQLITE_DIRECTONLY bars it from triggers and
    // views stored in the file.
    const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (rc != SQLITE_OK ||
        sqlite3_create_function_v2(db, "plix_equal_ci", 2, pure, nullptr, ignoringCase<true>, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "plix_contains_ci", 2, pure, nullptr, ignoringCase<false>, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db, "plix_test", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, runTest, nullptr,
                                   nullptr, nullptr) != SQLITE_OK) {
        QVariantMap info = where;
        if (db) info.insert(QStringLiteral("reason"), QString::fromUtf8(sqlite3_errmsg(db)));
        // SQLite can hand out a handle even when opening fails, and that one has to be closed too;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return std::unexpected(
            makeError(ErrorCode::cannotOpen, QStringLiteral("The store file cannot be opened."), info));
    }
    sqlite3_busy_timeout(db, 5000);
    // A connection's page cache stays filled for as long as the connection lives, and each context has one: kept
    // small, what a large store costs the process stays small too. The file's pages stay in the system's cache, a
    // read away; a scan larger than the default cache read them from there anyway.
    // A file that is not a store refuses it; the checks that follow say so.
    (void)exec(db, QStringLiteral("PRAGMA cache_size = -%1").arg(kPageCacheKiB));
    return db;
}

// Makes a context with a connection of its own, for work beside the view context; in WAL mode
// readers and a writer do not block each other. It shares the container's model and number
// counters, and the caller owns it.
std::expected<std::unique_ptr<Context>, Error> PersistentContainer::newBackgroundContext() {
    const QVariantMap where{{QStringLiteral("path"), storePath()}};
    if (!isLoaded())
        return std::unexpected(makeError(ErrorCode::cannotOpen, QStringLiteral("The store is not loaded."), where));
    auto opened = openConnection(SQLITE_OPEN_READWRITE, where);
    if (!opened) return std::unexpected(opened.error());
    auto own = std::make_unique<Connection>();
    // From here the Connection owns the handle, so the error return below closes it.
    own->db = *opened;
    // The file is in WAL mode already; these two hold per connection.
    if (auto ok = exec(own->db, QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;")); !ok)
        return std::unexpected(ok.error());
    return std::unique_ptr<Context>(new Context(*this, std::move(own)));
}

QString PersistentContainer::storePath() const { return QDir(m_directory).filePath(m_name + ".sqlite"); }

// Checks the model before touching the disk, then opens the file, makes sure it is empty or a
// store, brings it to the model's shape, and only at the end publishes the handle. Until then
// isLoaded stays false, so a failed load can be tried again. A call after a successful one does
// nothing.
std::expected<void, Error> PersistentContainer::loadPersistentStores() {
    if (isLoaded()) return {};
    QVariantMap where{{QStringLiteral("path"), storePath()}};
    for (const auto& e : m_model.entities)
        for (const auto& r : e.relationships) {
            const Entity* dest = m_model.entity(r.destination);
            const Relationship* inverse = dest && r.toMany ? dest->relationship(r.inverse) : nullptr;
            // A to-many relation lives in its inverse's column, so the inverse must exist, be
            // to-one and point back to this entity. Without that, objects() and the EXISTS of
            // whereClause would have no column to compare.
            if (!dest || (r.toMany && (!inverse || inverse->toMany || inverse->destination != e.name)))
                return std::unexpected(
                    makeError(ErrorCode::unknownEntity,
                              QStringLiteral("The relation %1.%2 does not fit the model.").arg(e.name, r.name)));
        }
    for (const auto& e : m_model.entities)
        for (const auto& index : e.indexes) {
            QStringList keys = index.included;
            for (const auto& k : index.keys) keys << k.key;
            // Only stored columns can be indexed, so a to-many relation is refused here along with
            // unknown names and an index without keys.
            const bool fits = !index.keys.isEmpty() && std::all_of(keys.begin(), keys.end(), [&](const QString& key) {
                return columns(e).contains(key);
            });
            if (!fits)
                return std::unexpected(makeError(
                    ErrorCode::unknownKey, QStringLiteral("The index %1 does not fit the model.").arg(index.name)));
        }
    for (const auto& e : m_model.entities)
        for (const QString& key : e.countedKeys)
            if (!columns(e).contains(key))
                return std::unexpected(makeError(
                    ErrorCode::unknownKey, QStringLiteral("The entity %1 has no key %2 to count.").arg(e.name, key)));
    if (!QDir().mkpath(m_directory))
        return std::unexpected(
            makeError(ErrorCode::cannotOpen, QStringLiteral("The store's folder cannot be created."), where));
    auto opened = openConnection(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, where);
    if (!opened) return std::unexpected(opened.error());
    sqlite3* db = *opened;
    auto failWith = [&](ErrorCode code, const QString& description) {
        QVariantMap info = where;
        // Copied before the handle is closed, since the message belongs to the connection.
        info.insert(QStringLiteral("reason"), QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close_v2(db);
        return std::unexpected(makeError(code, description, info));
    };

    qint64 tables = 0, appID = 0;
    {
        // SQLite opens a file without reading it, so this first query is what finds out that the
        // content is no database.
        Statement st(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!st.ok() || st.step() != SQLITE_ROW)
            return failWith(ErrorCode::notAStore, QStringLiteral("The file is not a store."));
        tables = sqlite3_column_int64(st.get(), 0);
        Statement id(db, QStringLiteral("PRAGMA application_id"));
        if (!id.ok() || id.step() != SQLITE_ROW)
            return failWith(ErrorCode::notAStore, QStringLiteral("The file is not a store."));
        appID = sqlite3_column_int64(id.get(), 0);
    }
    // A file without tables is taken as a new store, whatever its id; the id is written in setUp.
    if (tables > 0 && appID != kApplicationID)
        return failWith(ErrorCode::foreignStore, QStringLiteral("The file is a database of another program."));

    auto setUp = [&]() -> std::expected<void, Error> {
        // These two hold per connection and write nothing.
        if (auto ok = exec(db, QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;")); !ok)
            return ok;
        // The usual opening: a current file already in WAL mode is recognised by reading alone,
        // and setUp returns without asking for the write lock.
        if (tables > 0 && appID == kApplicationID) {
            Statement mode(db, QStringLiteral("PRAGMA journal_mode"));
            const bool wal = mode.ok() && mode.step() == SQLITE_ROW &&
                             qstricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)), "wal") == 0;
            if (wal) {
                auto wanted = migrate(db, m_model, false);
                if (!wanted) return std::unexpected(wanted.error());
                if (!*wanted) return {};
            }
        }
        // A writer brings the file to the model's shape; one that waited for another finds less to do.
        if (auto ok = exec(db, QStringLiteral("PRAGMA journal_mode = WAL;")); !ok) return ok;
        // One transaction covers the id and the whole migration, so a failure halfway leaves
        // tables, indexes and counts as they were. The journal mode is set before it, as SQLite
        // cannot switch to WAL inside a transaction.
        if (auto ok = exec(db, QStringLiteral("BEGIN IMMEDIATE; PRAGMA application_id = %1;").arg(kApplicationID)); !ok)
            return ok;
        if (auto ok = migrate(db, m_model, true); !ok) return std::unexpected(ok.error());
        return exec(db, QStringLiteral("COMMIT"));
    };
    if (auto ok = setUp(); !ok) {
        // Ends the transaction if one is open; when none is, the ROLLBACK fails and its result is
        // ignored.
        exec(db, QStringLiteral("ROLLBACK"));
        QVariantMap info = where;
        for (auto it = ok.error().userInfo.begin(); it != ok.error().userInfo.end(); ++it)
            info.insert(it.key(), it.value());
        sqlite3_close_v2(db);
        // An SQLite failure during set-up is reported as notAStore, while other codes, such as
        // incompatibleStore, are kept. info carries the path together with the details of the
        // first error.
        return std::unexpected(makeError(ok.error().code == ErrorCode::sqlite ? ErrorCode::notAStore : ok.error().code,
                                         ok.error().description, info));
    }
    m_connection->db = db;
    return {};
}

}  // namespace platform::store
