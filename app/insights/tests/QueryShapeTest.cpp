// SQL shapes: the worked examples, the literal, number, list and whitespace passes, and the linear treatment of
// unclosed quotes checked against the literal pass as it restarts at every quote.
#include <gtest/gtest.h>

#include <random>

#include "app/insights/QueryShape.h"

namespace plix {
namespace {

struct ShapeCase {
    std::string sql, fingerprint, verb, table;
};

TEST(QueryShape, WorkedExamples) {
    // This marker means the fingerprint equals the input. An empty string could not serve, because
    // it is the real expectation for empty SQL.
    const std::string same = "\x01";
    const std::vector<ShapeCase> cases{
        {"select * from users where id = 5 limit 1", "select * from users where id = ? limit ?", "select", "users"},
        {"SELECT * FROM [dbo].[Posts] WHERE id IN (1, 2, 3)",
         "SELECT * FROM [dbo].[Posts] WHERE id IN (?, \xE2\x80\xA6)", "select", "posts"},
        {"insert into users (name, email) values ('Ann', 'x')",
         "insert into users (name, email) values (?, \xE2\x80\xA6)", "insert", "users"},
        {"update orders set total = 10.50, note = 'it''s' where id = -3",
         "update orders set total = ?, note = ? where id = ?", "update", "orders"},
        {"select * from t1 where a = 1e5 or b = x2", same, "select", "t1"},
        {"delete from app.posts where id = ?", same, "delete", "posts"},
        {"with recent as (select 1) select * from recent", "with recent as (select ?) select * from recent", "with",
         ""},
        {"(select id from a) union (select id from b)", same, "select", "a)"},
        {"select * from `users`", same, "select", "users"},
        {"REPLACE INTO \"Sch\".\"T\" VALUES (?)", same, "replace", "t"},
        {"SELECT * FROM \xC3\x9C"
         "SERS",
         same, "select",
         "\xC3\xBC"
         "sers"},
        {"", "", "", ""},
        {"show tables", same, "show", ""},
    };
    for (const auto& c : cases) {
        // Literals are replaced first, and the verb and table are then read from the normalized
        // text. Both come out lowercase, and the table loses its schema and quotes: [dbo].[Posts]
        // gives posts.
        const QueryShapeInfo info = makeQueryShapeInfo(normalizeSQL(c.sql));
        EXPECT_EQ(info.fingerprint, c.fingerprint == same ? c.sql : c.fingerprint) << c.sql;
        EXPECT_EQ(info.verb, c.verb) << c.sql;
        EXPECT_EQ(info.table, c.table) << c.sql;
    }
}

TEST(QueryShape, Fragments) {
    // A minus sign belongs to the number after = but not after a letter. Digits attached to a
    // word, as in $1, 0x1F and 3rd, stay. A list collapses only if it is closed and has two or
    // more entries. Double-quoted text is kept, since it may name a column. The text with a NUL
    // needs its explicit length, or it would end at that byte.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  select\n\t*  from users  ", "select * from users"},
        {"x=-1", "x=?"},
        {"a-1", "a-?"},
        {"$1", "$1"},
        {"3.14", "?"},
        {"3.", "?."},
        {".5", ".5"},
        {"1.5e3", "?.5e3"},
        {"in (?)", "in (?)"},
        {"in ( ? ,?,  ? )", "in (?, \xE2\x80\xA6)"},
        {"in (?, ?", "in (?, ?"},
        {"values (?, ?), (?, ?)", "values (?, \xE2\x80\xA6), (?, \xE2\x80\xA6)"},
        {"select 'abc", "select 'abc"},
        {"where name = \"Bob\"", "where name = \"Bob\""},
        {"where a = 'x\\'y' and b = 2", "where a = ? and b = ?"},
        {"where a = 'ab\\", "where a = 'ab\\"},
        {"where t = 0x1F or u = 3rd", "where t = 0x1F or u = 3rd"},
        {"where a = 'caf\xC3\xA9' -- note \xE2\x9C\x93", "where a = ? -- note \xE2\x9C\x93"},
        {"/* id 42 */ select 1", "/* id ? */ select ?"},
        {"select 12", "select ?"},
        {"'", "'"},
        {std::string("a\0 ", 3), "a"},
        {"select '\xFF'", "select ?"},
        {"select \xFF", "select \xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizeSQL(in), out) << in;
}

// The literal pass exactly as it restarts after an unclosed quote: one scan per quote.
std::string literalsRestarting(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        // A quote in last position has nothing after it that could close it, so it is copied as it
        // is.
        if (in[i] != '\'' || i + 1 == in.size()) {
            out += in[i++];
            continue;
        }
        std::size_t j = i + 1;
        bool closed = false;
        while (j < in.size()) {
            // A backslash takes the next byte with it, so an escaped quote does not close the
            // literal. A backslash at the very end leaves it unclosed.
            if (in[j] == '\\') {
                if (j + 1 >= in.size()) break;
                j += 2;
            } else if (in[j] == '\'') {
                // A doubled quote is part of the literal, so the scan steps over both.
                if (j + 1 < in.size() && in[j + 1] == '\'')
                    j += 2;
                else {
                    closed = true;
                    break;
                }
            } else
                ++j;
        }
        if (closed) {
            out += '?';
            i = j + 1;
        } else {
            // Only the quote is copied, and the scan starts again at the next byte. The text 'a''b
            // thus becomes 'a?b: the first quote never closes, but the doubled pair, read afresh,
            // is an empty literal.
            out += in[i++];
        }
    }
    return out;
}

TEST(QueryShape, UnclosedQuotesMatchTheRestartingScan) {
    // The fixed seed yields the same texts on every run.
    std::mt19937 random(7);
    // A plain array without a terminator, so sizeof is the number of characters to draw from.
    const char alphabet[] = {'\'', '\\', 'a', ' ', '1'};
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k) text += alphabet[random() % sizeof alphabet];
        // Escaped quote pairs are where the two treatments may differ by choice.
        if (text.find("''") != std::string::npos) continue;
        ++compared;
        ASSERT_EQ(replaceStringLiterals(text), literalsRestarting(text)) << text;
    }
    // Texts with doubled quotes are skipped, so this makes sure that enough were really compared.
    EXPECT_GT(compared, 5000);
}

TEST(QueryShape, TruncatedBulkInsertStaysUnchangedAfterTheBrokenLiteral) {
    std::string sql = "insert into t values ";
    for (int i = 0; i < 2000; ++i) sql += "('a" + std::to_string(i) + "', " + std::to_string(i) + "), ";
    // The last quote never closes. The 2,000 rows before it must still collapse, and everything
    // from this quote on must stay as written.
    sql += "('unterminated, x";
    const std::string normalized = normalizeSQL(sql);
    EXPECT_TRUE(normalized.starts_with("insert into t values (?, \xE2\x80\xA6), (?, \xE2\x80\xA6)"));
    EXPECT_TRUE(normalized.ends_with("('unterminated, x")) << normalized.substr(normalized.size() - 40);
}

}  // namespace
}  // namespace plix
