// The tools' layout on a real base folder: the link switched by one rename, "previous" kept only for the devtools
// helper, pruning, the state file's reading rules and the version comparison.
#include <gtest/gtest.h>

#include "app/studio/updates/tests/ToolFixture.h"

namespace plix::updates {
namespace {

using testing::ToolBench;

// One bench and one updater serve all three tools, since link, state file and version folders are
// separate for each tool. The versions are put in place directly, so what happens to link, state
// and folders afterwards comes from switchActiveVersion alone.
TEST(ToolLayout, SwitchingKeepsPreviousOnlyForTheHelperAndPrunesWhatTheStateNoLongerNames) {
    ToolBench bench;
    auto updater = bench.make();
    struct Case {
        const char* tool;
        bool keepsPrevious;
    };
    for (const Case& c : {Case{"plix-devtools-helper", true}, Case{"opencode", false}, Case{"mailserver", false}}) {
        SCOPED_TRACE(c.tool);
        const BundledTool tool = bench.tool(c.tool);
        for (const char* version : {"1.0.0", "2.0.0", "9.9.9"}) bench.installDirectly(c.tool, version);
        BundledToolState state;
        // The first switch makes 1.0.0 active while pending names 2.0.0, which gives pruning a
        // reason to keep that folder for the second switch.
        state.pending = "2.0.0";
        state.pendingSince = 5;
        ASSERT_TRUE(updater->switchActiveVersion(tool, "1.0.0", state));
        ASSERT_TRUE(updater->switchActiveVersion(tool, "2.0.0", state));
        EXPECT_EQ(bench.linkContent(c.tool), QString("versions/%1/2.0.0/%1").arg(c.tool));
        // QFileInfo follows the link, so a dangling link or a target without its execute bit fails
        // here even when the link text is right.
        EXPECT_TRUE(QFileInfo(bench.tools_() + "/" + c.tool).isExecutable());
        EXPECT_EQ(state.active, "2.0.0");
        EXPECT_EQ(state.previous, c.keepsPrevious ? std::optional<QString>("1.0.0") : std::nullopt);
        EXPECT_FALSE(state.pending);
        EXPECT_FALSE(state.pendingSince);
        // The switch updates the caller's state in place and writes it to disk; comparing both
        // catches a field changed in only one of them.
        EXPECT_EQ(updater->readState(tool), state) << "persisted";
        // 9.9.9 is named by nothing: pruned; the previous version stays for the helper only.
        EXPECT_EQ(bench.versionFolders(c.tool),
                  c.keepsPrevious ? QStringList({"1.0.0", "2.0.0"}) : QStringList({"2.0.0"}));

        // The same version again rewrites the link, keeps "previous" and clears a pending of that version.
        state.pending = "2.0.0";
        // Here the outgoing and incoming version are both 2.0.0. Recording the outgoing one as
        // usual would overwrite the helper's 1.0.0 and leave nothing naming that folder.
        ASSERT_TRUE(updater->switchActiveVersion(tool, "2.0.0", state));
        EXPECT_EQ(state.previous, c.keepsPrevious ? std::optional<QString>("1.0.0") : std::nullopt);
        EXPECT_FALSE(state.pending);

        // A version that is not installed fails and leaves link and state alone.
        const BundledToolState before = updater->readState(tool);
        const auto failed = updater->switchActiveVersion(tool, "3.0.0", state);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().description.contains("no such file")) << failed.error().description.toStdString();
        EXPECT_EQ(bench.linkContent(c.tool), QString("versions/%1/2.0.0/%1").arg(c.tool));
        EXPECT_EQ(updater->readState(tool), before);
        // The new link is made under this hidden name before the rename, so a failed switch must
        // not leave it behind.
        EXPECT_FALSE(QFileInfo::exists(bench.tools_() + "/." + c.tool + ".link"));
    }
}

// The incomplete objects still carry an active version, so a decoder that kept the readable part
// would not equal the default.
TEST(ToolLayout, TheStateFileReadsAsTheDefaultUnlessItHasItsTwoRequiredKeys) {
    struct Case {
        const char* why;
        QByteArray json;
        bool isDefault;
    };
    const Case cases[] = {
        {"not JSON", "{", true},
        {"an array", "[]", true},
        {"no rejected", R"({"active":"1.0","remoteInternalVersion":3})", true},
        {"no remoteInternalVersion", R"({"active":"1.0","rejected":[]})", true},
        {"rejected not an array", R"({"active":"1.0","remoteInternalVersion":3,"rejected":"x"})", true},
        {"complete, with an unknown key", R"({"active":"1.0","remoteInternalVersion":3,"rejected":["0.9"],"other":1})",
         false},
    };
    for (const Case& c : cases) {
        const BundledToolState state = BundledToolState::decode(c.json);
        EXPECT_EQ(state == BundledToolState{}, c.isDefault) << c.why;
    }
    // The loop only proves that the complete object differs from the default; its values are
    // checked here.
    const BundledToolState read =
        BundledToolState::decode(R"({"active":"1.0","remoteInternalVersion":3,"rejected":["0.9"],"other":1})");
    EXPECT_EQ(read.active, "1.0");
    EXPECT_EQ(read.remoteInternalVersion, 3);
    EXPECT_EQ(read.rejected, QStringList{"0.9"});

    // Written sorted, pretty-printed, with absent values left out; read back equal.
    BundledToolState state;
    // previous stays unset and must be missing from the text, while the empty rejected list must
    // be written: without that key the file would read back as the default.
    state.active = "2.4.3";
    state.pending = "2.5.0";
    state.pendingSince = 12.5;
    state.remoteInternalVersion = 7;
    const QByteArray text = state.encode();
    EXPECT_EQ(text,
              "{\n    \"active\": \"2.4.3\",\n    \"pending\": \"2.5.0\",\n    \"pendingSince\": 12.5,\n"
              "    \"rejected\": [\n    ],\n    \"remoteInternalVersion\": 7\n}\n");
    EXPECT_EQ(BundledToolState::decode(text), state);

    // A damaged file reads as the default; the next write replaces it.
    ToolBench bench;
    auto updater = bench.make();
    const BundledTool tool = bench.tool("opencode");
    testing::writeBytes(bench.tools_() + "/.opencode.state.json", "garbage");
    EXPECT_EQ(updater->readState(tool), BundledToolState{});
    updater->persistState(tool, state);
    EXPECT_EQ(updater->readState(tool), state);
}

TEST(ToolLayout, VersionsCompareByNumbersAndOnlyDottedDigitsMayNameAFolder) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Parts compare as numbers: 10 beats 9 in 2.10.0 against 2.9.9, though as text it would lose.
    // A missing part equals zero, so 1.2 and 1.2.0 are not newer than each other. The result for
    // 1..3 fits dropping the empty part, giving 1.3 over 1.2; read as 1.0.3 it would lose.
    for (const Case& c : {Case{"2.10.0", "2.9.9", true}, Case{"2.9.9", "2.10.0", false}, Case{"1.2", "1.2.0", false},
                          Case{"1.2.0", "1.2", false}, Case{"1.2.1", "1.2", true}, Case{"1.x", "1.0", false},
                          Case{"bundled-1", "0.1", false}, Case{"1..3", "1.2", true}})
        EXPECT_EQ(isVersionNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;

    for (const char* good : {"1", "2.4.3", "0.28.10"}) EXPECT_TRUE(isDottedVersion(good)) << good;
    // The whole string must match, including its end, hence the trailing newline. The check also
    // refuses bundled-1, the mail server's own folder name, so it cannot be applied to bundled
    // versions.
    for (const char* bad : {"", "../../x", "1.2/..", "1.2.", ".1", "1.2-beta", "bundled-1", " 1.2", "1.2\n"})
        EXPECT_FALSE(isDottedVersion(bad)) << bad;
}

}  // namespace
}  // namespace plix::updates
