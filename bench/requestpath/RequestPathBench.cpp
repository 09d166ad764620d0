// One PHP page served two ways in one run, in turns: through the configuration Plix generates as a launch leaves it
// (its nginx files, the site router, its FPM pool command, environment and php.ini, into which a real internal API
// server's start put the dump loader and the extension) and through a bare nginx + php-fpm8.2 with Debian's php.ini
// serving the same file under the same host name; a third row is the generated stack with dump capture on, each
// request a run recorded and posted to that server; a fourth ("no-ensure") is the generated stack without the
// loader's dev-ensure step (the Studio switch turned off in plix.json, nginx's files unchanged), beside which the
// generated row, whose site's dev-ensure marker is fresh, pays the step (the worker keeps the marker's time, so it
// looks at no file for it). Then a static file of the
// site (a 4 KB stylesheet) on both stacks, and a page that dumps one value with capture off and on; each row
// prints its ratio to its own baseline (the capture rows to the page with capture off, the static file to the bare
// stack's). Last, a site of HTML only, which nginx serves alone: its page, its folder's index and its 404, each to
// bare nginx serving the same folder. Then a file behind a framework's public/storage link (to bare nginx sending
// the same file through the same link) and a folder named with capitals, its page and its stylesheet (to the bare
// page and stylesheet), each with its aim (at most 1.05x) and "met" or "missed". Three measures, each in its own
// runs: wrk loads each row, and the server CPU per request comes from /proc of both process trees (nginx master and
// workers, FPM master and workers) and from this process, whose internal API server takes what PHP posts (with the
// Studio's dump store and the insights pipeline connected, as in the application); then the system calls a request
// under strace, and the instructions a request under callgrind. The servers run on two thirds of the processors this
// process may use (run it under taskset to choose them) and wrk on the rest; the CPU ratios are the medians of the
// per-round ratios, each round running the rows back to back, printed with the middle half of those ratios and the
// kernel's share. On a shared machine these figures still move with the load: the instructions and the system calls
// do not; many short rounds (e.g. 2 s, 21 rounds, --connections 1) give a median that moves by about 1 %. One table closes the run: each row's instructions, CPU at each number of
// connections and system calls as ratios to its baseline, its aim and the figures that miss it.
//
//   plix_request_path_bench [seconds per run, default 5] [rounds, default 3] [--no-studio] [--router] [--php key=value]...
//                           [--front-controller] [--cpu] [--callgrind [--callgrind-out folder]] [--strace]
//                           [--rows a,b,...] [--connections 1,8,...]
// --cpu, --strace, --callgrind: only the measures named (all three when none is).
// --rows: only these rows (by label) and the rows their ratios are to, to weigh one stage under a profiler.
// --connections: the CPU time only at these numbers of connections (1, 8 and 32 by default), for more rounds in the
// same time.
// --no-studio: the Studio switch off, so nginx injects no Studio badge into the page and no row takes the dev-ensure
// step.
// --php key=value (repeatable): that php.ini setting changed in the generated php.ini, to weigh one setting.
// --router: no site map, so the page is reached through the site router as for a host nginx cannot map.
// --front-controller: the page is a framework's front controller, a small router script that reads the path and
// prints a 2 KB template, asked for at a pretty URL (/posts/42) for which no file exists; the bare stack reaches it
// through a hand-written "try_files $uri /index.php".
// --callgrind: both stacks run under valgrind's callgrind and the instructions per request
// of every server process are counted (a figure that does not move with the machine's load): two runs of 200 and
// 1,200 requests on one keep-alive connection, whose difference leaves out start-up and shut-down; each server is
// stopped gracefully so that every process writes its counts as it exits, and a round whose counts are not all
// written within three minutes is reported as not measured. The capture row's worker serves its slow first requests
// with capture off, so that none is recorded and loads the recorder (which would make every later request start
// dearer, in some runs and not in others); a run in which capture recorded a request is made again.
// --callgrind-out folder: the count files are kept there (for callgrind_annotate) instead of in the scratch folder.
// --strace: the same two runs under strace -c, for the system calls per request of nginx and of FPM (the kernel
// time, which the instruction counts leave out).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtNumeric>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>

#include <csignal>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/base/Paths.h"
#include "bench/support/ProcessStats.h"
#include "bench/support/TextFiles.h"
#include "bench/support/Wrk.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/InsightsPipeline.h"
#include "app/services/Fpm.h"
#include "app/services/LocalPortProbes.h"
#include "app/sites/SiteRootMap.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"
#include "bench/support/MachineLoad.h"

using namespace plix;

