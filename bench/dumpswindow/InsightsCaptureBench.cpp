// The Insights window left open: the application's own window (its toolbar with the capture toggle, the page of
// kept payloads in its web view) on a virtual X display, where the web view is composed through software GL as on
// a desktop without a GPU. Measured: the CPU time of this process and of the web engine's processes below it over a
// stretch of seconds, with the capture paused (the baseline), while capturing, while capturing with the window
// hidden, and while the capture is switched off and on again every second; each of the last three is printed as a
// ratio to the baseline of the same run.
// Run: build/default/bin/insights_capture_bench [seconds a stretch, 10]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpServerLogView.h"
#include "app/dumps/views/DumpViewController.h"
#include "app/dumps/views/web/DumpWebView.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/shell/ShellWindows.h"
#include "bench/support/DumpsPageServer.h"
#include "bench/support/Loopback.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/PageScript.h"
#include "bench/support/ProcessStats.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/RecordingSettingsNavigator.h"
#include "app/insights/InsightsPipeline.h"
#include "app/mail/PersistenceController.h"
#include "bench/support/MachineLoad.h"

namespace {

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "insights_capture_bench: %s\n", message);
    std::exit(1);
}

// One request's payloads, as the dump loader posts them.
std::string batch() {
    plix::JsonValue payloads = plix::JsonValue::array();
    for (int i = 0; i < 20; ++i)
        payloads.push_back(plix::JsonValue{
            {"payload_type", "dump"},
            {"payload_name", "dump"},
            {"request_id", "bench"},
            {"site_path", "/home/dev/Sites/shop"},
            {"location", "/home/dev/Sites/shop/app/Orders.php:" + std::to_string(10 + i)},
            {"data", {{"type", "array"}, {"dump", "array:1 [\n  \"order\" => " + std::to_string(i) + "\n]"}}}}
                               .dump());
    return plix::JsonValue{{"version", 1}, {"request_id", "bench"}, {"payloads", payloads}}.dump();
}

// Sleeps in the event loop between events: a loop of processEvents would spin and be all the CPU measured.
void runFor(double seconds) {
    if (seconds <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The CPU seconds per second of wall time over the stretch; `everySecond` runs at each whole second.
double cpuShare(int seconds, const std::function<void()>& everySecond = {}) {
    const double before = plixbench::treeCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    for (int second = 0; second < seconds; ++second) {
        if (everySecond) everySecond();
        runFor(double(second + 1) - double(clock.elapsed()) / 1000.0);
    }
    const double spent = plixbench::treeCpuSeconds() - before;
    if (spent < 0) fail("a process below this one ended where its CPU time could not be read");
    return spent / (double(clock.elapsed()) / 1000.0);
}

int measure(int argc, char** argv, int seconds) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    plix::installDumpWebViews();
    QApplication application(argc, argv);

    plix::InsightsPipeline insights;
    plix::InternalAPIServer server(insights, nullptr);
    const quint16 port = plixbench::serveDumpsPage(server, QStringLiteral(PLIX_DUMPS_PAGE_DIR));
    plix::AppState& state = plix::AppState::shared();
    state.setHiddenDumpKinds({});
    state.setInterceptDumps(true);

    // A request's dumps are kept, so the window shows its page.
    const std::string body = batch();
    const int fd = plixbench::connectTo(port);
    std::string reply;
    if (!plixbench::roundTrip(fd,
                              "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body,
                              reply))
        fail("the payloads were not taken");
    ::close(fd);

    plix::testing::RecordingSettingsNavigator settings;
    plix::ServerInsightsLink link(server, plix::PersistenceController::shared());
    plix::ShellWindow window(
        plix::windowSpecs::dumps(), platform::UserDefaults::standard(),
        [&settings, &link](plix::ShellWindow& shell) { return plix::makeDumpsWindowContent(shell, settings, link); });
    window.resize(window.spec().contentSize);
    window.show();
    QElapsedTimer clock;
    clock.start();
    QWebEngineView* view = nullptr;
    while (clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        view = window.findChild<QWebEngineView*>();
        if (view && plixbench::evaluate(view->page(), "!!(window.plixPage && plixPage.entryCount() >= 20)").toBool())
            break;
        view = nullptr;
    }
    if (!view) fail("the window's page did not show the payloads");
    runFor(3);

    state.setInterceptDumps(false);
    runFor(2);
    const double paused = cpuShare(seconds);
    state.setInterceptDumps(true);
    runFor(2);
    auto* toggle = window.findChild<plix::InsightsCaptureToggle*>();
    if (!toggle) fail("the window has no capture toggle");
    // A figure for a still toggle would measure something else than capturing in view.
    const auto pulsing = [toggle](const char* when) {
        if (!toggle->isPulsing()) {
            std::fprintf(stderr, "insights_capture_bench: the capture toggle does not pulse %s\n", when);
            std::exit(1);
        }
    };
    pulsing("before the capturing stretch, though the window is open");
    const double capturing = cpuShare(seconds);
    pulsing("at the end of the capturing stretch");
    window.hide();
    runFor(2);
    const double hidden = cpuShare(seconds);
    window.show();
    runFor(2);
    const double toggled = cpuShare(seconds, [&state] { state.setInterceptDumps(!state.interceptDumps()); });
    state.setInterceptDumps(true);

    // A stretch that used less than one clock tick reads as one: the smallest share /proc can tell.
    const double baseline = std::max(paused, 1.0 / (double(::sysconf(_SC_CLK_TCK)) * seconds));
    std::printf("%d s a stretch; CPU of the application and its web engine processes, as a share of one core:\n",
                seconds);
    std::printf("  window open, capture paused (baseline)   %6.2f %% (%s)\n", paused * 100,
                plixbench::machineLoadText().c_str());
    std::printf("  window open, capturing                   %6.2f %%   %.2fx the baseline (%s)\n", capturing * 100,
                capturing / baseline, plixbench::machineLoadText().c_str());
    std::printf("  window hidden, capturing                 %6.2f %%   %.2fx the baseline (%s)\n", hidden * 100,
                hidden / baseline, plixbench::machineLoadText().c_str());
    std::printf("  window open, capture switched each second %5.2f %%   %.2fx the baseline (%s)\n", toggled * 100,
                toggled / baseline, plixbench::machineLoadText().c_str());
    server.stop();
    return 0;
}

int start(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argc, argv, argc > 2 ? std::max(1, std::atoi(argv[2])) : 10);
    // This program again, on a display of its own.
    QCoreApplication application(argc, argv);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    QString display;
    while (!display.contains('\n')) {
        if (!xvfb.waitForReadyRead(20000)) fail("Xvfb did not start (scripts/install-deps.sh installs it)");
        display += QString::fromUtf8(xvfb.readAll());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + display.trimmed());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--measure"), QString::number(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10)});
    const bool finished = run.waitForFinished(600000);
    if (!finished) run.kill();
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    return finished && run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return start(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "insights_capture_bench: %s\n", error.what());
        return 1;
    }
}
