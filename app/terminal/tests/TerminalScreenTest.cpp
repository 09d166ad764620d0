// The terminal screen model: control characters, escape and CSI sequences, graphic rendition, wide characters and
// marks, the bounds of rows and history, and real tools' coloured output recorded from a terminal.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>

#include "app/terminal/TerminalScreen.h"

namespace plix {
namespace {

using Color = TerminalScreen::Color;
using Style = TerminalScreen::Style;
using ScreenRun = TerminalScreen::Run;
using Lines = QList<QList<ScreenRun>>;

// "^" stands for ESC in the tables.
QString t(const char* text) { return QString::fromUtf8(text).replace(u'^', u'\x1b'); }

TerminalScreen fed(const QStringList& pieces, int rows = 24, int maxLines = 1000) {
    TerminalScreen screen(rows, maxLines);
    for (const QString& piece : pieces) screen.feed(piece);
    return screen;
}

std::string describe(const QStringList& pieces) {
    QString shown = pieces.join(u'|');
    shown.replace(u'\x1b', u'^')
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\t', QStringLiteral("\\t"));
    return shown.toStdString();
}

Style fg(Color color) {
    Style style;
    style.foreground = color;
    return style;
}

Style bg(Color color) {
    Style style;
    style.background = color;
    return style;
}

Style boldFg(std::uint8_t index) {
    Style style = fg(Color::indexed(index));
    style.bold = true;
    return style;
}

TEST(TerminalScreen, ControlsEscapesAndCsiSequencesGiveTheText) {
    const struct {
        QStringList pieces;
        QString text;
    } cases[] = {
        {{"abc\rX"}, "Xbc"},
        {{"abc\bX"}, "abX"},
        {{"\bX"}, "X"},
        {{"a\nb"}, "a\nb"},  // a line feed returns the carriage too
        {{"a\tb"}, "a       b"},
        {{"a\vb\fc"}, "a\nb\nc"},
        {{"a\a\x0e\x0f\x7f\u0085b"}, "ab"},  // BEL, SO, SI, DEL and a C1 control
        {{"Receiving  50% (1/2)\rReceiving 100% (2/2), done.\r\n"}, "Receiving 100% (2/2), done."},
        {{t("abc^[2Dz\n")}, "azc"},
        {{t("one\ntwo^[1A^[2K\rONE\n")}, "ONE\ntwo"},
        {{"\n\n  keep  \n\n"}, "  keep"},
        {{t("cut ^[3"), t("1mred^[0m ok")}, "cut red ok"},  // a sequence cut between two feeds
        {{t("^"), t("[1mbold")}, "bold"},
        {{t("a^]0;title\ab")}, "ab"},
        {{t("a^]0;title^\\b")}, "ab"},
        {{t("a^]8;;https://example.test^\\link^]8;;^\\b")}, "alinkb"},
        {{t("a^]0;title^xb")}, "ab"},  // ESC and anything else end the string, the x lost with it
        {{t("a^(Bb^)0c")}, "abc"},
        {{t("a^[?25l^[?1049h^[?2004hb^[>4;1m^[=5u")}, "ab"},
        {{t("a^[5Zb^^c")}, "abc"},  // an unknown final, then ESC ESC
        {{t("a^[1\n2mb")}, "ab"},  // a line feed inside a sequence is ignored: SGR 12 changes nothing
        {{t("x^[2J^[Hy")}, "y"},
        {{t("abcdef^[4G^[K")}, "abc"},
        {{t("keep\nabcdef^[2K")}, "keep"},
        {{t("abcdef^[3G^[1K")}, "   def"},
        {{t("abcdef^[3G^[2P")}, "abef"},
        {{t("abcdef^[3G^[2@")}, "ab  cdef"},
        {{t("abcdef^[3G^[2X")}, "ab  ef"},
        {{t("abc^[9G^[P^[@^[X")}, "abc"},  // past the row's end nothing changes
        {{t("1\n2\n3^[2;1H^[L")}, "1\n\n2\n3"},
        {{t("1\n2\n3^[2;1H^[M")}, "1\n3"},
        {{t("1\n2\n3^[2;2H^[J")}, "1\n2"},
        {{t("1\n2\n3^[2;2H^[1J")}, "3"},
        {{t("ab^7\ncd^8X")}, "abX\ncd"},
        {{t("ab^[s\ncd^[u^[31mX^8Y")}, "abY\ncd"},  // CSI s and u; restoring again goes to the same place
        {{t("^Mtop^Dx^Ey")}, "top\n   x\ny"},  // at the top ESC M moves nothing; ESC D keeps the column, ESC E not
        {{t("old^[31m^7^cnew^8!")}, "new!"},  // a full reset drops the saved cursor
        {{t("a^[3Cb^[9Db")}, "b   b"},
        {{t("^[3Bx^[2Ay^[Ez^[2Fw")}, "w\n y\nz\nx"},
        {{t("^[3dx^[1;5Hy")}, "    y\n\nx"},
        {{t("^[10`x^[ay")}, "         x y"},
        {{t("a^[2eb")}, "a\n\n b"},
        {{"e\u0301"}, "e\u0301"},
        {{"\u0301x"}, "x"},  // a mark at column 0 has nothing to join
        {{"\U0001F468\u200D\U0001F469"}, "\U0001F468\u200D\U0001F469"},
        {{"\u6F22\u5B57"}, "\u6F22\u5B57"},
        {{"\u6F22\u0301"}, "\u6F22\u0301"},  // a mark after a wide character joins it, not its right half
    };
    for (const auto& c : cases) EXPECT_EQ(fed(c.pieces).plainText(), c.text) << describe(c.pieces);
}

TEST(TerminalScreen, CursorMovesStopAtTheEdgesAndHugeParametersSaturate) {
    const QString down123 = QString(123, u'\n');  // the top screen row is then row 100 of the lines
    const struct {
        QStringList pieces;
        qsizetype row;
        int column;
        qsizetype screenTop;
    } cases[] = {
        {{"\t"}, 0, 8, 0},
        {{"\t\t"}, 0, 16, 0},
        {{QString(2045, u'x') + "\t"}, 0, 2047, 0},
        {{QString(2048, u'x')}, 0, 2048, 0},
        {{QString(2048, u'x') + "\t"}, 0, 2047, 0},
        {{QString(2100, u'x')}, 0, 2048, 0},  // what passes the last column is dropped
        {{down123, t("^[5;10H")}, 104, 9, 100},
        {{down123, t("^[999;999H")}, 123, 998, 100},
        {{down123, t("^[H^[5A")}, 100, 0, 100},
        {{down123, t("^[H^M")}, 100, 0, 100},
        {{t("^[9223372036854775807C")}, 0, 2047, 0},
        {{t("^[99999999999999999999C")}, 0, 1, 0},  // beyond 64 bits: 0, which counts as 1
        {{t("^[-5C")}, 0, 1, 0},
        {{t("^[9223372036854775807B")}, 23, 0, 0},
        {{t("x^[9223372036854775807;-9223372036854775807H")}, 23, 0, 0},
        {{t("abc^[0G")}, 0, 0, 0},
        {{t("^[5;5H^[2;3r^[4;4H")}, 3, 3, 0},  // scrolling regions are not kept
        {{t("^[1;2:3:4H")}, 0, 1, 0},  // sub-parameters dropped
        {{QString(30, u'\n'), t("^[10;5H^7^[3J^8")},
         9,
         4,
         0},  // CSI 3 J drops the saved cursor; ESC 8 then does nothing
    };
    for (const auto& c : cases) {
        const TerminalScreen screen = fed(c.pieces);
        EXPECT_EQ(screen.cursorRow(), c.row) << describe(c.pieces);
        EXPECT_EQ(screen.cursorColumn(), c.column) << describe(c.pieces);
        EXPECT_EQ(screen.screenTop(), c.screenTop) << describe(c.pieces);
        EXPECT_LT(size_t(screen.cursorRow()), screen.lines().size());
    }
}

TEST(TerminalScreen, GraphicRenditionSetsTheStyleOfWhatIsWritten) {
    Style allFlags;
    allFlags.bold = allFlags.italic = allFlags.underline = allFlags.inverse = allFlags.strikethrough = true;
    Style brights = fg(Color::indexed(8));
    brights.background = Color::indexed(9);
    Style underline;
    underline.underline = true;
    Style boldOnly;
    boldOnly.bold = true;
    Style inverse;
    inverse.inverse = true;
    const struct {
        QString input;
        QList<ScreenRun> runs;
    } cases[] = {
        {t("^[31mred^[0m after"), {{"red", fg(Color::indexed(1))}, {" after", {}}}},
        {t("^[38;5;196mx"), {{"x", fg(Color::indexed(196))}}},
        {t("^[38;2;1;2;3mx"), {{"x", fg(Color::rgb(1, 2, 3))}}},
        {t("^[38;2;300;-2mx"), {{"x", fg(Color::rgb(255, 0, 0))}}},
        {t("^[38;5mx"), {{"x", fg(Color::indexed(0))}}},
        {t("^[38mx"), {{"x", {}}}},
        {t("^[48;5;300mx"), {{"x", bg(Color::indexed(255))}}},
        {t("^[38;7;4mx"), {{"x", underline}}},  // an unknown colour form uses one parameter
        {t("^[38:5:100;4mx"), {{"x", {}}}},  // the colon form arrives as a bare 38, which takes the 4
        {t("^[1;2m^[22mx"), {{"x", {}}}},
        {t("^[1;2m^[21mx"), {{"x", {}}}},
        {t("^[1;3;4;7;9mx^[23;24;27;29mx^[0m"), {{"x", allFlags}, {"x", boldOnly}}},
        {t("^[90;101mx^[39;49my"), {{"x", brights}, {"y", {}}}},
        {t("^[1;31mx^[mx"), {{"x", boldFg(1)}, {"x", {}}}},
        {t("^[5;6;8;25;28;-1mx"), {{"x", {}}}},
        {t("^[44m  ^[0m"), {{"  ", bg(Color::indexed(4))}}},  // spaces with a background are content
        {t("^[7m ^[0m"), {{" ", inverse}}},
        {t("^[32m\u6F22^[0m!"), {{"\u6F22", fg(Color::indexed(2))}, {"!", {}}}},
        {t("a^[31m^[2K^[1Gb"), {{"b", fg(Color::indexed(1))}}},  // erasing keeps no background or style
    };
    for (const auto& c : cases) {
        const Lines lines = fed({c.input}).styledLines();
        ASSERT_EQ(lines.size(), 1) << describe({c.input});
        EXPECT_EQ(lines[0], c.runs) << describe({c.input});
    }
}

TEST(TerminalScreen, BlankOutputIsNoContentAndRowsBetweenContentStay) {
    for (const QString& blank : {QString(), QString("   \n\n  \r\n"), t("^[31m   ^[0m\n"), t("^[44m^[2K\n")}) {
        const TerminalScreen screen = fed({blank});
        EXPECT_TRUE(screen.styledLines().isEmpty()) << describe({blank});
        EXPECT_EQ(screen.plainText(), "") << describe({blank});
    }
    const Lines lines = fed({"\n\none\n\n\ntwo\n\n"}).styledLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], (QList<ScreenRun>{{"one", {}}}));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(lines[3], (QList<ScreenRun>{{"two", {}}}));
}

