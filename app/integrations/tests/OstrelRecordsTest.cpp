// The readers of a site resource and the records filled from the service's JSON.
#include <gtest/gtest.h>

#include "app/integrations/OstrelRecords.h"

namespace plix {
namespace {

OstrelJson json(const char* text) { return OstrelJson::parse(text); }

TEST(OstrelRecords, SiteServerIdAndOrgSlugFallBackToTheSelfLink) {
    struct Case {
        const char* site;
        std::optional<qint64> server;
        std::optional<QString> org;
    };
    // Attributes come first, then relationships, then the self link, read apart for server and
    // organisation: in the first row the server id 0 does not count and the link gives 42, while
    // the slug acme beats the link's x. An id as text counts in a relationship ("17") but not in
    // an attribute ("42"), and "17a" is refused whole. An empty slug attribute skips the
    // relationship and goes to the link. Slugs are percent-decoded, but the malformed a%zz stays
    // as it is. A number too large for 64 bits gives none.
    const Case cases[] = {
        {R"({"attributes":{"server_id":0,"organization_slug":"acme"},"links":{"self":"https://o/api/orgs/x/servers/42/sites/3"}})",
         42, "acme"},
        {R"({"attributes":{"server_id":"42"}})", std::nullopt, std::nullopt},
        {R"({"attributes":{"server_id":7}})", 7, std::nullopt},
        {R"({"relationships":{"server":{"data":{"id":"17"}},"organization":{"data":{"id":"team"}}}})", 17, "team"},
        {R"({"relationships":{"server":{"data":{"id":"17a"}}},"links":{"self":{"href":"https://o/orgs/acme%20corp/servers/9/sites/3"}}})",
         9, "acme corp"},
        {R"({"attributes":{"organization_slug":""},"relationships":{"organization":{"data":{"id":"ignored"}}},"links":{"self":"/orgs/a%zz"}})",
         std::nullopt, "a%zz"},
        {R"({"links":{"self":"/servers/99999999999999999999/sites/"}})", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.site);
        EXPECT_EQ(siteServerId(json(c.site)), c.server);
        EXPECT_EQ(siteOrgSlug(json(c.site)), c.org);
    }
}

TEST(OstrelRecords, RecordsReadLeniently) {
    // The id may be text, and the null ended_at gives way to created_at, so t0 becomes the time
    // shown.
    EXPECT_EQ(OstrelDeploymentSummary::fromJson(
                  json(R"({"id":"5","attributes":{"status":"finished","ended_at":null,"created_at":"t0"}})")),
              (OstrelDeploymentSummary{5, "finished", "t0"}));
    // A boolean id reads as a number, true as 1, and missing attributes become empty texts instead
    // of failing the record.
    EXPECT_EQ(OstrelDeploymentSummary::fromJson(json(R"({"id":true,"attributes":{}})")),
              (OstrelDeploymentSummary{1, "", ""}));
    EXPECT_EQ(OstrelSiteOption::fromJson(json(R"({"id":"12","attributes":{"name":"shop"}})")).id, 12);
    // Text that is not wholly a number gives 0 and not the 12 inside it; the missing attributes do
    // no harm.
    EXPECT_EQ(OstrelSiteOption::fromJson(json(R"({"id":"x12"})")).id, 0);
    // The site document supplies most fields, the server document the name and address. The
    // normaliser is passed in, and this one knows a single address, so h/a/b shows that it was
    // given the repository's url unchanged.
    const auto details = OstrelSiteDetails::fromDocuments(
        json(
            R"({"data":{"attributes":{"php_version":"php84","web_directory":"/public","user":"app","repository":{"url":"git@h:a/b.git","branch":"main"}}}})"),
        json(R"({"data":{"attributes":{"name":"web-1","ip_address":"10.0.0.1"}}})"),
        [](const QString& url) -> std::optional<QString> {
            return url == "git@h:a/b.git" ? std::optional<QString>("h/a/b") : std::nullopt;
        });
    EXPECT_EQ(details, (OstrelSiteDetails{"web-1", "10.0.0.1", "php84", "/public", "app", "h/a/b", "main"}));
    const auto unnormalised =
        OstrelSiteDetails::fromDocuments(json(R"({"data":{"attributes":{"repository":{"url":"odd"}}}})"), json("{}"),
                                         [](const QString&) { return std::optional<QString>(); });
    // When the normaliser has no answer the address is kept as the service sent it, so there is
    // still something to show. The empty server document does not prevent the record either.
    EXPECT_EQ(unnormalised.repository, "odd");
    EXPECT_FALSE(unnormalised.branch);
}

}  // namespace
}  // namespace plix
