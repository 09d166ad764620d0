/*
 * Builds request records from raw HTTP text and checks what they give back: the id, the logged or
 * skipped response body, the parsed post fields, the detail view, the list entry and the database
 * row. Nearly every test goes through record(), which parses the text and passes it to newRequest,
 * and then reads the result as JSON or as bound values. Responses are attached afterwards with
 * setResponse, which needs both the raw text and its parsed form. One test turns a record into row
 * values and back again, so the order of the values and the column names there must stay in step.
 */
#include "tunnel/requestlog/Records.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/requestlog/curl/Curl.h"

namespace ravlin::requestlog {
namespace {

using namespace std::chrono_literals;

// The raw text is passed next to the parsed request, because the record keeps both. Checks use
// EXPECT since a gtest ASSERT returns void and cannot stand in a function with a result. With
// plugins left null the record gets no plugin data.
Request record(const std::string& raw, Plugins* plugins = nullptr) {
    auto parsed = laminas::RequestFromString(raw);
    EXPECT_TRUE(parsed.has_value()) << raw;
    auto r = newRequest(raw, std::move(*parsed), plugins);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return std::move(*r);
}

// Fixed plugin data with an easily recognised shape. The same {"plugin":"x","details":[1,2]} is
// expected in the detail view, the list entry and the database column, so a change here means
// changing all three.
struct LabelData : PluginData {
    std::string Label() const override { return "label"; }
    php::Object ToArray() const override { return php::Object{{"plugin", "x"}, {"details", php::List{1, 2}}}; }
};
// Load ignores the request and Decode ignores the meaning of its text; both hand out a LabelData.
// Decode copies the text into a string, because a string_view may not outlive the call and the
// test reads it later.
struct FakePlugins : Plugins {
    std::expected<PluginDataPtr, Error> Load(laminas::Request&) override { return std::make_shared<LabelData>(); }
    std::expected<PluginDataPtr, Error> Decode(std::string_view text) override {
        decoded = std::string(text);
        return std::make_shared<LabelData>();
    }
    std::string decoded;
};

TEST(RecordsTest, RequestIdsComeFromTheLastHeaderOrAreFresh) {
    // Matches a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    static const php::Regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(uuid.Matches(record("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n").id));
    // Two headers that differ only in case count as the same header, and the later one supplies
    // the id.
    EXPECT_EQ(
        record("GET / HTTP/1.1\r\nHost: a.test\r\nX-Ravlin-Request-Id: first\r\nx-ravlin-request-id: last\r\n\r\n").id,
        "last");
    // A false result means success. The new id must also reach the parsed request, so that its
    // serialised form carries it. Searching for "old" cannot hit by chance, as hex digits contain
    // neither "o" nor "l".
    Request r = record("GET / HTTP/1.1\r\nHost: a.test\r\nx-ravlin-request-id: old\r\n\r\n");
    ASSERT_FALSE(r.RefreshID());
    EXPECT_TRUE(uuid.Matches(r.id));
    EXPECT_NE(r.parsed.String()->find("x-ravlin-request-id: " + r.id), std::string::npos);
    EXPECT_EQ(r.parsed.String()->find("old"), std::string::npos);
    Request none = record("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
    EXPECT_TRUE(none.RefreshID());  // no header to replace
}

TEST(RecordsTest, ResponseBodiesLoggedOrSkipped) {
    // The status pattern "5*" covers 503 but not 404. The extension patterns carry no star, so
    // they would have to equal the whole path; that is why /build/app.js.map is still logged in
    // the table below.
    SkipBodyLog rules;
    rules.Status = php::List{"5*"};
    rules.Extension = php::List{".js.map", ".css.map"};
    // Null options mean only the built-in rules apply: image and untyped bodies are skipped, JSON,
    // HTML, JavaScript and plain text are logged. The size limit is inclusive, 1048576 bytes being
    // logged and 1048577 not, and it follows the Content-Length header here, since the body is a
    // single byte in both cases.
    struct Case {
        std::string path, head, body;
        const SkipBodyLog* options;
        bool logged;
    } cases[] = {
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "\x89PNG", nullptr, false},
        {"/", "HTTP/1.1 200 OK\r\n", "plain", nullptr, false},
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "{}", nullptr, true},
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n", "<p>", nullptr, true},
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\n", "x()", nullptr, true},
        {"/", "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\n", "down", &rules, false},
        {"/", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n", "gone", &rules, true},
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1048577\r\n", "x", nullptr, false},
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1048576\r\n", "x", nullptr, true},
        {"/build/app.js.map", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", "{}", &rules, true},
    };
    for (const auto& c : cases) {
        Request r = record("GET " + c.path + " HTTP/1.1\r\nHost: a.test\r\n\r\n");
        // Each head ends with the CRLF of its last header, so one more CRLF makes the blank line
        // before the body.
        std::string raw = c.head + "\r\n" + c.body;
        auto parsed = laminas::ResponseFromString(raw);
        ASSERT_TRUE(parsed.has_value()) << raw;
        ASSERT_FALSE(r.setResponse(raw, std::move(*parsed), c.options)) << raw;
        ASSERT_TRUE(r.response);
        if (c.logged) {
            EXPECT_EQ(r.response->body, c.body) << raw;
            EXPECT_EQ(r.response->raw, raw);
        } else {
            // A skipped body is replaced in the raw text as well as in the body field. The status
            // line and headers stay, and the placeholder follows the blank line, so the original
            // bytes do not survive in either place.
            EXPECT_EQ(r.response->body, skippedBody) << raw;
            EXPECT_EQ(r.response->raw.find("\r\n\r\n" + c.body), std::string::npos) << r.response->raw;
            EXPECT_TRUE(r.response->raw.ends_with("\r\n\r\n" + std::string(skippedBody))) << r.response->raw;
        }
    }
    // With a leading star the pattern matches the whole path, and this time the setting is a
    // single string instead of a list. The response is JSON, which would otherwise be logged, so
    // only the extension rule can cause the skip.
    SkipBodyLog star = rules;
    star.Extension = "*.js.map";
    Request r = record("GET /build/app.js.map HTTP/1.1\r\nHost: a.test\r\n\r\n");
    std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}";
    ASSERT_FALSE(r.setResponse(raw, *laminas::ResponseFromString(raw), &star));
    EXPECT_EQ(r.response->body, skippedBody);

    // Bad settings fail the record and leave the request without a response.
    SkipBodyLog bad;
    // A list is no valid size, so reading the setting fails with PHP's TypeError.
    bad.Size = php::List{};
    Request failed = record("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
    auto err = failed.setResponse(raw, *laminas::ResponseFromString(raw), &bad);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->phpClass, "TypeError");
    EXPECT_FALSE(failed.response);
}

TEST(RecordsTest, DecodedBodiesAndResponseObject) {
    // The body "3 abc 0" in chunked framing decodes to "abc", while raw keeps the framing
    // untouched. The status line has no reason text, and the one expected for 201 is "Created".
    Request r = record("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
    std::string raw =
        "HTTP/1.1 201 \r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    ASSERT_FALSE(r.setResponse(raw, *laminas::ResponseFromString(raw), nullptr));
    EXPECT_EQ(php::MustJSON(r.response->toArray()),
              php::MustJSON(php::Object{
                  {"raw", raw},
                  {"status", 201},
                  {"headers", php::Object{{"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}}},
                  {"reason", "Created"},
                  {"body", "abc"}}));
}

TEST(RecordsTest, PostFieldsByContentType) {
    // Form fields are keyed by name, so they print as an object; names 0 and 1 become integer keys
    // in sequence and print as a list. JSON members always come as a list of name and value pairs,
    // where "07" stays text because of its leading zero. A JSON scalar becomes one entry named 0,
    // while null, broken JSON and plain text give an empty list.
    struct Case {
        std::string type, body, json;
    } cases[] = {
        {"application/x-www-form-urlencoded", "a=1&b=2",
         R"({"a":{"name":"a","value":"1"},"b":{"name":"b","value":"2"}})"},
        {"application/x-www-form-urlencoded; charset=UTF-8", "0=x&1=y",
         R"([{"name":0,"value":"x"},{"name":1,"value":"y"}])"},
        {"application/json", "[5,6]", R"([{"name":0,"value":5},{"name":1,"value":6}])"},
        {"application/json", R"({"k":true,"07":1})", R"([{"name":"k","value":true},{"name":"07","value":1}])"},
        {"application/json", R"("one")", R"([{"name":0,"value":"one"}])"},
        {"application/json", "null", "[]"},
        {"application/json", "{broken", "[]"},
        {"text/plain", "a=1", "[]"},
        {"multipart/form-data; boundary=XX",
         "--XX\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--XX--\r\n",
         R"([{"name":"f","value":"v","is_file":false,"filename":null,"mime_type":null}])"},
    };
    for (const auto& c : cases) {
        Request r = record("POST / HTTP/1.1\r\nHost: a.test\r\nContent-Type: " + c.type + "\r\n\r\n" + c.body);
        auto json = r.JSON();
        ASSERT_TRUE(json.has_value()) << c.body << ": " << json.error().message;
        EXPECT_EQ(php::MustJSON(json->Get("request")->asObject().Value("post")), c.json) << c.type << " " << c.body;
    }
}

TEST(RecordsTest, DetailListAndRowOfARecord) {
    // 14:30 UTC is 23:30 in Tokyo: every stored and shown time is UTC.
    const char* oldTz = std::getenv("TZ");
    ::setenv("TZ", "Asia/Tokyo", 1);
    // The 123 ms survive in the millisecond timestamps but are cut from performed_at, which shows
    // whole seconds.
    Time start = Time(std::chrono::sys_days(std::chrono::year{2026} / 1 / 1) + 14h + 30min + 123ms);
    // The clock is frozen only while the record is built, so its start time is exactly start. The
    // lambda refers to the local variable, hence the reset right after.
    setClock([&] { return start; });
    FakePlugins plugins;
    Request r = record(
        "POST /p?x=1 HTTP/1.1\r\nHost: a.test\r\nX-Original-Host: Shop.Share.Example\r\nx-ravlin-request-id: rid\r\n"
        "Content-Type: application/json\r\n\r\n{\"a\":1}",
        &plugins);
    setClock(nullptr);
    // No response is set in this test, so the stop time is put in by hand; 250 ms later gives the
    // duration 250.
    r.stopTime = start + 250ms;
    // The site is the lower-case form of X-Original-Host, whereas the subdomain shown and stored
    // keeps its capitals.
    EXPECT_EQ(siteOf(r), "shop.share.example");
    EXPECT_EQ(r.CliLabel(), "label");

    auto detail = r.JSON();
    ASSERT_TRUE(detail.has_value());
    // The order of the keys is part of the check, and without a response there is no "response"
    // key at all.
    EXPECT_EQ(detail->keys(), (std::vector<std::string>{"id", "performed_at", "duration", "subdomain", "request"}));
    EXPECT_EQ(detail->Value("performed_at"), php::Value("2026-01-01 14:30:00"));
    EXPECT_EQ(detail->Value("duration"), php::Value(250));
    EXPECT_EQ(detail->Value("subdomain"), php::Value("Shop.Share.Example"));
    const php::Object& request = detail->Get("request")->asObject();
    EXPECT_EQ(request.keys(),
              (std::vector<std::string>{"raw", "method", "uri", "headers", "body", "query", "post", "curl", "plugin"}));
    EXPECT_EQ(request.Value("uri"), php::Value("/p?x=1"));
    EXPECT_EQ(request.Value("body"), php::Value("{\"a\":1}"));
    EXPECT_EQ(php::MustJSON(request.Value("query")), R"({"x":"1"})");
    EXPECT_EQ(request.Value("curl"), php::Value(curl::FromRaw(r.raw)));
    EXPECT_EQ(php::MustJSON(request.Value("plugin")), R"({"plugin":"x","details":[1,2]})");

    auto entry = r.listResource();
    ASSERT_TRUE(entry.has_value());
    // The slash in the URI is escaped as PHP's json_encode does by default. Without a response the
    // status code is present but null.
    EXPECT_EQ(php::MustJSON(*entry), R"({"id":"rid","duration":250,"request_method":"POST","request_uri":"\/p?x=1",)"
                                     R"("plugin_data":{"plugin":"x","details":[1,2]},"status_code":null})");

    auto values = r.toDatabase();
    ASSERT_TRUE(values.has_value());
    // The position of each value is the contract: it must match the column names listed further
    // down, from request_id at 0 to plugin_data at 9.
    std::vector<Bind> expected{std::string("rid"),
                               std::string("Shop.Share.Example"),
                               r.raw,
                               std::string("POST"),
                               std::string("/p?x=1"),
                               timestampMs(start),
                               timestampMs(start + 250ms),
                               std::string("2026-01-01 14:30:00"),
                               std::int64_t{250},
                               std::string(R"({"plugin":"x","details":[1,2]})")};
    EXPECT_EQ(*values, expected);

    // Back from a row: the stored id and times, the plugin data decoded by the plugins.
    Row row;
    const char* names[] = {"request_id", "subdomain", "raw_request",  "request_method", "request_uri",
                           "start_time", "stop_time", "performed_at", "duration",       "plugin_data"};
    // Each bound value becomes a column value of the same type, and an empty one becomes an empty
    // column. The types are separate variants, so every alternative is converted on its own.
    for (std::size_t i = 0; i < 10; ++i)
        row.columns[names[i]] = std::visit(
            [](const auto& v) -> Column {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                    return std::monostate{};
                else
                    return v;
            },
            (*values)[i]);
    auto back = fromRecord(row, &plugins);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->id, "rid");
    // Rows hold milliseconds, so the expected time takes the same trip through timestampMs and
    // back.
    EXPECT_EQ(back->startTime, fromTimestampMs(timestampMs(start)));
    EXPECT_EQ(back->Duration(), 250);
    EXPECT_EQ(plugins.decoded, R"({"plugin":"x","details":[1,2]})");
    // The row does carry plugin data, so reading it without plugins is an error and not a record
    // that silently lacks it.
    auto withoutPlugins = fromRecord(row, nullptr);
    ASSERT_FALSE(withoutPlugins.has_value());
    EXPECT_EQ(withoutPlugins.error().message, "no plugins to decode the plugin data");
    if (oldTz)
        ::setenv("TZ", oldTz, 1);
    else
        ::unsetenv("TZ");
}

TEST(RecordsTest, BinaryRequestsAndRowsWithoutOptionalValues) {
    // One body is valid UTF-8 beyond ASCII, the other has a NUL byte and needs its length of 3
    // given, as the literal would end at the NUL. Either kind makes raw and body show "BINARY",
    // yet the curl command is still produced and the form field k is still parsed.
    for (std::string body : {std::string("caf\xc3\xa9"), std::string("a\0b", 3)}) {
        Request r = record(
            "POST / HTTP/1.1\r\nHost: a.test\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nk=" + body);
        auto detail = r.JSON();
        ASSERT_TRUE(detail.has_value());
        const php::Object& request = detail->Get("request")->asObject();
        EXPECT_EQ(request.Value("raw"), php::Value("BINARY"));
        EXPECT_EQ(request.Value("body"), php::Value("BINARY"));
        EXPECT_NE(request.Value("curl"), php::Value(""));
        EXPECT_TRUE(
            php::MustJSON(request.Value("post"), php::jsonInvalidUtf8Ignore).starts_with(R"({"k":{"name":"k")"));
    }
    Request plain = record("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n");
    auto values = plain.toDatabase();
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ((*values)[1], Bind());  // no x-original-host
    EXPECT_EQ((*values)[6], Bind());  // no response yet
    EXPECT_EQ((*values)[9], Bind());  // no plugin data
    EXPECT_EQ(siteOf(plain), "");
    // As with PHP array keys, only text that an integer would print back unchanged turns into one:
    // "12" becomes 12, but "-0", "012" and "+1" stay text.
    EXPECT_EQ(arrayKey("12"), php::Value(12));
    EXPECT_EQ(arrayKey("-0"), php::Value("-0"));
    EXPECT_EQ(arrayKey("012"), php::Value("012"));
    EXPECT_EQ(arrayKey("+1"), php::Value("+1"));
}

}  // namespace
}  // namespace ravlin::requestlog
