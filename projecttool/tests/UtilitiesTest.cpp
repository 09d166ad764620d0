/*
 * Calls the command-line tool's helpers directly and compares their results with exact expected
 * values: help styling, file listing, version components and UTF-8 handling. The tests are
 * independent of one another and share only the escape prefix. The listing test alone touches the
 * disk, building its tree in a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "projecttool/src/main/Cli.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/main/Version.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor {
namespace {

// Starts a terminal escape sequence; the text appended to it selects bold (1m), dim (2m), cyan
// (36m) or reset (0m).
const std::string E = "\x1b[";

TEST(QuandorHelpEntry, PlaceholdersDimWordsCyanCommasUncoloured) {
    EXPECT_EQ(text::style_help_entry("-h, --help", true), E + "36m-h" + E + "0m, " + E + "36m--help" + E + "0m");
    EXPECT_EQ(text::style_help_entry("new <NAME>", true), E + "36mnew" + E + "0m " + E + "2m<NAME>" + E + "0m");
    EXPECT_EQ(text::style_help_entry("[ARGS]...", true), E + "2m[ARGS]..." + E + "0m");
    // Spaces are kept as they are and stay outside the colours, since they align the help columns.
    EXPECT_EQ(text::style_help_entry("a  b", true), E + "36ma" + E + "0m  " + E + "36mb" + E + "0m");
    EXPECT_EQ(text::style_help_entry("-h,  <X>", false), "-h,  <X>");
}

TEST(QuandorHelpScreen, ColouredFormStylesHeadingsAndLeftColumns) {
    std::string help = cli::print_help(true);
    EXPECT_TRUE(help.starts_with("Quandor CLI\n\n" + E + "1mUsage:" + E + "0m " + E + "36mquandor" + E + "0m " + E +
                                 "2m<COMMAND>" + E + "0m " + E + "2m[ARGS]..." + E + "0m\n"))
        << help;
    // Padding counts visible characters only: "dev" with 9 spaces and "new <NAME>" with 2 both
    // come to 12, so the descriptions line up despite the escapes.
    EXPECT_NE(help.find("  " + E + "36mdev" + E + "0m         Start"), std::string::npos);
    EXPECT_NE(help.find("  " + E + "36mnew" + E + "0m " + E + "2m<NAME>" + E + "0m  Create"), std::string::npos);
    EXPECT_NE(help.find("\n  quandor -- --help\n"), std::string::npos);
    EXPECT_FALSE(help.ends_with("\n"));
}

TEST(QuandorFileListing, ListsFilesAtAnyDepthFollowingFolderLinks) {
    namespace sfs = std::filesystem;
    std::string root = plix::testing::makeTempDir("list");
    testing::write_file(root + "/a.txt", "a");
    testing::write_file(root + "/sub/deep/b.txt", "b");
    sfs::create_directories(root + "/empty");
    testing::write_file(root + "/outside/c.txt", "c");
    // The target lies in the same tree, so c.txt is listed twice, once under each path.
    sfs::create_directory_symlink(root + "/outside", root + "/sub/linked");
    // A link to nothing is listed as an entry itself.
    sfs::create_symlink(root + "/missing", root + "/broken");
    // The listing has to stop at this link and add nothing below it, or it would go round the tree
    // again.
    sfs::create_directory_symlink(root, root + "/sub/loop");  // a cycle back to the top

    auto files = fs::list_files(root);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.string().substr(root.size()));
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/a.txt", "/broken", "/outside/c.txt", "/sub/deep/b.txt",
                                               "/sub/linked/c.txt"}));
    // A missing folder and a plain file both give an empty list.
    EXPECT_TRUE(fs::list_files(root + "/nothing-here").empty());
    EXPECT_TRUE(fs::list_files(root + "/a.txt").empty());
}

TEST(QuandorVersionComponent, UnsignedDecimalOrZero) {
    struct Case {
        std::string text;
        std::uint64_t value;
    };
    // One leading plus is accepted; any other stray character makes the whole component 0. So does
    // overflow: 18446744073709551615 is the largest 64-bit value, and one more gives 0 instead of
    // wrapping or stopping at the maximum.
    for (const Case& c : std::vector<Case>{{"12", 12},
                                           {"007", 7},
                                           {"+3", 3},
                                           {"", 0},
                                           {"+", 0},
                                           {"-", 0},
                                           {"-1", 0},
                                           {"++1", 0},
                                           {"1a", 0},
                                           {"beta", 0},
                                           {" 1", 0},
                                           {"18446744073709551615", 18446744073709551615ull},
                                           {"18446744073709551616", 0},
                                           {"99999999999999999999999", 0}}) {
        EXPECT_EQ(version::parse_component(c.text), c.value) << c.text;
    }
}

TEST(QuandorUtf8, ValidityAndLossyConversion) {
    EXPECT_TRUE(text::is_valid_utf8("héllo ✔"));
    EXPECT_FALSE(text::is_valid_utf8("a\xff"));
    // This byte opens a two-byte character whose second byte is missing.
    EXPECT_FALSE(text::is_valid_utf8("\xc3"));
    // The bad byte becomes U+FFFD, three bytes in UTF-8, and its neighbours stay.
    EXPECT_EQ(text::lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    // The no-break space takes two bytes, so trimming has to go by character, not by byte.
    EXPECT_EQ(text::trim_start("\u00a0\t require"), "require");
}

}  // namespace
}  // namespace quandor
