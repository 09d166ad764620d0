// Favicons against a loopback server of ours: the declared icon, the fallbacks, ICO and SVG bodies, error pages,
// redirects, the 65,536-character window, the bounds, and what is asked again.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QThread>

#include "app/sites/fetch/IconLink.h"
#include "app/sites/previews/SiteFaviconStore.h"
#include "app/sites/previews/tests/PreviewFixtures.h"

namespace plix {
namespace {

using previewtest::Answer;
using previewtest::FixtureServer;
using previewtest::siteAt;

// Encodes in memory with Qt's own image writer, so the tests need no binary fixtures; format picks
// the writer, such as "png" or "ico". A writer that fails is reported here with its reason, and
// the bytes written so far are still returned.
std::string encoded(QColor colour, int side, const char* format) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format << writer.errorString().toStdString();
    return bytes.toStdString();
}

// The size is stated in the markup, so a decoded icon can be checked exactly: 24 by 24, with pure
// green at its centre (12, 12).
const std::string svgIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><rect width="24" height="24" fill="#00ff00"/></svg>)";

TEST(IconLinkFinder, TakesTheFirstIconThatIsNoTouchIconAndResolvesItAgainstTheBase) {
    // The base ends in a slash below the root, which separates the two kinds of reference:
    // "icon.svg" lands under /app/, while "/img/i.png" replaces the whole path.
    const QString base = "http://blog.test/app/";
    const struct {
        const char* html;
        // No value means the markup must yield no icon at all, not an empty address.
        std::optional<const char*> expected;
    } cases[] = {
        {R"(<link rel="apple-touch-icon" href="/t.png"><LINK REL='Shortcut Icon' HREF='/img/i.png'>)",
         "http://blog.test/img/i.png"},
        {R"(<link rel="apple-touch-icon" href="/t.png"><link rel="apple-touch-icon-precomposed" href="/u.png">)",
         "http://blog.test/t.png"},
        {R"(<link href=icon.svg rel=icon>)", "http://blog.test/app/icon.svg"},
        {R"(<link rel="icon" href="  
 /spaced.ico  ">)",
         "http://blog.test/spaced.ico"},
        {R"(<link rel="stylesheet" href="/s.css"><link rel="icon" href="   ">)", std::nullopt},
        {R"(<linked rel="icon" href="/no.png">)", std::nullopt},
        {R"(<link rel="icon" href="https://cdn.example/i.png">)", "https://cdn.example/i.png"},
        // A reference that is no URL comes back as written.
        {R"(<link rel="icon" href="http://[broken">)", "http://[broken"},
        {"no links here", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = findIconHref(QString::fromUtf8(c.html), base);
        if (c.expected) {
            EXPECT_EQ(found, QString::fromUtf8(*c.expected)) << c.html;
        } else
            EXPECT_FALSE(found) << c.html;
    }
    // Only the page's first 65,536 characters are searched.
    const QString filler(65536 - 10, u' ');
    // The filler is 65,526 characters, so just the ten characters "<link rel=" fall inside the
    // window and the href lies beyond it. A tag cut off by the window must count as absent.
    EXPECT_FALSE(findIconHref(filler + R"(<link rel="icon" href="/late.png">)", base));
    // The same kind of markup after a short filler is found, so leading spaces are not what hides
    // the link above.
    EXPECT_EQ(findIconHref(QString(100, u' ') + R"(<link rel="icon" href="/early.png">)", base),
              "http://blog.test/early.png");
}

// Each test gets a new fixture, so hit counts and the store's caches start empty. The store is
// declared after the server and is therefore destroyed before it.
struct Favicons : ::testing::Test {
    FixtureServer server;
    SiteFaviconStore store;

    // Turns the callback into a plain return value. No answer in time and an answer without an
    // icon both come back as nullopt; the check on wait() is what tells them apart, so keep it
    // when changing this.
    std::optional<QImage> favicon(const TessikSite& site) {
        Answer<std::optional<QImage>> answer;
        store.favicon(site, nullptr, answer.callback());
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(std::nullopt);
    }
    // Waits as favicon() does, but stops at the list of addresses to try. An empty list also
    // stands for no answer, which the check on wait() reports.
    QList<QUrl> candidates(const TessikSite& site) {
        Answer<QList<QUrl>> answer;
        store.faviconCandidates(site, nullptr, answer.callback());
        EXPECT_TRUE(answer.wait());
        return answer.value.value_or(QList<QUrl>());
    }
    QUrl at(const QString& path) const { return QUrl(server.url(path)); }
};

TEST_F(Favicons, TheDeclaredIconComesFirstThenTheTwoFallbacksWithoutRepeats) {
    server.page("/", R"(<html><head><link rel="apple-touch-icon" href="/touch.png">)"
                     R"(<link rel="shortcut icon" href="/images/icon.png"></head></html>)");
    server.page("/images/icon.png", encoded(Qt::red, 16, "png"), "image/png");
    // The declared icon is also the first fallback, so this page must give two candidates, not
    // three.
    server.page("/only/", R"(<link rel="icon" href="/favicon.ico">)");
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    // The touch icon is missing from the list although it stands first in the page, because a
    // proper icon is declared too.
    EXPECT_EQ(candidates(*site), QList<QUrl>({at("/images/icon.png"), at("/favicon.ico"), at("/favicon.svg")}));
    const auto icon = favicon(*site);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(server.hits("/favicon.ico"), 0);  // later candidates are not asked for
    EXPECT_EQ(candidates(*siteAt(server.url("/only/"))), QList<QUrl>({at("/favicon.ico"), at("/favicon.svg")}));
}

TEST_F(Favicons, ARelativeIconIsResolvedAgainstWhereThePageWasFinallyServedFrom) {
    server.redirect("/", "/app/home");
    // Against "/" this would be /pics/i.png; against the redirect's target /app/home the last
    // segment is replaced, giving /app/pics/i.png.
    server.page("/app/home", R"(<link rel=icon href="pics/i.png">)");
    ASSERT_TRUE(server.start());
    // value(0) gives an empty address for an empty list, so a missing candidate fails the
    // comparison instead of indexing out of range.
    EXPECT_EQ(candidates(*siteAt(server.url("/"))).value(0), at("/app/pics/i.png"));
}

TEST_F(Favicons, AnErrorPageIsNoIconAndTheSvgFallbackIsTaken) {
    // No declared icon; "/favicon.ico" answers with the server's HTML error page.
    server.page("/", "<html><body>No icon declared</body></html>");
    server.route("/favicon.ico", [](platform::http::Request&) {
        auto r = platform::http::Response::empty(404);
        // The error page claims to be an icon, so the content type alone cannot be what rules it
        // out.
        r.headers = {{"Content-Type", "image/x-icon"}};
        r.body = "<html><body><h1>404 Not Found</h1></body></html>";
        return r;
    });
    server.page("/favicon.svg", svgIcon, "image/svg+xml");
    ASSERT_TRUE(server.start());
    const auto icon = favicon(*siteAt(server.url("/")));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(24, 24));
    EXPECT_EQ(icon->pixelColor(12, 12), QColor(0, 255, 0));
    // One hit shows that the .ico was tried and turned down before the SVG was taken.
    EXPECT_EQ(server.hits("/favicon.ico"), 1);
}

TEST_F(Favicons, AnIcoFileDecodesAndALinkPastTheWindowLeavesTheFallbacks) {
    // 70,000 spaces put the link wholly past the 65,536 characters that are searched.
    std::string page(70000, ' ');
    page.append(R"(<link rel="icon" href="/late.png">)");
    server.page("/", page);
    server.page("/favicon.ico", encoded(Qt::blue, 32, "ico"), "image/x-icon");
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    EXPECT_EQ(candidates(*site), QList<QUrl>({at("/favicon.ico"), at("/favicon.svg")}));
    const auto icon = favicon(*site);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(32, 32));
    EXPECT_EQ(server.hits("/late.png"), 0);
}

TEST_F(Favicons, AMissingIconIsAskedForAgainEachTimeAndAFoundOneNeverAgain) {
    server.page("/", "<html></html>");
    // Atomic, because the test changes the flag while the server is running and its handler may
    // read it on another thread.
    std::atomic<bool> present = false;
    server.route("/favicon.svg", [&](platform::http::Request&) {
        if (!present) return platform::http::Response::empty(404);
        platform::http::Response r;
        r.body = svgIcon;
        return r;
    });
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    EXPECT_FALSE(favicon(*site));
    EXPECT_FALSE(favicon(*site));
    EXPECT_EQ(server.hits("/favicon.svg"), 2);
    EXPECT_EQ(server.hits("/"), 1);  // the page is read once: its candidates are kept
    present = true;
    EXPECT_TRUE(favicon(*site));
    EXPECT_TRUE(favicon(*site));
    // Two misses and one success make three requests; the fourth lookup is answered from what the
    // store kept.
    EXPECT_EQ(server.hits("/favicon.svg"), 3);
}

// The site's own files come first and run none of its code: a static front page's declared icon, then the icon
// files of the document root. The site is asked only where that is allowed, and what it gave is kept for a later
// run that may not ask.
TEST_F(Favicons, TheSitesOwnFilesComeFirstAndTheSiteIsAskedOnlyWhereAllowed) {
    server.page("/", "<html></html>");
    server.page("/favicon.svg", svgIcon, "image/svg+xml");
    ASSERT_TRUE(server.start());
    store.iconsFolder = QString::fromStdString(plix::testing::makeTempDir("icons"));
    // Creates the parent folders first, as "public/" and "img/" do not exist yet in a new
    // temporary folder.
    auto fileAt = [](const QString& path, const std::string& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        plix::testing::writeFile(path.toStdString(), bytes);
    };
    const QString framework = QString::fromStdString(plix::testing::makeTempDir("framework")) + "/";
    // The colours tell which file won: blue is the one in public/, red the one beside it.
    fileAt(framework + "public/favicon.ico", encoded(Qt::blue, 32, "ico"));
    fileAt(framework + "favicon.png", encoded(Qt::red, 16, "png"));  // not in the document root
    const QString plain = QString::fromStdString(plix::testing::makeTempDir("plain")) + "/";
    fileAt(plain + "index.html", R"(<head><link rel="icon" href="/img/i.png"></head>)");
    fileAt(plain + "img/i.png", encoded(Qt::red, 16, "png"));
    // A valid icon at the usual place, so a red result can only come from the declared one.
    fileAt(plain + "favicon.ico", encoded(Qt::blue, 32, "ico"));
    // The site is a subfolder, so that "../outside.png" is a real file within the test's own
    // temporary folder.
    const QString escaping = QString::fromStdString(plix::testing::makeTempDir("escaping")) + "/site/";
    fileAt(escaping + "index.html", R"(<link rel="icon" href="/../outside.png">)");
    // A readable image does exist there; getting no icon thus means that it was refused, not that
    // it was missing.
    fileAt(escaping + "../outside.png", encoded(Qt::red, 16, "png"));
    const struct {
        const char* name;
        QString folder;
        std::optional<QColor> colour;
    } cases[] = {
        {"a framework's public folder", framework, QColor(Qt::blue)},
        {"a static page's declared icon before favicon.ico", plain, QColor(Qt::red)},
        {"a declared icon outside the folder", escaping, std::nullopt},
    };
    store.siteMayBeAsked = [](const TessikSite&) { return false; };
    for (const auto& c : cases) {
        const auto icon = favicon(*siteAt(server.url("/"), c.name, c.folder));
        ASSERT_EQ(icon.has_value(), c.colour.has_value()) << c.name;
        if (c.colour) {
            EXPECT_EQ(icon->pixelColor(4, 4), *c.colour) << c.name;
        }
        // The cases share one address, so images held in memory are dropped before the next folder
        // is read.
        store.imageCache.clear();
    }
    EXPECT_EQ(server.hits("/"), 0);
    EXPECT_EQ(server.hits("/favicon.svg"), 0);

    // An empty folder: asked once allowed, and the icon then serves a later run that may not ask.
    const auto empty = siteAt(server.url("/"), "empty");
    // With no folder to read and no leave to ask, there is nothing to find, although the server
    // has an icon ready.
    EXPECT_FALSE(favicon(*empty));
    store.siteMayBeAsked = [](const TessikSite&) { return true; };
    EXPECT_TRUE(favicon(*empty));
    EXPECT_EQ(server.hits("/"), 1);
    // A second store starts with nothing in memory and shares only the icons folder, as a later
    // run would.
    SiteFaviconStore later;
    later.iconsFolder = store.iconsFolder;
    later.siteMayBeAsked = [](const TessikSite&) { return false; };
    Answer<std::optional<QImage>> answer;
    // Called directly because the fixture's helper goes through the first store.
    later.favicon(*empty, nullptr, answer.callback());
    ASSERT_TRUE(answer.wait());
    // The outer value says that an answer came, the inner one that it holds an icon; both are
    // needed before the pixel is read.
    ASSERT_TRUE(answer.value && *answer.value);
    EXPECT_EQ((*answer.value)->pixelColor(12, 12), QColor(0, 255, 0));
    // The counts still stand at the first store's single fetch, so the second one read the icon
    // from the folder.
    EXPECT_EQ(server.hits("/"), 1);
    EXPECT_EQ(server.hits("/favicon.svg"), 1);
}

TEST_F(Favicons, BoundsAndBadAddressesEndInNoIcon) {
    server.page("/", R"(<link rel="icon" href="/huge.png">)");
    // Past 2 MB the body is cut off, and a silent server is left after 2 s.
    server.page("/huge.png", std::string(3 * 1024 * 1024, 'x'), "image/png");
    // The handler sleeps for twice the limit and then sends a valid icon, so waiting it out would
    // wrongly produce one.
    server.route("/favicon.ico", [](platform::http::Request&) {
        QThread::msleep(4000);
        platform::http::Response r;
        r.body = encoded(Qt::red, 16, "png");
        return r;
    });
    ASSERT_TRUE(server.start());
    const auto site = siteAt(server.url("/"));
    EXPECT_FALSE(favicon(*site));
    // Both were asked for once: a candidate that fails leads on to the next instead of ending the
    // search.
    EXPECT_EQ(server.hits("/huge.png"), 1);
    EXPECT_EQ(server.hits("/favicon.ico"), 1);
    // An address that does not parse: nothing, and no candidate list kept for it.
    const auto broken = siteAt("http://[not an address");
    EXPECT_FALSE(favicon(*broken));
    EXPECT_FALSE(store.candidateCache.contains("http://[not an address"));
    // The list is kept under the site's address even though none of its candidates gave an icon.
    EXPECT_TRUE(store.candidateCache.contains(server.url("/")));
}

}  // namespace
}  // namespace plix