TEST(TerminalScreen, WideCharactersAndMarksFillTheirCells) {
    // A wide character needs two columns: at 2046 it fills the last two, at 2047 it is dropped.
    for (const int at : {2046, 2047}) {
        const TerminalScreen screen = fed({QString(at, u'x') + "\u6F22"});
        const auto& row = screen.lines()[0];
        if (at == 2046) {
            ASSERT_EQ(row.size(), 2048u);
            EXPECT_EQ(row[2046].text(), "\u6F22");
            EXPECT_EQ(row[2047].text(), "");
            EXPECT_EQ(screen.cursorColumn(), 2048);
        } else {
            EXPECT_EQ(row.size(), 2047u);
            EXPECT_EQ(screen.cursorColumn(), 2047);
        }
    }
    const struct {
        QString input;
        QStringList cells;
    } cases[] = {
        {"e\u0301x", {"e\u0301", "x"}},
        {"\u2615\uFE0F!", {"\u2615\uFE0F", "", "!"}},  // an emoji presentation character is wide
        {"\u263A\uFE0F", {"\u263A\uFE0F"}},  // without Emoji_Presentation it is narrow
        {"\U0001F600a", {"\U0001F600", "", "a"}},
        {"\uAC00\uFF21\u3042", {"\uAC00", "", "\uFF21", "", "\u3042", ""}},
        {"a\u00AD", {"a\u00AD"}},  // the soft hyphen is a format character
        {"\u0915\u093F", {"\u0915\u093F"}},  // a spacing mark
    };
    for (const auto& c : cases) {
        const TerminalScreen screen = fed({c.input});
        QStringList cells;
        for (const auto& cell : screen.lines()[0]) cells << cell.text();
        EXPECT_EQ(cells, c.cells) << c.input.toStdString();
    }
}

