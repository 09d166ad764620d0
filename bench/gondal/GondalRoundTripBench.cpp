// "gondal.run" of a trivial snippet, from the widget's message to its "gondal.result", through a Studio session
// with php8.2 and the shell archive on an empty site, against php8.2 -r running the same code; printed as a ratio
// of the same run. The difference is what the shell adds: the snippet file, the archive and its JSON report.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/StudioBench.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/Task.h"
#include "tests/support/LoopbackPort.h"

namespace {

using Json = platform::json::Value;

// Both benchmarks run this same expression, so the ratio compares equal PHP work; it evaluates to
// 6.
const QString code = QStringLiteral("array_sum([1, 2, 3])");

// The widget's side: counts the results it is sent.
class ResultSocket : public platform::http::WebSocketSession {
public:
    // Guards results and succeeded, which sendText writes while the benchmark thread waits on
    // changed.
    std::mutex lock;
    std::condition_variable changed;
    int results = 0;
    bool succeeded = true;
    void sendText(std::string text) override {
        const Json message = Json::parse(text, nullptr, false);
        // Other message types return before the count, so progress messages cannot end a wait
        // early.
        if (message.value("type", "") != "gondal.result") return;
        std::lock_guard guard(lock);
        // A failed run is counted too, so the waiting benchmark wakes instead of hanging.
        ++results;
        // Sticky: one result with success false, or without the field, keeps this false for the
        // rest of the process.
        succeeded = succeeded && message.value("success", false);
        changed.notify_all();
    }
    // Takes the same path as sendText, so a result is counted whichever of the two the sender
    // calls.
    std::expected<void, std::error_code> writeText(std::string text) override {
        sendText(std::move(text));
        return {};
    }
    void close() override {}
    bool isOpen() const override { return true; }
    const platform::http::Request& request() const override { return request_; }
    platform::http::Request request_;
};

// Globals because a benchmark function receives only its State; main sets host and session before
// the benchmarks run.
std::shared_ptr<plix::DevtoolsOrchestrator> host;
std::shared_ptr<plix::DevtoolsSession> session;
auto widget = std::make_shared<ResultSocket>();

void GondalRun(benchmark::State& state) {
    for (auto _ : state) {
        // Held from reading the count until wait releases it, so a quick result blocks in sendText
        // and cannot slip in before the count is read. With before at 4, the wait ends once
        // results reaches 5.
        std::unique_lock guard(widget->lock);
        const int before = widget->results;
        // The host's own request: no socket, as the widget's row takes it.
        host->queue().async([] {
            session->handleBrowserMessage(Json{{"type", "gondal.run"}, {"code", code.toStdString()}}, nullptr);
        });
        widget->changed.wait(guard, [&] { return widget->results > before; });
    }
    if (!widget->succeeded) state.SkipWithError("a run failed");
}
// The snippet runs off this thread, so the thread's CPU time would miss it. UseRealTime also
// appends "/real_time" to the name, which main needs for its lookup.
BENCHMARK(GondalRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline starts a new PHP process in each iteration, so interpreter start and exit are part
// of its time.
void PhpDashR(benchmark::State& state) {
    for (auto _ : state) {
        auto task = platform::Task::create();
        task->launchPath = QStringLiteral("/usr/bin/php8.2");
        // PHP receives echo json_encode(array_sum([1, 2, 3])); as one argument, with no shell
        // quoting involved.
        task->arguments = {QStringLiteral("-r"), QStringLiteral("echo json_encode(") + code + QStringLiteral(");")};
        task->standardOutput = platform::NullDevice{};
        if (!task->launch()) {
            state.SkipWithError("php8.2 did not start");
            break;
        }
        task->waitUntilExit();
    }
}
BENCHMARK(PhpDashR)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const std::string home = plixbench::useStudioBenchHome("gondal");
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("PLIX_RESOURCES_DIR", GONDAL_RESOURCES, 1);
    QCoreApplication application(argc, argv);
    plix::setDevtoolsSwitchCacheForTesting(false);

    // One empty site in a parked folder, run with php8.2.
    const QString parked = QString::fromStdString(home) + "/parked";
    QDir().mkpath(parked + "/shop");
    plix::TessikConfig config = plix::TessikConfig::defaults();
    config.paths = {parked};
    QDir().mkpath(plix::TessikConfig::folder());
    QFile file(plix::TessikConfig::folder() + "config.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(config.encode()) < 0) return 1;
    // Closing flushes the buffered JSON to disk before the host is created.
    file.close();
    const QString bin = plix::Paths::ensuredFolder("bin", plix::Paths::shared().baseDir);
    // QFile::link does not replace an existing name, so an earlier link has to go first.
    QFile::remove(bin + "php82");
    QFile::link("/usr/bin/php8.2", bin + "php82");
    platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), QStringLiteral("8.2"));

    plix::DevtoolsOrchestrator::Options options;
    options.port = plix::testing::freeLoopbackPort();
    options.sendToSidecar = [](const Json&) { return false; };
    options.makeSession = plix::makeDevtoolsSession;
    host = plix::DevtoolsOrchestrator::create(std::move(options));
    // Looks up the session and subscribes the widget on the host's queue, before any run: without
    // the subscription no result would reach the widget and GondalRun would wait forever.
    host->queue().syncFor(
        [] {
            session = std::dynamic_pointer_cast<plix::DevtoolsSession>(host->sessionForSite("shop"));
            session->subscribers.append(widget);
        },
        std::chrono::seconds(10));

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a filter has no entry, and then no ratio is printed. With 30 ms
    // against 20 ms the line shows 1.50x.
    const auto ours = reporter.times.find("GondalRun/real_time"), bare = reporter.times.find("PhpDashR/real_time");
    if (ours != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
        std::printf("GondalRun / PhpDashR: %.2fx real time (%s)\n", ours->second / bare->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    // _Exit neither flushes stdio nor destroys the globals, so the output must be flushed here.
    std::fflush(stdout);
    std::_Exit(0);
}
