// The Insights window's content opened over a store of 1,000 and of 100,000 dumps: each opening runs in a process
// of its own on a store written beforehand by another process (what filling it costs is not the window's), makes the
// window's model on the store and the real web view with the page of the resources, and waits until the page is
// loaded and connected. Printed per store: the time until then, and the resident size of the process and of it with
// the web engine's processes below it, each the median of the rounds; then the 100,000 store's figures as ratios to
// the 1,000 store's (aim 1.2x). Then, in the same process, the page gets as many dumps as the server keeps for it
// (what it shows; the store's dumps it never reads) and is scrolled a screen per frame over its last 100 screens
// until its last row is in view, then sent from the top to the far end at once: the time to walk them, the frames'
// times, and the time until the jump shows the last row, again as ratios between the two stores; then the same
// with 9,000 more dumps pushed to the open page, as ratios of 10,000 rows to 1,000. The machine's load is printed
// beside every figure.
// Run: build/default/bin/insights_open_bench [rounds, 3]
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QWebEnginePage>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/dumps/views/web/DumpWebView.h"
#include "app/foundation/AppState.h"
#include "app/insights/InsightsPipeline.h"
#include "app/mail/PersistenceController.h"
#include "bench/support/DumpsPageServer.h"
#include "bench/support/Loopback.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/StoredDumps.h"
#include "bench/support/PageScript.h"

namespace {

using namespace plix;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "insights_open_bench: %s\n", message.c_str());
    std::exit(1);
}

// The dumps as the store holds them, through a context of its own, in transactions of 5,000.
int runFill(int dumps) {
    auto made = PersistenceController::shared().container.newBackgroundContext();
    if (!made) return 1;
    platform::store::Context& context = **made;
    return plixbench::insertDumps(context, dumps) ? 0 : 1;
}

double statusMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// The resident size of this process and every process below it.
double treeMiB() {
    std::map<qint64, qint64> parentOf;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        bool numeric = false;
        const qint64 pid = QFileInfo(entry).fileName().toLongLong(&numeric);
        if (!numeric) continue;
        QFile stat(entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) parentOf[pid] = fields[1].toLongLong();
    }
    double sum = 0;
    for (const auto& [pid, parent] : parentOf) {
        qint64 up = pid;
        while (up > 1 && up != ::getpid()) up = parentOf.count(up) ? parentOf[up] : 0;
        if (up == ::getpid()) sum += statusMiB(pid);
    }
    return sum;
}

// Dumps first to end - 1 as the loader posts them, a batch of 100 a request on one connection, each a few lines
// long and numbered; false when a request failed.
bool postDumps(quint16 port, int first, int end) {
    const int fd = plixbench::connectTo(port);
    std::string buffer;
    bool ok = fd >= 0;
    for (int from = first; ok && from < end; from += 100) {
        JsonValue payloads = JsonValue::array();
        for (int n = from; n < std::min(end, from + 100); ++n) {
            std::string text = "array:" + std::to_string(n % 7 + 1) + " [\n  \"row\" => " + std::to_string(n) + "\n";
            for (int line = 0; line < n % 7; ++line) text += "  \"item" + std::to_string(line) + "\" => true\n";
            text += "]";
            std::string encoded = QUrl::toPercentEncoding(QString::fromStdString(text), " ").toStdString();
            std::replace(encoded.begin(), encoded.end(), ' ', '+');
            payloads.push_back(JsonValue{{"payload_type", "dump"},
                                         {"payload_name", "dump"},
                                         {"request_id", "scroll"},
                                         {"location", "/home/dev/Sites/shop/app/Orders.php:" + std::to_string(n)},
                                         {"data", {{"type", "array"}, {"cli_content", encoded}}}}
                                   .dump());
        }
        const std::string body = JsonValue{{"version", 1}, {"request_id", "scroll"}, {"payloads", payloads}}.dump();
        ok = plixbench::roundTrip(fd,
                                  "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body,
                                  buffer);
    }
    if (fd >= 0) ::close(fd);
    return ok;
}

// In the page: a screen a frame from SCREENS screens above the end until the last row is in view, then the jump
// from the top to the end; leaves {walked, frames, jump} (milliseconds) in window.benchScroll.
const char scrollScript[] = R"((() => {
  window.benchScroll = null;
  const lastShown = () => {
    const rows = document.querySelectorAll('#entries .entry');
    const last = rows[rows.length - 1];
    if (!last || !last.textContent.includes(LAST)) return false;
    const box = last.getBoundingClientRect();
    return box.bottom > 0 && box.bottom <= innerHeight;
  };
  const frames = [];
  let started = 0, previous = 0;
  window.scrollTo(0, Math.max(0, document.documentElement.scrollHeight - innerHeight * SCREENS));
  const step = () => {
    // The clock when the frame's turn came, not the frame's planned time: a late frame shows.
    const now = performance.now();
    if (started) { frames.push(now - previous); }
    else started = now;
    previous = now;
    if (lastShown()) {
      const walked = now - started;
      window.scrollTo(0, 0);
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const from = performance.now();
        window.scrollTo(0, document.documentElement.scrollHeight);
        const wait = () => {
          if (lastShown()) window.benchScroll = { walked, frames, jump: performance.now() - from };
          else requestAnimationFrame(wait);
        };
        requestAnimationFrame(wait);
      }));
      return;
    }
    window.scrollBy(0, innerHeight);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
})())";