TEST(TerminalScreen, HistoryIsBoundedAndTheEraseModesKeepOrDropIt) {
    TerminalScreen capped(24, 1000);
    capped.feed("first\n");
    for (int i = 0; i < 1000; ++i) capped.feed("x\n");
    EXPECT_EQ(capped.lines().size(), 1000u);
    EXPECT_FALSE(capped.plainText().contains("first"));
    EXPECT_EQ(capped.screenTop() + capped.rows(), qsizetype(capped.lines().size()));

    TerminalScreen small = fed({}, 2, 3);
    for (int i = 1; i <= 10; ++i) small.feed(QString::number(i) + "\n");
    small.feed(QString(3000, u'w'));
    EXPECT_EQ(small.plainText(), "9\n10\n" + QString(TerminalScreen::maxColumns, u'w'));

    // Saved cursors move with the history that leaves.
    TerminalScreen moved = fed({"a", t("^7")}, 2, 3);
    for (int i = 0; i < 5; ++i) moved.feed("\n");
    EXPECT_EQ(moved.savedCursor()->row, 0);

    QString thirty;
    for (int i = 0; i < 30; ++i) thirty += QStringLiteral("l%1\n").arg(i);
    const TerminalScreen keeps = fed({thirty, t("^[2J")});
    QStringList history;
    for (int i = 0; i < 7; ++i) history << QStringLiteral("l%1").arg(i);
    EXPECT_EQ(keeps.plainText(), history.join('\n'));
    EXPECT_EQ(keeps.cursorRow(), 30);

    const TerminalScreen drops = fed({thirty, t("^7^[3J")});
    EXPECT_EQ(drops.plainText(), "");
    EXPECT_EQ(drops.screenTop(), 0);
    EXPECT_EQ(drops.cursorRow(), 23);
    EXPECT_FALSE(drops.savedCursor());

    // Rows pushed off the bottom by inserted lines are lost.
    const TerminalScreen pushed = fed({"1\n2\n3", t("^[1;1H^[5L")}, 3, 10);
    EXPECT_EQ(pushed.plainText(), "");
    EXPECT_EQ(pushed.lines().size(), 3u);
}

