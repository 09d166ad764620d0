// One site's message latency while another site of the same Studio host merges a large workspace into its main
// site, against the same latency with nothing merging, in one run. A widget message of the quiet site goes to the
// orchestrator's queue and its answer reaches the widget's socket; meanwhile the other session merges a workspace
// of 20,000 files, 2,000 of them changed, again and again (its main site reset between merges). Git runs off the
// queue, so the two latencies should stay close; printed as their ratio.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/StudioBench.h"
#include "tests/support/LoopbackPort.h"

namespace {

using Json = platform::json::Value;

// A widget's socket that counts the messages of one type written to it.
class CountingSocket : public platform::http::WebSocketSession {
public:
    explicit CountingSocket(std::string type) : type_("\"type\":\"" + std::move(type) + "\"") {}
    void sendText(std::string text) override {
        if (text.find(type_) == std::string::npos) return;
        std::lock_guard guard(lock_);
        ++count_;
        changed_.notify_all();
    }
    void close() override {}
    bool isOpen() const override { return true; }
    const platform::http::Request& request() const override { return request_; }
    std::uint64_t count() {
        std::lock_guard guard(lock_);
        return count_;
    }
    // False when it did not come within the limit.
    bool waitBeyond(std::uint64_t seen, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return count_ > seen; });
    }

private:
    std::string type_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    platform::http::Request request_;
};

void git(const QString& folder, const QStringList& arguments) {
    QProcess run;
    run.start("/usr/bin/git",
              QStringList{"-C", folder, "-c", "user.name=Bench", "-c", "user.email=bench@plix.invalid"} + arguments);
    run.waitForFinished(-1);
    if (run.exitCode() != 0) {
        std::fprintf(stderr, "git %s: %s\n", qPrintable(arguments.join(' ')), run.readAllStandardError().constData());
        std::_Exit(1);
    }
}

void writeFiles(const QString& folder, int count, const QByteArray& body) {
    for (int i = 0; i < count; ++i) {
        const QString dir = folder + QStringLiteral("/src/d%1").arg(i / 200);
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/f%1.php").arg(i));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("<?php\n// file " + QByteArray::number(i) + "\n" + body);
    }
}

std::shared_ptr<plix::DevtoolsOrchestrator> host;
std::shared_ptr<plix::DevtoolsSession> quiet, merging;
std::shared_ptr<CountingSocket> quietWidget = std::make_shared<CountingSocket>("dumps.status");
std::shared_ptr<CountingSocket> mergingWidget = std::make_shared<CountingSocket>("workspace.merge.completed");
QString mainSite;

// One message of the quiet site's widget, until its answer is written to the socket.
void roundTrip(benchmark::State& state) {
    const std::uint64_t seen = quietWidget->count();
    host->queue().async([] { quiet->handleBrowserMessage(Json{{"type", "dumps.status.request"}}, quietWidget); });
    if (!quietWidget->waitBeyond(seen, std::chrono::seconds(30))) state.SkipWithError("no answer");
}

void IdleLatency(benchmark::State& state) {
    for (auto _ : state) roundTrip(state);
}
BENCHMARK(IdleLatency)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void LatencyDuringMerge(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::atomic<int> merges{0};
    std::thread merger([&] {
        while (!stop) {
            git(mainSite, {"reset", "-q", "--hard", "base"});
            const std::uint64_t seen = mergingWidget->count();
            host->queue().async([] { merging->workspaces().mergeWithAgent(std::nullopt); });
            if (!mergingWidget->waitBeyond(seen, std::chrono::seconds(120))) break;
            ++merges;
        }
    });
    // The first merge is under way before the first measured message.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) roundTrip(state);
    stop = true;
    merger.join();
    state.counters["merges"] = merges.load();
}
BENCHMARK(LatencyDuringMerge)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = plixbench::useStudioBenchHome("merge");
    QCoreApplication application(argc, argv);
    plix::setDevtoolsSwitchCacheForTesting(false);

    // The large main site and its workspace, whose one commit changes a tenth of the files.
    mainSite = QString::fromStdString(folder) + "/shop";
    const QString workspace = QString::fromStdString(folder) + "/shop-feature";
    QDir().mkpath(mainSite);
    git(mainSite, {"init", "-q", "-b", "main"});
    writeFiles(mainSite, 20000, QByteArray(512, 'a'));
    git(mainSite, {"add", "-A"});
    git(mainSite, {"commit", "-q", "-m", "base"});
    git(mainSite, {"tag", "base"});
    git(mainSite, {"worktree", "add", "-q", "-b", "feature", workspace});
    writeFiles(workspace, 2000, QByteArray(512, 'b'));
    git(workspace, {"commit", "-q", "-am", "feature"});

    plix::DevtoolsOrchestrator::Options options;
    options.port = plix::testing::freeLoopbackPort();
    options.sendToSidecar = [](const Json&) { return true; };
    options.makeSession = plix::makeDevtoolsSession;
    host = plix::DevtoolsOrchestrator::create(std::move(options));
    plix::SiteWorkspace record{.name = "feature",
                               .site = "shop-feature",
                               .url = "https://shop-feature.test",
                               .path = workspace,
                               .parentSite = "shop",
                               .parentPath = mainSite,
                               .branch = "feature"};
    record.baseBranch = "main";
    record.kind = "clone";
    host->queue().syncFor(
        [&] {
            quiet = std::dynamic_pointer_cast<plix::DevtoolsSession>(host->sessionForSite("blog"));
            merging = std::dynamic_pointer_cast<plix::DevtoolsSession>(host->sessionForSite("shop-feature"));
            quiet->subscribers.append(quietWidget);
            merging->subscribers.append(mergingWidget);
            merging->worktreeId = "wt";
            merging->workspace = record;
        },
        std::chrono::seconds(10));

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double during = 0, idle = 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.starts_with("LatencyDuringMerge")) during = time;
        if (name.starts_with("IdleLatency")) idle = time;
    }
    if (during > 0 && idle > 0)
        std::printf("LatencyDuringMerge / IdleLatency: %.2fx real time (%s)\n", during / idle,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    std::fflush(stdout);
    QDir(QString::fromStdString(folder)).removeRecursively();
    std::_Exit(0);
}
