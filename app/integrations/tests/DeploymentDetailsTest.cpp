// What the deployment section says of a site: the server's dates, the relative wording, the PHP version, the last
// deployment's text and colour, the two sides' detail rows and the SSH folder; each as a table of cases.
#include <gtest/gtest.h>

#include "app/integrations/views/DeploymentDetails.h"

namespace plix {
namespace {

// Builds a moment in UTC from its parts. The tests use it for expected dates and for a fixed "now"
// that they pass in, so their results depend on neither the clock nor the time zone of the
// machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

TEST(DeploymentDetails, ServerDatesInEachFormAndNothingElse) {
    // Offsets are converted, so 12:00 at +02:00 and 09:00 at -0100 are both 10:00 UTC, and digits
    // beyond the milliseconds are cut: .123456 gives 123. A missing zone is accepted with the
    // space but not with the "T". Impossible values such as 30 February or hour 25 give no date
    // instead of rolling over into the next month or day.
    const struct {
        const char* text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00.250Z", utc(2024, 5, 1, 10, 0, 0, 250)},
        {"2024-05-01T12:00:00+02:00", utc(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00.123456+0000", utc(2024, 5, 1, 10, 0, 0, 123)},
        {"2024-05-01T09:00:00-0100", utc(2024, 5, 1, 10, 0, 0)},
        // No zone, a space between date and time: read in UTC whatever the local zone.
        {"2024-05-01 10:00:00", utc(2024, 5, 1, 10, 0, 0)},
        {"2024-05-01T10:00:00", std::nullopt},
        {"2024-02-30T10:00:00Z", std::nullopt},
        {"2024-05-01T25:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    // QDateTime compares moments, so a result that kept its own offset would also match the UTC
    // value.
    for (const auto& c : cases) EXPECT_EQ(parseServerDate(c.text), c.date) << c.text;
}

TEST(DeploymentDetails, RelativeTimeTakesTheLargestWholeUnit) {
    const QDateTime now = utc(2026, 6, 15, 12, 0, 0);
    // The remainder is dropped, never rounded: 61 minutes are "1 hour ago", 13 days "1 week ago"
    // and a year and 11 months "1 year ago". The cases sit on both sides of a limit, as with 13
    // and 14 days. Less than a second ago and a date 30 seconds ahead both read "just now".
    const struct {
        QDateTime date;
        const char* text;
    } cases[] = {
        {now.addSecs(-45), "45 seconds ago"},
        {now.addSecs(-1), "1 second ago"},
        {now.addMSecs(-500), "just now"},
        {now.addSecs(-61 * 60), "1 hour ago"},
        {now.addSecs(-59 * 60 - 59), "59 minutes ago"},
        {now.addDays(-13), "1 week ago"},
        {now.addDays(-14), "2 weeks ago"},
        {now.addDays(-6), "6 days ago"},
        {now.addDays(-1).addSecs(1), "23 hours ago"},
        {now.addYears(-1).addMonths(-11), "1 year ago"},
        {now.addMonths(-3), "3 months ago"},
        {now.addSecs(30), "just now"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeTimeText(c.date, now), c.text) << c.date.toString(Qt::ISODate).toStdString();
}

TEST(DeploymentDetails, PhpVersionsAndTheLastDeployment) {
    // The "php" prefix goes whatever its case, as do the blanks around the text. Two digits
    // without a dot are split, so "php84" becomes "8.4", while a lone "8" stays as it is. With no
    // digits left the result is empty.
    for (const auto& [given, shown] : std::initializer_list<std::pair<const char*, const char*>>{{"PHP 8.4", "8.4"},
                                                                                                 {"php84", "8.4"},
                                                                                                 {"8", "8"},
                                                                                                 {"php", ""},
                                                                                                 {"\tphp 8.3 ", "8.3"},
                                                                                                 {"PhP83", "8.3"},
                                                                                                 {"", ""}})
        EXPECT_EQ(displayPHPVersion(given), shown) << given;

    const QDateTime now = utc(2026, 6, 15, 12, 0, 0);
    const QString threeMinutes = "2026-06-15T11:57:00Z";
    // A finished deployment shows its time alone and a failed one puts "failed" before it; without
    // a readable date just the status word remains. Running and queued ones read "in progress"
    // even when a date is there.
    const struct {
        std::optional<OstrelDeploymentSummary> deployment;
        const char* text;
        bool red;
    } cases[] = {
        {std::nullopt, "never", false},
        {OstrelDeploymentSummary{1, "finished", threeMinutes}, "3 minutes ago", false},
        {OstrelDeploymentSummary{1, "failed", threeMinutes}, "failed 3 minutes ago", true},
        {OstrelDeploymentSummary{1, "failed", "not a date"}, "failed", true},
        // Statuses compare exactly: capitals are just a status text.
        {OstrelDeploymentSummary{1, "FAILED", "not a date"}, "FAILED", false},
        {OstrelDeploymentSummary{1, "running", threeMinutes}, "in progress", false},
        {OstrelDeploymentSummary{1, "queued", ""}, "in progress", false},
        {OstrelDeploymentSummary{1, "finished", ""}, "finished", false},
    };
    for (const auto& c : cases) {
        const auto [text, color] = lastDeploymentText(c.deployment, now);
        EXPECT_EQ(text, c.text);
        // Only the presence of a colour is compared here; which colour it is gets checked in the
        // "deployed" row of the next test.
        EXPECT_EQ(color.has_value(), c.red) << c.text;
    }
}

TEST(DeploymentDetails, DetailRowsInOrderWithWhatIsMissingLeftOut) {
    using Row = DetailRow;
    const QDateTime now = utc(2026, 6, 15, 12, 0, 0);
    // The lone "forge" is expected in no row, though the other fields each give one.
    OstrelSiteDetails full{
        "web-1", "192.0.2.7", "php83", "/home/forge/shop/public", "forge", "git@example.com:acme/shop.git", "main"};
    const OstrelDeploymentSummary failed{4, "failed", "2026-06-15T11:00:00Z"};
    // QList equality checks the order as well as the contents. The PHP version and the deployment
    // text appear in their display form, "8.3" for "php83" and "failed 1 hour ago" for 11:00 seen
    // from 12:00, and these two rows have false as their last value.
    EXPECT_EQ(ostrelDetailRows(full, true, failed, now),
              (QList<Row>{{"server", "web-1", {}, true},
                          {"ip", "192.0.2.7", {}, true},
                          {"php", "8.3", {}, false},
                          {"repo", "git@example.com:acme/shop.git", {}, true},
                          {"branch", "main", {}, true},
                          {"path", "/home/forge/shop/public", {}, true},
                          {"deployed", "failed 1 hour ago", deploymentFailureColor(), false}}));
    // Nothing loaded yet: no "deployed" row; a lone "php" and empty fields make no rows.
    const OstrelSiteDetails sparse{"", "192.0.2.7", "php", "", "forge", std::nullopt, ""};
    EXPECT_EQ(ostrelDetailRows(sparse, false, std::nullopt, now), (QList<Row>{{"ip", "192.0.2.7", {}, true}}));
    // With the flag true, the same missing deployment now means that there was none, so a "never"
    // row is added at the end.
    EXPECT_EQ(ostrelDetailRows(sparse, true, std::nullopt, now).last(), (Row{"deployed", "never", {}, false}));

    // The absent third field and the empty fifth one make no rows, and neither do "a1" and "Shop";
    // the address comes from the separate argument.
    CloudClient::LinkedApp app{"a1", "Shop", std::nullopt, "acme/shop", "", "eu-central"};
    EXPECT_EQ(cloudDetailRows("https://shop.example.cloud", app),
              (QList<Row>{{"url", "https://shop.example.cloud", {}, true},
                          {"repo", "acme/shop", {}, true},
                          {"region", "eu-central", {}, true}}));
    // An empty address and no application give an empty list, without placeholder rows.
    EXPECT_TRUE(cloudDetailRows("", std::nullopt).isEmpty());
}

TEST(DeploymentDetails, TheSshFolderDropsOnlyALastComponentNamedPublic) {
    // The last component is compared whole, so "/srv/republic" stays although it ends in "public",
    // and a "public" further up the path is kept too. A slash after "public" makes no difference.
    // Where the component is dropped, the slash before it remains: "/home/user/example.com/".
    for (const auto& [given, folder] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/home/user/example.com/public", "/home/user/example.com/"},
             {"/home/user/example.com/public/", "/home/user/example.com/"},
             {"/srv/republic", "/srv/republic"},
             {"/srv/public/app", "/srv/public/app"},
             {"/srv/app", "/srv/app"},
             {"", ""}})
        EXPECT_EQ(sshDirectory(given), folder) << given;
}

}  // namespace
}  // namespace plix
