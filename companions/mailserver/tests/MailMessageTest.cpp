#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

#include "companions/mailserver/MailMessage.h"
#include "companions/mailserver/WebEncodingTables.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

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

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// What Python's email package reads from each mail file: the subject, the text and HTML bodies joined by line
// feeds, and the attachments' file names, as hexadecimal lines ending with "end".
struct Reading {
    std::string subject, text, html;
    std::vector<std::string> files;
};

std::vector<Reading> pythonReadings(const std::vector<std::string>& files) {
    const std::string folder = plix::testing::makeTempDir("email");
    plix::testing::writeFile(folder + "/read.py", R"(import email, sys
from email import policy
for path in sys.argv[1:]:
    m = email.message_from_bytes(open(path, 'rb').read(), policy=policy.default)
    print('subject', str(m['subject'] or '').encode().hex())
    text, html = [], []
    for part in m.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        kind = part.get_content_type()
        if name or part.get_content_disposition() == 'attachment' or kind not in ('text/plain', 'text/html'):
            print('file', (name or '').encode().hex())
            continue
        (html if kind == 'text/html' else text).append(part.get_content())
    print('text', '\n'.join(text).encode().hex())
    print('html', '\n'.join(html).encode().hex())
    print('end')
)");
    std::string command = "python3 " + folder + "/read.py";
    for (const std::string& file : files) command += " " + file;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << "cannot run python3";
    if (!pipe) return {};
    std::string out;
    std::array<char, 65536> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
    std::vector<Reading> readings(1);
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space),
                          value = space == std::string::npos ? "" : unhex(line.substr(space + 1));
        Reading& current = readings.back();
        if (key == "end")
            readings.emplace_back();
        else if (key == "subject")
            current.subject = value;
        else if (key == "text")
            current.text = value;
        else if (key == "html")
            current.html = value;
        else if (key == "file")
            current.files.push_back(value);
    }
    readings.pop_back();
    return readings;
}