namespace {

using plixbench::processesInGroups;

using plixbench::readAll;
using plixbench::waitTurning;
using plixbench::writeAll;

// The page of both stacks, dated an hour back: opcache leaves a file changed in the last two seconds uncached, which
// would make the first requests of a run dearer than the rest, depending on when the run starts.
void writePage(const QString& path, const QString& text) {
    writeAll(path, text);
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

// How one server program is started: program, arguments, environment.
struct Command {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

struct Stack {
    QString label;
    int port = 0;
    QString hostHeader;
    QString fpmSocket;
    Command nginxCommand, fpmCommand;
    QProcess nginx;
    QProcess fpm;
    QList<qint64> groups() const { return {nginx.processId(), fpm.processId()}; }
};

// What one row measures: a stack, and for the generated one whether dump capture is on ("dumps" in plix.json) and
// whether the loader takes its dev-ensure step (the Studio switch, "studio" in plix.json, which only the loader reads
// once the files are written; off, the step is not taken at all).
struct Variant {
    QString label;
    Stack* stack;
    bool capture = false;
    bool devEnsure = true;
    // What its requests ask for: empty for the page (or the front controller's URL), else a path of its own.
    QString path{};
    // The row its own ratio is to (the bare stack's by default), and whether PHP serves it.
    int baseline = 1;
    bool php = true;
    // Whether each request is recorded: the pages that dump while capture is on.
    bool records = false;
    // A site of its own, when not the stack's: its host name, and its port (the bare stack serves the static site
    // from a server on a port of its own, so that the bare page's server stays alone on its port).
    QString host{};
    int port = 0;
    // Whether its path names nothing, so that every answer is nginx's 404 page.
    bool missing = false;
    // An aim of its own for its ratio to its baseline (0: the kind's, see aimOf).
    double aim = 0;
};

QString hostOf(const Variant& variant) { return variant.host.isEmpty() ? variant.stack->hostHeader : variant.host; }
int portOf(const Variant& variant) { return variant.port > 0 ? variant.port : variant.stack->port; }

// The Studio switch the stack's files were written with (--no-studio turns it off).
bool studioOn = true;

// The aim of a row's figure (instructions or CPU a request) as a ratio to its baseline's: within 5 % of the bare
// stack for every kind, within 20 % for a page of the site of HTML while nginx writes the Studio's badge into it
// (its 404 page too), and capture on at what it cost before each run was named (3.5 % over capture off). None for
// the other rows that weigh one switch of the generated stack (dev-ensure off, a page whose dump is recorded) and for
// capture against the bare stack.
std::optional<double> aimOf(const Variant& row, const Variant& baseline) {
    if (row.aim > 0) return row.aim;
    if (baseline.stack == row.stack) return row.capture && !row.records ? std::optional(1.035) : std::nullopt;
    if (row.capture) return std::nullopt;
    if (!row.host.isEmpty() && studioOn) return 1.2;
    return 1.05;
}

// " aim 1.05x: met", or nothing for a row without an aim or a figure.
std::string aimText(const Variant& row, const Variant& baseline, double ratio) {
    const std::optional<double> aim = aimOf(row, baseline);
    if (!aim || !(ratio > 0)) return {};
    return (" aim " + QString::number(*aim) + "x: " + (ratio <= *aim ? "met" : "missed")).toStdString();
}

// The runs the loader posted to the internal API server and the server handed on: with capture on every request is
// one, with capture off none.
std::atomic<int> recordedRuns = 0;
InsightsPipeline* insights = nullptr;

// The switches as the user flips them: the running pool sees them at its next request. The site's dev-ensure marker
// is fresh, as after the site's first page of the minute: each request pays the look at it, none is handed over.
void switchSettings(const Variant& variant) {
    PlixConfig::update([&](PlixConfig& config) {
        config.dumps = variant.capture;
        config.studio = studioOn && variant.devEnsure;
    });
    const QString marker = DevtoolsOrchestrator::devEnsureMarkerPath(hostOf(variant).section('.', 0, 0));
    QDir().mkpath(QFileInfo(marker).path());
    QFile file(marker);
    if (file.open(QIODevice::WriteOnly))
        file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
}

// Turns the main thread's events for that long.
void settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until the count of recorded runs stops moving: the intake hands batches on after it answered the loader.
void settleRecordedRuns() {
    for (int last = -1, i = 0; i < 50 && recordedRuns.load() != last; ++i) {
        last = recordedRuns.load();
        settle(200);
    }
}

// The runs recorded since the count was last taken.
int takeRecordedRuns() {
    settleRecordedRuns();
    return recordedRuns.exchange(0);
}

// A row that recorded where it should not, or nothing where every request should have been recorded, measured
// something else than it says.
void reportRecordedRuns(const QList<Variant>& variants, const QList<int>& recorded) {
    std::printf("runs recorded:");
    for (qsizetype i = 0; i < variants.size(); ++i) std::printf(" %s %d", qPrintable(variants[i].label), recorded[i]);
    std::printf("\n");
    for (qsizetype i = 0; i < variants.size(); ++i)
        if ((recorded[i] > 0) != variants[i].records)
            std::fprintf(stderr, "%s: %d runs recorded where %s\n", qPrintable(variants[i].label), recorded[i],
                         variants[i].records ? "every request should be" : "none should be");
}

// Starts the command in a process group of its own, behind the wrapper's arguments when there are any.
void startInOwnGroup(QProcess& process, const Command& command, const QStringList& wrapper = {}) {
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.setProcessEnvironment(command.environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (wrapper.isEmpty())
        process.start(command.program, command.arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{command.program} + command.arguments);
    process.waitForStarted();
}

// The wrappers go in front of nginx's command and FPM's (FPM's is nginx's when it is left empty).
void start(Stack& stack, const QStringList& wrapper = {}, const QStringList& fpmWrapper = {}) {
    startInOwnGroup(stack.fpm, stack.fpmCommand, fpmWrapper.isEmpty() ? wrapper : fpmWrapper);
    startInOwnGroup(stack.nginx, stack.nginxCommand, wrapper);
    for (int i = 0; i < 600 && (isLocalPortFree(std::uint16_t(stack.port)) || !isUnixSocketAccepting(stack.fpmSocket));
         ++i)
        QThread::msleep(50);
}

// Ends both servers; a graceful end lets valgrind write its counts.
void stop(Stack& stack, bool graceful) {
    for (QProcess* process : {&stack.nginx, &stack.fpm}) {
        const pid_t group = pid_t(process->processId());
        ::kill(-group, graceful ? SIGTERM : SIGKILL);
        if (!process->waitForFinished(60000)) {
            ::kill(-group, SIGKILL);
            process->waitForFinished();
        }
        // Workers may outlive their master while valgrind writes their counts.
        for (int i = 0; i < 1200 && ::kill(-group, 0) == 0; ++i) QThread::msleep(50);
    }
}

// Ends both servers so that every process writes its callgrind counts as it exits: each master takes SIGQUIT (a
// graceful stop for nginx and for FPM alike), whose workers finish and exit on their own. False when a process was
// still there at the deadline: it is killed, and what it counted is lost.
bool stopWritingCounts(Stack& stack, int deadlineMs) {
    bool ended = true;
    for (QProcess* process : {&stack.nginx, &stack.fpm}) {
        const pid_t group = pid_t(process->processId());
        ::kill(pid_t(process->processId()), SIGQUIT);
        QElapsedTimer waited;
        waited.start();
        process->waitForFinished(deadlineMs);
        while (::kill(-group, 0) == 0 && waited.elapsed() < deadlineMs) QThread::msleep(50);
        if (::kill(-group, 0) == 0) {
            ended = false;
            ::kill(-group, SIGKILL);
            process->waitForFinished();
            for (int i = 0; i < 200 && ::kill(-group, 0) == 0; ++i) QThread::msleep(50);
        }
    }
    return ended;
}

// The path every request asks for: the page itself, or a pretty URL of the front controller.
QString requestPath = "/index.php";
bool frontControllerRequests = false;

// The front controller: it routes by the path and prints a template of about 2 KB.
QString frontControllerPage() {
    QString rows;
    for (int i = 0; i < 16; ++i)
        rows +=
            QString(
                "        <li class=\"entry\"><a href=\"/posts/%1\">Entry %1 of the list</a> <span>{section}</span></li>\n")
                .arg(i);
    return R"(<?php
$path = parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH) ?: '/';
$parts = explode('/', trim($path, '/'));
$routes = ['posts' => 'Post', 'users' => 'User', 'tags' => 'Tag'];
if (!isset($routes[$parts[0]])) {
    http_response_code(404);
    exit;
}
$title = $routes[$parts[0]] . ' ' . (int) ($parts[1] ?? 0);
$template = <<<'HTML'
<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="utf-8">
    <title>{title}</title>
    <link rel="stylesheet" href="/css/app.css">
</head>
<body>
    <header><h1>Hello, {title}</h1><nav><a href="/">Home</a> <a href="/posts">Posts</a></nav></header>
    <ul>
)" + rows + R"(    </ul>
    <footer>{path}</footer>
</body>
</html>
HTML;
echo strtr($template, ['{title}' => htmlspecialchars($title), '{section}' => $parts[0], '{path}' => htmlspecialchars($path)]);
)";
}

// Waits for the program's end while the main thread goes on turning: the internal API server hands what it
// receives to the main thread, as it does in the application.
// Requests on one keep-alive connection, each for a URL of its own; the answers must be the page. The front
// controller's URLs differ in their path (/posts/1, /posts/2, ...), not in a query string: the hand-written
// "try_files $uri /index.php" drops the query, so the bare stack would parse none where the generated one parses
// every request's.
QString pathOf(const Variant& variant) { return variant.path.isEmpty() ? requestPath : variant.path; }

// Whether every answer was what the row asks for.
bool fetch(const Variant& variant, int requests) {
    QProcess curl;
    const QString path = frontControllerRequests && variant.path.isEmpty()
                             ? QString("/posts/[1-%1]").arg(requests)
                             : QString("%1?[1-%2]").arg(pathOf(variant)).arg(requests);
    curl.start("curl", {"-s", "-H", "Host: " + hostOf(variant),
                        QString("http://127.0.0.1:%1%2").arg(portOf(variant)).arg(path)});
    waitTurning(curl, 600000);
    const QByteArray answers = curl.readAllStandardOutput();
    if (answers.count(variant.missing ? "<title>404 Not Found</title>" : "Hello") == requests) return true;
    std::fprintf(stderr, "%s answered something else than %s:\n%s\n", qPrintable(variant.label),
                 variant.missing ? "nginx's 404 page" : "the page", answers.left(400).constData());
    return false;
}

// What one run of the bench measured of each row, for the table that closes it: the instructions and the system
// calls a request (NaN where not measured), and by connections the medians of the per-round ratios of the CPU time
// a request to the row's baseline and to the bare stack.
struct Figures {
    QList<double> instructions, calls;
    QMap<int, QList<double>> cpuToBaseline, cpuToBare;
};
Figures figures;

// The instructions callgrind counted in the files of one run: nginx's processes and FPM's.
struct Counted {
    qint64 nginx = 0, fpm = 0;
    qint64 total() const { return nginx + fpm; }
};

Counted countedInstructions(const QString& folder, const QString& prefix) {
    Counted counted;
    for (const QString& name : QDir(folder).entryList({prefix + "*"}, QDir::Files)) {
        QFile file(folder + "/" + name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        bool fpm = false;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith("cmd:")) fpm = line.contains("php-fpm") || line.contains("fpm");
            if (line.startsWith("summary:") || line.startsWith("totals:")) {
                (fpm ? counted.fpm : counted.nginx) += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                break;
            }
        }
    }
    return counted;
}

// Instructions per request of each stack's server processes, from the difference of a short and a long run. The
// second stack is the bare one: the ratios are to it, and the capture stack's also to the generated one.
int countInstructions(const QList<Variant>& stacks, const QString& folder) {
    if (QProcess::execute("sh", {"-c", "command -v valgrind >/dev/null && command -v curl >/dev/null"}) != 0) {
        std::fprintf(stderr, "--callgrind needs valgrind and curl\n");
        return 2;
    }
    QDir().mkpath(folder);
    const QString vgdbPrefix = folder + "/vgdb-pipe";
    constexpr int shortRun = 200, longRun = 1200;
    // How long a server under valgrind may take to end and write its counts: a few seconds on an idle machine.
    constexpr int countsDeadlineMs = 180000;
    // How many times a run of a capture row whose page records nothing is made again when capture recorded one of
    // its requests after all (one slowed down past a run Plix calls slow by a loaded machine).
    constexpr int quietAttempts = 3;
    QList<double> perRequest, fpmPerRequest;
    QList<int> recorded;
    std::printf(
        "instructions a request: every process of nginx and of FPM (one worker), from the difference of runs of "
        "%d and %d requests on one keep-alive connection, each after 20 requests that warm the worker up;\n"
        "a capture row whose page records nothing is counted in a worker that has loaded no recorder: its "
        "first requests, which under valgrind take longer than a run Plix calls slow and would be recorded, "
        "are served with capture off (a worker that once loaded the recorder clears more at each request "
        "start, capture on or off)\n",
        shortRun, longRun);
    std::printf("%-15s %14s %14s %14s\n", "stack", "instr/request", "of it nginx", "of it FPM");
    for (const Variant& variant : stacks) {
        Stack* stack = variant.stack;
        const bool quietCapture = variant.capture && !variant.records;
        Variant warmUp = variant;
        warmUp.capture = variant.capture && !quietCapture;
        takeRecordedRuns();
        int recordedHere = 0;
        Counted counted[2];
        bool measured = true;
        for (int run = 0, attempt = 1; run < 2;) {
            const QString prefix = QString("%1-%2-").arg(variant.label).arg(run);
            for (const QString& name : QDir(folder).entryList({prefix + "*"}, QDir::Files))
                QFile::remove(folder + "/" + name);
            switchSettings(warmUp);
            // Our own vgdb prefix: callgrind_control otherwise looks for the processes' pipes in its TMPDIR, which
            // need not be the one the servers were started with.
            start(*stack, {"valgrind", "--tool=callgrind", "--trace-children=yes", "--dump-line=no",
                           "--vgdb-prefix=" + vgdbPrefix, "--callgrind-out-file=" + folder + "/" + prefix + "%p.out"});
            // Workers forked, opcode cache filled, in both runs alike. The static site's rows measure nothing
            // unless every answer is theirs. A worker's first request under valgrind, whose code is translated as
            // it first runs, takes longer than a run Plix calls slow: only the counted requests' runs are counted.
            bool answered = fetch(variant, 20);
            if (quietCapture) {
                switchSettings(variant);
                answered = answered && fetch(variant, 20);
            }
            const int recordedInWarmUp = takeRecordedRuns();
            answered = answered && fetch(variant, run == 0 ? shortRun : longRun);
            const int recordedInRun = takeRecordedRuns();
            // The processes of this stack whose counts the round needs; other runs of valgrind on the machine are
            // none of ours.
            QStringList pids;
            for (qint64 pid : processesInGroups(stack->groups())) pids << QString::number(pid);
            const bool ended = stopWritingCounts(*stack, countsDeadlineMs);
            if (!answered && !variant.host.isEmpty()) {
                std::fprintf(stderr, "%s: nothing measured\n", qPrintable(variant.label));
                return 1;
            }
            QStringList silent;
            for (const QString& pid : pids)
                if (!QFileInfo::exists(folder + "/" + prefix + pid + ".out")) silent << pid;
            if (pids.isEmpty() || !ended || !silent.isEmpty()) {
                std::fprintf(stderr, "%s: round %d could not be measured: %s\n", qPrintable(variant.label), run + 1,
                             pids.isEmpty() ? "no server process was found"
                             : !ended       ? qPrintable(QString("a server had not ended %1 s after it was asked to "
                                                                       "stop, and was killed")
                                                             .arg(countsDeadlineMs / 1000))
                                            : qPrintable("no counts were written by process " + silent.join(", ")));
                measured = false;
                break;
            }
            if (quietCapture && recordedInWarmUp + recordedInRun > 0 && attempt < quietAttempts) {
                std::fprintf(stderr, "%s: capture recorded %d requests in round %d, which is made again\n",
                             qPrintable(variant.label), recordedInWarmUp + recordedInRun, run + 1);
                ++attempt;
                continue;
            }
            // Still recorded after the last attempt, the row is reported as recording where it should not.
            recordedHere += recordedInRun + (quietCapture ? recordedInWarmUp : 0);
            counted[run] = countedInstructions(folder, prefix);
            ++run;
            attempt = 1;
        }
        if (!measured) {
            recorded << recordedHere;
            perRequest << qQNaN();
            fpmPerRequest << qQNaN();
            std::printf("%-15s %14s\n", qPrintable(variant.label), "not measured");
            continue;
        }
        // A ratio of counts that did not grow with the requests would be a figure of nothing; a static file's
        // requests leave FPM alone.
        if (counted[0].nginx <= 0 || counted[1].nginx <= counted[0].nginx ||
            (variant.php && (counted[0].fpm <= 0 || counted[1].fpm <= counted[0].fpm))) {
            std::fprintf(stderr,
                         "%s: callgrind counted no growth between the short and the long run (nginx %lld -> "
                         "%lld, FPM %lld -> %lld): nothing measured\n",
                         qPrintable(variant.label), static_cast<long long>(counted[0].nginx),
                         static_cast<long long>(counted[1].nginx), static_cast<long long>(counted[0].fpm),
                         static_cast<long long>(counted[1].fpm));
            return 1;
        }
        recorded << recordedHere;
        perRequest << double(counted[1].total() - counted[0].total()) / double(longRun - shortRun);
        fpmPerRequest << double(counted[1].fpm - counted[0].fpm) / double(longRun - shortRun);
        // A static file's requests leave FPM alone: what callgrind counted there is the pool's own idling.
        if (!variant.php) {
            perRequest.last() -= fpmPerRequest.last();
            fpmPerRequest.last() = 0;
        }
        std::printf("%-15s %14.0f %14.0f %14.0f (%s)\n", qPrintable(variant.label), perRequest.last(),
                    perRequest.last() - fpmPerRequest.last(), fpmPerRequest.last(),
                    plixbench::machineLoadText().c_str());
    }
    const auto ratio = [&](int of, int to) {
        const QString label = stacks[of].label + "/" + stacks[to].label;
        const auto part = [](double a, double b) {
            if (qIsNaN(a) || qIsNaN(b)) return QString("not measured").rightJustified(14);
            return b > 0 ? QString::asprintf("%13.3fx", a / b) : QString("-").rightJustified(14);
        };
        const std::string aim =
            aimText(stacks[of], stacks[to], perRequest[to] > 0 ? perRequest[of] / perRequest[to] : 0);
        std::printf(
            "%-22s %14s %14s %14s (%s)%s\n", qPrintable(label), qPrintable(part(perRequest[of], perRequest[to])),
            qPrintable(part(perRequest[of] - fpmPerRequest[of], perRequest[to] - fpmPerRequest[to])),
            qPrintable(stacks[of].php ? part(fpmPerRequest[of], fpmPerRequest[to]) : QString("-").rightJustified(14)),
            plixbench::machineLoadText().c_str(), aim.c_str());
    };
    for (int i = 0; i < stacks.size(); ++i) {
        if (i == 1 || i == stacks[i].baseline) continue;
        ratio(i, stacks[i].baseline);
        if (stacks[i].baseline != 1 && stacks[i].php && (stacks[i].path.isEmpty() || !frontControllerRequests))
            ratio(i, 1);
    }
    reportRecordedRuns(stacks, recorded);
    figures.instructions = perRequest;
    return 0;
}

// The calls of each system call in an strace -c summary.
QMap<QString, qint64> systemCalls(const QString& path) {
    QMap<QString, qint64> calls;
    for (const QString& line : readAll(path).split('\n')) {
        const QStringList fields = line.simplified().split(' ');
        // "% time  seconds  usecs/call  calls  [errors]  syscall"; the total line is left out.
        if (fields.size() < 5 || fields.last() == "total" || !fields[0].at(0).isDigit()) continue;
        calls[fields.last()] += fields[3].toLongLong();
    }
    return calls;
}

// System calls per request of each stack's nginx and FPM, from the difference of a short and a long run.
int countSystemCalls(const QList<Variant>& stacks, const QString& folder) {
    if (QProcess::execute("sh", {"-c", "command -v strace >/dev/null && command -v curl >/dev/null"}) != 0) {
        std::fprintf(stderr, "--strace needs strace and curl\n");
        return 2;
    }
    QDir().mkpath(folder);
    const QString vgdbPrefix = folder + "/vgdb-pipe";
    constexpr int shortRun = 200, longRun = 1200;
    QList<std::array<QMap<QString, double>, 2>> perRequest(stacks.size());  // [stack][nginx, FPM]: calls per request
    QList<int> recorded;
    for (int i = 0; i < stacks.size(); ++i) {
        Stack& stack = *stacks[i].stack;
        switchSettings(stacks[i]);
        takeRecordedRuns();
        QMap<QString, qint64> calls[2][2];
        for (int run = 0; run < 2; ++run) {
            const QString prefix = folder + QString("/%1-%2-").arg(stacks[i].label).arg(run);
            // -D: the server, not strace, is the process in the group that stop() ends (FPM's master would leave
            // strace's group for one of its own).
            start(stack, {"strace", "-D", "-f", "-c", "-o", prefix + "nginx.txt"},
                  {"strace", "-D", "-f", "-c", "-o", prefix + "fpm.txt"});
            fetch(stacks[i], 20);
            fetch(stacks[i], run == 0 ? shortRun : longRun);
            stop(stack, true);
            calls[run][0] = systemCalls(prefix + "nginx.txt");
            calls[run][1] = systemCalls(prefix + "fpm.txt");
        }
        recorded << takeRecordedRuns();
        for (int server = 0; server < 2; ++server) {
            for (auto [name, count] : calls[1][server].asKeyValueRange()) {
                const double each = double(count - calls[0][server].value(name)) / double(longRun - shortRun);
                if (each > 0.005) perRequest[i][server][name] = each;
            }
        }
    }
    figures.calls = QList<double>(stacks.size(), 0.0);
    for (int i = 0; i < stacks.size(); ++i)
        for (int server = 0; server < 2; ++server)
            for (double each : perRequest[i][server]) figures.calls[i] += each;
    const char* servers[2] = {"nginx", "FPM"};
    for (int server = 0; server < 2; ++server) {
        QStringList names;
        for (const auto& each : perRequest) names += each[server].keys();
        names.removeDuplicates();
        std::sort(names.begin(), names.end());
        QList<double> total(stacks.size(), 0.0);
        std::printf("%-6s %-18s", servers[server], "calls/request");
        for (const Variant& variant : stacks) std::printf(" %10s", qPrintable(variant.label));
        std::printf("\n");
        for (const QString& name : names) {
            std::printf("%-6s %-18s", "", qPrintable(name));
            for (int i = 0; i < stacks.size(); ++i) {
                total[i] += perRequest[i][server].value(name);
                std::printf(" %10.2f", perRequest[i][server].value(name));
            }
            std::printf(" (%s)\n", plixbench::machineLoadText().c_str());
        }
        std::printf("%-6s %-18s", "", "all");
        for (double each : total) std::printf(" %10.2f", each);
        // Each stack's calls as a ratio to the bare stack's (the second).
        for (int i = 0; i < stacks.size(); ++i)
            if (i != 1) std::printf(" %9.2fx", total[i] / total[1]);
        std::printf(" (%s)\n", plixbench::machineLoadText().c_str());
    }
    reportRecordedRuns(stacks, recorded);
    return 0;
}

// The table that closes a run: each row's figures as ratios to its baseline's (a PHP row whose baseline is another
// row to the bare stack's too, as in the tables above), its aim, and which figures miss it. The system calls have
// no aim of their own: they say where the kernel's share of the CPU time goes.
void printFigures(const QList<Variant>& rows) {
    const QList<int> connections = figures.cpuToBaseline.keys();
    std::printf("\n%-26s %10s", "row", "instr");
    for (int each : connections) std::printf(" %9s", qPrintable(QString("CPU c%1").arg(each)));
    std::printf(" %10s %7s  %s\n", "syscalls", "aim", "verdict");
    const auto ratioOf = [](const QList<double>& values, qsizetype of, qsizetype to) {
        return std::max(of, to) < values.size() && values[to] > 0 ? values[of] / values[to] : qQNaN();
    };
    const auto line = [&](qsizetype i, qsizetype to) {
        const std::optional<double> aim = aimOf(rows[i], rows[to]);
        QStringList missed;
        bool measured = false;
        const auto cell = [&](double ratio, const QString& name, int width) {
            if (!(ratio > 0)) return QString("-").rightJustified(width);
            measured = true;
            if (aim && ratio > *aim) missed << name;
            return QString::asprintf("%.3fx", ratio).rightJustified(width);
        };
        QString text = (rows[i].label + "/" + rows[to].label).leftJustified(26);
        text += " " + cell(ratioOf(figures.instructions, i, to), "instructions", 10);
        for (int each : connections) {
            const QList<double>& cpu = to == 1 ? figures.cpuToBare[each] : figures.cpuToBaseline[each];
            text += " " + cell(i < cpu.size() ? cpu[i] : qQNaN(), QString("CPU c%1").arg(each), 9);
        }
        const double calls = ratioOf(figures.calls, i, to);
        text += " " + (calls > 0 ? QString::asprintf("%.2fx", calls) : QString("-")).rightJustified(10);
        text += " " + (aim ? QString::number(*aim) + "x" : QString("-")).rightJustified(7);
        text += "  " + (!aim || !measured  ? QString("-")
                        : missed.isEmpty() ? QString("met")
                                           : "missed: " + missed.join(", "));
        std::printf("%s (%s)\n", qPrintable(text), plixbench::machineLoadText().c_str());
    };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i == 1 || i == rows[i].baseline) continue;
        line(i, rows[i].baseline);
        if (rows[i].baseline != 1 && rows[i].php && (rows[i].path.isEmpty() || !frontControllerRequests)) line(i, 1);
    }
}

