// The Mail window as the application builds it, over 1,000 stored mails of one mailbox: each step is a Down key in
// the mail list, until the selected mail's detail is built and its HTML body has finished loading in the body pane;
// against loading the same HTML into a bare QWebEngineView of the same size, in the same run. Both are shown
// offscreen. Besides the wall time per step it counts the CPU time per step of this process and of the web engine's
// processes (the renderers do most of the work), which the machine's load moves far less, and prints both ratios.
// Aims: a step within 100 ms of wall time (a key press answered at once), and a step's CPU time at most twice the
// bare load's (the detail costs no more than the body it shows).
// Run: build/default/bin/mail_selection_bench
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "app/mail/views/web/MailContentView.h"
#include "app/mail/views/MailView.h"
#include "app/mail/views/window/MailViewController.h"
#include "app/shell/ServiceAlertBox.h"
#include "app/shell/ShellWindows.h"
#include "bench/support/FixtureMails.h"
#include "bench/support/OffscreenApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

constexpr int mailCount = 1000;
constexpr double goalStepMs = 100;
constexpr double goalCpuRatio = 2;
plixbench::EventCounter* events = nullptr;
plix::ShellWindow* window = nullptr;

// A shop's order mail: a styled table of items, a link, a few KiB.
QString orderHtml(int number) {
    QString rows;
    for (int item = 0; item < 12; ++item)
        rows += QStringLiteral("<tr><td>Item %1-%2</td><td>%3</td><td style=\"text-align:right\">%4.90 EUR</td></tr>")
                    .arg(number)
                    .arg(item)
                    .arg(1 + item % 3)
                    .arg(10 + item * 7);
    return QStringLiteral(
               "<html><head><style>body{font-family:sans-serif} td{padding:4px;border-bottom:1px solid #ddd}"
               "</style></head><body><h1>Order %1</h1><p>Thank you for your order.</p><table>%2</table>"
               "<p><a href=\"https://shop.test/orders/%1\">Show your order</a></p></body></html>")
        .arg(number)
        .arg(rows);
}

void storeMails() {
    using namespace plix;
    auto& context = PersistenceController::shared().container.viewContext();
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < mailCount; ++i) {
        auto mail = context.insert<CDMail>();
        mail->setId(QStringLiteral("id_%1").arg(i));
        mail->setMessageId(QStringLiteral("<%1@shop.test>").arg(i));
        mail->setMailbox(QStringLiteral("Default"));
        mail->setSubject(QStringLiteral("Order %1").arg(i));
        mail->setDate(start.addSecs(i * 60));
        mail->setHtml(orderHtml(i));
        mail->setText(QStringLiteral("Order %1").arg(i));
        plixbench::addFixtureAddresses(mail, QStringLiteral("Customer %1").arg(i % 500),
                                       {{"from", QStringLiteral("shop@shop.test")},
                                        {"to", QStringLiteral("customer%1@mail.test").arg(i % 500)},
                                        {"to", QStringLiteral("accounts@mail.test")},
                                        {"toCC", QStringLiteral("archive@shop.test")}});
        for (const QString key : {"X-Mailer", "Content-Type", "MIME-Version", "Message-ID", "Date", "Subject"}) {
            auto header = context.insert<CDMailHeader>();
            header->setKey(key);
            header->setLine(key + QStringLiteral(": value %1").arg(i));
            header->setMail(mail);
        }
    }
    if (!context.save()) std::abort();
}

// CPU time (user and system) of this process and of every process below it, in milliseconds.
double cpuMilliseconds() {
    std::map<long, std::pair<long, double>> processes;  // pid: parent, CPU ticks
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const long pid = entry.toLong(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The fields after the command, which may hold spaces, closed by the last ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) continue;
        processes[pid] = {fields[1].toLong(), fields[11].toDouble() + fields[12].toDouble()};
    }
    const long self = ::getpid();
    double ticks = 0;
    for (const auto& [pid, entry] : processes) {
        for (long up = pid; up > 1;) {
            if (up == self) {
                ticks += entry.second;
                break;
            }
            const auto parent = processes.find(up);
            if (parent == processes.end()) break;
            up = parent->second.first;
        }
    }
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

struct Figures {
    double wallMs = 0, cpuMs = 0;
};
std::map<std::string, Figures> perStep;

// Runs the steps and records their mean wall and CPU time.
template <typename Step>
void measure(benchmark::State& state, const std::string& name, Step step) {
    int steps = 0;
    const double cpuBefore = cpuMilliseconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError("a page did not finish loading");
            return;
        }
        ++steps;
    }
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuMilliseconds() - cpuBefore;
    perStep[name] = {wall / steps, cpu / steps};
    state.counters["cpu ms per step (all processes)"] = cpu / steps;
}

