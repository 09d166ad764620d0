// The Studio's project search over a generated tree of 25,000 source files against `grep -rn` of the same literal
// on the same tree, in the same run; printed as a ratio to grep's time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include "app/studio/session/ProjectSearch.h"
#include "bench/support/RatioReporter.h"

namespace {

// Set in main before the benchmarks run and only read by them, so both search the same path.
QString treeRoot;
constexpr int fileCount = 25000;

// 250 folders of 100 files of about 40 lines each; one file in 50 holds the literal once.
void makeTree(const QString& root) {
    const QByteArray body =
        "<?php\n\nnamespace App\\Models;\n\nuse Tolvane\\Database\\Record\\Model;\n\nclass Record extends Model\n{\n"
        "    protected $fillable = ['name', 'email', 'password'];\n\n    public function owner()\n    {\n"
        "        return $this->belongsTo(User::class);\n    }\n\n    public function scopeActive($query)\n    {\n"
        "        return $query->where('active', true)->orderBy('created_at', 'desc');\n    }\n}\n";
    // Whole copies of the body are added until the text has at least 1600 bytes, so the last copy
    // may pass that size.
    QByteArray text;
    while (text.size() < 1600) text += body;
    // File 100, for example, becomes src/module1/Record100.php; a folder is made at its first
    // file, before that file is opened.
    for (int i = 0; i < fileCount; ++i) {
        const QString folder = root + "/src/module" + QString::number(i / 100);
        if (i % 100 == 0) QDir().mkpath(folder);
        QFile file(folder + "/Record" + QString::number(i) + ".php");
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(text);
        // 25,000 / 50 gives 500 files with the literal on one line each, so grep prints 500 lines.
        if (i % 50 == 0) file.write("    // findTheNeedleHere\n");
    }
}

void StudioSearch(benchmark::State& state) {
    plix::DevtoolsSearchOptions options;
    options.query = QStringLiteral("findTheNeedleHere");
    // grep without -i minds case too, so both look for the same text; the 500 matches stay well
    // under the limit of 5000.
    options.caseSensitive = true;
    options.maxResults = 5000;
    qsizetype found = 0;
    for (auto _ : state) {
        plix::DevtoolsSearchToken token;
        const auto result = plix::searchProjectFiles(treeRoot, plix::studioIgnoredDirectoryNames(),
                                                     plix::studioIgnoredFileNames(), options, token);
        // After SkipWithError the loop may be left early; the error is reported in place of a
        // time.
        if (!result) {
            state.SkipWithError(result.error().toStdString().c_str());
            return;
        }
        found = result->matches.size();
    }
    state.counters["matches"] = double(found);
}
BENCHMARK(StudioSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void GrepRecursive(benchmark::State& state) {
    qsizetype found = 0;
    for (auto _ : state) {
        QProcess grep;
        grep.start(QStringLiteral("grep"), {QStringLiteral("-rn"), QStringLiteral("findTheNeedleHere"), treeRoot});
        // -1 lifts QProcess's default limit of 30 seconds. Starting grep and waiting for its end
        // are both part of the time measured.
        grep.waitForFinished(-1);
        found = grep.readAllStandardOutput().count('\n');
    }
    state.counters["matches"] = double(found);
}
// Wall time is needed because grep's work happens in a child process. UseRealTime also adds
// "/real_time" to the name, which main looks up.
BENCHMARK(GrepRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    treeRoot = folder.path() + "/project";
    makeTree(treeRoot);
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.times.find("StudioSearch/real_time"),
               grep = reporter.times.find("GrepRecursive/real_time");
    // A benchmark filter can leave one of the two out, and then no ratio is printed. 300 ms
    // against grep's 200 ms would print 1.50x.
    if (ours != reporter.times.end() && grep != reporter.times.end() && grep->second > 0)
        std::printf("StudioSearch / grep -rn: %.2fx real time (%s)\n", ours->second / grep->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