struct Run {
    bool ok = false;  // figures, and every answer as the row asks (none an error, or each one for a missing path)
    double requestsPerSecond = 0;
    double cpuMicrosecondsPerRequest = 0;
    double fpmMicrosecondsPerRequest = 0;  // the FPM tree's share
    double kernelMicrosecondsPerRequest = 0;  // the servers' time in the kernel (from /proc's ticks)
    double plixMicrosecondsPerRequest = 0;  // this process's: the internal API server taking what PHP posts
    double latencyMilliseconds = 0;
};

// The CPU time of this process, every thread's, in microseconds.
double ownCpuMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

Run load(const Variant& variant, int connections, int duration, const QStringList& wrapper = {}) {
    const Stack& stack = *variant.stack;
    // A static file's requests leave FPM alone: its pool's own idling is left out.
    const QList<qint64> groups = variant.php ? stack.groups() : QList<qint64>{stack.nginx.processId()};
    const plixbench::CpuTime before = plixbench::cpuTime(groups);
    const plixbench::CpuTime fpmBefore = plixbench::cpuTime({stack.fpm.processId()});
    const double ownBefore = ownCpuMicroseconds();
    const auto result =
        plixbench::runWrk(QString("http://127.0.0.1:%1%2").arg(portOf(variant)).arg(pathOf(variant)), hostOf(variant),
                          connections, duration, variant.label, wrapper, variant.missing);
    const plixbench::CpuTime after = plixbench::cpuTime(groups);
    const plixbench::CpuTime fpmAfter = variant.php ? plixbench::cpuTime({stack.fpm.processId()}) : fpmBefore;
    // What the server and the insights pipeline do with the posts after wrk ended counts too.
    settleRecordedRuns();
    insights->queue().drain();
    const double ownAfter = ownCpuMicroseconds();
    Run run;
    if (!result.ok) return run;
    run.ok = result.errorAnswers == (variant.missing ? result.requests : 0);
    if (!run.ok && variant.missing)
        std::fprintf(stderr, "%s: %.0f of %.0f answers were errors, where each should be nginx's 404\n",
                     qPrintable(variant.label), result.errorAnswers, result.requests);
    run.requestsPerSecond = result.requestsPerSecond;
    run.cpuMicrosecondsPerRequest = (after.microseconds - before.microseconds) / result.requests;
    run.fpmMicrosecondsPerRequest = (fpmAfter.microseconds - fpmBefore.microseconds) / result.requests;
    run.kernelMicrosecondsPerRequest = (after.kernelMicroseconds - before.kernelMicroseconds) / result.requests;
    run.plixMicrosecondsPerRequest = (ownAfter - ownBefore) / double(result.requests);
    run.cpuMicrosecondsPerRequest += run.plixMicrosecondsPerRequest;
    run.latencyMilliseconds = result.latencyMilliseconds;
    return run;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// The middle half of the rounds' ratios, " 1.02-1.07x": how far one round's ratio may be from the median's on this
// machine now, the figure that says whether a median differs from another by more than chance.
std::string spreadText(QList<double> values) {
    std::sort(values.begin(), values.end());
    if (values.size() < 4) return "          -";
    const qsizetype n = values.size();
    return QString::asprintf(" %.2f-%.2fx", values[n / 4], values[n - 1 - n / 4]).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The two numbers lead when given; an option in their place is an option, not a number read as 0.
    int first = 1;
    auto number = [&](int fallback) {
        if (first >= argc || argv[first][0] == '-') return fallback;
        return std::max(1, atoi(argv[first++]));
    };
    const int duration = number(5);
    const int rounds = number(3);
    QStringList options;
    for (int i = first; i < argc; ++i) options << argv[i];
    const bool studio = !options.contains("--no-studio");
    studioOn = studio;
    const bool viaRouter = options.contains("--router");
    const bool frontController = options.contains("--front-controller");
    if (frontController) {
        requestPath = "/posts/42";
        frontControllerRequests = true;
    }
    if (!QFileInfo::exists("/usr/sbin/nginx") || !QFileInfo::exists("/usr/sbin/php-fpm8.2") ||
        QProcess::execute("sh", {"-c", "command -v wrk >/dev/null"}) != 0) {
        std::fprintf(stderr, "needs nginx, php-fpm8.2 and wrk (scripts/install-deps.sh)\n");
        return 2;
    }
    // PHP resolves the loader's path at every request, at a cost that grows with its length: the resources lie at
    // a path as long as an installed copy's (/opt/plix/share/plix), <temp>/plix-XXXXXX/res.
    QTemporaryDir scratch(QDir::tempPath() + "/plix-XXXXXX");
    qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toLocal8Bit());
    const QString base = Paths::shared().baseDir;
    const QString page = frontController ? frontControllerPage() : QString("<?php echo 'Hello';\n");
    // The resources of the request path as an installed copy carries them, real files in a folder of their own: the
    // build's share/plix (the source tree's resources and the build of the extension).
    const QString resources = scratch.path() + "/res";
    QDir().mkpath(resources);
    for (const QString& entry : QStringList{"config", "tessik", "plix-ext"}) {
        if (QProcess::execute("cp", {"-RL", Paths::resourcesDir() + "/" + entry, resources + "/" + entry}) != 0) {
            std::fprintf(stderr, "could not copy %s of %s\n", qPrintable(entry), qPrintable(Paths::resourcesDir()));
            return 2;
        }
    }
    qputenv("PLIX_RESOURCES_DIR", resources.toLocal8Bit());

    // Plix's stack as a launch leaves it: the bootstrap's writers, then the internal API server's start, which puts
    // the dump loader, the extension and the mail companion into the php.ini; the pool starts with its own command.
    QDir().mkpath(base + "/bin");
    QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm");
    QFile::link("/usr/bin/php8.2", base + "/bin/php82");
    PlixConfig::update([&](PlixConfig& config) {
        config.studio = studio;
        config.apiPort = plix::testing::freeLoopbackPort();
    });
    // The sites' web server on a free port, set before the files that name it are written.
    const int webPort = plix::testing::freeLoopbackPort();
    if (const QString failed = plix::testing::writeSitesHttpPort(webPort); !failed.isEmpty()) {
        std::fprintf(stderr, "the web server's port could not be set: %s\n", qPrintable(failed));
        return 2;
    }
    // The bootstrap's error-page step writes the app-server pieces too, as the application sets it up: every request
    // of every site asks the script module whether it is an app-server site.
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    if (const auto pages = ServerConfiguration::writeErrorPages())
        AppServerWebConfig::writeWebServerConfiguration(pages->folder);
    AppServerWebConfig::accessLogFolder();
    AppServerWebConfig::writeState({}, AppServerWebConfig::Sessions{});
    ServerConfiguration::writeStudioNginxSnippet();
    PhpConfiguration::writeFpmConfig("8.2");
    PhpConfiguration::writePhpConfiguration("8.2");
    // The insights pipeline takes every batch, as the application's does.
    InsightsPipeline pipeline;
    insights = &pipeline;
    InternalAPIServer api(pipeline, nullptr);
    api.sendPortToHelper = [](quint16) {};
    api.payloads().insightsSubmit = [&](InsightsBatch batch, const QDateTime& receivedAt) {
        const bool final = batch.envelope && batch.envelope->final;
        pipeline.ingest(std::move(batch), std::chrono::system_clock::time_point(
                                              std::chrono::milliseconds(receivedAt.toMSecsSinceEpoch())));
        if (final) ++recordedRuns;
    };
    api.start();
    if (api.status() != ServiceStatus::active) {
        std::fprintf(stderr, "the internal API server did not start:\n%s\n", qPrintable(api.logs()));
        return 2;
    }
    // What the start handed to the main thread runs now, before anything is measured.
    settle(500);
    for (qsizetype i = options.indexOf("--php"); i >= 0 && i + 1 < options.size();
         i = options.indexOf("--php", i + 2)) {
        const QString key = options[i + 1].section('=', 0, 0), value = options[i + 1].section('=', 1);
        const QString ini = base + "/config/php/82/php.ini";
        QString text = readAll(ini);
        const QRegularExpression line("^" + QRegularExpression::escape(key) + "\\s*=.*$",
                                      QRegularExpression::MultilineOption);
        if (text.contains(line))
            text.replace(line, key + " = " + value);
        else
            text += "\n[PHP]\n" + key + " = " + value + "\n";
        writeAll(ini, text);
    }
    // The global socket's link as the version switch makes it, naming the socket beside it.
    if (::symlink("plix82.sock", QFile::encodeName(base + "/plix.sock").constData()) != 0) {
        std::fprintf(stderr, "the global socket's link could not be made\n");
        return 2;
    }
    const QString sitePage = base + "/config/tessik/Sites/blog/index.php";
    writePage(sitePage, page);
    // A page that dumps one value, and a static file of a size a site's stylesheet has (about 4 KB).
    writePage(QFileInfo(sitePage).path() + "/dump.php",
              "<?php dump(['id' => 42, 'title' => 'A post', 'tags' => ['a', 'b']]);\necho 'Hello';\n");
    QString styles = "/* Hello */\n";
    for (int i = 0; styles.size() < 4000; ++i)
        styles += QString(".entry-%1 { margin: 0 auto; padding: %1px; color: #333; }\n").arg(i);
    writePage(QFileInfo(sitePage).path() + "/style.css", styles);
    // A site of HTML only, which the site map gives a server of nginx's own: a page of about 2 KB as its index.
    const QString docs = base + "/config/tessik/Sites/docs";
    QString html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Hello</title></head>\n<body>\n";
    for (int i = 0; html.size() < 2000; ++i)
        html += QString("    <p class=\"entry\"><a href=\"/guide/%1.html\">Chapter %1 of the guide</a></p>\n").arg(i);
    writePage(docs + "/index.html", html + "</body>\n</html>\n");
    // A framework application whose uploads are reached through public/storage, the link the framework's command
    // makes, and a folder named with capitals holding the page and the stylesheet: nginx serves both as any other
    // site's, served at the folder's lower-case name.
    const QString shop = base + "/config/tessik/Sites/shop";
    writePage(shop + "/public/index.php", page);
    // An uploaded picture (its bytes are text the check can count: nginx sends a picture as it is, where a text
    // file would pass through the charset filter the generated server has and the bare one has not).
    QString upload = "Hello from an upload\n";
    while (upload.size() < 2000) upload += "0123456789abcdef";
    writePage(shop + "/storage/app/public/uploads/photo.png", upload);
    QFile::link("../storage/app/public", shop + "/public/storage");
    const QString capitals = base + "/config/tessik/Sites/CamelBlog";
    writePage(capitals + "/index.php", page);
    writePage(capitals + "/style.css", styles);
    Stack plix;
    plix.label = "generated";
    plix.port = webPort;
    plix.hostHeader = "blog.test";
    // The sites nginx finds without the router, each a server listening as the default server does; --router
    // leaves the map empty, so every request takes the router.
    if (!viaRouter) writeSiteRootMap();
    const FpmPaths paths = fpmPaths("8.2", false);
    QProcessEnvironment poolEnvironment;
    for (auto [key, value] : fpmEnvironment(paths).asKeyValueRange()) poolEnvironment.insert(key, value);
    QStringList poolArguments{"-F", "-O", "-c", paths.iniFile, "-y", paths.poolFile};
    if (::geteuid() == 0) poolArguments << "-R";
    plix.fpmSocket = base + "/plix82.sock";
    plix.fpmCommand = {paths.executable, poolArguments, poolEnvironment};
    plix.nginxCommand = {"/usr/sbin/nginx",
                         {"-g", "daemon off; env HOME;", "-c", base + "/config/nginx/nginx.conf"},
                         QProcessEnvironment::systemEnvironment()};

    // The bare stack: the same page file under the same host name (the paths and the host travel in the FastCGI
    // parameters, so their lengths weigh), nginx's own FastCGI parameters, the same pool sizes, Debian's php.ini.
    const QString bare = scratch.path() + "/bare";
    QDir().mkpath(bare + "/log");
    Stack plain;
    plain.label = "bare";
    plain.port = plix::testing::freeLoopbackPort();
    const int docsPort = plix::testing::freeLoopbackPort();
    const int shopPort = plix::testing::freeLoopbackPort();
    plain.hostHeader = plix.hostHeader;
    // Workers as the generated configuration runs them: as the user who owns the pool's socket.
    const QString user = ::geteuid() == 0 ? "user " + Paths::shared().userName + ";\n" : QString();
    // The framework's server, as a framework's documentation gives it: its files, else the front controller.
    const auto frontControllerServer = [&](int port, const QString& root, const QString& extra) {
        return QString(R"(    server {
        listen 127.0.0.1:%1;%4
        root %2;
        location / {
            try_files $uri /index.php;
        }
        location ~ \.php$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
            fastcgi_pass unix:%3/bare.sock;
        }
    }
)")
            .arg(port)
            .arg(root, bare, extra);
    };
    writeAll(
        bare + "/nginx.conf",
        user +
            QString(R"(worker_processes auto;
error_log %1/log/error.log;
pid %1/nginx.pid;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path %1/log/body;
    fastcgi_temp_path %1/log/fastcgi;
    proxy_temp_path %1/log/proxy;
    uwsgi_temp_path %1/log/uwsgi;
    scgi_temp_path %1/log/scgi;
)")
                .arg(bare) +
            frontControllerServer(plain.port, QFileInfo(sitePage).absolutePath(),
                                  "\n        server_name " + plain.hostHeader + ";") +
            QString("    server {\n        listen 127.0.0.1:%1;\n        root %2;\n    }\n").arg(docsPort).arg(docs) +
            frontControllerServer(shopPort, shop + "/public", QString()) + "}\n");
    QString pool = readAll(paths.poolFile);
    pool.replace(base + "/plix82.sock", bare + "/bare.sock").replace(base + "/Log/", bare + "/log/");
    writeAll(bare + "/pool.conf", pool);
    QStringList bareArguments{"-F", "-O", "-c", "/etc/php/8.2/fpm/php.ini", "-y", bare + "/pool.conf"};
    if (::geteuid() == 0) bareArguments << "-R";
    plain.fpmSocket = bare + "/bare.sock";
    plain.fpmCommand = {"/usr/sbin/php-fpm8.2", bareArguments, QProcessEnvironment::systemEnvironment()};
    plain.nginxCommand = {
        "/usr/sbin/nginx", {"-g", "daemon off;", "-c", bare + "/nginx.conf"}, QProcessEnvironment::systemEnvironment()};

    // The rows: the page on both stacks, the page with capture on and without the dev-ensure step, a static file
    // on both stacks, and a page that dumps one value with capture off and on.
    QList<Variant> variants{
        {"generated", &plix}, {"bare", &plain}, {"capture", &plix, true}, {"no-ensure", &plix, false, false}};
    variants[2].baseline = variants[3].baseline = 0;
    variants << Variant{"static", &plix, false, true, "/style.css", 5, false}
             << Variant{"static-bare", &plain, false, true, "/style.css", 5, false}
             // The dumping page is one line: set against the one-line page, not the front controller's router.
             << Variant{"dump-off", &plix, false, true, "/dump.php", frontController ? 6 : 0}
             << Variant{"dump-on", &plix, true, true, "/dump.php", 6, true, true};
    // The site of HTML: its page, its folder's index and a path where nothing is, each against bare nginx serving the
    // same folder with its defaults. Through the router (--router) the site has no server of its own: no rows.
    if (!viaRouter)
        for (const auto& [label, path, missing] :
             {std::tuple{"html", "/index.html", false}, std::tuple{"html-dir", "/", false},
              std::tuple{"html-404", "/missing.html", true}}) {
            Variant page{label, &plix, false, true, path, int(variants.size()) + 1, false};
            page.host = "docs.test";
            page.missing = missing;
            Variant bareRow = page;
            bareRow.label += "-bare";
            bareRow.stack = &plain;
            bareRow.port = docsPort;
            variants << page << bareRow;
        }
    // A file behind the framework's storage link against bare nginx sending the same file through the same link (the
    // framework's server as the bare page's: its files, else the front controller); the
    // page and the stylesheet of the folder with capitals against the bare page and stylesheet. Through the router
    // (--router) these are the router's too, with nothing to aim at.
    if (!viaRouter) {
        Variant linked{"storage", &plix, false, true, "/storage/uploads/photo.png", int(variants.size()) + 1, false};
        linked.host = "shop.test";
        linked.aim = 1.05;
        Variant linkedBare = linked;
        linkedBare.label = "storage-bare";
        linkedBare.stack = &plain;
        linkedBare.port = shopPort;
        linkedBare.aim = 0;
        Variant capitalPage{"capitals", &plix};
        capitalPage.host = "camelblog.test";
        capitalPage.aim = 1.05;
        Variant capitalStyles{"capitals-css", &plix, false, true, "/style.css", 5, false};
        capitalStyles.host = "camelblog.test";
        capitalStyles.aim = 1.05;
        variants << linked << linkedBare << capitalPage << capitalStyles;
    }
    if (const qsizetype at = options.indexOf("--rows"); at >= 0 && at + 1 < options.size()) {
        const QStringList wanted = options[at + 1].split(',', Qt::SkipEmptyParts);
        // The page on both stacks stays: the bare stack is the second row, to which every ratio is taken too.
        QList<bool> kept(variants.size(), false);
        kept[0] = kept[1] = true;
        for (qsizetype i = 0; i < variants.size(); ++i)
            if (wanted.contains(variants[i].label)) kept[i] = kept[variants[i].baseline] = true;
        // The indices of the baselines change as rows go.
        QList<int> index(variants.size(), -1);
        QList<Variant> chosen;
        for (qsizetype i = 0; i < variants.size(); ++i)
            if (kept[i]) {
                index[i] = int(chosen.size());
                chosen << variants[i];
            }
        for (Variant& variant : chosen) variant.baseline = index[variant.baseline];
        variants = chosen;
    }
    // Each measure alone when one is asked for, else all three, the CPU time first (its pools as generated).
    const bool chosen = options.contains("--callgrind") || options.contains("--strace") || options.contains("--cpu");
    const bool measureInstructions = !chosen || options.contains("--callgrind");
    const bool measureCalls = !chosen || options.contains("--strace");
    const bool measureCpu = !chosen || options.contains("--cpu");
    if (measureCpu) {
        // The servers share one set of processors and wrk has the others, so that the load generator does not compete
        // with what it measures; both stacks get the same set. The sets come from the processors this process may use
        // (run it under taskset to keep it off processors that other work uses).
        QStringList allowed;
        if (cpu_set_t set; ::sched_getaffinity(0, sizeof set, &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set)) allowed << QString::number(cpu);
        const qsizetype serverCount = std::max<qsizetype>(1, allowed.size() * 2 / 3);
        const QString serverProcessors = allowed.mid(0, serverCount).join(',');
        const QString wrkProcessors = allowed.mid(serverCount).join(',');
        const bool pinned =
            allowed.size() >= 2 && QProcess::execute("sh", {"-c", "command -v taskset >/dev/null"}) == 0;
        const QStringList serverWrapper = pinned ? QStringList{"taskset", "-c", serverProcessors} : QStringList{};
        const QStringList wrkWrapper = pinned ? QStringList{"taskset", "-c", wrkProcessors} : QStringList{};
        for (Stack* stack : {&plix, &plain}) {
            start(*stack, serverWrapper);
            load(Variant{"warm-up", stack}, 8, 1, wrkWrapper);  // workers forked, opcode caches filled
        }
        if (pinned)
            std::printf("servers on processors %s, wrk on %s\n", qPrintable(serverProcessors),
                        qPrintable(wrkProcessors));
        // A round runs the rows back to back, so their ratios in one round share the machine's state; the ratio
        // rows are the medians of those per-round ratios to the bare stack (the absolute figures are medians over the
        // rounds). The capture and no-ensure rows are the generated stack's running servers with a switch turned.
        const qsizetype count = variants.size();
        QList<int> recorded(count, 0);
        takeRecordedRuns();
        std::printf("%-22s %6s %12s %12s %14s %12s %12s %12s %11s\n", "stack", "conns", "requests/s", "latency ms",
                    "CPU us/request", "of it FPM", "of it Plix", "of it kernel", "CPU spread");
        QList<int> connectionCounts{1, 8, 32};
        if (const qsizetype at = options.indexOf("--connections"); at >= 0 && at + 1 < options.size()) {
            connectionCounts.clear();
            for (const QString& each : options[at + 1].split(',', Qt::SkipEmptyParts))
                if (const int number = each.toInt(); number > 0) connectionCounts << number;
        }
        for (int connections : connectionCounts) {
            QList<QList<double>> rate(count), cpu(count), fpmCpu(count), plixCpu(count), kernelCpu(count),
                latency(count);
            QList<QList<double>> rateRatio(count), cpuRatio(count), fpmRatio(count), kernelRatio(count),
                latencyRatio(count);
            QList<QList<double>> baseRate(count), baseCpu(count), baseFpm(count), baseKernel(count), baseLatency(count);
            for (int round = 0; round < rounds; ++round) {
                QList<Run> runs(count);
                // Turn the order each round, so no row always meets the machine as another left it.
                for (qsizetype k = 0; k < count; ++k) {
                    const qsizetype i = (k + round) % count;
                    switchSettings(variants[i]);
                    runs[i] = load(variants[i], connections, duration, wrkWrapper);
                    recorded[i] += takeRecordedRuns();
                    // The static site's rows measure nothing without their answers.
                    if (!runs[i].ok && !variants[i].host.isEmpty()) {
                        std::fprintf(stderr, "%s: nothing measured\n", qPrintable(variants[i].label));
                        for (Stack* stack : {&plix, &plain}) stop(*stack, false);
                        api.stop();
                        return 1;
                    }
                }
                const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
                for (qsizetype i = 0; i < count; ++i) {
                    rate[i] << runs[i].requestsPerSecond;
                    cpu[i] << runs[i].cpuMicrosecondsPerRequest;
                    fpmCpu[i] << runs[i].fpmMicrosecondsPerRequest;
                    plixCpu[i] << runs[i].plixMicrosecondsPerRequest;
                    kernelCpu[i] << runs[i].kernelMicrosecondsPerRequest;
                    latency[i] << runs[i].latencyMilliseconds;
                    rateRatio[i] << ratio(runs[i].requestsPerSecond, runs[1].requestsPerSecond);
                    cpuRatio[i] << ratio(runs[i].cpuMicrosecondsPerRequest, runs[1].cpuMicrosecondsPerRequest);
                    fpmRatio[i] << ratio(runs[i].fpmMicrosecondsPerRequest, runs[1].fpmMicrosecondsPerRequest);
                    kernelRatio[i] << ratio(runs[i].kernelMicrosecondsPerRequest, runs[1].kernelMicrosecondsPerRequest);
                    latencyRatio[i] << ratio(runs[i].latencyMilliseconds, runs[1].latencyMilliseconds);
                    const Run& base = runs[variants[i].baseline];
                    baseRate[i] << ratio(runs[i].requestsPerSecond, base.requestsPerSecond);
                    baseCpu[i] << ratio(runs[i].cpuMicrosecondsPerRequest, base.cpuMicrosecondsPerRequest);
                    baseFpm[i] << ratio(runs[i].fpmMicrosecondsPerRequest, base.fpmMicrosecondsPerRequest);
                    baseKernel[i] << ratio(runs[i].kernelMicrosecondsPerRequest, base.kernelMicrosecondsPerRequest);
                    baseLatency[i] << ratio(runs[i].latencyMilliseconds, base.latencyMilliseconds);
                }
            }
            for (qsizetype i = 0; i < count; ++i) {
                figures.cpuToBaseline[connections] << median(baseCpu[i]);
                figures.cpuToBare[connections] << median(cpuRatio[i]);
                std::printf("%-22s %6d %12.0f %12.3f %14.1f %12.1f %12.1f %12.1f (%s)\n", qPrintable(variants[i].label),
                            connections, median(rate[i]), median(latency[i]), median(cpu[i]), median(fpmCpu[i]),
                            median(plixCpu[i]), median(kernelCpu[i]), plixbench::machineLoadText().c_str());
            }
            // Each row against its own baseline, and a PHP row whose baseline is another row also against the bare
            // stack: the medians of the rounds' ratios, and the middle half of the CPU ratios.
            const auto ratioLine = [&](qsizetype i, qsizetype to, const QList<double>& rates,
                                       const QList<double>& latencies, const QList<double>& cpus,
                                       const QList<double>& fpms, const QList<double>& kernels) {
                std::printf("%-22s %6d %11.2fx %11.2fx %13.2fx %11.2fx %12s %11.2fx %11s (%s)%s\n",
                            qPrintable(variants[i].label + "/" + variants[to].label), connections, median(rates),
                            median(latencies), median(cpus), median(fpms), "-", median(kernels),
                            spreadText(cpus).c_str(), plixbench::machineLoadText().c_str(),
                            aimText(variants[i], variants[to], median(cpus)).c_str());
            };
            for (qsizetype i = 0; i < count; ++i) {
                if (i == 1 || i == variants[i].baseline) continue;
                ratioLine(i, variants[i].baseline, baseRate[i], baseLatency[i], baseCpu[i], baseFpm[i], baseKernel[i]);
                // Against the bare stack only a row that asks for the bare stack's own page.
                if (variants[i].baseline != 1 && variants[i].php && (variants[i].path.isEmpty() || !frontController))
                    ratioLine(i, 1, rateRatio[i], latencyRatio[i], cpuRatio[i], fpmRatio[i], kernelRatio[i]);
            }
        }
        switchSettings(variants[0]);
        reportRecordedRuns(variants, recorded);
        for (Stack* stack : {&plix, &plain}) stop(*stack, false);
    }
    if (measureCalls || measureInstructions) {
        // One static worker in both pools: a worker forked during a count would swamp it. Each master waits for its
        // worker's own end when asked to stop: without a time-out it sends the end at once, which the worker, slowed
        // down by valgrind, meets before or after it ended its modules (about a million instructions), in one run
        // and not in the other.
        for (const QString& file : {paths.poolFile, bare + "/pool.conf"}) {
            QString text = readAll(file);
            text.replace(QRegularExpression("^\\[global\\]$", QRegularExpression::MultilineOption),
                         "[global]\nprocess_control_timeout = 120s");
            text.replace(QRegularExpression("^pm = .*$", QRegularExpression::MultilineOption), "pm = static");
            text.replace(QRegularExpression("^pm.max_children = .*$", QRegularExpression::MultilineOption),
                         "pm.max_children = 1");
            writeAll(file, text);
        }
        if (measureCalls && countSystemCalls(variants, scratch.path() + "/strace") != 0) {
            api.stop();
            return 1;
        }
        const qsizetype out = options.indexOf("--callgrind-out");
        if (measureInstructions &&
            countInstructions(variants, out >= 0 && out + 1 < options.size() ? QDir(options[out + 1]).absolutePath()
                                                                             : scratch.path() + "/callgrind") != 0) {
            api.stop();
            return 1;
        }
    }
    printFigures(variants);
    api.stop();
    return 0;
}
