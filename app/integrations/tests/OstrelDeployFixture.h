/*
 * Runs the real deploy code against a fake service in the same process, with each outside
 * dependency replaced by something the test controls. Setting up fills the controller's shared
 * environment with functions that lead back to the fixture: its account list, its client, its
 * clock and its recorders. Requests then go to the fake's address and are answered from what the
 * test has prepared, while notices and events are collected for the checks. The environment and
 * the caches outlive a single test, so both are reset around each one. The functions at the end
 * build the JSON that the fake answers with.
 */
#pragma once
// The deploy controllers against the loopback service: accounts of the test's own, the client pointed at the
// fake, a clock the test moves, a fast poll, and the notices and usage events recorded.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "app/integrations/DeployControllers.h"
#include "app/integrations/tests/AccountsFixture.h"
#include "app/integrations/tests/FakeOstrelApi.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

// Every account's site listing.
inline const std::string sitesTarget = "/api/sites?include=server&page%5Bsize%5D=100";

struct PostedNotice {
    QString siteDomain;
    std::optional<QUrl> url;
};

class OstrelDeployFixture : public ::testing::Test {
public:
    // The routes are built from `api`, which works only because `api` is declared above `fake`:
    // members are initialized in the order of their declaration.
    OstrelDeployFixture() : fake(FakeOstrelApi::routes(api)) {}
    void SetUp() override {
        ostrel = std::make_unique<Ostrel>(*accounts.model, Ostrel::Settings{fake.address, "https://plix.example", "6"});
        auto& environment = OstrelDeployController::environment();
        // These functions capture the fixture, so they must not remain in the environment after
        // the test; TearDown puts the defaults back.
        environment.integrations = [this]() -> IntegrationViewModel& { return *accounts.model; };
        environment.ostrel = [this]() -> Ostrel& { return *ostrel; };
        environment.now = [this] { return now; };
        environment.pollIntervalMs = 1;
        environment.pollAttempts = 120;
        environment.postNotice = [this](const QString& domain, const std::optional<QUrl>& url) {
            notices.push_back({domain, url});
        };
        environment.track = [this](const QString& event, const QMap<QString, QString>& properties) {
            events.push_back({event, properties});
        };
        OstrelDeployController::resetCaches();
    }
    void TearDown() override {
        // Answers still held are let go first, so that no request is left waiting while the rest
        // is taken down.
        api->releaseAll();
        OstrelDeployController::resetCaches();
        OstrelDeployController::environment() = OstrelDeployController::defaultEnvironment();
    }

    // An "ostrel" account with its own token, once the list holds it.
    std::shared_ptr<Integration> addAccount(const std::string& token) {
        auto account = std::make_shared<Integration>();
        account->type = "ostrel";
        account->email = QString::fromStdString(token) + "@example.com";
        account->accessToken = QString::fromStdString(token);
        {
            // The token must be known to the service before the account is saved, since a request
            // may follow from the save. The lock ends with the inner block, before the wait below
            // runs events and possibly requests.
            std::lock_guard lock(api->mutex);
            api->validTokens.insert(token);
        }
        accounts.model->save(account);
        EXPECT_TRUE(waitUntil([&] { return accounts.model->integrations().contains(account); }));
        return account;
    }
    void removeAccount(const std::shared_ptr<Integration>& account) {
        accounts.model->remove(account);
        EXPECT_TRUE(waitUntil([&] { return !accounts.model->integrations().contains(account); }));
    }
    static std::string target(const std::string& rest) { return "/api/" + rest; }
    // A site folder, with an origin remote when one is given.
    static QString siteFolder(const QString& origin = {}) {
        const QString folder = QString::fromStdString(makeTempDir("site"));
        // Tests for null and not for empty: only the default argument gives a plain folder without
        // a repository.
        if (!origin.isNull()) {
            git(folder, {"init", "-q"});
            git(folder, {"remote", "add", "origin", origin});
        }
        return folder;
    }
    // Returns nothing because ASSERT needs a void function. A failed ASSERT leaves only this
    // helper, and the calling test goes on with the failure recorded.
    static void git(const QString& folder, const QStringList& arguments) {
        QProcess process;
        process.start("/usr/bin/git", QStringList{"-C", folder} + arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    TestAccounts accounts;
    std::shared_ptr<FakeOstrelApi> api = std::make_shared<FakeOstrelApi>();
    FakeOAuthServer fake;
    std::unique_ptr<Ostrel> ostrel;
    // A fixed start, 2027-01-15 08:00:00 UTC, so that results do not depend on the day of the run.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    std::vector<PostedNotice> notices;
    std::vector<std::pair<QString, QMap<QString, QString>>> events;
};

// A site resource as the service lists it; an empty slug or a zero server leaves that out.
inline std::string siteResource(qint64 id, const std::string& name, const std::string& repository,
                                const std::string& slug = "acme", qint64 serverId = 3) {
    // The texts are pasted in without escaping, so names and addresses given here must not contain
    // quotes or backslashes.
    std::string attributes = R"("name":")" + name + R"(","repository":{"url":")" + repository + R"("})";
    if (!slug.empty()) attributes += R"(,"organization_slug":")" + slug + "\"";
    if (serverId) attributes += R"(,"server_id":)" + std::to_string(serverId);
    return R"({"id":")" + std::to_string(id) + R"(","type":"sites","attributes":{)" + attributes + "}}";
}

// Two items a and b become {"data":[a,b],"links":{"next":null}}, and no items give an empty array.
// The null "next" marks the last page.
inline std::string listing(const std::vector<std::string>& items) {
    std::string data;
    for (const auto& item : items) data += (data.empty() ? "" : ",") + item;
    return R"({"data":[)" + data + R"(],"links":{"next":null}})";
}

}  // namespace plix::testing
