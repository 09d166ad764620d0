/*
 * Covers the path of a dump from its payload text to the screen: which kind it belongs to, whether
 * it is hidden or under the query threshold, and how it is framed for the browser. Further tests
 * cover the matching of a site filter against known site keys, the number read from a dump's id
 * and the cap of a capture session. The kind tests write to the shared user defaults, so they set
 * the stored value before they read it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/dumps/DumpPayloadInfo.h"
#include "app/dumps/DebugCaptureSession.h"
#include "app/insights/InsightsBatch.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using K = DumpDisplayKind;

// The order of the rows shows the precedence: type "dump" beats the name "query", and type
// "executed_query" beats the name "job". Case is ignored. An http payload needs the name "request"
// or "response", and a bare "cache" has no kind.
TEST(DumpDisplayKind, KindRuleFirstMatchWins) {
    const std::tuple<const char*, const char*, std::optional<K>> cases[] = {
        {"DUMP", "x", K::dumps},
        {"dump", "query", K::dumps},
        {"executed_query", "job", K::queries},
        {"x", "Query", K::queries},
        {"x", "job", K::jobs},
        {"http", "response", K::http},
        {"http", "request", K::http},
        {"http", "other", {}},
        {"log", "", K::logs},
        {"", "LOG", K::logs},
        {"cache_hit", "", K::cache},
        {"cache", "", {}},
        {"", "", {}},
    };
    for (const auto& [type, name, kind] : cases)
        EXPECT_EQ(dumpDisplayKindForPayload(type, name), kind) << type << " " << name;
}

TEST(DumpDisplayKind, LabelsAndVisibleKinds) {
    // The lookup goes by the shown label, which for the http kind is "Requests"; "http" itself is
    // not accepted.
    EXPECT_EQ(dumpDisplayKindFromLabel("Requests"), K::http);
    EXPECT_FALSE(dumpDisplayKindFromLabel("http"));
    EXPECT_EQ(label(K::cache), "Cache");
    // The argument is the set of hidden kinds; what remains comes back as a list in a fixed order.
    EXPECT_EQ(visibleDumpKinds({K::dumps, K::logs}), (QList<K>{K::queries, K::jobs, K::http, K::cache}));

    auto& defaults = platform::UserDefaults::standard();
    // An unknown name is passed over on loading, and the repeated one falls together in the set.
    defaults.set("dumps_hidden_kinds", QVariantList{"queries", "nothing", "queries"});
    EXPECT_EQ(loadHiddenDumpKinds(defaults), (QSet<K>{K::queries}));
    saveHiddenDumpKinds(defaults, {K::logs, K::cache});
    // A set has no order of its own, so the order of the stored list has to come from saving.
    EXPECT_EQ(defaults.stringList("dumps_hidden_kinds"), (QStringList{"cache", "logs"}));
}

TEST(DumpPayloadInfo, KindAndQueryTime) {
    auto info = [](const char* json) {
        // With exceptions off, unreadable text gives a discarded value instead of a throw. It is
        // handed on as a null pointer, which yields the same empty info as an array does.
        JsonValue object = JsonValue::parse(json, nullptr, false);
        return DumpPayloadInfo::fromPayload(object.is_discarded() ? nullptr : &object);
    };
    EXPECT_EQ(info("not json"), DumpPayloadInfo{});
    EXPECT_EQ(info("[1]"), DumpPayloadInfo{});
    EXPECT_EQ(info(R"({"payload_type": "executed_query", "data": {"time": 12.5}})"),
              (DumpPayloadInfo{K::queries, 12.5}));
    // A boolean time counts as a number, true being 1.0, whereas the text "5" in the next case
    // gives no time.
    EXPECT_EQ(info(R"({"payload_type": "executed_query", "data": {"time": true}})"),
              (DumpPayloadInfo{K::queries, 1.0}));
    EXPECT_EQ(info(R"({"payload_type": "executed_query", "data": {"time": "5"}})"), (DumpPayloadInfo{K::queries, {}}));
    // The time is read for queries only; a dump with the same field has none.
    EXPECT_EQ(info(R"({"payload_type": "dump", "data": {"time": 5}})"), (DumpPayloadInfo{K::dumps, {}}));
    // A type that is no text is ignored, and the name alone decides.
    EXPECT_EQ(info(R"({"payload_type": 5, "payload_name": "log"})"), (DumpPayloadInfo{K::logs, {}}));

    // The threshold is in seconds and the time in milliseconds: 0.1 s is 100 ms, which still
    // passes, while 99.9 does not. A query of unknown time passes only when the threshold is 0,
    // and other kinds are not held to it.
    EXPECT_TRUE((DumpPayloadInfo{K::queries, 100}).passesQueryThreshold(0.1));
    EXPECT_FALSE((DumpPayloadInfo{K::queries, 99.9}).passesQueryThreshold(0.1));
    EXPECT_FALSE((DumpPayloadInfo{K::queries, {}}).passesQueryThreshold(0.1));
    EXPECT_TRUE((DumpPayloadInfo{K::queries, {}}).passesQueryThreshold(0));
    EXPECT_TRUE((DumpPayloadInfo{K::dumps, {}}).passesQueryThreshold(5));
    // A payload without a kind cannot be hidden, as no entry of the set matches it.
    EXPECT_TRUE(DumpPayloadInfo{}.isVisible({K::dumps, K::queries}));
    EXPECT_FALSE((DumpPayloadInfo{K::dumps, {}}).isVisible({K::dumps}));
}

TEST(WebSocketPayload, EncodesAndDecodes) {
    WebSocketPayload plain{"payload", R"({"a":1})", std::nullopt};
    JsonValue encoded = JsonValue::parse(plain.encoded());
    // The payload travels as a text inside the frame, its quotes escaped, not as a nested object.
    // An unset view flag leaves its key out.
    EXPECT_EQ(encoded, JsonValue::parse(R"({"type": "payload", "data": "{\"a\":1}"})"));
    WebSocketPayload keeping{"payload", "x", true};
    auto back = WebSocketPayload::decode(QByteArray::fromStdString(keeping.encoded()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keepsView, true);
    EXPECT_EQ(back->data, "x");
    // Decoding is strict: an object as data, a number as the flag or a missing type each refuse
    // the frame.
    EXPECT_FALSE(WebSocketPayload::decode(R"({"type": "payload", "data": {}})"));
    EXPECT_FALSE(WebSocketPayload::decode(R"({"type": "payload", "data": "x", "keeps_view": 1})"));
    EXPECT_FALSE(WebSocketPayload::decode(R"({"data": "x"})"));
}

// The push of a payload text that is UTF-8 already is the serialiser's own text, escapes and layout alike, and
// bytes that are not UTF-8 are replaced as the serialiser replaces them.
TEST(WebSocketPayload, PayloadFramesAreTheSerialisersText) {
    std::string controls;
    // Every control character, NUL included, since each needs an escape in JSON; DEL and "/"
    // follow as characters next to that rule.
    for (int c = 0; c < 0x20; ++c) controls += char(c);
    controls += "\x7f/";
    // The cut case ends within a three-byte character. The last text needs its length given, or it
    // would end at the embedded NUL; 11 also takes in the literal's terminator, so it closes with
    // a second one.
    const std::string texts[] = {"",
                                 R"({"a":"b \"c\" \\ d"})",
                                 controls,
                                 "caf\xc3\xa9 \xe2\x82\xac",
                                 "bad \xff\xfe end",
                                 "cut \xe2\x82",
                                 std::string(3000, 'x') + "\"",
                                 std::string("nul\0inside", 11)};
    const std::optional<bool> views[] = {std::nullopt, true, false};
    for (const std::string& text : texts)
        for (std::optional<bool> view : views) {
            JsonValue object = JsonValue::object();
            object["type"] = "payload";
            object["data"] = text;
            if (view) object["keeps_view"] = *view;
            // The reference is built the slow way, with an indent of 2 and non-ASCII text left as
            // it is. The failure message escapes everything beyond ASCII, so that odd bytes stay
            // readable.
            EXPECT_EQ(WebSocketPayload::encodedPayload(text, view),
                      object.dump(2, ' ', false, JsonValue::error_handler_t::replace))
                << JsonValue(text).dump(-1, ' ', true, JsonValue::error_handler_t::replace);
        }
}

TEST(SiteFilter, ResolvesKeys) {
    QTemporaryDir dir;
    // The temporary folder may be reached through a link, and the keys have to be resolved paths
    // to match.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QDir(root).mkpath("blog/public/css");
    // The name begins with "blog" but is no folder inside it, so a plain comparison of prefixes
    // would match it wrongly.
    QDir(root).mkpath("blogger");
    const QString blog = root + "/blog", pub = root + "/blog/public", blogger = root + "/blogger";
    const QStringList keys{blog, pub};
    // The path lies under both keys, and the deeper one wins.
    EXPECT_EQ(resolveSiteFilter(pub + "/css", keys), pub);
    EXPECT_EQ(resolveSiteFilter(blog + "/", keys), blog);
    // A bare folder name is enough, with blanks around it and the case ignored.
    EXPECT_EQ(resolveSiteFilter("  BLOG ", keys), blog);
    EXPECT_FALSE(resolveSiteFilter(blogger, keys));
    EXPECT_FALSE(resolveSiteFilter(" \n", keys));
    EXPECT_FALSE(resolveSiteFilter(blog, {}));
    QFile::link(blog, root + "/link");
    EXPECT_EQ(resolveSiteFilter(root + "/link", keys), blog);
}

TEST(InsightsBatch, SequencesAndCaptureSession) {
    // The id must be "d" followed by digits to its end; "d4x" gives nothing rather than 4.
    EXPECT_EQ(dumpSequence(JsonValue::parse(R"({"id": "d42"})")), 42);
    for (const char* bad : {R"({"id": "42"})", R"({"id": "d"})", R"({"id": "d4x"})", R"({"id": 4})", "{}"})
        EXPECT_FALSE(dumpSequence(JsonValue::parse(bad))) << bad;
    DebugCaptureSession session;
    QStringList texts;
    for (int i = 0; i < 1200; ++i) texts << QString::number(i);
    session.append(texts);
    // 1200 texts arrive in a single append, and the oldest 200 fall away, so the first one kept is
    // "200".
    ASSERT_EQ(session.payloads.size(), 1000);
    EXPECT_EQ(session.payloads.front(), "200");
    EXPECT_EQ(session.payloads.back(), "1199");
}

}  // namespace
}  // namespace plix
