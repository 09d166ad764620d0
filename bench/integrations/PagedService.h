#pragma once
// A loopback JSON:API listing of `pages` pages under /api/<path>, each page's items made once, linked by next.
#include <QCoreApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "app/integrations/CredentialStore.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"
#include "bench/support/LoadConsoleReporter.h"

struct PagedService {
    platform::http::HttpServer server;
    QString base;
    std::vector<std::string> bodies;
    // `items` gives a page's resources as JSON text, without the brackets; `path` may carry a query of its own.
    PagedService(int pages, const std::string& path, const std::function<std::string(int page)>& items) {
        for (int p = 1; p <= pages; ++p) bodies.push_back(R"({"data":[)" + items(p) + "]");
        const std::string joiner = path.find('?') == std::string::npos ? "?" : "&";
        server.router().unmatched = [this, pages, path, joiner](platform::http::Request& request) {
            const std::string* page = request.queryValue("page%5Bnumber%5D");
            const int number = page ? std::stoi(*page) : 1;
            platform::http::Response response;
            response.body = bodies.at(std::size_t(number - 1)) + R"(,"links":{"next":)" +
                            (number < pages ? "\"" + base.toStdString() + "/api/" + path + joiner +
                                                  "page[size]=100&page[number]=" + std::to_string(number + 1) + "\""
                                            : std::string("null")) +
                            "}}";
            return response;
        };
        (void)server.start(0);
        base = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    }
};

// The benchmarks' main: a private home, and account tokens kept in memory.
inline int runWithPrivateAccounts(int argc, char** argv) {
    plix::testing::isolateHome();
    QCoreApplication app(argc, argv);
    plix::CredentialStore::setShared(std::make_unique<plix::MemoryCredentialStore>());
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
