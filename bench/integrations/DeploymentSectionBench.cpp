// The inspector's deployment section of a site with 20 Ostrel links and the selected one's details loaded from a
// loopback service: building it (header, picker, detail rows, buttons) against building the same rows as plain
// labels in a grid, in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/OstrelLinks.h"
#include "app/integrations/tests/FakeOstrelApi.h"
#include "app/integrations/views/SiteDeploymentSection.h"
#include "app/sites/TessikSite.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "tests/support/TempHome.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

// Members are built in the order they are declared, and later ones draw on earlier ones: the
// server needs api, ostrel needs accounts and the server's address, site needs folder. Keep that
// order when adding to them.
struct World {
    std::shared_ptr<plix::testing::FakeOstrelApi> api = std::make_shared<plix::testing::FakeOstrelApi>();
    plix::testing::FakeOAuthServer fake{plix::testing::FakeOstrelApi::routes(api)};
    plix::IntegrationViewModel accounts{QString::fromStdString(plix::testing::makeTempDir("config")) +
                                        "/integrations.plist"};
    plix::Ostrel ostrel{accounts, {fake.address, "https://plix.example", "6"}};
    QString folder = QString::fromStdString(plix::testing::makeTempDir("site"));
    std::shared_ptr<plix::TessikSite> site =
        std::make_shared<plix::TessikSite>(nullptr, "shop", QString(), "http://shop.test", folder, QString("8.2"));
    // Left empty until the constructor has set the environment and stored the links.
    std::unique_ptr<plix::CloudDeployController> cloud;
    std::unique_ptr<plix::OstrelDeployController> controller;
    // The link numbered 0 below, whose site id is 100; the service's answers are for that one.
    QString selected = "site-0.example";
    plix::testing::RecordingSettingsNavigator settings;
    bool ready = false;  // the account was saved and the details loaded in time

    World() {
        auto account = std::make_shared<plix::Integration>();
        account->type = "ostrel";
        account->email = "dev@example.com";
        account->accessToken = "access-1";
        accounts.save(account);
        ready = QTest::qWaitFor([&] { return accounts.integrations().size() == 1; }, 10000);
        auto& environment = plix::OstrelDeployController::environment();
        // The callbacks keep this object's address after the constructor returns, so the World has
        // to stay in place while controllers use them; the static in world() sees to that.
        environment.integrations = [this]() -> plix::IntegrationViewModel& { return accounts; };
        environment.ostrel = [this]() -> plix::Ostrel& { return ostrel; };
        for (int i = 0; i < 20; ++i)
            (void)plix::saveOstrelLink(folder, QStringLiteral("site-%1.example").arg(i), "acme", 3, 100 + i,
                                       account->id);
        api->answer("/api/orgs/acme/servers/3", 200,
                    R"({"data":{"id":3,"attributes":{"name":"web-1","ip_address":"192.0.2.7"}}})");
        api->answer(
            "/api/orgs/acme/sites/100", 200,
            R"({"data":{"id":100,"attributes":{"name":"site-0.example","php_version":"php83","user":"forge","web_directory":"/home/forge/site/public",)"
            R"("repository":{"url":"git@example.com:acme/site.git","branch":"main"}}}})");
        // The query is part of the path answered, with page[size] percent-encoded; the null next
        // link marks the last page.
        api->answer(
            "/api/orgs/acme/servers/3/sites/100/deployments?page%5Bsize%5D=100", 200,
            R"({"data":[{"id":4,"attributes":{"status":"finished","ended_at":"2026-01-01T10:00:00Z"}}],"links":{"next":null}})");
        cloud = std::make_unique<plix::CloudDeployController>(site);
        controller = std::make_unique<plix::OstrelDeployController>(folder, "shop");
        controller->loadDetails(selected, false);
        // The wait stands before && so that it runs even when the account was not saved; that
        // earlier failure still leaves ready false.
        ready = QTest::qWaitFor([&] { return controller->detailsLastDeploymentLoaded(); }, 10000) && ready;
    }
};

World& world() {
    // Built on the first call and shared by both benchmarks, which make that call before their
    // loops, so the set-up is not timed.
    static World w;
    return w;
}

void DeploymentSection(benchmark::State& state) {
    World& w = world();
    // No return is needed: after SkipWithError the loop below runs no iteration.
    if (!w.ready || !w.controller->details()) state.SkipWithError("the details did not load");
    for (auto _ : state) {
        // The section lives for one iteration, so its destruction is timed with its building.
        plix::SiteDeploymentSection section(*w.cloud, *w.controller, w.settings, plix::DeployProvider::ostrel,
                                            {[&] { return w.selected; }, [&](const QString& d) { w.selected = d; }});
        section.adjustSize();
        benchmark::DoNotOptimize(section.sizeHint());
    }
}

void PlainLabels(benchmark::State& state) {
    World& w = world();
    if (!w.ready || !w.controller->details()) state.SkipWithError("the details did not load");
    for (auto _ : state) {
        QWidget page;
        auto* grid = new QGridLayout(&page);
        // The rows are worked out anew in each iteration, so that cost is part of the baseline.
        int row = 0;
        for (const auto& detail :
             plix::ostrelDetailRows(*w.controller->details(), true, w.controller->detailsLastDeployment())) {
            grid->addWidget(new QLabel(detail.key, &page), row, 0);
            // row moves on only after the value, which puts key and value side by side; page owns
            // the labels and frees them.
            grid->addWidget(new QLabel(detail.value, &page), row++, 1);
        }
        page.adjustSize();
        benchmark::DoNotOptimize(page.sizeHint());
    }
}

BENCHMARK(PlainLabels)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeploymentSection)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    plix::testing::isolateHome();
    // Read when the QApplication is constructed, so it has to be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Has to precede the first world(), which saves an account with an access token.
    plix::CredentialStore::setShared(std::make_unique<plix::MemoryCredentialStore>());
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    world().api->releaseAll();
    return 0;
}
