// The launch's one-time migrations over an older installation with 1,000 per-site files (each naming a version's
// socket and a 404 page), against the floor of the same work: reading every file and writing it back unchanged,
// atomically, in the same run. Each iteration starts from the older files again, outside the timing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <map>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/shell/Migrations.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"

namespace {

constexpr int siteCount = 1000;
// Markers of migrations already done. restart() clears them, since a one-time step would otherwise
// have nothing to do after the first iteration.
const QStringList flags{"migrated_php_ini", "migrated_xdebug", "migrated_adminer", "migrated_nginx_update",
                        "migrated_nginx_mjs_mime_type"};

QString config(const QString& relative) { return plix::Paths::shared().baseDir + "/config/" + relative; }

// Writes in place, not atomically, which is enough for fixtures made outside the timing. The file
// is flushed and closed when it goes out of scope.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(bytes);
}

// Lists the two main files and then the site files, 1,002 paths after olderInstallation(). Names
// sort as text, so site10.test comes before site2.test.
QStringList files() {
    QStringList all{config("nginx/nginx.conf"), config("nginx/plix.conf")};
    const QDir sites(config("tessik/Nginx"));
    for (const QString& name : sites.entryList(QDir::Files, QDir::Name)) all << sites.filePath(name);
    return all;
}

void olderInstallation() {
    // put() can't create directories and aborts if the open fails, so both folders are made first.
    QDir().mkpath(config("nginx"));
    QDir().mkpath(config("tessik/Nginx"));
    put(config("nginx/nginx.conf"),
        "http {\n    types {\n        application/javascript                           js;\n    }\n"
        "    gzip_types text/css text/x-component;\n\n    include plix.conf;\n}\n");
    put(config("nginx/plix.conf"),
        "server {\n    error_page 404 /404.html;\n    location ~ \\.php$ {\n        fastcgi_pass unix:/x/plix.sock;\n    }\n}\n");
    const char* versions[] = {"85", "84", "83", "82", "81", "74"};
    for (int i = 0; i < siteCount; ++i) {
        // Every seventh site uses the socket without a version and the others cycle through the
        // six versions. Site 7 gets plix.sock, while site 8 takes versions[2] and gets
        // plix83.sock.
        const QByteArray socket = i % 7 == 0 ? "plix.sock" : QByteArray("plix") + versions[i % 6] + ".sock";
        put(config(QString("tessik/Nginx/site%1.test").arg(i)),
            "server {\n    listen 127.0.0.1:443 ssl http2;\n    server_name site" + QByteArray::number(i) +
                ".test;\n    root /srv/site;\n    charset utf-8;\n    client_max_body_size 512M;\n    error_page 404 /index.php;\n\n"
                "    location / {\n        rewrite ^ /index.php last;\n    }\n\n    location ~ \\.php$ {\n"
                "        fastcgi_split_path_info ^(.+\\.php)(/.+)$;\n        fastcgi_pass \"unix:/home/u/.local/share/Plix/" +
                socket + "\";\n        fastcgi_index index.php;\n        include fastcgi_params;\n    }\n}\n");
    }
}

// Undoes a round: the flags are dropped and every fixture is overwritten with its older text. Both
// benchmarks call it while paused, so they start from identical files.
void restart(platform::UserDefaults& defaults) {
    for (const QString& flag : flags) defaults.remove(flag);
    olderInstallation();
}

void Migrations(benchmark::State& state) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    for (auto _ : state) {
        state.PauseTiming();
        restart(defaults);
        state.ResumeTiming();
        // The object is made anew in each round, and its construction is part of the measured
        // time.
        plix::Migrations(defaults).run();
    }
}
// Wall time is used because waiting on the disk would not show up in CPU time. It also adds
// "/real_time" to the benchmark's name, which main relies on when it looks up the results.
BENCHMARK(Migrations)->Unit(benchmark::kMillisecond)->UseRealTime();

void RereadAndRewriteUnchanged(benchmark::State& state) {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    for (auto _ : state) {
        state.PauseTiming();
        restart(defaults);
        // The directory is listed before timing resumes, so the floor holds only reading,
        // decoding, encoding and replacing.
        const QStringList all = files();
        state.ResumeTiming();
        for (const QString& file : all) {
            const auto text = plix::readValidUtf8(file);
            // Aborts on a file that can't be read as UTF-8 or replaced, since skipping it would
            // make the floor look faster than it is.
            if (!text || !plix::replaceFile(file, text->toUtf8())) std::abort();
        }
    }
}
BENCHMARK(RereadAndRewriteUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Must precede the application object and the first use of the standard defaults, so that
    // neither touches the user's real home.
    plixbench::usePrivateHome(home);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Set once for the whole run; restart() removes only the names in flags and leaves this one in
    // place.
    platform::UserDefaults::standard().set("onboarding_completed", true);
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These keys must match the registered function names plus the suffix that UseRealTime adds.
    // Renaming a benchmark or dropping that option means changing them here too.
    const double migrations = reporter.times["Migrations/real_time"],
                 floor = reporter.times["RereadAndRewriteUnchanged/real_time"];
    // Guards the division when no time was recorded for the floor. The ratio goes to standard
    // error, which keeps it out of anything read from standard output.
    if (floor > 0)
        std::fprintf(stderr, "Migrations / RereadAndRewriteUnchanged: %.2fx wall time (%s)\n", migrations / floor,
                     plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
