/*
 * Checks URL parsing, IPv6 validation and URI handling, the first two against a real PHP
 * interpreter. Those two comparisons build one PHP script from a list of texts, run it, and match
 * each output line with the C++ result for the text at the same index, so both sides must keep the
 * list's order. The remaining tests use expected values written here and run no PHP.
 * serializedParts turns a parsed URL into the bytes PHP's serialize() would write, which lets a
 * whole result be compared as one string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/psr7/Uri.h"

using namespace ravlin::psr7;
using ravlin::testing::hex;
using ravlin::testing::phpString;
using ravlin::testing::runPhpLines;

namespace {

// parse_url's array in PHP's key order, as serialize() writes it.
std::string serializedParts(const std::optional<URLParts>& parts) {
    // parse_url returns false for a text it can't parse, and serialize(false) is b:0;, so an empty
    // optional maps to that.
    if (!parts) return "b:0;";
    std::string body;
    int n = 0;
    // An unset component adds nothing, while one that is set but empty is written with length 0.
    // The comparison therefore notices when a parser confuses a missing query with an empty one.
    auto add = [&](const char* key, const std::optional<std::string>& v) {
        if (!v) return;
        ++n;
        // serialize() counts bytes, as size() does, so values with a NUL or UTF-8 text get the
        // right length. The host h becomes s:4:"host";s:1:"h";.
        body += "s:" + std::to_string(std::strlen(key)) + ":\"" + key + "\";s:" + std::to_string(v->size()) + ":\"" +
                *v + "\";";
    };
    add("scheme", parts->scheme);
    add("host", parts->host);
    // The port is an integer in PHP's array, so it takes the i: form, without a length or quotes.
    // It must stay between host and user, because the order of keys is part of the serialized
    // text.
    if (parts->port) {
        ++n;
        body += "s:4:\"port\";i:" + std::to_string(*parts->port) + ";";
    }
    add("user", parts->user);
    add("pass", parts->pass);
    add("path", parts->path);
    add("query", parts->query);
    add("fragment", parts->fragment);
    // The text //h gives a:1:{s:4:"host";s:1:"h";}, where 1 counts the components that were set.
    return "a:" + std::to_string(n) + ":{" + body + "}";
}

}  // namespace

// Failures are compared like successes, since a rejected text has a serialized form too.
TEST(ParseURL, EqualsPhpParseUrl) {
    // The ports lie around the edges of the range: 0, 65535, 65536, signs, spaces and leading
    // zeros. The text with a NUL is built with its length of 12, as a plain C string would end at
    // the NUL.
    std::vector<std::string> texts = {
        "",
        "http://example.com",
        "host.test:8080/x",
        "abc:123456",
        "//host:123456",
        "a:b",
        "//host/p",
        "file:///C:/dir",
        "file:///etc/passwd",
        "FILE:///c:/x",
        "file://host/x",
        "http://u:p@h:81/p?q=1#f",
        "http://u@h",
        "http://@h",
        "http://h:",
        "http://h:0",
        "http://h:65535",
        "http://h:65536",
        "http://h:-1",
        "http://h: 12",
        "http://h:+12",
        "http://h:12ab",
        "http://h:123456",
        "http://[::1]:80/x",
        "http://[::1]/x",
        "http://[::1",
        "http://a:b@[::1]:8080",
        "mailto:a@b.c",
        "x:",
        ":",
        ":80",
        ":80/x",
        ":abc",
        "a.com:80",
        "a.com:80/x",
        "a.com:1234567",
        "localhost:65536",
        "/just/path?x#y",
        "?q",
        "#f",
        "#",
        "?",
        "http://h?",
        "http://h#",
        "http:/x",
        "http:x",
        "ht tp://h",
        "1http://h",
        "-x:1",
        "a+b.c-d://h",
        "http://h/p?a=1?b#c#d",
        "//",
        "///x",
        "http://",
        "http:///x",
        "http://h/\x01\x7f\x80\xad\xff",
        std::string("http://h/a\0b", 12),
        "http://a@b@c/x",
        "http://a:b:c@h",
        "http://h:80:90",
        "scheme://h:0",
        "//h:0:12/",
        "s://h:007",
        "x://h/a:b",
        "http://h\\x",
        "a:12/x",
        "ab:123456/x",
        "a:b/c:d",
        "g?y#s:",
        "http://h/%zz",
        "file:///",
        "file://",
        "file:/x",
        "file:x",
        "http://h:8080?x",
        "http://h:8080#x",
        "http:8080",
        "http:80/x",
        "javascript:alert(1)",
        "http://[v1.x]/",
        "http:///",
        "\xc3\xa9:x",
        "a:%41",
        "tcp://h:1/?",
        "//h:",
        "http://h:/x",
        "//user@:80",
        "http://h:0000080/x",
    };
    // The standard fixes mt19937's output for a given seed, and taking a remainder avoids the
    // distribution classes, whose results may differ between libraries. The same 400 texts of 1 to
    // 14 characters are made on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Mostly delimiters, so that short texts put them in unusual places. The a and the 1 let
    // schemes, hosts and ports form, and \x01 exercises the replacement of control characters.
    const std::string alphabet = ":/?#@[]a1 %\x01.";
    for (int i = 0; i < 400; ++i) {
        std::string r;
        int n = 1 + static_cast<int>(rng() % 14);
        for (int k = 0; k < n; ++k) r += alphabet[rng() % alphabet.size()];
        texts.push_back(r);
    }
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    // Hex keeps NUL and non-UTF-8 bytes intact and guarantees one output line per text.
    code += "];\nforeach ($ts as $t) { echo bin2hex(serialize(parse_url($t))), \"\\n\"; }";
    auto lines = runPhpLines(code);
    // The loop indexes lines by the position in texts, so a short output must stop the test here.
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(hex(serializedParts(ParseURL(texts[i]))), lines[i]) << "text " << texts[i];
    }
}

TEST(ParseURL, KeepsBytesOfUtf8AndReplacesControlCharacters) {
    // PHP 8 replaces only the C control characters; bytes 0x80 to 0x9F and 0xAD belong to UTF-8 text and stay.
    auto p = ParseURL(std::string("/a\0b/\xc3\xa9\xc2\xad", 9));
    ASSERT_TRUE(p);
    // The NUL turns into a single underscore and the four UTF-8 bytes at the end stay. The length
    // of 9 given above covers them all.
    EXPECT_EQ(*p->path, "/a_b/\xc3\xa9\xc2\xad");
}

// PHP's filter decides which forms count: where :: may stand, how many groups fit beside it, and
// where an IPv4 tail is allowed.
TEST(ValidIPv6, EqualsPhpFilter) {
    std::vector<std::string> texts = {
        "::1",
        "1::",
        "::ffff:1.2.3.4",
        "::",
        "1:2:3:4:5:6:7:8",
        ":1",
        "1:::2",
        "1::2::3",
        "12345::",
        "::1.2.3",
        "",
        "1",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1::2:3:4:5:6:7:8",
        "fe80::1%eth0",
        "::ffff:256.1.1.1",
        "::ffff:01.2.3.4",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3.4",
        "1.2.3.4",
        ":::",
        "1:",
        "1::2:",
        "ABCD:ef01::",
        "g::",
        "::0.0.0.0",
        "1:2:3:4:5::1.2.3.4",
        "a:1.2.3.4",
        ":1.2.3.4",
        "::1.2.3.4.5",
        "::1..2.3",
        "0:0:0:0:0:0:0:0",
        "::ffff:1.2.3.4:1",
        "1::1.2.3.4",
        "[::1]",
        " ::1",
        "::1 ",
        "1:2:3:4:5:6:7:8:",
        ":1:2:3:4:5:6:7",
        "00000::",
        "0000::",
        "::1.2.3.04",
        "1:2:3:4:5:6::1.2.3.4",
        "1::2:3:4:5:6:1.2.3.4",
    };
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    // filter_var returns the address itself or false, so the strict comparison reduces its answer
    // to 0 or 1.
    code +=
        "];\nforeach ($ts as $t) { echo filter_var($t, FILTER_VALIDATE_IP, FILTER_FLAG_IPV6) === false ? 0 : 1, "
        "\"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(ValidIPv6(texts[i]) ? "1" : "0", lines[i]) << texts[i];
    }
}

// Scheme and host are lower-cased while the user info keeps its case. Port 80 is the default for
// http, so it disappears from both Port() and String().
TEST(NewURI, NormalisesComponents) {
    auto u = NewURI("HTTP://User@SRV:80/a b?x=1#f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Scheme(), "http");
    EXPECT_EQ(u->UserInfo(), "User");
    EXPECT_EQ(u->Host(), "srv");
    EXPECT_FALSE(u->Port());
    EXPECT_EQ(u->Path(), "/a%20b");
    EXPECT_EQ(u->Query(), "x=1");
    EXPECT_EQ(u->Fragment(), "f");
    EXPECT_EQ(u->String(), "http://User@srv/a%20b?x=1#f");

    // The fields are filled by position, so their order must match the rows below. An unset port
    // means that none is reported, which differs from the explicit port 0 in the ws row.
    struct Case {
        std::string text, scheme, host, path, query, string;
        std::optional<int> port;
    };
    // A percent sign that starts no valid escape is encoded, so %zz becomes %25zz, while %41 is
    // left as it is. Only the first # starts the fragment; the second becomes %23, visible only in
    // the full string.
    const Case cases[] = {
        {"/a%zz", "", "", "/a%25zz", "", "/a%25zz", {}},
        {"/a%41", "", "", "/a%41", "", "/a%41", {}},
        {"foo:bar", "foo", "", "bar", "", "foo:bar", {}},
        {"foo bar", "", "", "foo%20bar", "", "foo%20bar", {}},
        {"https://h:8443/p?a=b c&d=\xc3\xa9", "https", "h", "/p", "a=b%20c&d=%C3%A9",
         "https://h:8443/p?a=b%20c&d=%C3%A9", 8443},
        {"https://h:443", "https", "h", "", "", "https://h", {}},
        {"ftp://h:21/x", "ftp", "h", "/x", "", "ftp://h/x", {}},
        {"http://[::1]:8080/x", "http", "[::1]", "/x", "", "http://[::1]:8080/x", 8080},
        {"http://[FE80::1]/", "http", "[fe80::1]", "/", "", "http://[fe80::1]/", {}},
        {"//h/p", "", "h", "/p", "", "//h/p", {}},
        {"file:///etc/hosts", "file", "", "/etc/hosts", "", "file:///etc/hosts", {}},
        {"a/b?c?d#e#f", "", "", "a/b", "c?d", "a/b?c?d#e%23f", {}},
        {"http://h/a~b+c", "http", "h", "/a~b+c", "", "http://h/a~b+c", {}},
        {"ws://h:0/x", "ws", "h", "/x", "", "ws://h:0/x", 0},
    };
    for (const auto& c : cases) {
        auto r = NewURI(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().text();
        EXPECT_EQ(r->Scheme(), c.scheme) << c.text;
        EXPECT_EQ(r->Host(), c.host) << c.text;
        EXPECT_EQ(r->Path(), c.path) << c.text;
        EXPECT_EQ(r->Query(), c.query) << c.text;
        EXPECT_EQ(r->Port(), c.port) << c.text;
        EXPECT_EQ(r->String(), c.string) << c.text;
    }
    EXPECT_EQ(NewURI("")->String(), "");
    // Encoding leaves the existing %40 alone and changes only the space.
    EXPECT_EQ(NewURI("http://u:p%40ss w@h")->UserInfo(), "u:p%40ss%20w");
}

TEST(NewURI, Errors) {
    // Two kinds of message occur: one repeats the whole text when it can't be split, the other
    // quotes just the rejected host.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h:65536/", "Unable to parse URI: http://h:65536/"},
        {"http:///x", "Unable to parse URI: http:///x"},
        {"http://[::1]x/", "Unable to parse URI: http://[::1]x/"},
        {"http://h/\xff", "Unable to parse URI: http://h/\xff"},
        {"http://a b/", "Invalid host: \"a b\""},
        {"http://[::1/", "Invalid host: \"[:\""},  // the last ":" is read as a port separator
        {"http://h\\x/", "Invalid host: \"h\\x\""},
    };
    for (const auto& [text, message] : cases) {
        auto r = NewURI(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().Class, "GuzzleHttp\\Psr7\\Exception\\MalformedUriException");
        EXPECT_EQ(r.error().Message, message);
        EXPECT_EQ(r.error().text(), "GuzzleHttp\\Psr7\\Exception\\MalformedUriException: " + message);
    }
}

TEST(URI, WithSchemeAndComposition) {
    auto u = NewURI("/path");
    // Changing to http lower-cases the scheme and fills the missing host with localhost.
    auto https = u->WithScheme("HTTP");
    ASSERT_TRUE(https);
    EXPECT_EQ(https->Host(), "localhost");
    EXPECT_EQ(https->String(), "http://localhost/path");
    // Port 443 is kept under http but is the default for https, so the change of scheme removes
    // it.
    auto withPort = NewURI("http://h:443/x")->WithScheme("https");
    EXPECT_FALSE(withPort->Port());
    EXPECT_EQ(*NewURI("http://h/x")->WithScheme("http"), *NewURI("http://h/x"));
    auto file = NewURI("file:/x");
    EXPECT_EQ(file->String(), "file:///x");

    // Two slashes inside a relative path are fine; only a path that starts with them is refused
    // below.
    auto doubleSlash = NewURI("x//y")->WithScheme("");
    EXPECT_TRUE(doubleSlash);
    auto relative = NewURI("a")->WithScheme("mailto");
    ASSERT_TRUE(relative);
    // Without its scheme this would be written a:b, and a would then be read as the scheme.
    auto bad = NewURI("mailto:a:b")->WithScheme("");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message, "A relative URI must not have a path beginning with a segment containing a colon");
    auto slashes = NewURI("file:////y");
    ASSERT_TRUE(slashes);
    auto twoSlashes = slashes->WithScheme("y");
    ASSERT_FALSE(twoSlashes);
    EXPECT_EQ(twoSlashes.error().Message,
              "The path of a URI without an authority must not start with two slashes \"//\"");
}
