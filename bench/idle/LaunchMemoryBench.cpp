// Run as root: build/default/bin/launch_memory_bench [--with-checks] [the build folder of an earlier Plix [rounds, 2
// unless given]]
//
// What the launched application keeps after its first start, after the Applications window and after a run of the add-
// site wizard. On a desktop of its own (see bench/support/LaunchedPlix.h) Plix is started a first time as a returning
// user (the helper installed through a yes-saying prompt, the web stack started), weighed once settled and quit, then
// started three times more and weighed each time: the median of those three is the baseline (one start alone now and
// then comes out several per cent low, with what the kernel kept of the libraries' pages). The last start then opens
// the Applications window over the scripting socket, closes it as a window manager asks, and is weighed once settled;
// then opens the wizard over the same socket (OpenSitesCommand with "wizard"), creates an app named "shop" from its
// composer (the name typed, Ctrl+Return; composer and npm are stand-ins that record their calls and leave a skeleton),
// waits for the browser to be handed the new site, closes the window and is weighed again. Each reading is printed with
// the mappings that grew or shrank most against that start's own first reading and the threads, by name, it holds more
// or fewer of. Each build is measured in a child of its own; with an earlier build named, both are measured in one run,
// alternating, so that a change of the machine's load weighs on both alike. Printed beside the figures: the machine's
// load; the ratios to the baseline, each with the aim (what the application keeps after the first start, a closed
// window or a wizard run within 1.1x of the baseline: what they needed is given back once they are done) and whether it
// was met. With --with-checks the PHP versions check and the services catalogue (asked at every start, and by the
// wizard's database picker) are pointed at an https address on loopback whose listener closes each connection, as a
// long-running application's daily checks meet a service: what a check leaves behind shows in every reading.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench/support/LaunchedPlix.h"
#include "tests/integration/RecordingComposer.h"
#include "tests/integration/StandInBrowser.h"
#include "tests/support/LoopbackPort.h"

namespace {

using plixbench::Footprint;
using plixbench::Launched;

[[noreturn]] void fail(const QString& message) { plixbench::failRun("launch_memory_bench", message); }

constexpr int settleSeconds = 10;
// The starts after the first that give the baseline.
constexpr int returningStarts = 3;

void print(const char* when, const Footprint& f) {
    std::printf("%-40s RSS %6.1f MiB  PSS %6.1f MiB  anonymous %6.1f MiB  threads %3d  (%s)\n", when, f.rssMiB,
                f.pssMiB, f.anonymousMiB, f.threads, qPrintable(plixbench::machineLoad()));
    std::fflush(stdout);
}

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The wizard opened over the scripting socket, "shop" created from its composer until the browser is handed the
// site, and the window closed.
void runWizard(Launched& app, const plixbench::PlixDesktop& desktop, const QString& opened) {
    const qsizetype before = app.output.size();
    if (!plixbench::askApplication("OpenSitesCommand", {{"wizard", true}}))
        fail(QStringLiteral("OpenSitesCommand with the wizard was not answered"));
    if (!app.waitFor(QStringLiteral("[window] Wizard shown: composer"), 30000, before))
        fail(QStringLiteral("the wizard did not show:\n") + app.output.mid(before));
    plixbench::settledScreen(desktop.display(), app);
    // Without a window manager the window has the keyboard only when given it.
    const auto keys = [&](const QStringList& arguments) { plixbench::xdotool(desktop.display(), arguments); };
    keys({"search", "--onlyvisible", "--name", "^Applications$", "windowfocus", "--sync"});
    keys({"type", "--delay", "50", "shop"});
    keys({"key", "ctrl+Return"});
    if (!app.waitFor(QStringLiteral("[window] Wizard page: status"), 30000, before))
        fail(QStringLiteral("the wizard did not start its run:\n") + app.output.mid(before));
    if (!app.readUntil([&] { return fileText(opened).contains(QStringLiteral("http://shop.test")); }, 180000))
        fail(QStringLiteral("the wizard's run did not end with the site opened:\n") + app.output.mid(before));
    plixbench::settledScreen(desktop.display(), app);
    const QString closed = QStringLiteral("[window] Applications closed");
    for (int attempt = 0; attempt < 5 && app.output.indexOf(closed, before) < 0; ++attempt) {
        plixbench::askToClose(desktop.display(), QStringLiteral("Applications"));
        app.waitFor(closed, 5000, before);
    }
    if (app.output.indexOf(closed, before) < 0) fail(QStringLiteral("the Applications window did not close"));
}

// A loopback listener that closes every connection it takes, for the rest of the process; its port.
int closingListener() {
    int port = 0;
    int listener = -1;
    try {
        listener = plix::testing::listenOnLoopback(port);
    } catch (const std::runtime_error& error) {
        fail(QStringLiteral("no loopback listener for the checks: ") + QString::fromUtf8(error.what()));
    }
    std::thread([listener] {
        for (;;)
            if (const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); connection >= 0)
                ::close(connection);
    }).detach();
    return port;
}

