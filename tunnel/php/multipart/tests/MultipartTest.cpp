#include <gtest/gtest.h>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/multipart/Multipart.h"

using namespace ravlin::multipart;
using ravlin::testing::hex;

namespace {

// A JSON-like form of a field value with the bytes of texts as they are (CR and LF escaped), so UTF-8 reads.
std::string render(const ravlin::php::Value& v) {
    using K = ravlin::php::Value::Kind;
    switch (v.kind()) {
    case K::null: return "null";
    case K::boolean: return v.asBool() ? "true" : "false";
    case K::string: {
        std::string out = "\"";
        for (char c : v.asString()) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
        return out + "\"";
    }
    case K::array: {
        std::string out = "{";
        for (const auto& key : v.asObject().Keys()) {
            if (out.size() > 1) out += ",";
            out += "\"" + key + "\":" + render(v.asObject().Value(key));
        }
        return out + "}";
    }
    default: return "?";
    }
}

// The form fields, or the error text.
std::string fields(std::string_view raw) {
    auto r = PostData(raw);
    if (!r) return r.error().Error();
    std::string out = "[";
    for (const auto& f : *r) out += (out.size() > 1 ? "," : "") + render(f);
    return out + "]";
}

std::string post(std::string_view boundary, std::string_view body, std::string_view eol = "\r\n") {
    std::string s = "POST /upload HTTP/1.1";
    s += eol;
    s += "Host: example.test";
    s += eol;
    s += "Content-Type: multipart/form-data; boundary=" + std::string(boundary);
    s += eol;
    s += eol;
    s += body;
    return s;
}

std::string field(std::string_view name, std::string_view value) {
    return "{\"name\":\"" + std::string(name) + "\",\"value\":\"" + std::string(value) +
           "\",\"is_file\":false,\"filename\":null,\"mime_type\":null}";
}

std::string file(std::string_view name, std::string_view filename, std::string_view type) {
    return "{\"name\":\"" + std::string(name) + "\",\"value\":null,\"is_file\":true,\"filename\":\"" +
           std::string(filename) + "\",\"mime_type\":\"" + std::string(type) + "\"}";
}

}  // namespace

TEST(PostData, ListsFieldsAndFiles) {
    const std::string body =
        "preamble is ignored\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=a\r\n"
        "\r\n"
        "x\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"upload\"; filename=\"report.pdf\"\r\n"
        "Content-Type: application/pdf\r\n"
        "\r\n"
        "%PDF-1.4 binary \x01\x02\xFF\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
        "\r\n"
        "\r\n"
        "--XyZ\r\n"
        "content-disposition: form-data; name=a;b\r\n"
        "\r\n"
        "multi\r\nline\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; NAME=upper\r\n"
        "\r\n"
        "v\r\n"
        "--XyZ--\r\n"
        "epilogue too";
    EXPECT_EQ(fields(post("XyZ", body)), "[" + field("a", "x") + "," + file("upload", "report.pdf", "application/pdf") +
                                             "," + file("empty", "", "application/octet-stream") + "," +
                                             field("a", "multi\\r\\nline") +
                                             ",{\"name\":null,\"value\":\"v\",\"is_file\":false,\"filename\":null,"
                                             "\"mime_type\":null}]");
}

