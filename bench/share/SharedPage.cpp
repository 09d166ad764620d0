// A 4 KiB page fetched one request after another through a share that `ravlin share` wires (request log in SQLite,
// dashboard, terminal request list), against the same page through the tunnel client alone (the path of the tunnel
// throughput benchmark), both on one loopback tunnel server and one nginx in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/InProcessClient.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/commands/tests/support/ShareProcess.h"
#include "bench/support/LoadConsoleReporter.h"

using namespace ravlin;
using Clock = std::chrono::steady_clock;

namespace {

// Divides the summed times in the counters too, so the per-request figures stay right if it
// changes.
constexpr int requestsPerRound = 200;

// Sequential visits of the page on one tunnel connection; the seconds they took.
double visits(ravlin::testing::TestServer& server, int conn, const std::string& host, const std::string& subdomain,
              int& id) {
    // The JSON names the local site as host, while the raw request below carries the public name
    // under share.test.
    const std::string header = R"({"type":"http","host":")" + host + R"(","subdomain":")" + subdomain + R"("})";
    auto start = Clock::now();
    for (int i = 0; i < requestsPerRound; ++i) {
        // The counter belongs to the caller and runs on across both connections: the first round
        // uses v1 to v200 for the bare path and v201 to v400 for the logged one. The wait below
        // matches on the id alone, so a reused name could be confused with an earlier visit.
        std::string name = "v" + std::to_string(++id);
        std::string raw = "GET /page.html HTTP/1.1\r\nHost: " + subdomain +
                          ".share.test\r\nx-ravlin-request-id: " + name + "\r\n\r\n";
        server.command({{"cmd", "visit"},
                        {"conn", conn},
                        {"id", name},
                        {"discard", true},
                        {"header", header},
                        {"data", ravlin::testing::base64Encode(raw)}});
        // Holds back the next request until this one's event has come, so one request is in flight
        // at a time and the result is latency, not parallel throughput.
        server.waitFor([&](const ravlin::testing::json& e) { return e.value("id", "") == name; });
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void SharedPage(benchmark::State& state) {
    plix::testing::isolateHome();
    std::string root = plix::testing::makeTempDir("www");
    // The opening tags take 12 bytes and the closing ones 14, so 4096 - 26 filler bytes make the
    // page exactly 4096 bytes long.
    plix::testing::writeFile(root + "/page.html", "<html><body>" + std::string(4096 - 26, 'x') + "</body></html>");
    ravlin::testing::Nginx nginx(root, "");
    if (!nginx.running()) {
        state.SkipWithError("nginx is needed");
        return;
    }
    const std::string site = "127.0.0.1:" + std::to_string(nginx.port());
    ravlin::testing::TestServer server;
    server.command({{"cmd", "route"}, {"host", "share.test"}});
    // The route has to be in place before either client asks for a subdomain under it.
    server.waitEvent("routing");

    // The tunnel client alone: connection 1.
    ravlin::testing::InProcessClient alone(server.port());
    // This client must be sharing before the second one starts, because visits() addresses them by
    // connection number, 1 and 2, in the order they connect.
    alone.io.sync([&] { alone.tunnel->Share("http://" + site, {"bare"}, std::nullopt); });
    server.waitFor([](const ravlin::testing::json& e) {
        return e.value("event", "") == "shared" && e.value("subdomain", "") == "bare";
    });

    // The share as `ravlin share` wires it: connection 2.
    std::string home = plix::testing::makeTempDir("home");
    std::filesystem::create_directories(home + "/.ravlin");
    plix::testing::writeFile(home + "/.ravlin/config.yml",
                             "platform_url: 'http://127.0.0.1:1'\nauth_token: 'bench-token'\nservers:\n  local:\n"
                             "    host: '127.0.0.1'\n    port: " +
                                 std::to_string(server.port()) + "\ndefault_server: 'local'\n");
    // The child's environment is spelled out here, with HOME set to the directory that holds the
    // config file just written.
    ravlin::testing::ShareProcess share({RAVLIN, "share", "http://" + site, "--subdomain=logged", "--no-interaction"},
                                        {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state",
                                         "COLUMNS=120", "LINES=40", "RAVLIN_DISABLE_AUTOUPDATE=1"});
    if (!share.waitForLine("Public URL", "logged")) {
        state.SkipWithError(("the share did not start: " + share.output()).c_str());
        return;
    }

    int id = 0;
    double bare = 0, logged = 0;
    for (auto _ : state) {
        // Both paths run in every iteration, so a change in machine load during the run touches
        // both. Only the logged round is reported as the iteration's time; the bare one appears in
        // the counters alone.
        bare += visits(server, 1, site, "bare", id);
        double round = visits(server, 2, site, "logged", id);
        logged += round;
        state.SetIterationTime(round);
    }
    // Three iterations of 200 give 600 requests per path, so a total of 0.9 seconds comes out as
    // 1.5 ms per request.
    double n = static_cast<double>(state.iterations()) * requestsPerRound;
    state.counters["bare_ms_per_request"] = bare * 1000 / n;
    state.counters["logged_ms_per_request"] = logged * 1000 / n;
    state.counters["ratio"] = logged / bare;
    // The share is ended and waited for while the tunnel server, a local of this function, is
    // still alive.
    share.signal(SIGTERM);
    share.wait();
    alone.io.stop();
}

}  // namespace

BENCHMARK(SharedPage)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) { return plixbench::benchmarkMain(argc, argv); }
