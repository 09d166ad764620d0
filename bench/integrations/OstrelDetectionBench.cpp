// Finding a project's Ostrel site among 2 accounts × 1,000 sites (10 pages each, 20 in all), the match the last
// site listed: a cold detection (every page read) against one answered from the warm enumeration cache, and
// against 20 bare GETs of the same pages, in the same run. Every detection also runs git for the origin.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/DeployControllers.h"
#include "bench/integrations/PagedService.h"
#include "tests/support/TempHome.h"

namespace {

constexpr int pagesPerAccount = 10;

// The match is the last site listed.
std::string sitesOfPage(int p) {
    std::string data;
    for (int i = 0; i < 100; ++i) {
        const std::string id = std::to_string(p * 1000 + i);
        const bool last = p == pagesPerAccount && i == 99;
        data += std::string(data.empty() ? "" : ",") + R"({"id":")" + id +
                R"(","type":"sites","attributes":{"name":"site-)" + id +
                R"(.example.com","organization_slug":"acme","server_id":3,"repository":{"url":"git@github.com:acme/)" +
                (last ? std::string("shop") : "repo-" + id) + R"(.git"}}})";
    }
    return data;
}

struct World {
    PagedService service{pagesPerAccount, "sites?include=server", &sitesOfPage};
    plix::IntegrationViewModel accounts{QString::fromStdString(plix::testing::makeTempDir("config")) +
                                        "/integrations.plist"};
    plix::Ostrel ostrel{accounts, {service.base, "https://plix.example", "6"}};
    QString folder = QString::fromStdString(plix::testing::makeTempDir("site"));
    bool ready = false;  // both accounts were saved in time
    World() {
        for (const char* token : {"token-a", "token-b"}) {
            auto account = std::make_shared<plix::Integration>();
            account->type = "ostrel";
            account->email = QString(token) + "@example.com";
            account->accessToken = token;
            accounts.save(account);
        }
        ready = QTest::qWaitFor([&] { return accounts.integrations().size() == 2; }, 10000);
        auto& environment = plix::OstrelDeployController::environment();
        environment.integrations = [this]() -> plix::IntegrationViewModel& { return accounts; };
        environment.ostrel = [this]() -> plix::Ostrel& { return ostrel; };
        QProcess::execute("/usr/bin/git", {"-C", folder, "init", "-q"});
        QProcess::execute("/usr/bin/git", {"-C", folder, "remote", "add", "origin", "https://github.com/Acme/Shop"});
    }
};

World& world() {
    static World w;
    return w;
}

void detectOnce(benchmark::State& state, bool force) {
    if (!world().ready) {
        state.SkipWithError("the accounts were not saved");
        return;
    }
    std::optional<std::optional<plix::DetectedOstrelSite>> found;
    plix::OstrelDeployController::detect(world().folder, force, [&](auto site) { found = site; });
    const bool answered = QTest::qWaitFor([&] { return found.has_value(); }, 60000);
    if (!answered || !found.has_value() || !found->has_value() || (**found).siteId != pagesPerAccount * 1000 + 99)
        state.SkipWithError("the site was not found");
}

void DetectionCold(benchmark::State& state) {
    for (auto _ : state) detectOnce(state, true);
}

void DetectionWarm(benchmark::State& state) {
    detectOnce(state, true);
    for (auto _ : state) detectOnce(state, false);
}

void BareFetches(benchmark::State& state) {
    QNetworkAccessManager network;
    for (auto _ : state) {
        qsizetype items = 0;
        for (int account = 0; account < 2; ++account)
            for (int p = 1; p <= pagesPerAccount; ++p) {
                QNetworkRequest request(
                    QUrl(world().service.base +
                         QStringLiteral("/api/sites?include=server&page%5Bsize%5D=100&page%5Bnumber%5D=%1").arg(p)));
                request.setRawHeader("Authorization", account ? "Bearer token-b" : "Bearer token-a");
                QNetworkReply* reply = network.get(request);
                if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 60000)) {
                    reply->deleteLater();
                    state.SkipWithError("a page did not come");
                    return;
                }
                const QByteArray body = reply->readAll();
                items += qsizetype(
                    nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size())["data"].size());
                reply->deleteLater();
            }
        if (items != 2 * pagesPerAccount * 100) state.SkipWithError("the listing is incomplete");
    }
}

}  // namespace

BENCHMARK(BareFetches)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(DetectionCold)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(DetectionWarm)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) { return runWithPrivateAccounts(argc, argv); }