// Mails in the character sets mailers send, each read as Python's email package reads it: bodies and encoded words
// in every set iconv knows, and RFC 2231 file names whole and in pieces.
TEST(MailMessage, ReadsEveryCharacterSetAndFileNameAsPythonsEmailPackageDoes) {
    const std::map<std::string, std::string> mails = {
        {"windows-1252",
         "Subject: =?windows-1252?Q?=80_=93quoted=94?=\nContent-Type: text/plain; charset=windows-1252\n"
         "Content-Transfer-Encoding: 8bit\n\nPrice \x80 5, \x93quoted\x94 \x85\n"},
        {"koi8-r",
         "Subject: =?KOI8-R?B?8NLJ18XU?=\nContent-Type: text/plain; charset=\"koi8-r\"\n"
         "Content-Transfer-Encoding: quoted-printable\n\n=F0=D2=C9=D7=C5=D4 =CD=C9=D2\n"},
        {"iso-8859-2",
         "Subject: =?ISO-8859-2?Q?=A3=F3d=BC?=\nContent-Type: text/plain; charset=ISO-8859-2\n\n"
         "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1\n"},
        {"iso-8859-15", "Subject: x\nContent-Type: text/html; charset=iso-8859-15\n\n<p>\xa4 \xbd\xbe</p>\n"},
        {"shift_jis",
         "Subject: =?Shift_JIS?B?k/qWe4zq?=\nContent-Type: text/plain; charset=Shift_JIS\n"
         "Content-Transfer-Encoding: base64\n\nk/qWe4zqgsyDZYNMg1iDZw==\n"},
        {"iso-2022-jp",
         "Subject: =?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=\nContent-Type: text/plain; charset=ISO-2022-JP\n"
         "Content-Transfer-Encoding: 7bit\n\n\x1b$BF|K\\8l\x1b(B text\n"},
        {"utf-16",
         "Subject: =?utf-16?B?//5IAGkA?=\nContent-Type: text/plain; charset=utf-16\nContent-Transfer-Encoding: base64\n\n"
         "//5IAGkAIACsIA==\n"},
        {"big5 and euc-kr",
         "Subject: =?big5?B?pKSk5Q==?= =?euc-kr?B?x9Gx27ah?=\nContent-Type: multipart/alternative; boundary=b\n\n"
         "--b\nContent-Type: text/plain; charset=gb2312\nContent-Transfer-Encoding: base64\n\nxOO6ww==\n"
         "--b\nContent-Type: text/html; charset=euc-jp\n\n<b>\xc6\xfc\xcb\xdc</b>\n--b--\n"},
        {"a bad byte", "Subject: =?iso-8859-7?Q?=E1=E2?=\nContent-Type: text/plain; charset=us-ascii\n\nna\xefve\n"},
        {"file names",
         "Subject: f\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; charset=utf-8\n\nsee\n"
         "--b\nContent-Type: application/pdf\nContent-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf\n\n"
         "%PDF\n--b\nContent-Type: text/plain\nContent-Disposition: attachment;\n filename*0*=iso-8859-1''%E9t%E9;\n"
         " filename*1=\" report\";\n filename*2=\".txt\"\n\nx\n"
         "--b\nContent-Type: image/png; name=\"=?UTF-8?B?w6lsw6g=?=.png\"\n\nPNG\n"
         "--b\nContent-Type: application/zip; name*=koi8-r'ru'%F0%D2.zip\n\nPK\n--b--\n"},
    };
    const std::string folder = plix::testing::makeTempDir("mails");
    std::vector<std::string> files;
    for (const auto& [name, raw] : mails) {
        files.push_back(folder + "/" + std::to_string(files.size()) + ".eml");
        plix::testing::writeFile(files.back(), raw);
    }
    const std::vector<Reading> readings = pythonReadings(files);
    ASSERT_EQ(readings.size(), mails.size());
    std::size_t i = 0;
    for (const auto& [name, raw] : mails) {
        SCOPED_TRACE(name);
        const Reading& python = readings[i++];
        const MailMessage m = MailMessage::parse(raw);
        EXPECT_EQ(m.subject, python.subject);
        // Python reads us-ascii strictly; browsers and mail readers read it as windows-1252 (below).
        if (name != "a bad byte") {
            EXPECT_EQ(m.text, python.text);
        }
        EXPECT_EQ(m.html, python.html);
        std::vector<std::string> names;
        names.reserve(m.attachments.size());
        for (const Attachment& attachment : m.attachments) names.push_back(attachment.filename);
        EXPECT_EQ(names, python.files);
    }
    // The fixtures are the faults: windows-1252 is not Latin-1, and the other sets are not left as raw bytes.
    EXPECT_EQ(MailMessage::parse(mails.at("windows-1252")).text,
              "Price \xE2\x82\xAC 5, \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\xA6\n");
    EXPECT_EQ(MailMessage::parse(mails.at("koi8-r")).subject, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(MailMessage::parse(mails.at("a bad byte")).text, "na\xC3\xAFve\n");
}

// The labels as the web's encoding standard reads them, as browsers and mail readers do: Shift_JIS and Big5 as
// Windows-31J and Big5-HKSCS under each of their labels, MacJapanese through the project's own table, windows-1252's
// quotes and euro sign for Latin-1 and US-ASCII (never C1 controls), GBK's characters beyond GB2312, Unified Hangul
// for EUC-KR, and ISO-2022-JP's half-width katakana.
TEST(MailMessage, TheWebsLabelsAreReadAsBrowsersReadThem) {
    const struct {
        const char* charset;
        std::string bytes, text;
    } cases[] = {
        {"Shift_JIS", "a\\b~\x82\xa0", "a\\b~\xE3\x81\x82"},
        {"x-sjis", "\\~\x87\x40", "\\~\xE2\x91\xA0"},
        {"windows-31j", "\\\x82\xa0", "\\\xE3\x81\x82"},
        {"Big5", "\xc7\xf3\xc6\xa1\xc6\xe7", "\xD0\x90\xE2\x91\xA0\xE3\x81\x81"},
        {"x-x-big5", "\xa4\xa4", "\xE4\xB8\xAD"},
        {"x-mac-japanese", "\x82\xa0\xfd", "\xE3\x81\x82\xC2\xA9"},
        {"SJIS-mac", "\x82\xa0", "\xE3\x81\x82"},
        {"iso-8859-1",
         "\x93"
         "Caf\xe9 \x80"
         "5\x94",
         "\xE2\x80\x9C"
         "Caf\xC3\xA9 \xE2\x82\xAC"
         "5\xE2\x80\x9D"},
        {"latin1", "\x85\xa0", "\xE2\x80\xA6\xC2\xA0"},
        {"us-ascii", "it\x92s", "it\xE2\x80\x99s"},
        // Bytes windows-1252 leaves free are the controls of their number.
        {"windows-1252", "\x81\x9d", "\xC2\x81\xC2\x9D"},
        {"iso-8859-9", "\xd0\xfd\x80", "\xC4\x9E\xC4\xB1\xE2\x82\xAC"},
        {"tis-620", "\xa1\x80", "\xE0\xB8\x81\xE2\x82\xAC"},
        {"iso-8859-11", "\xdb\xe0", "\xEF\xBF\xBD\xE0\xB9\x80"},
        {"gb2312", "\xd6\xd0\xce\xc4\x80", "\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC"},
        {"gbk", "\x81\x40", "\xE4\xB8\x82"},
        {"x-gbk", "\xd6\xd0\x81\x40", "\xE4\xB8\xAD\xE4\xB8\x82"},
        {"euc-kr", "\xb0\xa1\x8c\x63", "\xEA\xB0\x80\xEB\x98\xA0"},
        {"windows-949", "\x8c\x63", "\xEB\x98\xA0"},
        {"korean", "\xb0\xa1", "\xEA\xB0\x80"},
        {"x-mac-cyrillic", "\x80\xa2\xff", "\xD0\x90\xD2\x90\xE2\x82\xAC"},
        {"iso-2022-jp", "\x1b(I123\x1b(BA\x1b$B0$\x1b(J\\~\x1b(B",
         "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3"
         "A\xE9\x98\xBF\xC2\xA5\xE2\x80\xBE"},
        {"iso-2022-jp", "a\x1b(Xb\x80", "a\xEF\xBF\xBD(Xb\xEF\xBF\xBD"},
        // A pair the index lacks is one U+FFFD, never a character of its second byte.
        {"iso-2022-jp", "\x1b$B\x26\x5a\x1b$@\x2f\x2f\x30\x24\x1b(B", "\xEF\xBF\xBD\xEF\xBF\xBD\xE9\x98\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(
            MailMessage::parse(std::string("Content-Type: text/plain; charset=") + c.charset + "\n\n" + c.bytes).text,
            c.text);
    }
    EXPECT_EQ(MailMessage::parse("Subject: =?iso-8859-1?Q?=93Hi=94?=\n\n").subject, "\xE2\x80\x9CHi\xE2\x80\x9D");
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// What Debian's chromium decodes from each sample under each label (its TextDecoder), as UTF-8 in hex; "none"
// where it refuses the label, as it does the replacement encoding's. Empty when chromium gives no answer.
std::map<std::pair<std::string, std::string>, std::string> chromiumReadings(const std::vector<std::string>& labels,
                                                                            const std::vector<std::string>& samples) {
    const std::string folder = plix::testing::makeTempDir("chromium");
    std::string page = "<!doctype html><meta charset=utf-8><body><script>const labels = [";
    for (const std::string& label : labels) page += "'" + label + "',";
    page += "], samples = [";
    for (const std::string& sample : samples) page += "'" + hex(sample) + "',";
    page += R"(];
const bytes = h => new Uint8Array(h.match(/../g).map(b => parseInt(b, 16)));
const hex = s => Array.from(new TextEncoder().encode(s), b => b.toString(16).padStart(2, '0')).join('');
let out = '';
for (const l of labels) for (const s of samples) {
  let r; try { r = hex(new TextDecoder(l).decode(bytes(s))); } catch (e) { r = 'none'; }
  out += l + ' ' + s + ' ' + r + ' ';
}
document.body.textContent = out;</script>)";
    plix::testing::writeFile(folder + "/page.html", page);
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + folder +
                                "/profile --dump-dom file://" + folder + "/page.html 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string dom;
    std::array<char, 65536> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) dom.append(buffer.data(), n);
    ::pclose(pipe);
    const std::size_t start = dom.find("<body>"), end = dom.find("</body>");
    if (start == std::string::npos || end == std::string::npos) return {};
    std::map<std::pair<std::string, std::string>, std::string> readings;
    std::istringstream words(dom.substr(start + 6, end - start - 6));
    for (std::string label, sample, reading; words >> label >> sample >> reading;) readings[{label, sample}] = reading;
    return readings;
}

