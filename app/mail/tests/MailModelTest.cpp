#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "app/mail/MailModel.h"

namespace plix {
namespace {

nlohmann::json sample() {
    return nlohmann::json::parse(R"({"id": "id_1", "date": "", "date_formatted": "2025-01-31T10:20:30.123+0100",
        "subject": "Hi", "html": "", "text": "t", "textAsHtml": "", "raw": "r",
        "recipients": [{"address": "a@x", "name": ""}, {"address": "b@x", "name": "B"}],
        "recipientsCC": [{"address": "c@x", "name": ""}], "senders": [{"address": "s@x", "name": "S"}],
        "headers": [{"key": "Subject", "line": "Hi"}],
        "attachments": [{"filename": "f.txt", "contentType": "text/plain", "storedFilename": "/x/f.txt", "size": "512"}],
        "mailbox": "", "messageId": "<m@x>"})");
}

TEST(MailModel, DecodesAndRoundTrips) {
    auto mail = CDMailModel::decode(sample().dump());
    ASSERT_TRUE(mail) << mail.error();
    EXPECT_EQ(mail->recipients.size(), 2u);
    EXPECT_EQ(mail->recipients[1].name, "B");
    EXPECT_EQ(mail->attachments[0].size, "512");
    auto again = CDMailModel::decode(mail->encoded());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *mail);
}

TEST(MailModel, RefusesRecordsWithAMissingOrMistypedKey) {
    std::vector<nlohmann::json> bad;
    for (const char* key : {"id", "date", "subject", "recipients", "attachments", "mailbox", "messageId"}) {
        auto mail = sample();
        mail.erase(key);
        bad.push_back(mail);
    }
    auto numericSize = sample();
    numericSize["attachments"][0]["size"] = 512;
    bad.push_back(numericSize);
    auto nullName = sample();
    nullName["senders"][0]["name"] = nullptr;
    bad.push_back(nullName);
    auto scalarList = sample();
    scalarList["headers"] = nlohmann::json::array({"Subject: Hi"});
    bad.push_back(scalarList);
    for (const auto& mail : bad) EXPECT_FALSE(CDMailModel::decode(mail.dump())) << mail.dump();
    EXPECT_FALSE(CDMailModel::decode("not json"));
    // A record from the socket nested past the bound is refused as such.
    auto deep = sample();
    deep["subject"] = nullptr;
    std::string text = deep.dump();
    text.replace(text.find("null"), 4, std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_EQ(CDMailModel::decode(text).error(), "the data is JSON nested deeper than 64 levels");
    EXPECT_FALSE(CDMailModel::decode("[]"));
    auto empty = sample();
    empty["recipients"] = empty["headers"] = empty["attachments"] = nlohmann::json::array();
    EXPECT_TRUE(CDMailModel::decode(empty.dump()));
}

// The refusal names the first key, in the record's order, that is missing or of the wrong type; keys it does not
// know are passed over, and of a key given twice the last value holds.
TEST(MailModel, NamesTheRefusedKeyPassesOverUnknownOnesAndTakesTheLastOfARepeatedOne) {
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        const char* error;
    };
    const std::vector<Case> cases{
        {"missing", [](nlohmann::json& m) { m.erase("subject"); }, "key not found: subject"},
        {"two missing", [](nlohmann::json& m) { m.erase("mailbox"), m.erase("id"); }, "key not found: id"},
        {"a number", [](nlohmann::json& m) { m["raw"] = 1; }, "expected a string for raw"},
        {"an object for text", [](nlohmann::json& m) { m["text"] = nlohmann::json::object(); },
         "expected a string for text"},
        {"an object for a list", [](nlohmann::json& m) { m["senders"] = nlohmann::json::object(); },
         "expected an array for senders"},
        {"a text for a list", [](nlohmann::json& m) { m["recipients"] = "a@x"; }, "expected an array for recipients"},
        {"a scalar element", [](nlohmann::json& m) { m["headers"] = {"Subject: Hi"}; }, "expected objects in headers"},
        {"a field missing", [](nlohmann::json& m) { m["attachments"][0].erase("size"); }, "key not found: size"},
        {"a list for a field", [](nlohmann::json& m) { m["senders"][0]["name"] = nlohmann::json::array(); },
         "expected a string for name"},
        {"the second element bad", [](nlohmann::json& m) { m["recipients"][1].erase("address"); },
         "key not found: address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json mail = sample();
        c.change(mail);
        const auto decoded = CDMailModel::decode(mail.dump());
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.error);
    }
    std::string text = sample().dump();
    text.replace(0, 1, R"({"subject":5,"extra":{"nested":[1,{"subject":"no"}],"id":"no"},"headers":[7],)");
    const auto decoded = CDMailModel::decode(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->subject, "Hi");
    EXPECT_EQ(decoded->id, "id_1");
    ASSERT_EQ(decoded->headers.size(), 1u);
    EXPECT_EQ(decoded->headers[0].line, "Hi");
}

}  // namespace
}  // namespace plix
