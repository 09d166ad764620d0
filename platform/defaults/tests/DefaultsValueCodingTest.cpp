/*
 * Sends values through the encoder, real JSON text and the decoder, and checks that value and type
 * both survive. A table of cases covers the types that can be stored, and further tests cover
 * removals, values that are left out, and input that must be refused. The comparison helper is
 * stricter than QVariant's own, as a changed type is exactly the fault these tests look for.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cmath>
#include <limits>

#include "platform/defaults/DefaultsValueCoding.h"

using platform::decodeDefaultsValue;
using platform::encodeDefaultsValue;

namespace {

// The value as it comes out of the other end of a channel of JSON text.
std::optional<QVariant> throughText(const QVariant& value) {
    // Wrapped in an array because a JSON document needs an array or object at its root, while a
    // removal encodes as a bare null.
    QByteArray text = QJsonDocument(QJsonArray{encodeDefaultsValue(value)}).toJson(QJsonDocument::Compact);
    return decodeDefaultsValue(QJsonDocument::fromJson(text).array().at(0));
}

QJsonValue parsed(const char* json) {
    QJsonParseError error;
    // The NoError check matters for the malformed cases: a typo in a literal would yield an
    // undefined value, which the decoder refuses as well, and the case would pass for the wrong
    // reason.
    QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.array().at(0);
}

// Equal values of the same types all the way down (QVariant's own comparison takes 1 and 1.0 as equal).
::testing::AssertionResult sameTyped(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) return ::testing::AssertionFailure() << a.typeName() << " is not " << b.typeName();
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size()) return ::testing::AssertionFailure() << "lists of other lengths";
        for (qsizetype i = 0; i < x.size(); ++i) {
            // The position is added on the way back up, so a failure deep inside names the whole
            // path to it, innermost first.
            if (auto same = sameTyped(x[i], y[i]); !same) return same << " at " << i;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys()) return ::testing::AssertionFailure() << "dictionaries of other keys";
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            // The key sets were found equal above, so value() cannot fall back to a default here.
            if (auto same = sameTyped(it.value(), y.value(it.key())); !same)
                return same << " at " << it.key().toStdString();
        }
        return ::testing::AssertionSuccess();
    }
    // NaN is not equal to itself, so without this branch a correct round trip would be reported as
    // a failure.
    if (a.typeId() == QMetaType::Double && std::isnan(a.toDouble()) && std::isnan(b.toDouble()))
        return ::testing::AssertionSuccess();
    if (a != b)
        return ::testing::AssertionFailure() << a.toString().toStdString() << " != " << b.toString().toStdString();
    return ::testing::AssertionSuccess();
}

// Has no conversion to QString, so it reaches the encoder's last resort and is refused there.
struct Opaque {};

}  // namespace

// The macro specialises a Qt template, so it has to stand outside any namespace of this file.
Q_DECLARE_METATYPE(Opaque)

TEST(DefaultsValueCoding, EveryStoredTypeRoundTripsThroughJsonText) {
    const QDateTime withMilliseconds(QDate(2026, 5, 17), QTime(10, 30, 15, 250), QTimeZone::utc());
    // The same instant as the value above, written at +02:00 (7200 seconds): 12:30:15.250 there is
    // 10:30:15.250 in UTC.
    const QDateTime elsewhere(QDate(2026, 5, 17), QTime(12, 30, 15, 250), QTimeZone(7200));
    // Containers inside containers, one of them empty, with a blob holding a zero byte: its length
    // of 2 is given explicitly because a C string would end at that byte.
    const QVariantMap nested{
        {"list", QVariantList{qint64(1), "x", QVariantMap{{"blob", QByteArray("\x00\xff", 2)}}}},
        {"empty", QVariantMap{}},
        {"flags", QVariantList{true, false}},
    };
    const struct {
        const char* name;
        QVariant value;
        QVariant expected;  // what the defaults hold of the value (invalid: the value itself)
    } cases[] = {
        {"true", true, {}},
        {"false", false, {}},
        {"beyond 2^53", qint64(9007199254740993), {}},
        {"smallest integer", std::numeric_limits<qint64>::min(), {}},
        {"negative", qint64(-7), {}},
        {"int widened", 42, qint64(42)},
        {"unsigned widened", 42u, qint64(42)},
        {"real", 1.5, {}},
        {"whole real stays real", 3.0, {}},
        {"tiny real", 5e-324, {}},
        {"float widened", 0.25f, 0.25},
        {"infinity", std::numeric_limits<double>::infinity(), {}},
        {"not a number", std::nan(""), {}},
        {"text", QString("caf\u00e9 <&> \"q\""), {}},
        {"empty text", QString(), QString("")},
        {"text like a tag", QString(R"({"int":"1"})"), {}},
        {"date with milliseconds", withMilliseconds, {}},
        {"date at another offset", elsewhere, withMilliseconds},
        {"data", QByteArray("\x00\x01\xff", 3), {}},
        {"empty data", QByteArray(), {}},
        {"empty list", QVariantList{}, {}},
        {"string list", QStringList{"a", "b"}, QVariantList{"a", "b"}},
        {"nested list in dict", nested, {}},
    };
    for (const auto& c : cases) {
        auto decoded = throughText(c.value);
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_TRUE(sameTyped(*decoded, c.expected.isValid() ? c.expected : c.value)) << c.name;
    }
    // Checked apart from the table, since comparing two dates looks at the instant and not at how
    // it is expressed.
    EXPECT_EQ(throughText(withMilliseconds)->toDateTime().timeSpec(), Qt::UTC);
    // The number is 2^53 + 1, which a double cannot hold; as a JSON number it could come back as
    // 9007199254740992. As text it keeps its last digit.
    EXPECT_EQ(encodeDefaultsValue(qint64(9007199254740993)).toObject().value("int"), "9007199254740993");
    EXPECT_EQ(encodeDefaultsValue(elsewhere).toObject().value("date").toString(), "2026-05-17T10:30:15.250Z");
}

TEST(DefaultsValueCoding, NullIsARemovalAndWhatTheFileCannotKeepIsLeftOut) {
    EXPECT_TRUE(encodeDefaultsValue(QVariant()).isNull());
    auto removal = decodeDefaultsValue(QJsonValue::Null);
    // Tells the two outcomes apart: a removal is a result holding an invalid QVariant, whereas
    // malformed input gives no result at all.
    ASSERT_TRUE(removal.has_value());
    EXPECT_FALSE(removal->isValid());

    const QVariant opaque = QVariant::fromValue(Opaque{});
    EXPECT_TRUE(encodeDefaultsValue(opaque).isNull());
    EXPECT_TRUE(encodeDefaultsValue(QDateTime()).isNull());
    // Only the unstorable member disappears; its neighbours and the container itself survive.
    EXPECT_TRUE(sameTyped(*throughText(QVariantList{qint64(1), opaque}), QVariantList{qint64(1)}));
    EXPECT_TRUE(sameTyped(*throughText(QVariantMap{{"a", opaque}, {"b", true}}), QVariantMap{{"b", true}}));
}

// Each entry breaks one rule: a bare value without a tag, none or two tags, an unknown tag,
// content of the wrong JSON type, a spelling the encoder never writes, or a bad member inside a
// container.
TEST(DefaultsValueCoding, MalformedInputDecodesToNothing) {
    const char* malformed[] = {
        "5",
        "\"text\"",
        "true",
        "[]",
        "{}",
        R"({"bool":true,"int":"1"})",
        R"({"colour":"red"})",
        R"({"bool":1})",
        R"({"bool":"true"})",
        R"({"int":1})",
        R"({"int":"1.5"})",
        R"({"int":"99999999999999999999"})",
        R"({"int":" 1"})",
        R"({"int":"+1"})",
        R"({"int":"01"})",
        R"({"int":""})",
        R"({"real":"1.5"})",
        R"({"real":true})",
        R"({"real":null})",
        R"({"text":3})",
        R"({"text":null})",
        R"({"date":"yesterday"})",
        R"({"date":"2026-05-17T10:30:15"})",
        R"({"date":1})",
        R"({"data":"!!"})",
        R"({"data":3})",
        R"({"list":{}})",
        R"({"list":[null]})",
        R"({"list":[5]})",
        R"({"list":[{"bool":true},{"int":2}]})",
        R"({"dict":[]})",
        R"({"dict":{"k":null}})",
        R"({"dict":{"k":{"bogus":1}}})",
    };
    for (const char* json : malformed) {
        EXPECT_FALSE(decodeDefaultsValue(parsed(json)).has_value()) << json;
    }

    // Nested deeper than any defaults file: refused, not followed down the stack.
    QJsonValue deep = QJsonObject{{"bool", true}};
    // Each pass adds one list around the value, 200 in all, well beyond the decoder's limit of 64.
    // The value is built directly rather than from text, so the refusal comes from the decoder and
    // not from Qt's parser.
    for (int i = 0; i < 200; ++i) deep = QJsonObject{{"list", QJsonArray{deep}}};
    EXPECT_FALSE(decodeDefaultsValue(deep).has_value());
    QJsonValue shallow = QJsonObject{{"bool", true}};
    // The counterpart: 20 levels are within the limit, so the refusal above is due to the depth
    // and not to nesting as such.
    for (int i = 0; i < 20; ++i) shallow = QJsonObject{{"list", QJsonArray{shallow}}};
    EXPECT_TRUE(decodeDefaultsValue(shallow).has_value());
}
