/*
 * Pins down how PlixConfig reads, writes, updates and resets its JSON file, in places to the byte.
 * Most checks compare a whole record with ==, so a setting that changed unasked shows up as well
 * as the one under test. The tests share the single file at PlixConfig::filePath(), and each one
 * that reads it first removes or replaces it, so their order does not matter. The last tests cover
 * the harder promises: no lost change between threads, and no lost file when a save fails.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <thread>

#include "app/foundation/CaptureDefaults.h"
#include "app/foundation/PlixConfig.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

using plix::PlixConfig;

namespace {

std::string configPath() { return PlixConfig::filePath().toStdString(); }
void writeConfig(const std::string& text) { plix::testing::writeFile(configPath(), text); }
std::string readConfig() { return plix::testing::readFile(configPath()); }
// A file that is already gone is fine: remove() then just returns false.
void removeConfig() { QFile::remove(PlixConfig::filePath()); }

}  // namespace

TEST(PlixConfig, MissingFileGivesTheDefaults) {
    removeConfig();
    PlixConfig c = PlixConfig::load();
    EXPECT_EQ(c, PlixConfig{});
    EXPECT_EQ(c.apiPort, 2304);
    EXPECT_EQ(c.smtpPort, 2525);
    EXPECT_EQ(c.dumpFontSize, 14);
    EXPECT_TRUE(c.studio);
    EXPECT_TRUE(c.aiAssistant.enabled);
    EXPECT_TRUE(c.aiAssistant.workspaceBaseFromOrigin);
    EXPECT_FALSE(c.lastSite.has_value());
    // Each entry pairs a pointer to a member with its value, so a capture default added to the
    // table is checked here without a change to this test.
    for (const auto& entry : plix::captureDefaults()) EXPECT_EQ(c.*entry.field, entry.value) << entry.key;
    EXPECT_FALSE(c.watchViews);
    EXPECT_FALSE(c.watchViaCLI);
    EXPECT_FALSE(QFileInfo::exists(PlixConfig::filePath()));  // loading writes nothing
}

TEST(PlixConfig, DecodingFallsBackAsAWholeOrPerKey) {
    // Each expected record starts from the defaults and sets only what should survive decoding.
    PlixConfig withPort;
    withPort.apiPort = 9000;
    PlixConfig withDuration;
    withDuration.minimumQueryDuration = 5.0;
    withDuration.dumps = true;
    PlixConfig brokenInsights;
    brokenInsights.mails = true;
    brokenInsights.smtpPort = 1025;
    PlixConfig sites;
    sites.aiAssistant.disabledSites = {"a.test"};
    // Equal to the default record, as 2304 is the default port: a null counts as an absent key.
    PlixConfig nulls;
    nulls.apiPort = 2304;

    // A wrong type in a plain key, in aiAssistant itself or in its enabled flag discards the whole
    // file: with "9000" as a string, even the valid dumps is lost. A wrong insights value or site
    // list falls back alone, and one bad element empties its list, so [1, "x"] does not keep "x".
    // Numbers count by value: 9000.0 is a whole number, 9000.5 is not, and 5 serves as 5.0, but 1
    // is no Boolean. Text that is not valid JSON, not UTF-8 or not an object also gives the
    // defaults.
    struct Case {
        const char* text;
        PlixConfig expected;
    } cases[] = {
        {R"({"apiPort": 9000})", withPort},
        {R"({"apiPort": 9000.0})", withPort},
        {R"({"apiPort": "9000", "dumps": true})", PlixConfig{}},  // a wrong type anywhere: the whole default record
        {R"({"dumps": 1})", PlixConfig{}},
        {R"({"apiPort": 9000.5})", PlixConfig{}},
        {R"({"minimumQueryDuration": 5, "dumps": true})", withDuration},
        {R"({"insights": "fast", "mails": true, "smtpPort": 1025})", brokenInsights},
        {R"({"aiAssistant": {"enabledSites": [1, "x"], "disabledSites": ["a.test"]}})", sites},
        {R"({"aiAssistant": {"enabledSites": "x", "disabledSites": ["a.test"]}})", sites},
        {R"({"aiAssistant": {"enabled": "yes"}, "apiPort": 9000})", PlixConfig{}},
        {R"({"aiAssistant": [], "apiPort": 9000})", PlixConfig{}},
        {R"({"apiPort": null, "lastSite": null, "aiAssistant": null})", nulls},
        {R"([1, 2])", PlixConfig{}},
        {"{\"dumpsColor\": \"\xff\"}", PlixConfig{}},
        {R"({"apiPort": 9000,)", PlixConfig{}},
    };
    for (const auto& c : cases) {
        writeConfig(c.text);
        EXPECT_EQ(PlixConfig::load(), c.expected) << c.text;
    }
}

TEST(PlixConfig, FileBytesMatchThePlatformEncoder) {
    PlixConfig c;
    c.lastSite = "/home/dev/Plix/shop";
    c.apiPort = 2305;
    c.minimumQueryDuration = 2.5;
    c.dumpsColor = "red";
    // One list is filled and the other left empty, so the expected text shows both array layouts.
    c.aiAssistant.enabledSites = {"shop"};
    PlixConfig::save(c);
    // Everything counts here: the order of the keys, the space before each colon, the escaped
    // slashes, the blank line inside an empty array and the missing newline at the end. A new
    // setting has to be added at its place in this text.
    EXPECT_EQ(readConfig(),
              "{\n"
              "  \"lastSite\" : \"\\/home\\/dev\\/Plix\\/shop\",\n"
              "  \"dumps\" : false,\n"
              "  \"mails\" : false,\n"
              "  \"apiPort\" : 2305,\n"
              "  \"showNewDumpsOnTop\" : false,\n"
              "  \"showDumpsInPage\" : false,\n"
              "  \"debug\" : false,\n"
              "  \"detectBreakpoints\" : false,\n"
              "  \"smtpPort\" : 2525,\n"
              "  \"dumpFontSize\" : 14,\n"
              "  \"watchViaCLI\" : false,\n"
              "  \"watchDumps\" : true,\n"
              "  \"watchLogs\" : true,\n"
              "  \"watchQueries\" : true,\n"
              "  \"watchEvents\" : true,\n"
              "  \"watchHttpClient\" : true,\n"
              "  \"watchViews\" : false,\n"
              "  \"watchCache\" : true,\n"
              "  \"minimumQueryDuration\" : 2.5,\n"
              "  \"insights\" : {\n"
              "    \"nPlusOneMinRepeats\" : 3,\n"
              "    \"duplicateMinRepeats\" : 3,\n"
              "    \"slowQueryMs\" : 100,\n"
              "    \"slowRequestMs\" : 1000\n"
              "  },\n"
              "  \"dumpsColor\" : \"red\",\n"
              "  \"queriesColor\" : \"\",\n"
              "  \"jobsColor\" : \"\",\n"
              "  \"viewsColor\" : \"\",\n"
              "  \"requestsColor\" : \"\",\n"
              "  \"logsColor\" : \"\",\n"
              "  \"cacheColor\" : \"\",\n"
              "  \"studio\" : true,\n"
              "  \"aiAssistant\" : {\n"
              "    \"enabled\" : true,\n"
              "    \"dev\" : false,\n"
              "    \"defaultModel\" : \"\",\n"
              "    \"workspaceBaseFromOrigin\" : true,\n"
              "    \"assetPath\" : \"\",\n"
              "    \"previousAssetPath\" : \"\",\n"
              "    \"enabledSites\" : [\n"
              "      \"shop\"\n"
              "    ],\n"
              "    \"disabledSites\" : [\n"
              "\n"
              "    ]\n"
              "  }\n"
              "}");
    EXPECT_EQ(PlixConfig::load(), c);
}

TEST(PlixConfig, AbsentLastSiteIsLeftOutAndRoundTrips) {
    PlixConfig c;
    c.watchViaCLI = true;
    c.aiAssistant.dev = true;
    c.aiAssistant.assetPath = "/opt/a";
    c.cacheColor = "blue";
    PlixConfig::save(c);
    // Without a value the key is omitted, not written as null, and loading takes the missing key
    // for no value again.
    EXPECT_EQ(readConfig().find("lastSite"), std::string::npos);
    EXPECT_EQ(PlixConfig::load(), c);
}

TEST(PlixConfig, ResetCaptureDefaultsOnlyWhenTheFileDiffers) {
    PlixConfig c;
    c.apiPort = 4000;
    c.watchViaCLI = true;
    PlixConfig::save(c);
    std::string before = readConfig();
    // Equal text alone would not show that nothing was written, as a rewrite could give the same
    // bytes. The modification time tells the two apart.
    QDateTime stamp = QFileInfo(PlixConfig::filePath()).lastModified();
    PlixConfig::resetCaptureDefaultsIfChanged();
    EXPECT_EQ(readConfig(), before);
    EXPECT_EQ(QFileInfo(PlixConfig::filePath()).lastModified(), stamp);

    // The two flags are moved in opposite directions, watchViews from false and watchDumps from
    // true, so a reset that set all of them to one value would fail.
    c.watchViews = true;
    c.watchDumps = false;
    PlixConfig::save(c);
    PlixConfig::resetCaptureDefaultsIfChanged();
    PlixConfig reset = PlixConfig::load();
    EXPECT_FALSE(reset.watchViews);
    EXPECT_TRUE(reset.watchDumps);
    EXPECT_EQ(reset.apiPort, 4000);
    EXPECT_TRUE(reset.watchViaCLI);  // not a capture default

    // A missing key, or a number in place of a Boolean, needs a reset too.
    writeConfig(R"({"apiPort": 4100, "watchDumps": true, "watchQueries": true, "watchEvents": true,
                    "watchHttpClient": true, "watchLogs": true, "watchViews": false})");
    PlixConfig::resetCaptureDefaultsIfChanged();
    // load() would answer true even if the key were still missing, as that is its default. The
    // search in the file's text below is what proves that the reset wrote it.
    EXPECT_TRUE(PlixConfig::load().watchCache);
    EXPECT_EQ(PlixConfig::load().apiPort, 4100);
    EXPECT_NE(readConfig().find("\"watchCache\" : true"), std::string::npos);

    // An empty object is reset to a full file; broken files are left as they are.
    writeConfig("{}");
    // With no capture key present the reset is due, and it writes the full record, so settings
    // that are no capture defaults, such as the port, appear too.
    PlixConfig::resetCaptureDefaultsIfChanged();
    EXPECT_NE(readConfig().find("\"apiPort\" : 2304"), std::string::npos);
    // In the last one watchDumps alone would call for a reset, but the wrong port type makes the
    // whole record decode to the defaults. Saving that would wipe what the user had in the file,
    // so all three must stay byte for byte.
    for (const char* broken : {"not json", "[true]", R"({"watchDumps": 1, "apiPort": "x"})"}) {
        writeConfig(broken);
        PlixConfig::resetCaptureDefaultsIfChanged();
        EXPECT_EQ(readConfig(), broken);
    }
}

// Loading, changing and saving have to be one step under update(). If two threads could load the
// same list, the later save would drop the other's entry and fewer than eight would remain. The
// size is compared and not the list, because the threads finish in no fixed order.
TEST(PlixConfig, UpdateKeepsEveryChangeOfConcurrentWriters) {
    removeConfig();
    std::vector<std::thread> writers;
    writers.reserve(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value: a thread may start after the loop has moved on.
        writers.emplace_back(
            [i] { PlixConfig::update([i](PlixConfig& c) { c.aiAssistant.enabledSites.append(QString::number(i)); }); });
    }
    // All writers have to finish before the file is read, and destroying a thread that was not
    // joined would end the process.
    for (auto& t : writers) t.join();
    EXPECT_EQ(PlixConfig::load().aiAssistant.enabledSites.size(), 8);
}

TEST(PlixConfig, ColoursByKindName) {
    PlixConfig c;
    c.dumpsColor = "purple";
    c.queriesColor = "magenta";
    c.cacheColor = "red";
    EXPECT_EQ(PlixConfig::colorNameForKind("dumps", c), "purple");
    EXPECT_EQ(PlixConfig::colorNameForKind("queries", c), "magenta");
    EXPECT_EQ(PlixConfig::colorNameForKind("cache", c), "") << "the cache has no colour of its own";
    // dumpsColor is purple at this point, so the empty answer shows that upper and lower case
    // matter in the kind's name.
    EXPECT_EQ(PlixConfig::colorNameForKind("Dumps", c), "");
    EXPECT_EQ(PlixConfig::colorNameForKind("jobs", c), "");

    ::testing::internal::CaptureStdout();
    PlixConfig::setColorNameForKind("logs", "green", c);
    // The line is printed for the cache as well, although nothing is set: cacheColor is still red
    // below.
    PlixConfig::setColorNameForKind("cache", "blue", c);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Setting color for logs to green\nSetting color for cache to blue\n");
    EXPECT_EQ(c.logsColor, "green");
    EXPECT_EQ(c.cacheColor, "red");
}

// A save the disk takes only part of (a full disk) leaves the file as it was: the configuration is not lost.
TEST(PlixConfig, ASaveTheDiskTakesOnlyPartOfLeavesTheFileAsItWas) {
    removeConfig();
    // With the file removed, update() starts from the defaults and writes a full file, which is
    // the state that has to survive.
    PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "kept-model"; });
    const std::string before = readConfig();
    ASSERT_NE(before.find("kept-model"), std::string::npos);
    {
        // Eight bytes are far fewer than a configuration needs, so the save breaks off early. The
        // block ends the limit before the file is read again.
        const plix::testing::FileSizeLimit full(8);
        // Without a limit in force the save would go through, and the test would say nothing about
        // a full disk.
        ASSERT_TRUE(full.holds());
        PlixConfig::update([](PlixConfig& config) { config.aiAssistant.defaultModel = "lost-model"; });
    }
    // Writing straight into the file would leave a cut-off start of the new text, which load()
    // would answer with the defaults, losing every setting.
    EXPECT_EQ(readConfig(), before);
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "kept-model");
}
