/*
 * Feeds links to handleURL and compares both the returned route and the calls made on a recording
 * set of shell actions. A table covers accepted and ignored spellings, and two further tests cover
 * a declined confirmation and an overlong link. Checking the calls as well as the route shows that
 * an ignored link ran no recorded action.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "app/shell/UrlRouting.h"
#include "app/shell/tests/RecordingShellActions.h"

namespace plix {
namespace {

using Recorder = testing::RecordingShellActions;

// One link with the route expected from it and the recorded calls in order; an ignored link
// expects an empty list.
struct Case {
    const char* url;
    UrlRoute route;
    QStringList calls;
};

TEST(UrlRouting, RoutesEachHostByExactText) {
    // A settings pane may come from the query or the path, and empty path segments are skipped, so
    // "//ai//" yields ai. For create-site the starter kit is required and the name optional, in
    // either order, and the confirmation precedes the wizard. "My%20App" is decoded to "My App",
    // while a raw space in the starter kit makes the link ignored.
    const QList<Case> cases = {
        {"plix://applications", UrlRoute::applications, {"sites 1 0"}},
        {"plix://settings?pane=ai", UrlRoute::settings, {"settings ai"}},
        {"plix://settings/ai", UrlRoute::settings, {"settings ai"}},
        {"plix://settings//ai//", UrlRoute::settings, {"settings ai"}},
        {"plix://settings?pane=php", UrlRoute::settings, {"settings php"}},
        {"plix://settings/nvm", UrlRoute::settings, {"settings nvm"}},
        {"plix://settings/runtimes", UrlRoute::settings, {"settings runtimes"}},
        {"plix://settings/node", UrlRoute::ignored, {}},
        {"plix://settings/general", UrlRoute::ignored, {}},
        {"plix://settings?xpane=ai", UrlRoute::ignored, {}},
        {"plix://settings?pane=&x=1", UrlRoute::ignored, {}},
        {"plix://settings/php", UrlRoute::settings, {"settings php"}},
        // The Mail pane by the name a user writes and by its pane identifier.
        {"plix://settings/mail", UrlRoute::settings, {"settings mail"}},
        {"plix://settings?pane=mail", UrlRoute::settings, {"settings mail"}},
        {"plix://settings/mails", UrlRoute::settings, {"settings mails"}},
        {"plix://create-site?starter-kit=react&name=My%20App",
         UrlRoute::createSite,
         {"confirm react|My App", "wizard react|My App"}},
        {"plix://create-site?name=x&starter-kit=vue", UrlRoute::createSite, {"confirm vue|x", "wizard vue|x"}},
        {"plix://create-site?starter-kit=react", UrlRoute::createSite, {"confirm react|<none>", "wizard react|<none>"}},
        // Keys are exact: a key that merely contains the name is not it.
        {"plix://create-site?my-starter-kit=evil&name=x", UrlRoute::ignored, {}},
        {"plix://create-site?starter-kit=a&nickname=b", UrlRoute::createSite, {"confirm a|<none>", "wizard a|<none>"}},
        {"plix://create-site?name=My%20App", UrlRoute::ignored, {}},
        {"plix://create-site", UrlRoute::ignored, {}},
        {"plix://oauth/callback?code=1", UrlRoute::oauth, {"oauth plix://oauth/callback?code=1"}},
        // Scheme and host as written.
        {"PLIX://applications", UrlRoute::ignored, {}},
        {"Plix://applications", UrlRoute::ignored, {}},
        {"plix://Applications", UrlRoute::ignored, {}},
        {"https://applications", UrlRoute::ignored, {}},
        {"plix:applications", UrlRoute::ignored, {}},
        {"plix://", UrlRoute::ignored, {}},
        {"plix://unknown", UrlRoute::ignored, {}},
        {"", UrlRoute::ignored, {}},
        {"plix://create-site?starter-kit=a b", UrlRoute::ignored, {}},
    };
    for (const Case& c : cases) {
        // A fresh recorder per row, so calls from one link cannot count toward the next.
        Recorder recorder;
        EXPECT_EQ(handleURL(QString::fromUtf8(c.url), recorder), c.route) << c.url;
        EXPECT_EQ(recorder.calls, c.calls) << c.url;
    }
}

TEST(UrlRouting, DeclinedCreateSiteRunsNothing) {
    Recorder recorder;
    // Makes the confirmation answer no: the confirm call is recorded but no wizard call follows,
    // and the route differs from ignored.
    recorder.accept = false;
    EXPECT_EQ(handleURL("plix://create-site?starter-kit=react&name=App", recorder), UrlRoute::createSiteDeclined);
    EXPECT_EQ(recorder.calls, QStringList{"confirm react|App"});
}

TEST(UrlRouting, OverlongLinkIsIgnored) {
    Recorder recorder;
    // The link is 20 characters plus 20,000 of padding; without the query, the same scheme and
    // host route to applications.
    EXPECT_EQ(handleURL("plix://applications?" + QString(20000, 'a'), recorder), UrlRoute::ignored);
    EXPECT_TRUE(recorder.calls.isEmpty());
}

}  // namespace
}  // namespace plix
