#include <gtest/gtest.h>

#include "companions/mailserver/MailMessage.h"

namespace mailserver {
namespace {

TEST(MailMessage, ReadsAMultipartMailWithAnAttachmentAndEncodedWords) {
    const std::string raw =
        "From: =?UTF-8?B?SsO8cmdlbg==?= <j@x.test>\r\n"
        "To: \"Ann, Lee\" <ann@x.test>, bob@x.test\r\n"
        "Cc: Team: c@x.test, d@x.test;\r\n"
        "Subject: =?iso-8859-1?Q?Gr=FC=DFe?=\r\n =?UTF-8?Q?_und_mehr?=\r\n"
        "Message-ID: <m1@x.test>\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "preamble\r\n--outer\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Caf=C3=A9 soft=\r\nbreak\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n--inner--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; filename=\"../r.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\nLjQ=\r\n--outer--\r\n";
    MailMessage m = MailMessage::parse(raw);
    EXPECT_EQ(m.subject, "Grüße und mehr");
    EXPECT_EQ(m.messageId, "<m1@x.test>");
    ASSERT_EQ(m.from.size(), 1u);
    EXPECT_EQ(m.from[0].name, "Jürgen");
    ASSERT_EQ(m.to.size(), 2u);
    EXPECT_EQ(m.to[0].name, "Ann, Lee");
    EXPECT_EQ(m.to[1].address, "bob@x.test");
    ASSERT_EQ(m.cc.size(), 2u);
    EXPECT_EQ(m.cc[0].address, "c@x.test");
    EXPECT_EQ(m.text, "Café softbreak");
    EXPECT_EQ(m.html, "<p>Hi</p>");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].bytes, "%PDF-1.4");
    EXPECT_EQ(m.attachments[0].contentType, "application/pdf");
    EXPECT_EQ(safeFileName(m.attachments[0].filename), ".._r.pdf");
    EXPECT_EQ(safeFileName(".."), "attachment");
}

TEST(MailMessage, APlainEightBitMailIsItsText) {
    MailMessage m = MailMessage::parse("Subject: plain\nTo: a@x\n\nline one\nZeile \xC3\xA4\n");
    EXPECT_EQ(m.subject, "plain");
    EXPECT_EQ(m.text, "line one\nZeile \xC3\xA4\n");
    EXPECT_TRUE(m.attachments.empty());
    EXPECT_TRUE(MailMessage::parse("").text.empty());
}

// A mail of empty parts and one boundary used at every level: each boundary line ends exactly one part.
std::string sameBoundaryEverywhere(int k) {
    std::string raw = "Content-Type: multipart/mixed; boundary=o\n\n";
    for (int i = 0; i < k; ++i) raw += "--o\n--o\nContent-Type: multipart/mixed; boundary=o\n\n";
    return raw + "--o\nContent-Type: application/x-a\n\nA\n--o--\n";
}

TEST(MailMessage, BoundariesCountOnlyAtLineStartsAndEmptyPartsStayEmpty) {
    struct Case {
        const char* name;
        std::string raw;
        std::string text, html;
        std::vector<std::string> attachments;  // bytes of each
    };
    const std::string head = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    const Case cases[] = {
        {"the 1,106-byte mail of one boundary at every level", sameBoundaryEverywhere(20), "", "", {"A"}},
        {"two delimiters in a row",
         head + "--b\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b--\r\n",
         "one",
         "",
         {}},
        {"a marker inside a line is text",
         head + "--b\r\nContent-Type: text/plain\r\n\r\nsee x--b and --bb here\r\n--bb\r\n--b--\r\n",
         "see x--b and --bb here\n--bb",
         "",
         {}},
        {"blanks after a delimiter, text after the closing one",
         head + "--b \t\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--  \r\nepilogue\r\n--b\r\nnot a part\r\n",
         "",
         "<p>x</p>",
         {}},
        {"an empty last part before the close",
         head + "--b\r\nContent-Type: text/plain\r\n\r\nt\r\n--b\r\n--b--\r\n",
         "t",
         "",
         {}},
        {"no closing delimiter", head + "--b\r\nContent-Type: application/x-y; name=y\r\n\r\nY", "", "", {"Y"}},
        {"an attachment whose last line is empty",
         head + "--b\r\nContent-Type: application/x-z; name=z\r\n\r\nZ\r\n\r\n--b--\r\n",
         "",
         "",
         {"Z\r\n"}},
    };
    for (const Case& c : cases) {
        MailMessage m = MailMessage::parse(c.raw);
        EXPECT_EQ(m.text, c.text) << c.name;
        EXPECT_EQ(m.html, c.html) << c.name;
        std::vector<std::string> bytes;
        for (const Attachment& a : m.attachments) bytes.push_back(a.bytes);
        EXPECT_EQ(bytes, c.attachments) << c.name;
        EXPECT_FALSE(m.keptAsSource) << c.name;
    }
    EXPECT_EQ(sameBoundaryEverywhere(20).size(), 1106u);
}

TEST(MailMessage, AMailOverThePartBoundKeepsNoPartsOnlyANote) {
    std::string raw = "Subject: many\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 600; ++i)
        raw += "--b\r\nContent-Type: application/x-p; name=p" + std::to_string(i) + "\r\n\r\nP\r\n";
    raw += "--b--\r\n";
    MailMessage m = MailMessage::parse(raw);
    EXPECT_TRUE(m.keptAsSource);
    EXPECT_TRUE(m.attachments.empty());
    EXPECT_EQ(m.subject, "many");
    EXPECT_NE(m.text.find("only as its source"), std::string::npos) << m.text;

    // Under the bound the same form is read part by part.
    std::string fewer = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 500; ++i) fewer += "--b\r\nContent-Type: application/x-p; name=p\r\n\r\nP\r\n";
    EXPECT_EQ(MailMessage::parse(fewer + "--b--\r\n").attachments.size(), 500u);
}

TEST(MailMessage, AddressesTakeCommentsAsNamesAndEveryAddressLine) {
    MailMessage m = MailMessage::parse(
        "From: bbb@ddd.com (John X. Doe)\r\n"
        "To: a@x.test\r\nTo: \"B (not a comment)\" <b@x.test> (work), c@x.test (C, (nested) one)\r\n"
        "Cc: d@x.test\r\ncc: e@x.test\r\n\r\nbody");
    ASSERT_EQ(m.from.size(), 1u);
    EXPECT_EQ(m.from[0].address, "bbb@ddd.com");
    EXPECT_EQ(m.from[0].name, "John X. Doe");
    ASSERT_EQ(m.to.size(), 3u);
    EXPECT_EQ(m.to[0].address, "a@x.test");
    EXPECT_EQ(m.to[1].address, "b@x.test");
    EXPECT_EQ(m.to[1].name, "B (not a comment)");
    EXPECT_EQ(m.to[2].address, "c@x.test");
    EXPECT_EQ(m.to[2].name, "C, (nested) one");
    ASSERT_EQ(m.cc.size(), 2u);
    EXPECT_EQ(m.cc[1].address, "e@x.test");
}

}  // namespace
}  // namespace mailserver
