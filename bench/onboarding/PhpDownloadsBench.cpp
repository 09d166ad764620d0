// The first start's PHP downloads: three versions, each two binaries with their digests, installed one after
// another with the progress the set-up page shows, against plain downloads of the same six files from the same
// loopback host into files, in the same run. Debian's php8.2 and php-fpm8.2 stand in for every version's builds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <iostream>
#include <cstdlib>
#include <map>
#include <string>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/ShellStartup.h"
#include "app/onboarding/OnboardingSetup.h"
#include "app/php/PhpUpdates.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpServer.h"

namespace {

const QStringList versions{"8.5", "8.4", "8.2"};
// Keyed by request path. Filled by main before the server starts, and only looked up after that.
std::map<std::string, platform::http::Response> answers;
QStringList files;
QString host;

// An unreadable file and an empty one both give an empty array, which main takes as a missing
// binary.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fetches strictly one after another, digests included: three versions with two binaries each, and
// a digest per binary, make twelve requests per iteration.
void PlainDownloads(benchmark::State& state) {
    QNetworkAccessManager network;
    for (auto _ : state) {
        for (const QString& path : files) {
            QTemporaryFile target;
            if (!target.open()) std::abort();
            QNetworkReply* reply = network.get(QNetworkRequest(QUrl(host + path)));
            // Writes chunks as they arrive. The lambda refers to target and reply, which both
            // outlive the nested loop below.
            QObject::connect(reply, &QNetworkReply::readyRead, [&] { target.write(reply->readAll()); });
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            // Picks up whatever is still buffered once the reply has finished.
            target.write(reply->readAll());
            // A failed transfer ends the run, since its short time would distort the ratio.
            if (reply->error() != QNetworkReply::NoError) std::abort();
            reply->deleteLater();
        }
    }
}
BENCHMARK(PlainDownloads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void SetupPhpDownloads(benchmark::State& state) {
    QList<plix::PhpVersion*> chosen;
    // The chosen versions follow the catalogue's order, not that of the list above.
    for (plix::PhpVersion* version : plix::RuntimeCatalogue::phpVersions())
        if (versions.contains(version->version())) chosen << version;
    for (auto _ : state) {
        state.PauseTiming();
        // Clears the previous iteration's binaries so that each one starts without them; the
        // deletion is kept out of the timing.
        QDir(plix::Paths::shared().baseDir + "/bin").removeRecursively();
        state.ResumeTiming();
        plix::PhpVersionsManager manager;
        manager.setVersions(chosen);
        bool done = false, succeeded = false;
        double shown = 0;
        // Recomputed on every change, so the cost of working out the progress counts towards the
        // measured time.
        QObject::connect(&manager, &plix::PhpVersionsManager::changed,
                         [&] { shown = plix::PhpDownloadProgressView::overallProgress(manager); });
        // The callback writes to locals by reference, so the wait below must not be left before
        // done is set. The two flags are separate because a failed download also ends the wait.
        manager.downloadVersions(chosen, [&](bool ok) {
            succeeded = ok;
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!succeeded) std::abort();
        benchmark::DoNotOptimize(shown);
    }
}
// The iteration count and the real-time setting become part of the reported name, which main uses
// to look up the result; change them together.
BENCHMARK(SetupPhpDownloads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Declared first, so both directories are removed only after the server and the application
    // are gone.
    QTemporaryDir home, root;
    plixbench::usePrivateHome(home);
    qputenv("PLIX_RESOURCES_DIR", PLIX_SOURCE_RESOURCES);
    // No distribution PHP: every version comes from the host.
    qputenv("PLIX_SYSTEM_ROOT", root.path().toUtf8());
    QCoreApplication application(argc, argv);
    // A fixed shell keeps the run independent of the account's own login shell.
    plix::ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
    const QByteArray cli = bytesOf("/usr/bin/php8.2"), fpm = bytesOf("/usr/sbin/php-fpm8.2");
    if (cli.isEmpty() || fpm.isEmpty()) {
        std::fprintf(stderr, "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)\n");
        return 1;
    }
    const QString arch = plix::phpBuildArchitecture();
    for (const QString& version : versions) {
        // For example, 8.5 becomes 85, giving the paths /8.5/php85- and /8.5/php85-fpm-, each
        // followed by the architecture.
        const QString digits = QString(version).remove('.');
        for (auto [name, bytes] : {std::pair{"/" + version + "/php" + digits + "-" + arch, cli},
                                   std::pair{"/" + version + "/php" + digits + "-fpm-" + arch, fpm}}) {
            platform::http::Response body, digest;
            body.body = bytes.toStdString();
            // Laid out as sha256sum prints it: the hex digest, two spaces, then a name.
            digest.body = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() + "  x\n";
            answers[name.toStdString()] = body;
            answers[name.toStdString() + ".sha256"] = digest;
            files << name << name + ".sha256";
        }
    }
    platform::http::HttpServer server;
    // No routes are registered, so every request ends up here and a path without a prepared answer
    // gets a 404.
    server.router().unmatched = [](platform::http::Request& request) {
        const auto it = answers.find(request.path);
        return it == answers.end() ? platform::http::Response::empty(404) : it->second;
    };
    // Port 0 asks for any free port, so the host address can only be put together after the start.
    if (!server.start(0)) return 1;
    host = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    auto& defaults = platform::UserDefaults::standard();
    // Has to be set before the benchmarks run, so that the set-up downloads go to the same host as
    // the plain ones.
    defaults.set(plix::phpDownloadHostDefaultsKey, host);
    // The update API answers nothing, so its check after each install ends at once.
    defaults.set(plix::phpUpdateApiDefaultsKey, QStringLiteral("http://127.0.0.1:1"));

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    // Both report streams go to stderr, together with the ratio printed at the end.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.times["PlainDownloads/iterations:5/real_time"];
    const double setup = reporter.times["SetupPhpDownloads/iterations:5/real_time"];
    // Without a baseline time there is nothing to divide by. With 200 ms plain and 300 ms for the
    // set-up, the line reads 1.50x.
    if (plain > 0)
        std::fprintf(stderr, "SetupPhpDownloads / PlainDownloads: %.2fx wall time (%s)\n", setup / plain,
                     plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
