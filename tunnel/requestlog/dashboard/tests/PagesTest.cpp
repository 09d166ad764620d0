// The dashboard's pages and embedded files.
#include "tunnel/requestlog/dashboard/Pages.h"

#include <gtest/gtest.h>

namespace ravlin::dashboard {
namespace {

TEST(PagesTest, EscapeReplacesMarkupCharactersAndInvalidBytes) {
    EXPECT_EQ(escape(R"(<a href="x" title='y'>&</a>)"),
              "&lt;a href=&quot;x&quot; title=&#039;y&#039;&gt;&amp;&lt;/a&gt;");
    // Well-formed sequences of two bytes (C3 A9) and three bytes (E2 82 AC) pass through
    // unchanged.
    EXPECT_EQ(escape("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xC3\xA9 \xE2\x82\xAC");
    // The literal is split because a hex escape takes every hex digit after it, so "\xFFb" would
    // be read as one escape. FF never occurs in UTF-8 and the final C3 lacks its second byte; each
    // becomes U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(escape("a\xFF"
                     "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    // A cut-off three-byte sequence gives one replacement for each stray byte, here two, not one
    // for the whole.
    EXPECT_EQ(escape("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(PagesTest, PageCarriesItsDataSafeInsideTheAttribute) {
    // local_url holds each character that could end the attribute or open markup: an apostrophe,
    // an ampersand, angle brackets and double quotes.
    php::Object data{{"user", php::List{}},
                     {"subdomains", php::List{"https://a.test"}},
                     {"max_logs", 100},
                     {"local_url", "http://it's&<me>\"q\""},
                     {"platform_url", "https://p.test"}};
    std::string page = DashboardPage(data, "/files/x.js?a=1&b=\"", "/files/x.css", "s3cret");
    EXPECT_NE(page.find("data-page='{\"user\":[],\"subdomains\":[\"https:\\/\\/a.test\"],\"max_logs\":100,"
                        "\"local_url\":\"http:\\/\\/it\\u0027s\\u0026\\u003Cme\\u003E\\u0022q\\u0022\","
                        "\"platform_url\":\"https:\\/\\/p.test\"}'"),
              std::string::npos)
        << page;
    // The script URL is placed as HTML text, not JSON, so here the ampersand and quote become
    // entities.
    EXPECT_NE(page.find("<script src=\"/files/x.js?a=1&amp;b=&quot;\"></script>"), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/files/x.css\">"), std::string::npos);
    EXPECT_NE(page.find("data-secret=\"s3cret\""), std::string::npos);
    EXPECT_NE(page.find("<title>Ravlin Dashboard</title>"), std::string::npos);
    EXPECT_NE(page.find("sizes=\"180x180\" href=\"/files/build/internal-dashboard/img/favicon/apple-touch-icon.png\""),
              std::string::npos);
    // Text that is no UTF-8 can't be encoded: the attribute stays empty.
    EXPECT_NE(DashboardPage(php::Object{{"local_url", "\xFF"}}, "", "").find("data-page=''"), std::string::npos);
}

TEST(PagesTest, BuildFilesAndPublicFilesFromTheEmbeddedFolder) {
    // index-b.js is listed before index-a.js, so picking the first match in table order would give
    // the wrong file. other.js has the wrong name start and sub/index-0.js lies a folder deeper,
    // so neither may be chosen.
    const EmbeddedFile files[] = {
        {"public/build/internal-dashboard/assets/index-b.js", "b"},
        {"public/build/internal-dashboard/assets/index-a.js", "a"},
        {"public/build/internal-dashboard/assets/index-a.css", "css"},
        {"public/build/internal-dashboard/assets/other.js", "o"},
        {"public/build/internal-dashboard/assets/sub/index-0.js", "s"},
        {"public/build/LICENSE", "text"},
        {"public/build/data.json", "{}"},
    };
    EXPECT_EQ(buildFile(".js", files), "/files/build/internal-dashboard/assets/index-a.js");
    EXPECT_EQ(buildFile(".css", files), "/files/build/internal-dashboard/assets/index-a.css");
    // With no match the result is just the folder part of the URL, without a file name.
    EXPECT_EQ(buildFile(".map", files), "/files/build/internal-dashboard/assets/");
    struct Case {
        std::string path;
        bool found;
        std::string content, type;
    };
    // Paths are resolved below "public" before the lookup: empty and "." segments vanish and ".."
    // steps up. "../public/build/LICENSE" leaves the folder and comes back, so it is found, while
    // "../x" and "../../etc/passwd" match no embedded name. A file can be found and still have an
    // empty content type, as LICENSE and data.json do.
    const Case cases[] = {
        {"build/internal-dashboard/assets/index-a.js", true, "a", "application/javascript"},
        {"build//internal-dashboard/./assets/../assets/index-a.css", true, "css", "text/css"},
        {"build/LICENSE", true, "text", ""},
        {"build/data.json", true, "{}", ""},
        {"build", false, "", ""},  // a folder
        {"", false, "", ""},
        {"../x", false, "", ""},
        {"../public/build/LICENSE", true, "text", ""},
        {"../../etc/passwd", false, "", ""},
    };
    for (const Case& c : cases) {
        PublicFile f = publicFile(c.path, files);
        EXPECT_EQ(f.found, c.found) << c.path;
        EXPECT_EQ(f.content, c.content) << c.path;
        EXPECT_EQ(f.contentType, c.type) << c.path;
    }
    // The extension is matched by case, so "F.ttf" has a type and "a.TTF" has none. A dot in a
    // folder name, as in "x.y/name", is no extension, and .otf has no type although such a font is
    // embedded.
    const std::pair<std::string, std::string> types[] = {
        {"a.css", "text/css"},  {"a.html", "text/html"},    {"f.ico", "image/vnd.microsoft.icon"},
        {"a.png", "image/png"}, {"a.svg", "image/svg+xml"}, {"F.ttf", "font/sfnt"},
        {"a.TTF", ""},          {"x.y/name", ""},           {"noext", ""},
        {"a.otf", ""},
    };
    for (const auto& [path, type] : types) EXPECT_EQ(contentTypeOf(path), type) << path;
    // The real build: one script and one stylesheet, the fonts and the icons.
    EXPECT_NE(buildFile(".js"), std::string(assetsURL));
    // Called without a table, buildFile searches the embedded build; a result equal to assetsURL
    // would mean that no file name was added.
    EXPECT_NE(buildFile(".css"), std::string(assetsURL));
    for (const char* path :
         {"build/internal-dashboard/assets/Inter-Regular.otf", "build/internal-dashboard/assets/FiraCode-Regular.ttf",
          "build/internal-dashboard/img/favicon/favicon.ico"})
        EXPECT_TRUE(publicFile(path).found) << path;
    // A PNG file starts with the byte 89 followed by the letters "PNG", so the check skips one
    // byte. It shows that binary content survives embedding.
    EXPECT_EQ(publicFile("build/internal-dashboard/img/favicon/favicon-16x16.png").content.substr(1, 3), "PNG");
}

TEST(PagesTest, MagicLoginPageShowsAnErrorOnlyWhenThereIsOne) {
    // A missing error, an empty one and the string "0" all count as no error, matching what PHP
    // treats as false.
    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("0")})
        EXPECT_EQ(MagicLoginPage(none, "/").find("class=\"error\""), std::string::npos);
    // Both arguments carry markup characters, because the error lands in element text and the
    // redirect in an attribute, and each has to be escaped for its place.
    std::string page = MagicLoginPage("Use a <company> address", "/path?a=1&b=\"2\"");
    EXPECT_NE(page.find("<div class=\"error\">Use a &lt;company&gt; address</div>"), std::string::npos);
    // The value sits in double quotes, so an unescaped quote from the redirect would end the
    // attribute early.
    EXPECT_NE(page.find("name=\"redirect_url\" value=\"/path?a=1&amp;b=&quot;2&quot;\""), std::string::npos);
    EXPECT_NE(page.find("<form method=\"POST\" action=\"/__ravlin_magic_login\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Access Required - Ravlin</title>"), std::string::npos);
    EXPECT_NE(page.find("type=\"email\" id=\"email\" name=\"email\" required"), std::string::npos);
}

}  // namespace
}  // namespace ravlin::dashboard