// One build's measurement, in this process; its figures as "figure <name> <MiB>" lines.
int measureBuild(const QString& build, bool withChecks) {
    plixbench::PlixDesktop desktop(build, fail);
    if (withChecks) {
        const QString address = QStringLiteral("https://127.0.0.1:%1").arg(closingListener());
        platform::UserDefaults::standard().set("phpUpdateAPIURL", address);
        platform::UserDefaults::standard().set("serviceCatalogueAPIURL", address);
        std::printf("the PHP versions check and the services catalogue ask %s\n", qPrintable(address));
    }
    const QString opened = desktop.base() + QStringLiteral("/../opened-urls");
    plix::testing::useStandInBrowser("printf '%s\\n' \"$1\" >> '" + opened.toStdString() + "'\n");
    plix::testing::useRecordingComposerAndNpm(desktop.base());
    // The sites folder the onboarding parked, where new apps go.
    platform::UserDefaults::standard().set("plix_sites_path", QDir::homePath() + QStringLiteral("/Plix"));

    std::map<std::string, double> figures;
    plixbench::Mappings firstMappings, firstThreads;
    {
        Launched app;
        desktop.launch(app);
        const Footprint first = plixbench::settledFootprint(app, settleSeconds);
        firstMappings = plixbench::mappingsOf(app.process.processId());
        firstThreads = plixbench::threadsOf(app.process.processId());
        print("first start, at rest:", first);
        figures["first"] = first.rssMiB;
        desktop.end(app);
    }
    // A returning start's footprint moves with what the kernel kept of the libraries' pages and with the order of its
    // start-up work, now and then by several per cent from one start to the next: the baseline is the median of three
    // starts after the first, the last of which goes on to the windows.
    std::vector<double> returning;
    for (int start = 1; start < returningStarts; ++start) {
        Launched earlier;
        desktop.launch(earlier);
        const Footprint footprint = plixbench::settledFootprint(earlier, settleSeconds);
        print(qPrintable(QStringLiteral("start %1, at rest:").arg(start + 1)), footprint);
        returning.push_back(footprint.rssMiB);
        desktop.end(earlier);
    }
    Launched app;
    desktop.launch(app);
    const qint64 pid = app.process.processId();
    const Footprint last = plixbench::settledFootprint(app, settleSeconds);
    const plixbench::Mappings baseline = plixbench::mappingsOf(pid), baselineThreads = plixbench::threadsOf(pid);
    print(qPrintable(QStringLiteral("start %1, at rest (read against below):").arg(returningStarts + 1)), last);
    returning.push_back(last.rssMiB);
    std::sort(returning.begin(), returning.end());
    const double second = returning[returning.size() / 2];
    std::printf("the baseline, the median of the %zu returning starts: RSS %6.1f MiB\n", returning.size(), second);
    plixbench::printGrowth("the first start against the last", baseline, firstMappings);
    plixbench::printThreadGrowth("the first start against the last", baselineThreads, firstThreads);
    figures["second"] = second;

    if (const QString error = plixbench::openAndCloseApplications(app, desktop, [] {}); !error.isEmpty()) fail(error);
    const Footprint afterWindow = plixbench::settledFootprint(app, settleSeconds);
    print("after the Applications window closed:", afterWindow);
    plixbench::printGrowth("after the Applications window against the start's own", baseline,
                           plixbench::mappingsOf(pid));
    plixbench::printThreadGrowth("after the Applications window against the start's own", baselineThreads,
                                 plixbench::threadsOf(pid));
    figures["applications"] = afterWindow.rssMiB;

    runWizard(app, desktop, opened);
    const Footprint afterWizard = plixbench::settledFootprint(app, settleSeconds);
    print("after a wizard run, window closed:", afterWizard);
    plixbench::printGrowth("after the wizard against the start's own", baseline, plixbench::mappingsOf(pid));
    plixbench::printThreadGrowth("after the wizard against the start's own", baselineThreads,
                                 plixbench::threadsOf(pid));
    figures["wizard"] = afterWizard.rssMiB;
    desktop.end(app);
    desktop.run().end();
    for (const auto& [name, value] : figures) std::printf("figure %s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
    return 0;
}

// A child of this program measures the build; its figures.
std::map<std::string, double> measuredInChild(const char* self, const QString& build, bool withChecks) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--measure"), build};
    if (withChecks) arguments << QStringLiteral("--with-checks");
    child.start(QString::fromLocal8Bit(self), arguments);
    if (!child.waitForFinished(1200000) || child.exitCode() != 0)
        fail(QStringLiteral("the measurement of ") + build + QStringLiteral(" failed"));
    std::map<std::string, double> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        std::printf("  [%s] %s\n", qPrintable(build), line.constData());
        if (line.startsWith("figure ")) {
            const QList<QByteArray> fields = line.split(' ');
            figures[fields.value(1).toStdString()] = fields.value(2).toDouble();
        }
    }
    if (figures.size() != 4) fail(QStringLiteral("the measurement of ") + build + QStringLiteral(" gave no figures"));
    return figures;
}

