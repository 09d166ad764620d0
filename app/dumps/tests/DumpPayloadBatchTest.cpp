/*
 * Pins down how a posted body becomes a batch and how strictly its fields are read. A body passes
 * through decode, which either gives a batch or one error, and its "request" object goes on to the
 * envelope, whose fields are taken by JSON type. The first test covers refusals of the whole body,
 * the next two what is dropped silently while the rest is kept. The last one covers the rule that
 * tells a web request from other work by the envelope's kind and sapi.
 */
#include <gtest/gtest.h>

#include "app/dumps/DumpPayloadBatch.h"

namespace plix {
namespace {

using Error = DumpPayloadBatch::DecodeError;

TEST(DumpPayloadBatch, RefusesBodiesWithTheirError) {
    // Valid JSON that is no object counts as invalid JSON too. The version is judged before the
    // payloads: {"version": 2} lacks both a good version and an array, and reports the version.
    const std::pair<const char*, Error> cases[] = {
        {"[1]", Error::invalidJSON},
        {"\"text\"", Error::invalidJSON},
        {"not json", Error::invalidJSON},
        {"", Error::invalidJSON},
        {"{}", Error::invalidPayloads},
        {R"({"payloads": {}})", Error::invalidPayloads},
        {R"({"payloads": "a"})", Error::invalidPayloads},
        {R"({"version": 2, "payloads": []})", Error::unsupportedVersion},
        {R"({"version": 2.0, "payloads": []})", Error::unsupportedVersion},
        {R"({"version": 0.9, "payloads": []})", Error::unsupportedVersion},
        {R"({"version": true, "payloads": []})", Error::unsupportedVersion},
        {R"({"version": "1", "payloads": []})", Error::unsupportedVersion},
        {R"({"version": 2})", Error::unsupportedVersion},
    };
    for (const auto& [body, error] : cases) {
        auto batch = DumpPayloadBatch::decode(body);
        // The error can be read only from a failed decode, so the assertion has to end the test
        // before the next line.
        ASSERT_FALSE(batch) << body;
        EXPECT_EQ(batch.error(), error) << body;
    }
    EXPECT_EQ(DumpPayloadBatch::message(Error::invalidJSON), "invalid JSON body");
    EXPECT_EQ(DumpPayloadBatch::message(Error::invalidPayloads), "payloads must be an array");
    EXPECT_EQ(DumpPayloadBatch::message(Error::unsupportedVersion), "unsupported version, expected 1");
}

TEST(DumpPayloadBatch, ReadsVersionPayloadsIdAndEnvelope) {
    // Each fragment brings its own comma and is spliced in before "payloads"; the empty one leaves
    // the key out. Absent and null both count as 1, and so does 1.5, while 0.9 is refused above.
    for (const char* version : {"", R"("version": null,)", R"("version": 1,)", R"("version": 1.5,)"}) {
        auto batch = DumpPayloadBatch::decode(std::string("{") + version + R"("payloads": ["a", 1, null, "b", {}]})");
        ASSERT_TRUE(batch) << version;
        EXPECT_EQ(batch->version, 1);
        // Elements that are not text are dropped without failing the batch, and the order of the
        // others holds: five go in, "a" and "b" come out.
        EXPECT_EQ(batch->payloads, (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(batch->requestID);
        EXPECT_FALSE(batch->request);
    }
    auto batch = DumpPayloadBatch::decode(R"({"request_id": "r1", "payloads": [], "request": {}})");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->requestID, "r1");
    ASSERT_TRUE(batch->request);
    // An empty object is still an envelope, equal to one with nothing set, and differs from having
    // none.
    EXPECT_EQ(*batch->request, DumpRequestEnvelope{});
    // A wrongly typed request id or envelope does not refuse the batch; the field is simply left
    // empty, so the result can be dereferenced here.
    EXPECT_FALSE(DumpPayloadBatch::decode(R"({"request_id": 5, "payloads": [], "request": "x"})")->request);
    EXPECT_FALSE(DumpPayloadBatch::decode(R"({"request_id": 5, "payloads": []})")->requestID);
}

TEST(DumpPayloadBatch, EnvelopeFieldsTakeOnlyTheirJsonType) {
    // One object mixes fitting and unfitting values. Whole floats pass as integers (77.0 gives
    // 77), but 1.5 does not, nor does 1e19, which is beyond the signed 64-bit limit of about
    // 9.2e18. The number 1 is no boolean and the text "3" no number.
    auto envelope = DumpRequestEnvelope::fromDictionary(JsonValue::parse(R"({
        "sapi": "fpm-fcgi", "kind": "web", "final": 1, "chunk": 2, "pid": 77.0, "site_path": "/s",
        "method": "GET", "uri": "/x", "host": "a.test", "status": 200.0, "duration_ms": 12, "handled_ms": "3",
        "route": {"uri": 5, "name": "home"}, "memory_peak": 1e19, "memory_limit": -1, "xdebug": false,
        "job": {"class": "J", "status": "failed", "attempt": 1.5, "exception": {"message": "m"}}, "command": ["x"]})"));
    EXPECT_EQ(envelope.sapi, "fpm-fcgi");
    EXPECT_EQ(envelope.kind, "web");
    EXPECT_FALSE(envelope.final);
    EXPECT_EQ(envelope.chunk, 2);
    EXPECT_EQ(envelope.pid, 77);
    EXPECT_EQ(envelope.status, 200);
    EXPECT_EQ(envelope.durationMs, 12.0);
    EXPECT_FALSE(envelope.handledMs);
    ASSERT_TRUE(envelope.route);
    EXPECT_FALSE(envelope.route->uri);
    EXPECT_EQ(envelope.route->name, "home");
    EXPECT_FALSE(envelope.memoryPeak);
    EXPECT_EQ(envelope.memoryLimit, -1);
    EXPECT_EQ(envelope.xdebug, false);
    ASSERT_TRUE(envelope.job);
    EXPECT_EQ(envelope.job->status, "failed");
    EXPECT_FALSE(envelope.job->attempt);
    ASSERT_TRUE(envelope.job->exception);
    EXPECT_EQ(envelope.job->exception->message, "m");
    // An array is not joined into a command line; the field stays empty.
    EXPECT_FALSE(envelope.command);

    // A nested object survives a bad field within it: the job is there without its status. A route
    // that is an array is no route at all.
    auto other = DumpRequestEnvelope::fromDictionary(
        JsonValue::parse(R"({"status": 200.5, "route": [1], "job": {"status": 500}, "final": true})"));
    EXPECT_FALSE(other.status);
    EXPECT_FALSE(other.route);
    ASSERT_TRUE(other.job);
    EXPECT_FALSE(other.job->status);
    EXPECT_EQ(other.final, true);
    EXPECT_FALSE(DumpRequestEnvelope::fromDictionary(JsonValue::parse(R"({"status": "200"})")).status);
}

TEST(DumpPayloadBatch, WebClassification) {
    // Wrapped in an optional because isWebRequest also has to answer for a batch without an
    // envelope.
    auto with = [](const char* json) {
        return std::optional(DumpRequestEnvelope::fromDictionary(JsonValue::parse(json)));
    };
    // No envelope counts as web, but the empty envelope in the last case does not.
    EXPECT_TRUE(isWebRequest(std::nullopt));
    // A given kind decides over the sapi, in both directions. Without one the sapi is compared by
    // exact case, so "FPM-FCGI" is not recognised.
    EXPECT_FALSE(isWebRequest(with(R"({"kind": "worker", "sapi": "fpm-fcgi"})")));
    EXPECT_TRUE(isWebRequest(with(R"({"kind": "web", "sapi": "cli"})")));
    EXPECT_TRUE(isWebRequest(with(R"({"sapi": "cli-server"})")));
    EXPECT_FALSE(isWebRequest(with(R"({"sapi": "cli"})")));
    EXPECT_FALSE(isWebRequest(with(R"({"sapi": "FPM-FCGI"})")));
    EXPECT_FALSE(isWebRequest(with("{}")));
}

}  // namespace
}  // namespace plix