// Every label of the web's encoding standard reads a mail's bytes as chromium reads them: the label names the
// encoding the standard gives it (not the Latin-1 reading of an unknown name), and that encoding's table holds.
TEST(MailMessage, EveryLabelOfTheWebsStandardReadsAsChromiumReadsIt) {
    if (std::system("command -v chromium >/dev/null") != 0)
        PLIX_SKIP_MISSING_PROGRAM() << "chromium is needed (scripts/install-deps.sh)";
    std::string upper = "Az";
    for (int b = 0x80; b <= 0xFF; ++b) upper += static_cast<char>(b);
    const std::vector<std::string> samples = {
        upper,
        "caf\xc3\xa9 \xe2\x82\xac",  // UTF-8, and a pair in most double-byte sets
        "\xb0\xa1\xa4\xa4 x",  // characters of Big5, GBK, EUC-KR, Shift_JIS and EUC-JP alike
        std::string("A\0\x3d\xd8\0\xde\0\xd8", 8),  // UTF-16: a letter, a pair and a lone surrogate
    };
    std::vector<std::string> labels;
    labels.reserve(webEncodingLabels.size());
    for (const WebEncodingLabel& entry : webEncodingLabels) labels.emplace_back(entry.label);
    const auto readings = chromiumReadings(labels, samples);
    ASSERT_EQ(readings.size(), labels.size() * samples.size()) << "chromium gave no answer";
    for (const WebEncodingLabel& entry : webEncodingLabels) {
        SCOPED_TRACE(entry.label);
        for (const std::string& sample : samples) {
            const std::string chromium = readings.at({std::string(entry.label), hex(sample)});
            // Labels are read without regard to case and blanks around them.
            std::string label(entry.label);
            for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string raw = "Content-Type: text/plain; charset=\" ";
            raw += label;
            raw += "\"\n\n";
            raw += sample;
            const std::string text = MailMessage::parse(raw).text;
            // Chromium's decoder refuses the replacement encoding, whose reading is one U+FFFD.
            EXPECT_EQ(hex(text), chromium == "none" ? hex("\xEF\xBF\xBD") : chromium) << hex(sample);
        }
    }
}

