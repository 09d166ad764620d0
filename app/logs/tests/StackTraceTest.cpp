/*
 * Checks the functions that turn the text of a log entry's context into stack frames. The text
 * after the "[stacktrace]" marker is split into lines, each line is parsed into a call, a location
 * and a folding flag, and neighbouring foldable frames are then joined into groups. The place
 * where the exception arose is read separately from the same context. The functions work on
 * strings alone, so none of the paths has to exist.
 */
#include <gtest/gtest.h>

#include "app/logs/StackTrace.h"

using namespace plix;

namespace {

const QString shop = "/Users/dev/Sites/shop";

// Sets just the two context fields, the ones the origin and trace functions are tested on; the
// rest of the entry keeps its defaults.
LogEntry withContext(const QString& stringContext, const QString& prettyContext = {}) {
    LogEntry entry;
    entry.stringContext = stringContext;
    entry.prettyContext = prettyContext;
    return entry;
}

TEST(StackFrames, LinesParseIntoCallLocationAndFolding) {
    using O = std::optional<QString>;
    // Optional fields keep "absent" apart from "empty", so a frame without a location must give
    // nullopt and not an empty string.
    struct Case {
        QString text, base;
        QString call;
        O location;
        bool collapsible;
        O absolutePath, line;
    };
    // A usual line reads path(line): call. The base is cut from the location but stays in
    // absolutePath, which is left out for a relative path. Text without ": " is all call and
    // folds. Only the first ": " splits, so later ones stay in the call, and a line number that is
    // not numeric, as in "(x)", stays part of the path.
    const Case cases[] = {
        {shop + "/app/Models/Order.php(42): App\\Models\\Order->save()", shop, "App\\Models\\Order->save()",
         "app/Models/Order.php:42", false, shop + "/app/Models/Order.php", "42"},
        {shop + "/vendor/x/y.php(7): f()", shop, "f()", "vendor/x/y.php:7", true, shop + "/vendor/x/y.php", "7"},
        {shop + "/vendor/x/y.php(7): f()", shop + "/", "f()", "vendor/x/y.php:7", true, shop + "/vendor/x/y.php", "7"},
        {"{main}", shop, "{main}", std::nullopt, true, std::nullopt, std::nullopt},
        {"[internal function]: App\\X->y()", shop, "App\\X->y()", "internal function", true, std::nullopt,
         std::nullopt},
        {"/a/b.php", "", "/a/b.php", std::nullopt, true, std::nullopt, std::nullopt},
        {"main", "", "main", std::nullopt, true, std::nullopt, std::nullopt},
        {"/a/b.php(x): f()", "", "f()", "/a/b.php(x)", false, "/a/b.php(x)", std::nullopt},
        {"app/x.php(3): f()", "", "f()", "app/x.php:3", false, std::nullopt, "3"},
        {"/a/b.php(1): f(): g(\"): \")", "", "f(): g(\"): \")", "/a/b.php:1", false, "/a/b.php", "1"},
        // Outside the base, or without one, "/vendor/" anywhere folds; inside the site only a leading vendor/.
        {"/srv/other/vendor/z.php(2): f()", shop, "f()", "/srv/other/vendor/z.php:2", true, "/srv/other/vendor/z.php",
         "2"},
        {shop + "/packages/tool/vendor/x.php(4): f()", shop, "f()", "packages/tool/vendor/x.php:4", false,
         shop + "/packages/tool/vendor/x.php", "4"},
        {shop + "/packages/tool/vendor/x.php(4): f()", "", "f()", shop + "/packages/tool/vendor/x.php:4", true,
         shop + "/packages/tool/vendor/x.php", "4"},
        // The base is a character prefix, not a folder.
        {shop + "-old/x.php(5): f()", shop, "f()", "-old/x.php:5", false, shop + "-old/x.php", "5"},
    };
    for (const Case& c : cases) {
        StackFrame frame = parseStackFrame(9, c.text, c.base);
        SCOPED_TRACE(c.text.toStdString() + " base " + c.base.toStdString());
        // The id is handed in by the caller and must come back unchanged, whatever the text.
        EXPECT_EQ(frame.id, 9);
        EXPECT_EQ(frame.call, c.call);
        EXPECT_EQ(frame.location, c.location);
        EXPECT_EQ(frame.isCollapsible, c.collapsible);
        EXPECT_EQ(frame.absolutePath, c.absolutePath);
        EXPECT_EQ(frame.line, c.line);
    }
}

TEST(StackFrames, RunsOfTwoOrMoreFoldableFramesFold) {
    auto frame = [](int id, bool collapsible) { return StackFrame{id, "f()", "x", collapsible, {}, {}}; };
    // Writes a group as kind, size and id: "collapsed3@1" is three folded frames of which the
    // first has id 1.
    auto shape = [](const QList<StackFrameGroup>& groups) {
        QStringList out;
        for (const auto& g : groups)
            out << (g.kind == StackFrameGroup::Kind::frame ? "frame" : "collapsed") + QString::number(g.frames.size()) +
                       "@" + QString::number(g.id());
        return out;
    };
    // A single foldable frame between others stays a plain frame, as folding it would save no row.
    // A group takes the id of its first frame and not its position, so frames 5 and 6 give
    // "collapsed2@5".
    const std::pair<QList<StackFrame>, QStringList> cases[] = {
        {{frame(0, false), frame(1, true), frame(2, false)}, {"frame1@0", "frame1@1", "frame1@2"}},
        {{frame(0, false), frame(1, true), frame(2, true), frame(3, true), frame(4, false)},
         {"frame1@0", "collapsed3@1", "frame1@4"}},
        {{frame(0, false), frame(1, true), frame(2, true)}, {"frame1@0", "collapsed2@1"}},
        {{frame(5, true), frame(6, true)}, {"collapsed2@5"}},
        {{}, {}},
    };
    for (const auto& [frames, expected] : cases) EXPECT_EQ(shape(groupStackFrames(frames)), expected);
    // An empty group has no first frame to take an id from and answers -1, which cannot clash with
    // frame ids counted from 0.
    EXPECT_EQ((StackFrameGroup{StackFrameGroup::Kind::collapsed, {}}).id(), -1);
}

TEST(StackFrames, OriginIsReadFromTheStringContext) {
    LogEntry entry =
        withContext("[object] (RuntimeException(code: 0): Boom at " + shop + "/app/Models/Order.php:42)\n");
    // The site's path is cut with or without its trailing slash; with no site the full path is
    // shown.
    EXPECT_EQ(originDisplay(shop, entry), "app/Models/Order.php:42");
    EXPECT_EQ(originDisplay(shop + "/", entry), "app/Models/Order.php:42");
    EXPECT_EQ(originDisplay("", entry), shop + "/app/Models/Order.php:42");
    // The target keeps the absolute path and has the line apart from it, whichever site is shown.
    EXPECT_EQ(originTarget(entry), (QPair<QString, QString>{shop + "/app/Models/Order.php", "42"}));

    LogEntry relative = withContext("x at app/x.php:3) y");
    EXPECT_EQ(originDisplay(shop, relative), "app/x.php:3");
    // A relative path can be displayed but gives no target, because nothing says which folder it
    // starts from.
    EXPECT_FALSE(originTarget(relative));
    // Each text misses one required part: everything, the space before "at", the closing bracket,
    // and the .php ending.
    for (const QString& none :
         {QString(""), QString("at /a.php:3)"), QString(" at /a.php:3"), QString(" at /a.txt:3)")}) {
        EXPECT_FALSE(originDisplay(shop, withContext(none))) << none.toStdString();
        EXPECT_FALSE(originTarget(withContext(none))) << none.toStdString();
    }
    // An object context has no origin, even when its pretty form names one.
    EXPECT_FALSE(originDisplay(shop, withContext("", "{\"e\": \"x at /a/b.php:1)\"}")));
}

TEST(StackFrames, TheTraceFollowsTheMarker) {
    // Only #0, #1 and #+2 become frames: spaces around a line are dropped, and a plus sign still
    // reads as a number. "#x", "# bar" and a bare "#" have no number and are skipped, as are the
    // closing quote and brace. The text before the marker is not searched.
    QString trace =
        "Boom at /a/b.php:1)\n[stacktrace]\n#0 /a/b.php(3): f()\n  #1 {main}\t\n\"}\n#x foo\n# bar\n#+2 g\n#";
    QList<StackFrame> frames = extractStackFrames(shop, withContext(trace));
    ASSERT_EQ(frames.size(), 3);
    EXPECT_EQ(frames[0].id, 0);
    EXPECT_EQ(frames[0].location, "/a/b.php:3");
    EXPECT_EQ(frames[1].call, "{main}");
    // The id is the number written in the trace.
    EXPECT_EQ(frames[2].id, 2);
    EXPECT_EQ(frames[2].call, "g");

    EXPECT_TRUE(extractStackFrames(shop, withContext("#0 /a/b.php(3): f()")).isEmpty()) << "no marker, no trace";
    // With an empty string context the pretty form is searched, and its single frame is found even
    // inside a JSON string.
    EXPECT_EQ(extractStackFrames(shop, withContext("", "{\n  \"exception\": \"[stacktrace]\n#0 {main}\n\"}")).size(),
              1);
    EXPECT_TRUE(extractStackFrames(shop, withContext("no marker", "[stacktrace]\n#0 {main}")).isEmpty())
        << "the pretty context is read only when the string context is empty";
}

TEST(LevelColors, LevelsMapToTheirColourWhateverTheirCase) {
    // The whole name has to match apart from its case, so the short forms "WARN" and "ERR" and the
    // padded " ERROR" fall back to grey, as do empty and unknown levels.
    const std::pair<QString, LevelColor> cases[] = {
        {"error", LevelColor::red},      {"Error", LevelColor::red},   {"ERROR", LevelColor::red},
        {"emergency", LevelColor::red},  {"Alert", LevelColor::red},   {"critical", LevelColor::red},
        {"warning", LevelColor::orange}, {"info", LevelColor::blue},   {"NOTICE", LevelColor::blue},
        {"DEBUG", LevelColor::grey},     {"", LevelColor::grey},       {"WARN", LevelColor::grey},
        {"ERR", LevelColor::grey},       {" ERROR", LevelColor::grey}, {"custom", LevelColor::grey},
    };
    for (const auto& [level, colour] : cases) EXPECT_EQ(levelColor(level), colour) << level.toStdString();
}

}  // namespace