TEST(TerminalScreen, StartsEmptyWithAtLeastOneRow) {
    const TerminalScreen screen(0, -5);
    EXPECT_EQ(screen.rows(), 1);
    EXPECT_EQ(screen.maxLines(), 1);
    EXPECT_EQ(screen.lines().size(), 1u);
    EXPECT_EQ(screen.state(), TerminalScreen::ParserState::ground);
    TerminalScreen one = screen;
    one.feed("a\nb\nc");
    EXPECT_EQ(one.plainText(), "c");
    EXPECT_EQ(screen.plainText(), "") << "a copy is independent";
    EXPECT_EQ(fed({t("^[1")}).state(), TerminalScreen::ParserState::csi);
    EXPECT_EQ(fed({t("^]0;")}).state(), TerminalScreen::ParserState::osc);
    EXPECT_EQ(fed({t("^]0;^")}).state(), TerminalScreen::ParserState::oscEscape);
    EXPECT_EQ(fed({t("^(")}).state(), TerminalScreen::ParserState::designateCharset);
    // A sequence that never ends collects no more than its bound.
    TerminalScreen endless(24, 100);
    endless.feed(t("^[") + QString(100000, u'1'));
    endless.feed("mx");
    EXPECT_EQ(endless.plainText(), "x");
}