double percentile(std::vector<double> values, double part) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(part * double(values.size())))];
}

// The window's content opened on the store: prints "opened <ms> <process MiB> <tree MiB> <stored> <held>", then
// for the page with 1,000 rows and with 10,000
// "scrolled <rows> <walk ms> <median frame ms> <95th percentile frame ms> <worst frame ms> <frames> <jump ms>".
int runOpen(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    plix::installDumpWebViews();
    // The home the store was filled in, not a private one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InsightsPipeline insights;
    InternalAPIServer server(insights, nullptr);
    const quint16 port = plixbench::serveDumpsPage(server, QStringLiteral(PLIX_DUMPS_PAGE_DIR));
    ServerInsightsLink link(server, PersistenceController::shared());
    QElapsedTimer clock;
    clock.start();
    DumpViewModel& model = DumpViewModel::shared();
    auto* view = new DumpWebView(model, QStringLiteral("All"), AppState::shared(), link);
    view->resize(800, 600);
    view->show();
    while (view->loadCount() < 3 ||
           !plixbench::evaluate(view->page(), "!!(window.plixPage && plixPage.connected())").toBool()) {
        if (clock.elapsed() > 120000) return 1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double openedMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("opened %.1f %.1f %.1f %lld %lld\n", openedMs, statusMiB(::getpid()), treeMiB(),
                static_cast<long long>(model.storedDumpCount()), static_cast<long long>(model.fetchedDumps().size()));
    std::fflush(stdout);

    // The page's rows up to rows - 1, then its last 100 screens walked and the jump to its end.
    auto scroll = [&](int from, int rows) {
        bool posted = false;
        std::thread poster([&] { posted = postDumps(port, from, rows); });
        while (plixbench::evaluate(view->page(), "plixPage.entryCount()").toInt() < rows) {
            if (clock.elapsed() > 240000) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        poster.join();
        if (!posted || plixbench::evaluate(view->page(), "plixPage.entryCount()").toInt() != rows) return false;
        const QString last = QStringLiteral("'\"row\" => %1\\n'").arg(rows - 1);
        plixbench::evaluate(view->page(),
                            QString::fromLatin1(scrollScript).replace("LAST", last).replace("SCREENS", "100"));
        QJsonObject scrolled;
        while (scrolled.isEmpty()) {
            if (clock.elapsed() > 360000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            scrolled = QJsonDocument::fromJson(
                           plixbench::evaluate(view->page(), "JSON.stringify(window.benchScroll)").toString().toUtf8())
                           .object();
        }
        std::vector<double> frames;
        for (const auto& frame : scrolled.value("frames").toArray()) frames.push_back(frame.toDouble());
        std::printf("scrolled %d %.1f %.2f %.2f %.2f %zu %.1f\n", rows, scrolled.value("walked").toDouble(),
                    percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0), frames.size(),
                    scrolled.value("jump").toDouble());
        std::fflush(stdout);
        return true;
    };
    const int kept = server.payloads().maxStoredPayloads;
    if (!scroll(0, kept) || !scroll(kept, 10 * kept)) return 1;
    delete view;
    server.stop();
    return 0;
}

QProcessEnvironment environmentIn(const QString& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_CACHE_HOME", home + "/cache");
    environment.insert("XDG_RUNTIME_DIR", home + "/run");
    QDir().mkpath(home + "/run");
    QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return environment;
}

struct Scroll {
    double walkMs = 0, medianFrameMs = 0, slowFrameMs = 0, worstFrameMs = 0, jumpMs = 0;
    int frames = 0;
};

struct Opening {
    double ms = 0, processMiB = 0, treeMiB = 0;
    Scroll few, many;  // the page with 1,000 rows and with 10,000
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--fill") {
        QCoreApplication app(argc, argv);
        return runFill(std::atoi(argv[2]));
    }
    if (argc > 1 && std::string(argv[1]) == "--open") return runOpen(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<int> sizes{1000, 100000};
    QTemporaryDir folder;
    if (!folder.isValid()) fail("no temporary folder");
    std::printf("the Insights window's content opened over 1,000 and 100,000 stored dumps, %d rounds (%s)\n", rounds,
                qPrintable(plixbench::machineLoad()));
    std::map<int, QProcessEnvironment> homes;
    for (int size : sizes) {
        homes[size] = environmentIn(folder.path() + "/" + QString::number(size));
        QProcess filler;
        filler.setProcessEnvironment(homes[size]);
        filler.setProcessChannelMode(QProcess::ForwardedChannels);
        filler.start(QCoreApplication::applicationFilePath(), {"--fill", QString::number(size)});
        if (!filler.waitForFinished(600000) || filler.exitCode() != 0) fail("the store could not be filled");
    }
    std::map<int, std::vector<Opening>> openings;
    for (int round = 0; round < rounds; ++round) {
        for (int size : sizes) {
            QProcess opener;
            opener.setProcessEnvironment(homes[size]);
            opener.setProcessChannelMode(QProcess::SeparateChannels);
            opener.start(QCoreApplication::applicationFilePath(), {"--open"});
            if (!opener.waitForFinished(400000) || opener.exitCode() != 0)
                fail("the window did not open over " + std::to_string(size) +
                     " dumps: " + opener.readAllStandardError().right(2000).toStdString());
            // The server's own log lines go to the same output.
            QList<QByteArray> line;
            std::map<int, Scroll> scrolls;
            for (const QByteArray& printed : opener.readAllStandardOutput().split('\n')) {
                if (printed.startsWith("opened ")) line = printed.trimmed().split(' ');
                const QList<QByteArray> scroll = printed.trimmed().split(' ');
                if (scroll.size() == 8 && scroll[0] == "scrolled")
                    scrolls[scroll[1].toInt()] = {scroll[2].toDouble(), scroll[3].toDouble(), scroll[4].toDouble(),
                                                  scroll[5].toDouble(), scroll[7].toDouble(), scroll[6].toInt()};
            }
            if (line.size() != 6 || !scrolls.count(1000) || !scrolls.count(10000))
                fail("the window printed no figures");
            if (line[4].toLongLong() != size || line[5].toLongLong() > DumpViewModel::pageSize)
                fail("the model counted " + line[4].toStdString() + " dumps and held " + line[5].toStdString());
            const Opening opening{line[1].toDouble(), line[2].toDouble(), line[3].toDouble(), scrolls[1000],
                                  scrolls[10000]};
            openings[size].push_back(opening);
            std::printf(
                "  round %d, %6d dumps: opened in %7.1f ms, process %6.1f MiB, with the web engine %6.1f MiB (%s)\n",
                round + 1, size, opening.ms, opening.processMiB, opening.treeMiB, qPrintable(plixbench::machineLoad()));
            for (const auto& [rows, scroll] : {std::pair{1000, opening.few}, std::pair{10000, opening.many}})
                std::printf(
                    "    the page with %5d rows: its last %d screens walked in %.0f ms (frames: median %.1f ms, 95th "
                    "percentile %.1f ms, worst %.1f ms), jumped to its end in %.1f ms\n",
                    rows, scroll.frames, scroll.walkMs, scroll.medianFrameMs, scroll.slowFrameMs, scroll.worstFrameMs,
                    scroll.jumpMs);
        }
    }
    auto of = [&](int size, auto field) {
        std::vector<double> values;
        for (const Opening& opening : openings[size]) values.push_back(field(opening));
        return median(values);
    };
    auto verdict = [](const char* what, const char* small, double a, const char* large, double b) {
        std::printf("%-36s %s %8.1f, %s %8.1f: %.2fx against the aim of 1.2x: %s (%s)\n", what, small, a, large, b,
                    a > 0 ? b / a : 0.0, a > 0 && b / a <= 1.2 ? "met" : "missed",
                    qPrintable(plixbench::machineLoad()));
    };
    using Field = std::function<double(const Opening&)>;
    const std::vector<std::pair<const char*, Field>> opened{
        {"open time", [](const Opening& o) { return o.ms; }},
        {"process", [](const Opening& o) { return o.processMiB; }},
        {"with the web engine", [](const Opening& o) { return o.treeMiB; }}};
    const std::vector<std::pair<const char*, double Scroll::*>> scrolled{
        {"walk to the end", &Scroll::walkMs},
        {"median frame", &Scroll::medianFrameMs},
        {"95th percentile frame", &Scroll::slowFrameMs},
        {"jump to the end", &Scroll::jumpMs}};
    for (const auto& [what, field] : opened)
        verdict(what, "1,000 dumps", of(1000, field), "100,000 dumps", of(100000, field));
    for (const auto& [what, field] : scrolled)
        verdict((std::string("1,000 rows: ") + what).c_str(), "1,000 dumps",
                of(1000, [field](const Opening& o) { return o.few.*field; }), "100,000 dumps",
                of(100000, [field](const Opening& o) { return o.few.*field; }));
    for (const auto& [what, field] : scrolled)
        verdict((std::string("100,000 dumps: ") + what).c_str(), "1,000 rows",
                of(100000, [field](const Opening& o) { return o.few.*field; }), "10,000 rows",
                of(100000, [field](const Opening& o) { return o.many.*field; }));
    return 0;
}
