#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

}  // namespace
}  // namespace plix
