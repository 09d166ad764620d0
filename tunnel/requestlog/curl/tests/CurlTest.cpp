/*
 * Checks the exported command text, the parser's errors, the size limit and the shell quoting
 * without starting a shell or curl. The first two tests run tables of raw requests: one compares
 * whole commands from FromRaw, the other the class and message of each error from ParseRequest.
 * The expected strings are exact, so a change of spacing, option order or line wrapping in Format
 * shows up here.
 */
#include "tunnel/requestlog/curl/Curl.h"

#include <gtest/gtest.h>

namespace ravlin::curl {
namespace {

// The double space after --head and -G is part of the expected text, because Format adds these
// options with a trailing space. The case with a zero byte gives its length, 28 bytes of head plus
// 1, because a string built from the bare literal would stop at that byte.
TEST(CurlFormatTest, CommandsOfRequests) {
    // Long enough to force a wrap at the first part: the quoted URL has 9 + 90 + 2 = 101
    // characters, and with the 4 of "curl" that makes 105, over the limit of 100.
    const std::string longPath = "/" + std::string(90, 'p');
    struct Case {
        std::string raw, command;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "curl 'http://h/'"},
        {"GET / HTTP/1.1\r\nHost: h:443\r\n\r\n", "curl 'https://h/' -H 'Host: h:443'"},
        {"GET / HTTP/1.1\r\nHost: H\r\n\r\n", "curl 'http://h/' -H 'Host: H'"},
        {"POST /p?q=1#frag HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nUser-Agent: second\r\nX-A: 1\r\n\r\nbody",
         "curl 'http://h/p?q=1' -A 'ua' -H 'X-A: 1' -X POST -d 'body'"},
        {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nX-A: 1\r\n\r\nq=1",
         "curl 'http://h/' -A 'ua' -G  -H 'X-A: 1' -d 'q=1'"},
        {"HEAD / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\r\n", "curl 'http://h/' --head  -H 'X-A: 1'"},
        {"POST / HTTP/1.1\r\nHost: h\r\n\r\n0", "curl 'http://h/' -X POST"},
        {std::string("POST / HTTP/1.1\r\nHost: h\r\n\r\n\0", 29), "curl 'http://h/' -X POST -d \"\""},
        {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent:\r\n\r\n", "curl 'http://h/' -A \"\""},
        {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: it's\r\n\r\n", "curl 'http://h/' -A 'it'\\''s'"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\n\r\n", "curl 'http://h/' -H 'X-A: 1' -H 'X-A: 2'"},
        {"GET / HTTP/1.0\r\nHost: h\r\nX-A: 1\r\n  continued\r\n\r\n", "curl 'http://h/' -H 'X-A: 1 continued'"},
        {"GET //a//b HTTP/1.1\r\nX: y\r\n\r\n", "curl '/a//b' -H 'X: y'"},
        {"get / HTTP/1.1\r\nHost: h\r\n\r\n", "curl 'http://h/'"},
        {"post / HTTP/1.1\r\nHost: h\r\n\r\n", "curl 'http://h/' -X POST"},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "curl 'http://[::1]:8080/' -H 'Host: [::1]:8080'"},
        {"GET /\r\nHost: h\r\n\r\n", "curl 'http://h/'"},
        {"GET http://Example.COM:80/x HTTP/1.1\r\n\r\n", "curl 'http://example.com/x'"},
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n@/etc/passwd", "curl 'http://h/' -G  --data-raw '@/etc/passwd'"},
        // The start line splits at its first two spaces; the version is what follows the first "/" of the rest.
        {"PUT /a%20b/c d HTTP/1.1\r\nHost: h\r\n\r\n", "curl 'http://h/a%20b/c' -X PUT"},
        {"GET /" + longPath + " HTTP/1.1\r\nHost: h\r\n\r\n", "curl \\\n  'http://h/" + longPath.substr(1) + "'"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(80, 'v') + "\r\nX-B: 2\r\n\r\n",
         "curl 'http://h/' \\\n  -H 'X-Long: " + std::string(80, 'v') + "' \\\n  -H 'X-B: 2'"},
    };
    // The raw request is printed on failure, as the table rows have no names.
    for (const auto& c : cases) EXPECT_EQ(FromRaw(c.raw), c.command) << c.raw;
}

// The classes are PHP class names. "Undefined array key 1" is PHP's message for reading a missing
// second element, here after splitting a start line that has no space or a version that has no
// slash.
TEST(CurlParseTest, FailuresAreThePhpLibraryErrors) {
    struct Case {
        std::string raw, cls, message;
    } cases[] = {
        {"", "InvalidArgumentException", "Invalid message"},
        {"0", "InvalidArgumentException", "Invalid message"},
        {"GET / HTTP/1.1\r\nHost: h\r\n", "InvalidArgumentException", "Invalid message: Missing header delimiter"},
        {"GET / HTTP/1.1\r\nHost: h\r\n  folded\r\n\r\n", "InvalidArgumentException",
         "Invalid header syntax: Obsolete line folding"},
        {"GET / HTTP/1.1\r\nBad Name: h\r\n\r\n", "InvalidArgumentException", "Invalid header syntax"},
        {"GET / HTTP/1.1\r\nX: a\x01\r\n\r\n", "InvalidArgumentException", "Invalid header syntax"},
        {"GET\t/\r\nHost: h\r\n\r\n", "ErrorException", "Undefined array key 1"},
        {"GET / HTTP1.1\r\nHost: h\r\n\r\n", "ErrorException", "Undefined array key 1"},
        {"GET x HTTP/1.1\r\nHost: h\r\n\r\n", "InvalidArgumentException", "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: h:\r\n\r\n", "InvalidArgumentException", "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: h:65536\r\n\r\n", "InvalidArgumentException", "Invalid request string"},
        {"GET / HTTP/1.1\r\nHost: [zz]\r\n\r\n", "InvalidArgumentException", "Invalid request string"},
        {"GET / HTTP/1.1\r\nX{: 1\r\n\r\n", "InvalidArgumentException", "Invalid header syntax"},
        {"GET / HTTP/1.1\r\nX\x80: 1\r\nHost: h\r\n\r\n", "InvalidArgumentException",
         "\"X\x80\" is not valid header name."},
        {"GET http://a:99999/ HTTP/1.1\r\n\r\n", "GuzzleHttp\\Psr7\\Exception\\MalformedUriException",
         "Unable to parse URI: http://a:99999/"},
        {"GET http://:80 HTTP/1.1\r\n\r\n", "GuzzleHttp\\Psr7\\Exception\\MalformedUriException",
         "Unable to parse URI: http://:80"},
        {"GET http://a\x01/ HTTP/1.1\r\n\r\n", "GuzzleHttp\\Psr7\\Exception\\MalformedUriException",
         "Invalid host: \"a\x01\""},
        {"GET http://a/\tb HTTP/1.1\r\n\r\n", "InvalidArgumentException",
         "Invalid request target provided; cannot contain whitespace"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseRequest(c.raw);
        // Stops the test before error() is read, which is valid only when parsing failed.
        ASSERT_FALSE(parsed.has_value()) << c.raw;
        EXPECT_EQ(parsed.error().Class, c.cls) << c.raw;
        EXPECT_EQ(parsed.error().Message, c.message) << c.raw;
        // FromRaw drops the reason: every failure in the table becomes the same empty command.
        EXPECT_EQ(FromRaw(c.raw), "");
    }
}

// Tests both sides of the limit. The head has 28 bytes, so 255972 body bytes give exactly 256000,
// which still parses; one byte more gives the empty command.
TEST(CurlParseTest, OversizedTextIsNotParsed) {
    std::string head = "POST / HTTP/1.1\r\nHost: h\r\n\r\n";
    std::string fits = head + std::string(maxRawSize - head.size(), 'b');
    EXPECT_NE(FromRaw(fits), "");
    EXPECT_EQ(FromRaw(fits + "b"), "");
}

TEST(CurlQuoteTest, ShellWords) {
    EXPECT_EQ(escapeShellArgument(""), "\"\"");
    EXPECT_EQ(escapeShellArgument("a b"), "'a b'");
    // A lone quote shows all the pieces: an empty quoted run, the escaped quote, then another
    // empty run.
    EXPECT_EQ(escapeShellArgument("'"), "''\\'''");
    // Dollar signs, backticks, line feeds and backslashes stay as they are, since single quotes
    // take away their meaning in a POSIX shell.
    EXPECT_EQ(escapeShellArgument("$(id)`id`\n\\"), "'$(id)`id`\n\\'");
}

}  // namespace
}  // namespace ravlin::curl