TEST(PostData, FramingEdges) {
    struct Case {
        const char* what;
        std::string raw, want;
    };
    const std::string lf = post("b",
                                "--b\nContent-Disposition: form-data; name=a\n\nx\n--b\n"
                                "Content-Disposition: form-data; name=c\n\ny\n--b--",
                                "\n");
    const std::vector<Case> cases = {
        {"not a multipart", "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=1", "[]"},
        {"no content type", "POST / HTTP/1.1\r\n\r\na=1", "[]"},
        {"LF only, closing without a line end", lf, "[" + field("a", "x") + "," + field("c", "y") + "]"},
        {"boundary text inside a body line",
         post("b", "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nsee --b and --b-- here\r\n--bx\r\n--b--\r\n"),
         "[" + field("a", "see --b and --b-- here\\r\\n--bx") + "]"},
        {"empty boundary", post("", "--\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n----\r\n"),
         "[" + field("a", "x") + "]"},
        {"missing boundary", "POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n",
         "InvalidArgumentException: Can't find boundary in content type"},
        {"boundary named with case", "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; Boundary=b\r\n\r\n",
         "InvalidArgumentException: Can't find boundary in content type"},
        {"no closing separator", post("b", "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n"),
         "LogicException: Can't find multi-part content"},
        {"no part", post("b", "--b--\r\n"), "LogicException: Can't find multi-part content"},
        {"no body at all", post("b", ""), "LogicException: Can't find multi-part content"},
        {"head never ends", "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n",
         "InvalidArgumentException: Content is not valid"},
        {"part head never ends", post("b", "--b\r\nContent-Disposition: form-data; name=a\r\n--b--\r\n"),
         "InvalidArgumentException: Content is not valid"},
        {"continuation first", " folded\r\n\r\n", "ErrorException: Undefined array key -1"},
        {"two dispositions",
         post(
             "b",
             "--b\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=c\r\n\r\nx\r\n--b--"),
         "ErrorException: Array to string conversion"},
        {"nested multipart without a file name",
         post("b",
              "--b\r\nContent-Disposition: form-data; name=a\r\nContent-Type: multipart/mixed; boundary=c\r\n\r\n"
              "--c\r\n\r\ninner\r\n--c--\r\n--b--\r\n"),
         "LogicException: MultiPart content, there aren't body"},
        {"folded header line", post("b", "--b\r\nContent-Disposition: form-data;\r\n\tname=folded\r\n\r\nx\r\n--b--"),
         "[" + field("folded", "x") + "]"},
    };
    for (const auto& c : cases) EXPECT_EQ(fields(c.raw), c.want) << c.what;
}

