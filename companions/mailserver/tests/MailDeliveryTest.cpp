// The pieces of one mail's way to the application: the socket message written piece by piece from the spool, the
// spool itself, the size cap of the mail folder and the removal of a mail's files when the application is away.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "companions/mailserver/MailDelivery.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace mailserver {
namespace {

namespace fs = std::filesystem;

plix::CDMailModel sampleRecord() {
    plix::CDMailModel record;
    record.id = "id_1";
    record.subject = "A \"quoted\" \\ subject with \"raw\":\"x\" inside";
    record.text = "text\n";
    record.attachments.push_back({"a.bin", "application/octet-stream", "/tmp/a.bin", "3"});
    record.raw = "ignored";
    return record;
}

// The message as the application reads it: the record inside "data", decoded.
plix::CDMailModel decodeMessage(const std::string& message) {
    nlohmann::json outer = nlohmann::json::parse(message);  // throws on an ill-formed text
    EXPECT_EQ(outer.at("type"), "mail");
    auto record = plix::CDMailModel::decode(outer.at("data").get<std::string>());
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error());
    return record ? *record : plix::CDMailModel{};
}

TEST(MailSocketMessage, CarriesTheRawTextEscapedTwiceAndIllFormedUtf8Replaced) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string raw, expected;
    };
    const std::string large = [] {
        std::string text;
        while (text.size() < 700000)
            text +=
                "Gr\xC3\xBC\xC3\x9F"
                "e \"\\\"\r\n\t\x01";
        return text;
    }();
    const Case cases[] = {
        {"", ""},
        {"Subject: hi\r\n\r\nbody \"quoted\" back\\slash\r\n", "Subject: hi\r\n\r\nbody \"quoted\" back\\slash\r\n"},
        {std::string("ctl \x01\x1f\x7f\b\f end", 14), std::string("ctl \x01\x1f\x7f\b\f end", 14)},
        {"\xF0\x9F\x93\xA7 mail \xE2\x82\xAC", "\xF0\x9F\x93\xA7 mail \xE2\x82\xAC"},
        {"latin1 \xFC ok", "latin1 " + replacement + " ok"},
        {"cut \xE2\x82", "cut " + replacement + replacement},
        {"overlong \xC0\xAF surrogate \xED\xA0\x80",
         "overlong " + replacement + replacement + " surrogate " + replacement + replacement + replacement},
        {std::string("nul \0 byte", 10), std::string("nul \0 byte", 10)},
        {large, large},
    };
    const RecordText text = recordText(sampleRecord());
    for (const Case& c : cases) {
        std::string message;
        int pieces = 0;
        const std::size_t size = writeMailMessage(text, c.raw, [&](std::string_view piece) {
            ++pieces;
            message.append(piece);
            return true;
        });
        EXPECT_EQ(size, message.size());
        plix::CDMailModel decoded = decodeMessage(message);
        EXPECT_EQ(decoded.raw, c.expected) << c.raw.substr(0, 40);
        EXPECT_EQ(decoded.subject, sampleRecord().subject);
        ASSERT_EQ(decoded.attachments.size(), 1u);
        EXPECT_EQ(decoded.attachments[0].storedFilename, "/tmp/a.bin");
        if (&c == &cases[std::size(cases) - 1]) {
            EXPECT_GT(pieces, 4) << "a large mail is written in pieces";
        }
    }

    // A sink that fails is not called again.
    int calls = 0;
    writeMailMessage(text, large, [&](std::string_view) { return ++calls > 1000; });
    EXPECT_EQ(calls, 1);
}

TEST(MailSpool, KeepsTheMessageInAFileNobodyCanOpenByName) {
    const fs::path folder = plix::testing::makeTempDir("spool");
    auto spool = Spool::create(folder);
    ASSERT_TRUE(spool) << spool.error();
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(spool->append(line));
        expected += line;
    }
    EXPECT_TRUE(fs::is_empty(folder));
    auto contents = spool->contents();
    ASSERT_TRUE(contents) << contents.error();
    EXPECT_EQ(*contents, expected);
    EXPECT_EQ(spool->size(), expected.size());

    EXPECT_FALSE(Spool::create(folder / "missing"));
}

TEST(MailFolder, CountsStoredFilesAndMessagesUnderWayAgainstItsCap) {
    const fs::path folder = plix::testing::makeTempDir("capped");
    fs::create_directories(folder / "id-one");
    plix::testing::writeFile((folder / "id-one" / "big.bin").string(), std::string(3 << 20, 'x'));
    MailFolder capped(folder, 4 << 20);
    EXPECT_FALSE(capped.admit());
    EXPECT_TRUE(capped.grow(512 << 10));
    EXPECT_FALSE(capped.grow(1 << 20)) << "3 MiB stored and 1.5 MiB arriving exceed 4 MiB";
    capped.shrink(1536 << 10);
    EXPECT_TRUE(capped.grow(1 << 20));
    capped.shrink(1 << 20);

    plix::testing::writeFile((folder / "id-one" / "more.bin").string(), std::string(1 << 20, 'y'));
    auto full = capped.admit();
    ASSERT_TRUE(full);
    EXPECT_NE(full->find(folder.string()), std::string::npos) << *full;
    EXPECT_NE(full->find("is full (4 MiB)"), std::string::npos) << *full;
    // The application deleted the mail: room again.
    fs::remove_all(folder / "id-one");
    EXPECT_FALSE(capped.admit());
}

// Attachments named "1-x", "x" and "x" become three files: a numbered name another attachment holds is skipped.
TEST(MailAttachments, CollidingNamesNeverShareAFile) {
    const fs::path folder = plix::testing::makeTempDir("attachments");
    int counter = 0;
    std::vector<fs::path> paths;
    for (const char* name : {"1-x", "x", "x", "../x", "2-x"}) {
        paths.push_back(freeAttachmentPath(folder, name, counter));
        EXPECT_FALSE(fs::exists(paths.back())) << paths.back();
        std::ofstream(paths.back()) << name;
    }
    EXPECT_EQ(paths,
              (std::vector<fs::path>{folder / "1-x", folder / "x", folder / "2-x", folder / ".._x", folder / "3-2-x"}));
    EXPECT_EQ(plix::testing::readFile(folder / "1-x"), "1-x");
    EXPECT_EQ(plix::testing::readFile(folder / "x"), "x");
    EXPECT_EQ(plix::testing::readFile(folder / "2-x"), "x");
}

TEST(MailHandOver, AMailTheApplicationDidNotTakeLeavesNoAttachmentBehind) {
    const fs::path folder = plix::testing::makeTempDir("unsent");
    const std::string raw =
        "From: a@x.test\r\nTo: b@x.test\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b--\r\n";
    const int nobody = plix::testing::freeLoopbackPort(SOCK_STREAM);
    const HandOver result = handOver(raw, {"a@x.test", {"b@x.test"}}, folder, {nobody, "token"});
    EXPECT_EQ(result.outcome, Outcome::unreachable) << result.detail;
    EXPECT_NE(result.detail.find("127.0.0.1:" + std::to_string(nobody)), std::string::npos) << result.detail;
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace mailserver
