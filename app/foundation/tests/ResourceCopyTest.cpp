/*
 * Checks how ToolCopier decides whether a bundled tool should replace the copy in the bin folder:
 * by version, by modification date, or because one side is missing. The tests build a private
 * resources folder and bin folder, put fake tools or plain files in them, and compare both the
 * decision and the exact text it prints. A fake tool is a native binary that prints the .out file
 * beside it and logs its calls in a .runs file, so a test can also tell which copies were started
 * and with which arguments. The resources folder is found through an environment variable, so
 * Folders must exist before the first decision.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <utime.h>

#include "app/foundation/ToolCopier.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

// Members are initialized before the constructor body runs, so the variable is set to a folder
// path that is already filled in. It keeps that value until the next Folders replaces it.
struct Folders {
    QString resources = QString::fromStdString(plix::testing::makeTempDir("resources"));
    QString bin = QString::fromStdString(plix::testing::makeTempDir("bin"));
    Folders() { qputenv("PLIX_RESOURCES_DIR", resources.toUtf8()); }
};

// A copy of the native fake tool that prints `output`; `tag` makes copies differ in their bytes.
void placeTool(const QString& path, const std::string& output, const std::string& tag) {
    // QFile::copy refuses to overwrite, so an earlier file at this path has to go first.
    QFile::remove(path);
    // A failed ASSERT returns from this helper only: the test is marked as failed, but its caller
    // carries on.
    ASSERT_TRUE(QFile::copy(PLIX_FAKE_TOOL, path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray::fromStdString(tag));  // bytes past the image are ignored when it runs
    // Linux refuses to execute a file that is still open for writing, so the handle is closed
    // before a probe can start the tool.
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    plix::testing::writeFile((path + ".out").toStdString(), output);
}

// Sets access and modification time alike, in seconds since the epoch, so that two files can be
// put in either order without waiting between writes.
void setDate(const QString& path, time_t seconds) {
    utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

// The tool's call log: one line of arguments for each start, or an empty string when the log file
// does not exist because the tool never ran.
std::string runs(const QString& tool) {
    return QFileInfo::exists(tool + ".runs") ? plix::testing::readFile((tool + ".runs").toStdString()) : "";
}

// Runs one decision and returns its result with everything it printed. GoogleTest allows a single
// capture of standard output at a time, so a step must not call decide itself.
template <class F>
std::pair<bool, std::string> decide(F step) {
    ::testing::internal::CaptureStdout();
    bool result = step();
    return {result, ::testing::internal::GetCapturedStdout()};
}

}  // namespace

TEST(ResourceCopy, NativeImageTestAndVersionProbe) {
    Folders f;
    QString tool = f.bin + "/tool";
    placeTool(tool, "tool 3.1.0 (x86_64)\nmore 4.5.6\n", "");
    EXPECT_TRUE(ToolCopier::isElfExecutable(tool));
    plix::testing::writeFile((f.bin + "/script").toStdString(), "#!/bin/sh\necho 9.9.9\n");
    // Two bytes, fewer than the four of the ELF magic number, so the check has to cope with a
    // short read. The literal is split because a hex escape takes in every hex digit that follows,
    // and E is one.
    plix::testing::writeFile((f.bin + "/short").toStdString(),
                             "\x7f"
                             "E");
    EXPECT_FALSE(ToolCopier::isElfExecutable(f.bin + "/script"));
    EXPECT_FALSE(ToolCopier::isElfExecutable(f.bin + "/short"));
    EXPECT_FALSE(ToolCopier::isElfExecutable(f.bin + "/missing"));

    struct Case {
        std::string output;
        std::optional<QString> version;
    };
    // The first full three-part number wins, so 3.1.0 is taken and 4.5.6 on the next line is not.
    // A pre-release suffix is kept, the build part after the plus sign is dropped, and 2.0 has too
    // few parts. The last output starts with bytes that are not valid UTF-8 and yields no version,
    // although 1.2.3 follows.
    for (const auto& k : QList<Case>{{"tool 3.1.0 (x86_64)\nmore 4.5.6\n", "3.1.0"},
                                     {"tool 2.0.0-beta.2\n", "2.0.0-beta.2"},
                                     {"tool\nversion\n10.20.30-rc.1+build", "10.20.30-rc.1"},
                                     {"tool 2.0 only\n", std::nullopt},
                                     {"\xff\xfe 1.2.3", std::nullopt}}) {
        // Only the answer changes between rounds. The binary and its call log stay, so the log
        // holds five lines after the loop.
        plix::testing::writeFile((tool + ".out").toStdString(), k.output);
        EXPECT_EQ(ToolCopier::detectToolVersion(tool, {"--version", "--no-ansi"}, "tool"), k.version) << k.output;
    }
    EXPECT_EQ(runs(tool),
              "--version --no-ansi\n--version --no-ansi\n--version --no-ansi\n--version --no-ansi\n"
              "--version --no-ansi\n");
    // A script is never run, even when it would print a version.
    EXPECT_EQ(ToolCopier::detectToolVersion(f.bin + "/script", {"--version"}, "script"), std::nullopt);
}

TEST(ResourceCopy, VersionDecision) {
    struct Case {
        const char* name;
        std::string bundled, installed;
        bool result;
        std::string line;
    };
    // 2.10.0 beats 2.9.9 because 10 is greater than 9, where a comparison as text would say the
    // opposite. A release beats a pre-release of the same number, but rc.2 does not beat rc.1: two
    // pre-releases of one number count as equal and the installed copy stays.
    QList<Case> cases{
        {"newer", "quandor 2.1.0\n", "quandor 2.0.9\n", true,
         "quandor 2.1.0 in app is newer than 2.0.9 on disk, copying file\n"},
        {"equal", "2.1.0", "2.1.0", false,
         "quandor 2.1.0 on disk is equal to or newer than 2.1.0 in app, skipping copy\n"},
        {"release over pre-release", "2.1.0", "2.1.0-rc.1", true,
         "quandor 2.1.0 in app is newer than 2.1.0-rc.1 on disk, copying file\n"},
        {"two pre-releases", "2.1.0-rc.2", "2.1.0-rc.1", false,
         "quandor 2.1.0-rc.1 on disk is equal to or newer than 2.1.0-rc.2 in app, skipping copy\n"},
        {"numbers compare as numbers", "quandor v2.10.0", "2.9.9", true,
         "quandor 2.10.0 in app is newer than 2.9.9 on disk, copying file\n"},
        {"older", "1.0.0", "2.0.0", false,
         "quandor 2.0.0 on disk is equal to or newer than 1.0.0 in app, skipping copy\n"},
        {"installed prints no version", "2.1.0", "no version here", true,
         "Failed to determine installed quandor version, copying bundled quandor\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // New folders for each case, so the call logs start empty and the single line expected
        // below belongs to this case.
        Folders f;
        // The different tags keep the two files from being byte-identical. Identical copies are
        // kept silently without a probe, and no version would be compared.
        placeTool(f.resources + "/quandor", k.bundled, "bundled");
        placeTool(f.bin + "/quandor", k.installed, "installed");
        auto [result, out] =
            decide([&] { return ToolCopier::shouldCopyVersionedTool("quandor", {"--version"}, f.bin); });
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(out, k.line);
        EXPECT_EQ(runs(f.resources + "/quandor"), "--version\n");  // the resource copy is probed first
    }
}

TEST(ResourceCopy, VersionDecisionWithoutProbes) {
    Folders f;
    placeTool(f.resources + "/ravlin", "ravlin 1.0.0", "");
    // Nothing installed: copy, without running anything.
    auto missing = decide([&] {
        return ToolCopier::shouldCopyVersionedTool("ravlin", {"--version", "--no-ansi"}, f.bin);
    });
    EXPECT_EQ(missing, std::make_pair(true, std::string("No existing file for ravlin found, copying ravlin file\n")));
    // Byte-identical: keep, silently.
    ASSERT_TRUE(QFile::copy(f.resources + "/ravlin", f.bin + "/ravlin"));
    auto same = decide([&] {
        return ToolCopier::shouldCopyVersionedTool("ravlin", {"--version", "--no-ansi"}, f.bin);
    });
    EXPECT_EQ(same, std::make_pair(false, std::string()));
    // Still no log: neither the missing nor the identical copy made the decision start the bundled
    // tool.
    EXPECT_EQ(runs(f.resources + "/ravlin"), "");
    // Installed copy replaced by a script: its version cannot be read.
    plix::testing::writeFile((f.bin + "/ravlin").toStdString(), "#!/bin/sh\necho ravlin 9.0.0\n");
    // The script would print 9.0.0, higher than the bundled 1.0.0, yet it is replaced: an
    // unreadable installed version counts as a reason to copy.
    auto script = decide([&] {
        return ToolCopier::shouldCopyVersionedTool("ravlin", {"--version", "--no-ansi"}, f.bin);
    });
    EXPECT_EQ(script, std::make_pair(
                          true, std::string("Failed to determine installed ravlin version, copying bundled ravlin\n")));
    // This resources folder never got a quandor, and without a source the answer is false,
    // whatever the bin folder holds.
    auto noResource = decide([&] { return ToolCopier::shouldCopyVersionedTool("quandor", {"--version"}, f.bin); });
    EXPECT_EQ(noResource, std::make_pair(false, std::string("Missing resource quandor in app, abort copy process\n")));
}

TEST(ResourceCopy, VersionDecisionFallsBackToTheDateForAScriptResource) {
    Folders f;
    plix::testing::writeFile((f.resources + "/quandor").toStdString(), "#!/bin/sh\necho 3.0.0\n");
    placeTool(f.bin + "/quandor", "1.0.0", "");
    // The resource is the later of the two, so the date alone gives true. The 3.0.0 inside the
    // script is never read.
    setDate(f.resources + "/quandor", 2000000000);
    setDate(f.bin + "/quandor", 1900000000);
    auto newer = decide([&] { return ToolCopier::shouldCopyVersionedTool("quandor", {"--version"}, f.bin); });
    EXPECT_EQ(newer,
              std::make_pair(true, std::string("Failed to determine bundled quandor version, falling back to "
                                               "modification date\nquandor in app is newer than quandor on disk, "
                                               "copying file\n")));
    EXPECT_EQ(runs(f.bin + "/quandor"), "");  // the installed copy is not probed
}

// Each bundled copy waits until the other two have started: only probes that run at the same time give versions.
TEST(ResourceCopy, SeveralToolsAreProbedAtOnceAndDecideInTheirOrder) {
    Folders f;
    const QString tools = f.bin + "/tools";
    ASSERT_TRUE(QDir().mkpath(tools));
    const QList<std::pair<QString, QString>> all{{"quandor", f.bin}, {"ravlin", f.bin}, {"mailserver", tools}};
    QByteArray started;
    // The list is completed before any tool is placed, because each bundled copy gets the marker
    // paths of all three. Probing one after the other would leave the first waiting for markers
    // that nobody writes.
    for (const auto& [name, folder] : all) started += (f.resources + "/" + name + ".started\n").toUtf8();
    for (const auto& [name, folder] : all) {
        placeTool(f.resources + "/" + name, name.toStdString() + " 3.0.0\n", "new");
        placeTool(folder + "/" + name, name.toStdString() + " 1.0.0\n", "old");
        plix::testing::writeFile((f.resources + "/" + name + ".waitfor").toStdString(), started.toStdString());
    }
    auto decided = decide([&] {
        bool every = true;
        // The decision is called on the left of the &&, so a false result from one tool does not
        // skip the calls for the tools after it.
        for (const auto& decision : ToolCopier::shouldCopyVersionedTools({{"quandor", {"--version"}, f.bin},
                                                                          {"ravlin", {"--version", "--no-ansi"}, f.bin},
                                                                          {"mailserver", {"--version"}, tools}}))
            every = decision() && every;
        return every;
    });
    EXPECT_EQ(decided,
              std::make_pair(true, std::string("quandor 3.0.0 in app is newer than 1.0.0 on disk, copying file\n"
                                               "ravlin 3.0.0 in app is newer than 1.0.0 on disk, copying file\n"
                                               "mailserver 3.0.0 in app is newer than 1.0.0 on disk, copying file\n")));
    EXPECT_EQ(runs(f.bin + "/ravlin"), "--version --no-ansi\n");
    EXPECT_EQ(runs(tools + "/mailserver"), "--version\n");
}

TEST(ResourceCopy, DateDecision) {
    Folders f;
    // The resource name and its extension are passed separately: plix-mcp and phar together find
    // this file, while the target name is given in full.
    plix::testing::writeFile((f.resources + "/plix-mcp.phar").toStdString(), "phar");
    plix::testing::writeFile((f.resources + "/composer").toStdString(), "composer");
    auto missingTarget =
        decide([&] { return ToolCopier::shouldCopyResource("plix-mcp", "phar", "plix-mcp.phar", f.bin); });
    EXPECT_EQ(missingTarget,
              std::make_pair(true, std::string("No existing file for plix-mcp.phar found, copying plix-mcp file\n")));

    plix::testing::writeFile((f.bin + "/plix-mcp.phar").toStdString(), "old");
    struct Case {
        time_t resource, target;
        bool result;
        std::string line;
    };
    // Only a strictly later resource is copied. With both dates at 2000000000 the target stays.
    for (const auto& k : QList<Case>{
             {2000000000, 1900000000, true, "plix-mcp in app is newer than plix-mcp.phar on disk, copying file\n"},
             {2000000000, 2000000000, false,
              "plix-mcp in app is older or identical than plix-mcp.phar on disk, skipping copy\n"},
             {1900000000, 2000000000, false,
              "plix-mcp in app is older or identical than plix-mcp.phar on disk, skipping copy\n"}}) {
        setDate(f.resources + "/plix-mcp.phar", k.resource);
        setDate(f.bin + "/plix-mcp.phar", k.target);
        EXPECT_EQ(decide([&] { return ToolCopier::shouldCopyResource("plix-mcp", "phar", "plix-mcp.phar", f.bin); }),
                  std::make_pair(k.result, k.line));
    }
    // The lookup includes the extension, so plix-mcp.phar does not stand in for a zip. The message
    // names the resource without it.
    auto missingResource =
        decide([&] { return ToolCopier::shouldCopyResource("plix-mcp", "zip", "plix-mcp.phar", f.bin); });
    EXPECT_EQ(missingResource,
              std::make_pair(false, std::string("Missing resource plix-mcp in app, abort copy process\n")));
    // Without an extension the resource name is used as it is. The folder is passed with a
    // trailing slash here, and since it holds no composer yet, the answer is to copy.
    EXPECT_TRUE(decide([&] {
                    return ToolCopier::shouldCopyResource("composer", std::nullopt, "composer", f.bin + "/");
                }).first);
}