TEST(PostData, DecodesHeaderWordsParametersAndBodies) {
    struct Case {
        const char* what;
        std::string part, want;
    };
    const std::vector<Case> cases = {
        {"raw UTF-8 file name", "Content-Disposition: form-data; name=f; filename=\"\xC3\xA9.txt\"\r\n\r\ndata",
         file("f", "??.txt", "application/octet-stream")},
        {"encoded-word file name",
         "Content-Disposition: form-data; name=f; filename=\"=?UTF-8?B?w6kudHh0?=\"\r\n\r\ndata",
         file("f", "\xC3\xA9.txt", "application/octet-stream")},
        {"RFC 2231 file name", "Content-Disposition: form-data; name=f; filename*=UTF-8''%E2%82%AC.txt\r\n\r\ndata",
         file("f", "\xE2\x82\xAC.txt", "application/octet-stream")},
        {"RFC 2231 Latin-1 with a language", "Content-Disposition: form-data; name*=iso-8859-1'en'%A3%20rates\r\n\r\nv",
         field("\xC2\xA3 rates", "v")},
        {"unknown RFC 2231 charset", "Content-Disposition: form-data; name=f; filename*=x-unknown''a\r\n\r\ndata",
         "ValueError: mb_convert_encoding(): Argument #3 ($from_encoding) contains invalid encoding \"x-unknown\""},
        {"media type kept as it stands",
         "Content-Disposition: form-data; name=f; filename=a\r\nContent-Type: Text/Plain ; charset=x\r\n\r\n",
         file("f", "a", "Text/Plain ")},
        {"media type 0", "Content-Disposition: form-data; name=f; filename=a\r\nContent-Type: 0\r\n\r\n",
         file("f", "a", "application/octet-stream")},
        {"base64 in capitals",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: BASE64\r\n\r\naGVs\r\nbG8=\r\n",
         field("a", "hello")},
        {"quoted-printable",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: quoted-printable\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n\r\ncaf=C3=A9 =\r\nau lait",
         field("a", "caf\xC3\xA9 au lait")},
        {"8bit Latin-1",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\ncaf\xE9",
         field("a", "caf\xC3\xA9")},
        {"8bit undefined byte",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Type: text/plain; charset=ISO-8859-3\r\n\r\n\xA5",
         field("a", "?")},
        {"8bit detected UTF-8",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9",
         field("a", "\xC3\xA9")},
        {"8bit octet-stream",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Type: application/octet-stream\r\n\r\nplain",
         field("a", "plain")},
        {"unknown body charset",
         "Content-Disposition: form-data; name=a\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Type: text/plain; charset=klingon\r\n\r\nx",
         "ValueError: mb_convert_encoding(): Argument #3 ($from_encoding) contains invalid encoding \"klingon\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fields(post("b", "--b\r\n" + c.part + "\r\n--b--\r\n")),
                  c.want.starts_with("{") ? "[" + c.want + "]" : c.want)
            << c.what;
    // Without a transfer encoding a declared charset changes nothing.
    auto raw =
        post("b",
             "--b\r\nContent-Disposition: form-data; name=a\r\nContent-Type: text/plain; charset=ISO-8859-1\r\n\r\n"
             "caf\xE9\r\n--b--");
    auto r = PostData(raw);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(hex(r->at(0).asObject().Value("value").asString()), hex("caf\xE9"));
}

TEST(Parse, LongHeaderLinesAndNesting) {
    // A line of exactly 8,191 bytes (LF included) runs on into the next one.
    std::string name(8191 - std::string_view("X-Long: \n").size(), 'a');
    const std::string input = "X-Long: " + name + "\nmo\n\nbody";  // the parts are views of it
    auto joined = Parse(input);
    ASSERT_TRUE(joined.has_value()) << joined.error().Error();
    ASSERT_EQ(joined->headers.size(), 1u);
    EXPECT_EQ(joined->headers[0].values[0], name + "mo");
    EXPECT_EQ(joined->data.substr(joined->bodyOffset), "body");
    // 8,193 bytes once joined is one too many.
    EXPECT_EQ(Parse("X-Long: " + name + "\nmor\n\nbody").error().Error(),
              "InvalidArgumentException: Malformed header: header value is too long");
    // Joined continuation lines over 8,192 bytes fail.
    std::string head = "X-Long: " + std::string(4000, 'a') + "\r\n " + std::string(4000, 'b') + "\r\n " +
                       std::string(190, 'c') + "\r\n\r\n";
    EXPECT_EQ(Parse(head).error().Error(), "InvalidArgumentException: Malformed header: header value is too long");
    // A huge head with many lines still parses.
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
    EXPECT_EQ(Parse(many + "\r\n").value().headers.size(), 20000u);

    // Nested multiparts keep their tree; a file may hold a multipart.
    auto nested = [](int depth) {
        std::string inner = "Content-Disposition: form-data; name=leaf\r\n\r\nx";
        for (int d = depth; d > 0; --d) {
            std::string b = "b" + std::to_string(d);
            inner = "Content-Type: multipart/mixed; boundary=" + b +
                    "\r\nContent-Disposition: form-data; name=n; filename=f\r\n\r\n--" + b + "\r\n" + inner + "\r\n--" +
                    b + "--";
        }
        return "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=top\r\n\r\n--top\r\n" + inner +
               "\r\n--top--\r\n";
    };
    auto shallow = nested(3);
    auto tree = Parse(shallow);
    ASSERT_TRUE(tree.has_value()) << tree.error().Error();
    const Part* p = &*tree;
    for (int d = 0; d <= 3; ++d) {
        ASSERT_EQ(p->parts.size(), 1u) << d;
        p = &p->parts[0];
    }
    EXPECT_EQ(p->Body().value(), "x");
    EXPECT_EQ(fields(shallow), "[" + file("n", "f", "multipart/mixed") + "]");
    EXPECT_TRUE(Parse(nested(maxNestingDepth - 1)).has_value());
    // Past the cap (and far past it, where the recursion would have run out of stack) nothing is found.
    EXPECT_EQ(Parse(nested(maxNestingDepth)).error().Error(), "LogicException: Can't find multi-part content");
    const int levels = 50000;
    std::string deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int d = 0; d < levels; ++d)
        deep += "--b" + std::to_string(d) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(d + 1) +
                "\r\n\r\n";
    deep += "--b" + std::to_string(levels) + "\r\n\r\nleaf\r\n--b" + std::to_string(levels) + "--";
    for (int d = levels - 1; d >= 0; --d) deep += "\r\n--b" + std::to_string(d) + "--";
    EXPECT_EQ(Parse(deep).error().Error(), "LogicException: Can't find multi-part content");
}

TEST(parseHeaderContent, SplitsAtEverySemicolon) {
    auto c = parseHeaderContent("form-data ; name=\"a;b\";0;;flag; name=second; x = \" q \"; ").value();
    EXPECT_EQ(c.value, "form-data ");
    ASSERT_EQ(c.names, (std::vector<std::string>{"name", "b\"", "flag", "x", " "}));
    EXPECT_EQ(c.find("name")->value, "second");
    EXPECT_EQ(c.find("b\"")->value, "");
    EXPECT_EQ(c.find("x")->value, "q");
    EXPECT_EQ(base64Decode("aGVs\r\nbG8=!"), "hello");
    EXPECT_EQ(base64Decode("QQ"), "A");
    EXPECT_EQ(quotedPrintableDecode("a=41=\r\nb= \t\nc=\rd=zz="), "aAbcd=zz");
    EXPECT_EQ(quotedPrintableDecode(std::string("a=41\0=42", 8)), "aA");
}