QString recorded(const char* name) {
    QFile file(QStringLiteral(PLIX_TERMINAL_RECORDED "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// Fed one UTF-16 unit at a time, every sequence is cut: the screen must end as it does with the text whole.
void expectSameWhenCut(const QString& text) {
    TerminalScreen whole(24, 1000), cut(24, 1000);
    whole.feed(text);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Surrogate pairs stay together: a feed holds whole scalars.
        const qsizetype length = text[i].isHighSurrogate() ? 2 : 1;
        cut.feed(text.mid(i, length));
        i += length - 1;
    }
    EXPECT_EQ(cut.styledLines(), whole.styledLines());
}

TEST(TerminalScreen, RecordedColourOutputOfRealTools) {
    const QString ls = recorded("ls-color.out");
    const TerminalScreen lsScreen = fed({ls});
    EXPECT_EQ(lsScreen.plainText(), "README.md\ndist.tar.gz\nlink\nrun.sh\nsrc");
    const Lines lsLines = lsScreen.styledLines();
    ASSERT_EQ(lsLines.size(), 5);
    EXPECT_EQ(lsLines[0], (QList<ScreenRun>{{"README.md", {}}}));
    EXPECT_EQ(lsLines[1], (QList<ScreenRun>{{"dist.tar.gz", boldFg(1)}}));
    EXPECT_EQ(lsLines[2], (QList<ScreenRun>{{"link", boldFg(6)}}));
    EXPECT_EQ(lsLines[3], (QList<ScreenRun>{{"run.sh", boldFg(2)}}));
    EXPECT_EQ(lsLines[4], (QList<ScreenRun>{{"src", boldFg(4)}}));
    expectSameWhenCut(ls);

    const QString grep = recorded("grep-color.out");
    const TerminalScreen grepScreen = fed({grep});
    EXPECT_EQ(grepScreen.plainText(), "notes.txt:2:the needle is here\nnotes.txt:4:needle again, needle");
    const ScreenRun file{"notes.txt", fg(Color::indexed(5))}, separator{":", fg(Color::indexed(6))};
    EXPECT_EQ(grepScreen.styledLines()[0], (QList<ScreenRun>{file,
                                                             separator,
                                                             {"2", fg(Color::indexed(2))},
                                                             separator,
                                                             {"the ", {}},
                                                             {"needle", boldFg(1)},
                                                             {" is here", {}}}));
    EXPECT_EQ(grepScreen.styledLines()[1], (QList<ScreenRun>{file,
                                                             separator,
                                                             {"4", fg(Color::indexed(2))},
                                                             separator,
                                                             {"needle", boldFg(1)},
                                                             {" again, ", {}},
                                                             {"needle", boldFg(1)}}));
    expectSameWhenCut(grep);

    const QString log = recorded("git-log-color.out");
    const TerminalScreen logScreen = fed({log});
    EXPECT_EQ(logScreen.plainText(),
              "*   17c0a9b (HEAD -> main, tag: v1.0) Merge feature\n"
              "|\\\n"
              "| * 65df2db (feature) Feature: a caf\u00e9 \u2615 and \u6F22\u5B57\n"
              "* | 1664281 Fix the cart\n"
              "|/\n"
              "* 2f0f5cc Step 2 of the shop\n"
              "* d293c2f Step 1 of the shop");
    const Lines logLines = logScreen.styledLines();
    ASSERT_EQ(logLines.size(), 7);
    const Style yellow = fg(Color::indexed(3));
    EXPECT_EQ(logLines[0], (QList<ScreenRun>{{"*   ", {}},
                                             {"17c0a9b (", yellow},
                                             {"HEAD -> ", boldFg(6)},
                                             {"main", boldFg(2)},
                                             {", ", yellow},
                                             {"tag: v1.0", boldFg(3)},
                                             {")", yellow},
                                             {" Merge feature", {}}}));
    EXPECT_EQ(logLines[1], (QList<ScreenRun>{{"|", fg(Color::indexed(1))}, {"\\", fg(Color::indexed(2))}}));
    expectSameWhenCut(log);

    // Progress counters rewritten in place with carriage returns leave their last state.
    const QString clone = recorded("git-clone-progress.out");
    EXPECT_EQ(fed({clone}).plainText(),
              "Cloning into 'shop'...\n"
              "remote: Enumerating objects: 12, done.\n"
              "remote: Counting objects: 100% (12/12), done.\n"
              "remote: Compressing objects: 100% (7/7), done.\n"
              "remote: Total 12 (delta 2), reused 0 (delta 0), pack-reused 0\n"
              "Receiving objects: 100% (12/12), done.\n"
              "Resolving deltas: 100% (2/2), done.");
    expectSameWhenCut(clone);
}

}  // namespace
}  // namespace plix
