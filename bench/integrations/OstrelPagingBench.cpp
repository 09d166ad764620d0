// Listing 20 pages of 100 sites each: the Ostrel client's fetchAll against 20 bare GETs of the same addresses.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/Ostrel.h"
#include "bench/integrations/PagedService.h"
#include "tests/support/TempHome.h"

namespace {

constexpr int pages = 20;

struct Service : PagedService {
    Service()
        : PagedService(pages, "sites", [](int p) {
              std::string data;
              for (int i = 0; i < 100; ++i)
                  data += std::string(data.empty() ? "" : ",") + R"({"id":")" + std::to_string(p * 1000 + i) +
                          R"(","type":"sites","attributes":{"name":"site-)" + std::to_string(i) +
                          R"(.example.com","php_version":"php84"}})";
              return data;
          }) {}
};

Service& service() {
    static Service s;
    return s;
}

void OstrelFetchAll(benchmark::State& state) {
    plix::IntegrationViewModel accounts(QString::fromStdString(plix::testing::makeTempDir("config")) +
                                        "/integrations.plist");
    plix::Ostrel ostrel(accounts, {service().base, "https://plix.example", "6"});
    auto account = std::make_shared<plix::Integration>();
    account->type = "ostrel";
    account->accessToken = "token";
    for (auto _ : state) {
        std::optional<qsizetype> count;
        ostrel.fetchAll("sites", account, [&](auto result) { count = result ? result->size() : -1; });
        if (!QTest::qWaitFor([&] { return count.has_value(); }, 60000) || count != pages * 100)
            state.SkipWithError("the listing is incomplete");
    }
}

void BareRequests(benchmark::State& state) {
    QNetworkAccessManager network;
    for (auto _ : state) {
        qsizetype items = 0;
        for (int p = 1; p <= pages; ++p) {
            QNetworkRequest request(
                QUrl(service().base + QStringLiteral("/api/sites?page%5Bsize%5D=100&page%5Bnumber%5D=%1").arg(p)));
            request.setRawHeader("Authorization", "Bearer token");
            QNetworkReply* reply = network.get(request);
            if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 60000)) {
                reply->deleteLater();
                state.SkipWithError("a page did not come");
                return;
            }
            // Parsed as the client parses, so that the two do the same work but its own.
            const QByteArray body = reply->readAll();
            items += qsizetype(
                nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size())["data"].size());
            reply->deleteLater();
        }
        if (items != pages * 100) state.SkipWithError("the listing is incomplete");
    }
}

}  // namespace

BENCHMARK(BareRequests)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(OstrelFetchAll)->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv) { return runWithPrivateAccounts(argc, argv); }