// Handles events as the application's event loop does, sleeping until the next one arrives, until the condition
// holds once the events it brought have settled (at most 30 s in all). The deletions the views ask for run too (the
// panes of the mails shown before): a bare processEvents leaves them for the outer loop, which this one is.
template <typename Condition>
bool waitUntil(Condition done) {
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(30000);
    const auto turn = [](QEventLoop::ProcessEventsFlags flags) {
        QCoreApplication::processEvents(flags);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (;;) {
        while (!done() && guard.isActive()) turn(QEventLoop::WaitForMoreEvents);
        for (int i = 0; i < 50; ++i) {
            const qint64 before = events->count;
            turn(QEventLoop::AllEvents);
            if (events->count == before) break;
        }
        if (done() || !guard.isActive()) return done();
    }
}

// The body panes as the window shows them, noted by an event filter: the wait asks these few panes instead of
// searching the window's thousands of widgets after every event, which would be most of what the step measures.
// The window keeps one pane and gives it each mail selected: its load starts only later (until then the pane still
// reads as loaded, with the last mail's page), so each pane's mail whose load last finished is noted as well.
class ShownBodies : public QObject {
public:
    QList<QPointer<plix::ContentWebView>> panes;
    // The mail each pane's last load that finished whole showed; none while a load is under way.
    QHash<const plix::ContentWebView*, QString> loadedMail;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Polished before the first show, in the turn it was made in: before its first load can finish.
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
            if (auto* body = dynamic_cast<plix::ContentWebView*>(watched); body && !panes.contains(body)) {
                panes.removeAll(nullptr);
                panes.append(body);
                if (panes.size() > 8) loadedMail.remove(panes.takeFirst().data());
                QObject::connect(body, &QWebEngineView::loadStarted, this, [this, body] { loadedMail.remove(body); });
                QObject::connect(body, &QWebEngineView::loadFinished, this, [this, body](bool ok) {
                    if (ok && body->mail())
                        loadedMail.insert(body, body->mail()->id().value_or(QString()));
                    else
                        loadedMail.remove(body);
                });
                QObject::connect(body, &QObject::destroyed, this, [this, body] { loadedMail.remove(body); });
            }
        return false;
    }
};
ShownBodies* shownBodies = nullptr;

// The body pane of the selected mail has finished loading it.
bool selectedBodyLoaded() {
    const auto& selected = plix::MailViewModel::shared().selectedMail();
    if (!selected) return false;
    for (const QPointer<plix::ContentWebView>& body : shownBodies->panes)
        if (body && body->isVisible() && body->mail() && body->mail()->id() == selected->id())
            return shownBodies->loadedMail.value(body.data()) == selected->id() && !body->page()->isLoading();
    return false;
}

void SelectionStep(benchmark::State& state) {
    QListView* list = window->findChild<plix::MailView*>()->mailList();
    list->setCurrentIndex(list->model()->index(0, 0));
    waitUntil(selectedBodyLoaded);
    measure(state, "selection", [&] {
        const int row = list->currentIndex().row();
        QTest::keyClick(list, Qt::Key_Down);
        return waitUntil([&] { return list->currentIndex().row() == row + 1 && selectedBodyLoaded(); });
    });
    state.counters["mails"] = double(list->model()->rowCount());
}
BENCHMARK(SelectionStep)->Iterations(mailCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareWebViewLoad(benchmark::State& state) {
    QWebEngineView bare;
    bare.resize(window->findChild<plix::ContentWebView*>()->size());
    bare.show();
    int loads = 0, index = 0;
    QObject::connect(&bare, &QWebEngineView::loadFinished, &bare, [&loads] { ++loads; });
    measure(state, "bare", [&] {
        const int wanted = loads + 1;
        bare.setHtml(orderHtml(index++ % mailCount));
        return waitUntil([&] { return loads >= wanted; });
    });
}
BENCHMARK(BareWebViewLoad)->Iterations(mailCount - 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // What the application does before its application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    plix::installMailContentViews();
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();
    ShownBodies bodies;
    shownBodies = &bodies;
    QCoreApplication::instance()->installEventFilter(&bodies);
    storeMails();
    platform::UserDefaults defaults(application.homePath() + QStringLiteral("/bench-defaults.plist"));
    plix::ShellWindow mails(plix::windowSpecs::mails(), defaults, [](plix::ShellWindow& shell) {
        return plix::makeMailWindowContent(shell, plix::presentServiceAlert);
    });
    mails.show();
    plixbench::settle(*events);
    window = &mails;
    if (!waitUntil(selectedBodyLoaded) ||
        mails.findChild<plix::MailView*>()->mailList()->model()->rowCount() != mailCount) {
        std::fprintf(stderr, "the Mail window does not list the %d mails\n", mailCount);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    if (perStep.count("selection") && perStep.count("bare")) {
        const Figures& step = perStep["selection"];
        const Figures& bare = perStep["bare"];
        const double cpuRatio = step.cpuMs / bare.cpuMs;
        std::printf("selection step / bare load: wall %.2f ms / %.2f ms = %.2f, cpu %.2f ms / %.2f ms = %.2f (%s)\n",
                    step.wallMs, bare.wallMs, step.wallMs / bare.wallMs, step.cpuMs, bare.cpuMs, cpuRatio,
                    plixbench::machineLoadText().c_str());
        std::printf("selection step: wall %.2f ms (aim %.0f ms: %s), cpu %.2fx the bare load (aim %.1fx: %s) (%s)\n",
                    step.wallMs, goalStepMs, step.wallMs <= goalStepMs ? "met" : "missed", cpuRatio, goalCpuRatio,
                    cpuRatio <= goalCpuRatio ? "met" : "missed", plixbench::machineLoadText().c_str());
    } else {
        std::fprintf(stderr, "the selection step or the bare load was not measured: a page did not finish loading\n");
        window = nullptr;
        return 1;
    }
    window = nullptr;
    return 0;
}
