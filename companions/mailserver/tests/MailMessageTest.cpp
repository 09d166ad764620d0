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

}  // namespace
}  // namespace mailserver