// Where two readings part: the bytes read so far agree, and a few after them show how each goes on.
std::string firstDifference(const std::string& mine, const std::string& theirs) {
    std::size_t at = 0;
    while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
    if (at == mine.size() && at == theirs.size()) return {};
    at -= at % 2;
    return "at hex " + std::to_string(at) + ": " + mine.substr(at > 24 ? at - 24 : 0, 64) + " against " +
           theirs.substr(at > 24 ? at - 24 : 0, 64);
}

// The double-byte encodings read every pair of bytes as chromium reads it, the pairs no table holds too: a lead
// and the byte after it are one U+FFFD, an ASCII byte after a lead is read again. So does ISO-2022-JP every JIS X
// 0208 pair, and its escapes.
TEST(MailMessage, TheWebsDoubleByteEncodingsReadEveryPairAsChromiumReadsIt) {
    if (std::system("command -v chromium >/dev/null") != 0)
        PLIX_SKIP_MISSING_PROGRAM() << "chromium is needed (scripts/install-deps.sh)";
    std::string pairs, triples, singles;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        singles += static_cast<char>(lead);
        singles += ' ';
        for (int trail = 0x30; trail <= 0xFF; ++trail) {
            // Chromium reads Big5's four pointers of a letter and a combining mark otherwise than the standard
            // (below).
            if (lead == 0x88 && (trail == 0x62 || trail == 0x64 || trail == 0xA3 || trail == 0xA5)) continue;
            // And after a broken EUC-JP 0x8F sequence it keeps reading JIS X 0212, where the standard goes back to
            // JIS X 0208: the triples below test that lead.
            if (lead == 0x8F) continue;
            pairs += static_cast<char>(lead);
            pairs += static_cast<char>(trail);
            pairs += ' ';
        }
    }
    for (int second = 0xA0; second <= 0xFF; ++second)
        for (int third = 0x7E; third <= 0xFF; ++third) {
            triples += '\x8f';
            triples += static_cast<char>(second);
            triples += static_cast<char>(third);
            triples += ' ';
        }
    // GB18030's four-byte characters of the Basic Multilingual Plane, and some past it.
    std::string quads;
    for (int pointer = 0; pointer < 39420 + 1000; ++pointer) {
        const int at = pointer < 39420 ? pointer : 189000 + (pointer - 39420) * 1000;
        quads += static_cast<char>(0x81 + at / 12600);
        quads += static_cast<char>(0x30 + at / 1260 % 10);
        quads += static_cast<char>(0x81 + at / 10 % 126);
        quads += static_cast<char>(0x30 + at % 10);
    }
    // ISO-2022-JP's JIS X 0208 pairs after either escape, and its escapes and pairs cut or out of place.
    std::string jis;
    for (int row = 0x21; row <= 0x7E; ++row)
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            jis += static_cast<char>(row);
            jis += static_cast<char>(cell);
        }
    const std::vector<std::string> labels = {"shift_jis", "euc-jp", "big5", "euc-kr", "gbk", "gb18030", "iso-2022-jp"};
    const std::vector<std::string> samples = {pairs,
                                              triples,
                                              singles,
                                              quads + " \x81",
                                              "\x8f\xa1",
                                              "\x1b$B" + jis + "\x1b(Bz",
                                              "\x1b$@" + jis,
                                              "\x1b$B\x26\x5a\x1b$@\x2f\x2f\x1b(Bx",
                                              "\x1b(B\x1b(Ba\x1b$B\x1b(Jb\x1b(I\x1b(I!_`\x1b",
                                              "\x1b$B0\x1b(Ba\x1b$B0\n0\x1b$B0",
                                              "a\x1b(Xb\x1b$Ac\x1b$\x1b(a\x0e\x0f\x1b$",
                                              "\x1b(J\\~\x80\x1b(I\x7e\x1b$B!!!"};
    const auto readings = chromiumReadings(labels, samples);
    ASSERT_EQ(readings.size(), labels.size() * samples.size()) << "chromium gave no answer";
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        for (const std::string& sample : samples) {
            std::string raw = "Content-Type: text/plain; charset=" + label;
            raw += "\n\n";
            raw += sample;
            SCOPED_TRACE(hex(sample.substr(0, 8)));
            EXPECT_EQ(firstDifference(hex(MailMessage::parse(raw).text), readings.at({label, hex(sample)})), "");
        }
    }
}