// The most each reading may hold against the second start's.
constexpr double aim = 1.1;

const char* verdict(double ratio) { return ratio <= aim ? "met" : "missed"; }

void printRatios(const char* name, const std::map<std::string, double>& f) {
    const double baseline = f.at("second"), first = f.at("first") / baseline,
                 applications = f.at("applications") / baseline, wizard = f.at("wizard") / baseline;
    std::printf(
        "%s: first start %.1f MiB (%.2fx the returning starts' %.1f: %s), after the Applications window %.1f (%.2fx: "
        "%s), after the wizard %.1f (%.2fx: %s); aim %.1fx or less  (%s)\n",
        name, f.at("first"), first, baseline, verdict(first), f.at("applications"), applications, verdict(applications),
        f.at("wizard"), wizard, verdict(wizard), aim, qPrintable(plixbench::machineLoad()));
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) fail(QStringLiteral("run as root: the launch installs and runs the real helper"));
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool withChecks = arguments.removeAll(QStringLiteral("--with-checks")) > 0;
    if (arguments.size() == 2 && arguments[0] == QLatin1String("--measure"))
        return measureBuild(arguments[1], withChecks);
    const QString build = QStringLiteral(PLIX_BUILD_DIR);
    const QString earlier = arguments.value(0);
    QList<std::map<std::string, double>> ours, theirs;
    const int rounds = earlier.isEmpty() ? 1 : (arguments.size() > 1 ? std::max(1, arguments[1].toInt()) : 2);
    for (int round = 0; round < rounds; ++round) {
        ours.append(measuredInChild(argv[0], build, withChecks));
        if (!earlier.isEmpty()) theirs.append(measuredInChild(argv[0], earlier, withChecks));
    }
    for (const auto& figures : ours) printRatios("this build", figures);
    for (const auto& figures : theirs) printRatios("earlier build", figures);
    return 0;
}