// The labels the table lacked read as their encodings, a byte-order mark names the encoding whatever the label, and
// the standard's UTF-8 and UTF-16 decoders put one U+FFFD for each broken sequence.
TEST(MailMessage, TheStandardsLabelsAndDecodersHoldForTheirOwnCases) {
    const struct {
        const char* charset;
        std::string bytes, text;
    } cases[] = {
        {"iso-8859-8-i", "\xf9\xec\xe5\xed", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"logical", "\xe0", "\xD7\x90"},
        {"visual", "\xe0", "\xD7\x90"},
        {"csiso88596i", "\xc7", "\xD8\xA7"},
        {"sun_eu_greek", "\xe1", "\xCE\xB1"},
        {"l9", "\xa4", "\xE2\x82\xAC"},
        {"koi", "\xc1", "\xD0\xB0"},
        {"koi8_r", "\xf0", "\xD0\x9F"},
        // KOI8-U's Belarusian short u, where other KOI8-RU tables put box drawing.
        {"koi8-ru", "\xae\xbe", "\xD1\x9E\xD0\x8E"},
        {"x-mac-roman", "\x8a\xdb", "\xC3\xA4\xE2\x82\xAC"},
        {"x-cp1250", "\x8a", "\xC5\xA0"},
        {"x-cp1258", "\xd2", "\xCC\x89"},
        {"x-euc-jp", "\xc6\xfc", "\xE6\x97\xA5"},
        {"big5", "\x88\x62\x88\xa5", "\xC3\x8A\xCC\x84\xC3\xAA\xCC\x8C"},
        {"unicodefeff", std::string("H\0i\0", 4), "Hi"},
        {"unicodefffe", std::string("\0H\0i", 4), "Hi"},
        {"iso-10646-ucs-2", std::string("\xac\x20", 2), "\xE2\x82\xAC"},
        {"x-user-defined", "a\x80\xff", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"iso-2022-kr", "\x1b$)C\x0e!!", "\xEF\xBF\xBD"},
        // A shift byte read again after an escape the standard does not know is out of place there as anywhere
        // (chromium drops it).
        {"iso-2022-jp", "\x1b(\x0e", "\xEF\xBF\xBD(\xEF\xBF\xBD"},
        // A byte-order mark names the encoding; the label's own one is dropped.
        {"windows-1252", "\xef\xbb\xbf\xc3\xa9", "\xC3\xA9"},
        {"utf-16le", std::string("\xfe\xff\0H", 4), "H"},
        {"utf-8", "\xef\xbb\xbfx", "x"},
        // UTF-8: a cut sequence, a surrogate, an overlong form, a byte that starts nothing.
        {"utf-8", "a\xe2\x82z\xed\xa0\x80\xc0\xaf\xff",
         "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // UTF-16: a lone trail, a lead before a letter, an odd last byte.
        {"utf-16le",
         std::string("\x00\xdc\x00\xd8"
                     "A\0"
                     "B",
                     7),
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "A\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        EXPECT_EQ(
            MailMessage::parse(std::string("Content-Type: text/plain; charset=") + c.charset + "\n\n" + c.bytes).text,
            c.text);
    }
    EXPECT_EQ(MailMessage::parse("Subject: =?x-mac-roman?Q?=8A?=\n\n").subject, "\xC3\xA4");
}

// A character set no one here knows keeps its bytes readable: as UTF-8 when they are, else each byte as itself.
TEST(MailMessage, AnUnknownCharacterSetKeepsItsBytesReadable) {
    EXPECT_EQ(MailMessage::parse("Content-Type: text/plain; charset=x-unheard-of\n\nCaf\xC3\xA9\n").text,
              "Caf\xC3\xA9\n");
    EXPECT_EQ(MailMessage::parse("Content-Type: text/plain; charset=x-unheard-of\n\nCaf\xE9\n").text, "Caf\xC3\xA9\n");
    EXPECT_EQ(MailMessage::parse("Subject: =?x-unheard-of?Q?Caf=E9?=\n\n").subject, "Caf\xC3\xA9");
    // No iconv option rides in on a name.
    EXPECT_EQ(MailMessage::parse("Content-Type: text/plain; charset=\"utf-8//IGNORE\"\n\nCaf\xE9\n").text,
              "Caf\xC3\xA9\n");
}

// A long name is cut between characters and keeps its extension, so the file the record names exists.
TEST(MailMessage, ALongFileNameIsCutBetweenCharactersAndKeepsItsExtension) {
    const std::string euro = "\xE2\x82\xAC";
    std::string stem;
    for (int k = 0; k < 80; ++k) stem += euro;  // 240 bytes
    const struct {
        std::string name, expected;
    } cases[] = {
        {stem + ".pdf", stem.substr(0, 195) + ".pdf"},
        {std::string(199, 'a') + euro + ".txt", std::string(196, 'a') + ".txt"},
        {"x" + stem, "x" + stem.substr(0, 198)},
        {std::string(300, 'b') + ".tar.gz", std::string(197, 'b') + ".gz"},
        {std::string(150, 'c') + "." + std::string(100, 'd'), std::string(150, 'c') + "." + std::string(49, 'd')},
        {"short.pdf", "short.pdf"},
    };
    for (const auto& c : cases) {
        const std::string safe = safeFileName(c.name);
        EXPECT_EQ(safe, c.expected) << c.name;
        EXPECT_LE(safe.size(), 200u);
    }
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

// Gathers what a sink is given, attachment by attachment.
struct RecordingSink : AttachmentSink {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    int pieces = 0;
    bool discarded = false, open = false;
    bool begin(const Attachment& attachment) override {
        EXPECT_FALSE(open);
        EXPECT_TRUE(attachment.bytes.empty());
        files.emplace_back(attachment.filename, "");
        return open = true;
    }
    bool write(std::string_view bytes) override {
        EXPECT_TRUE(open);
        ++pieces;
        files.back().second += bytes;
        return true;
    }
    void end() override { open = false; }
    void discard() override {
        discarded = true;
        files.clear();
    }
};

// A sink gets an attachment in pieces, decoded as the message without a sink holds it, whatever its encoding and
// wherever the pieces are cut; the message then holds no attachment bytes.
TEST(MailMessage, ASinkGetsEachAttachmentInPiecesDecodedAsAWhole) {
    std::string base64, quoted, plain;
    for (int i = 0; i < 60000; ++i) {
        base64 += "QUJD" + std::string(i % 3 == 0 ? "RA==" : "REVG") + "\r\n";  // lines that end mid-quantum too
        quoted += "caf=C3=A9 " + std::to_string(i) + (i % 2 ? "=\r\n" : "\r\n");
        plain += "line " + std::to_string(i) + "\r\n";
    }
    const std::pair<const char*, const std::string*> encodings[] = {
        {"base64", &base64}, {"quoted-printable", &quoted}, {"7bit", &plain}};
    for (const auto& [encoding, body] : encodings) {
        SCOPED_TRACE(encoding);
        ASSERT_GT(body->size(), std::size_t(512) << 10);
        const std::string raw = std::string(
                                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                    "Content-Type: text/plain\r\n\r\nhi\r\n--b\r\n"
                                    "Content-Type: application/x-data; name=d.bin\r\n"
                                    "Content-Transfer-Encoding: ") +
                                encoding + "\r\n\r\n" + *body + "--b--\r\n";
        const MailMessage whole = MailMessage::parse(raw);
        ASSERT_EQ(whole.attachments.size(), 1u);
        RecordingSink sink;
        const MailMessage streamed = MailMessage::parse(raw, &sink);
        ASSERT_EQ(streamed.attachments.size(), 1u);
        EXPECT_EQ(streamed.attachments[0].filename, "d.bin");
        EXPECT_TRUE(streamed.attachments[0].bytes.empty());
        EXPECT_EQ(streamed.text, whole.text);
        ASSERT_EQ(sink.files.size(), 1u);
        EXPECT_EQ(sink.files[0].first, "d.bin");
        EXPECT_TRUE(sink.files[0].second == whole.attachments[0].bytes);
        EXPECT_GT(sink.pieces, 1);
        EXPECT_FALSE(sink.discarded);
    }

    // Over the part bound the sink lets go of what it was given.
    std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 600; ++i) many += "--b\r\nContent-Type: application/x-p; name=p\r\n\r\nP\r\n";
    RecordingSink sink;
    const MailMessage over = MailMessage::parse(many + "--b--\r\n", &sink);
    EXPECT_TRUE(over.keptAsSource);
    EXPECT_TRUE(sink.discarded);
    EXPECT_TRUE(sink.files.empty());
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
