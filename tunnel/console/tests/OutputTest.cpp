/*
 * Checks console output down to the single write, then colour detection and terminal size. The
 * output tests give NewOutput a recorder's stream and compare the exact pieces it received, so
 * they fix both the bytes and their grouping. Environment rules run against lookup tables passed
 * in as arguments. The terminal tests use real pseudo-terminals and pipes, and those that swap
 * standard input or PATH put them back before checking results.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tests/support/TempHome.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/tests/TestLookup.h"

namespace ravlin::console {
namespace {

using testing::Env;
using testing::lookup;

// Records every write call separately, so tests see what reached the stream in one write.
struct Recorder {
    std::vector<std::string> writes;
    // The returned function points to this recorder, which must therefore stay in place and
    // outlive the output. The text is copied because a string_view does not own its bytes.
    Stream stream() {
        return [this](std::string_view text) { writes.emplace_back(text); };
    }
    std::string all() const {
        std::string out;
        for (const auto& w : writes) out += w;
        return out;
    }
};

std::shared_ptr<Formatter> formatter(bool decorated) {
    return std::make_shared<Formatter>(NewFormatter(decorated, ColorMode::Ansi4, false));
}

TEST(Output, VerbosityAndOutputTypes) {
    Recorder r;
    auto out = NewOutput(r.stream(), VerbosityNormal, formatter(false));
    ASSERT_TRUE(out->Writeln("x", VerbosityVerbose));
    EXPECT_TRUE(r.writes.empty());
    out->Verbosity = VerbosityVerbose;
    ASSERT_TRUE(out->Writeln("x", VerbosityVerbose));
    EXPECT_EQ(r.all(), "x\n");

    r.writes.clear();
    out->Verbosity = VerbosityNormal;
    ASSERT_TRUE(out->Write("<info>x</info>", false, OutputRaw));
    ASSERT_TRUE(out->Write("<info>x</info>", false, OutputPlain));
    ASSERT_TRUE(out->Write("<info>x</info>", false, 0));
    ASSERT_TRUE(out->Write("<info>x</info>", false, 3));  // any other combination is raw
    EXPECT_EQ(r.writes, (std::vector<std::string>{"<info>x</info>", "x", "x", "<info>x</info>"}));

    Recorder d;
    auto decorated = NewOutput(d.stream(), VerbosityNormal, formatter(true));
    // Plain formats first and strips afterwards: the info tag has already become escape codes,
    // which stay, while the b tag was left in place by the formatter and is removed.
    ASSERT_TRUE(decorated->Write("<info>x</info> <b>y</b>", false, OutputPlain));
    EXPECT_EQ(d.all(), "\x1b[32mx\x1b[39m y");

    Recorder s;
    auto silent = NewOutput(s.stream(), VerbositySilent, formatter(false));
    ASSERT_TRUE(silent->Writeln("quiet", VerbosityQuiet));
    EXPECT_TRUE(s.writes.empty());
}

TEST(Output, EachCallIsOneWriteAndErrorsStopLaterMessages) {
    Recorder r;
    auto out = NewOutput(r.stream(), VerbosityNormal, formatter(true));
    ASSERT_TRUE(out->WriteMessages({"a", "<info>b</info>"}, true, 0));
    EXPECT_EQ(r.writes, (std::vector<std::string>{"a\n\x1b[32mb\x1b[39m\n"}));

    r.writes.clear();
    // The second message fails in the formatter. What came before it, ok and its newline, is still
    // written, and the third message is never reached.
    auto result = out->WriteMessages({"ok", "<fg=nope>bad", "never"}, true, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().msg.rfind("Invalid \"nope\" color", 0), 0u);
    EXPECT_EQ(r.writes, (std::vector<std::string>{"ok\n"}));

    r.writes.clear();
    auto end = out->startBatch();
    ASSERT_TRUE(out->Writeln("one"));
    ASSERT_TRUE(out->Writeln("two"));
    EXPECT_TRUE(r.writes.empty());
    end();
    EXPECT_EQ(r.writes, (std::vector<std::string>{"one\ntwo\n"}));
    EXPECT_EQ(TrailingNewLines("a\n\n"), 2u);
    EXPECT_EQ(TrailingNewLines("a\nb"), 0u);
}

TEST(Section, OverwriteErasesItsRowsInOneWrite) {
    Recorder r;
    auto out = NewOutput(r.stream(), VerbosityNormal, formatter(true));
    Sections sections;
    auto section = NewSection(*out, sections, 80);
    ASSERT_TRUE(section->WriteMessages({"one", "two", "three"}, true, 0));
    EXPECT_EQ(section->lines(), 3);
    r.writes.clear();
    ASSERT_TRUE(section->Overwrite("new"));
    // The section held three rows, so the cursor goes up 3 (\x1b[3A), everything from there to the
    // end of the screen is erased (\x1b[0J), and the new text follows in the same write.
    EXPECT_EQ(r.writes, (std::vector<std::string>{"\x1b[3A\x1b[0Jnew\n"}));
    EXPECT_EQ(section->Content(), "new\n");
    EXPECT_EQ(section->lines(), 1);
}

TEST(Section, RowsCountWrappedLines) {
    Recorder r;
    auto out = NewOutput(r.stream(), VerbosityNormal, formatter(true));
    Sections sections;
    auto section = NewSection(*out, sections, 40);
    // 100 columns at width 40 fill 40 + 40 + 20, hence 3 rows.
    ASSERT_TRUE(section->Writeln(std::string(100, 'x')));
    EXPECT_EQ(section->lines(), 3);
    ASSERT_TRUE(section->Writeln(""));
    EXPECT_EQ(section->lines(), 4);
    // 40 letters plus 8 for the tab make 48 columns, so 2 more rows: 4 + 2 = 6.
    ASSERT_TRUE(section->Writeln("<info>" + std::string(40, 'y') + "</info>\t"));  // tab counts 8, tags none
    EXPECT_EQ(section->lines(), 6);
    ASSERT_TRUE(section->Writeln("a\nb"));  // each piece is a row
    EXPECT_EQ(section->lines(), 8);

    auto zero = NewSection(*out, sections, 0);
    ASSERT_TRUE(zero->Writeln("wide"));
    EXPECT_EQ(zero->lines(), 1);
}

TEST(Section, WritingToAnOlderSectionRedrawsTheNewerOnes) {
    Recorder r;
    auto out = NewOutput(r.stream(), VerbosityNormal, formatter(true));
    Sections sections;
    auto a = NewSection(*out, sections, 80);
    auto b = NewSection(*out, sections, 80);
    ASSERT_TRUE(a->Writeln("a1"));
    ASSERT_TRUE(b->Writeln("b1"));
    ASSERT_TRUE(b->Writeln("b2"));
    r.writes.clear();
    // The cursor goes up only over b's 2 rows. The row a1 stays on the screen, a2 lands where b1
    // was, and b is drawn again below it.
    ASSERT_TRUE(a->Writeln("a2"));
    EXPECT_EQ(r.writes, (std::vector<std::string>{"\x1b[2A\x1b[0Ja2\nb1\nb2\n"}));

    r.writes.clear();
    a->Clear(1);
    EXPECT_EQ(r.all(), "\x1b[3A\x1b[0Jb1\nb2\n");
    EXPECT_EQ(a->Content(), "a1\n");

    r.writes.clear();
    // Three redraws in one write: first the old row of a is cleared (up 2 + 1 = 3), then x and y
    // are each added like an ordinary line, going up over b's 2 rows only.
    ASSERT_TRUE(a->OverwriteMessages({"x", "y"}));
    EXPECT_EQ(r.writes,
              (std::vector<std::string>{"\x1b[3A\x1b[0Jb1\nb2\n\x1b[2A\x1b[0Jx\nb1\nb2\n\x1b[2A\x1b[0Jy\nb1\nb2\n"}));
}

// Without decoration no cursor movement is possible: text is passed on as it comes, no rows are
// counted, Clear writes nothing and Overwrite just appends.
TEST(Section, UndecoratedSectionsWriteStraightThrough) {
    Recorder r;
    auto out = NewOutput(r.stream(), VerbosityNormal, formatter(false));
    Sections sections;
    auto section = NewSection(*out, sections, 80);
    ASSERT_TRUE(section->Write("a", false, 0));
    ASSERT_TRUE(section->Writeln("b"));
    EXPECT_EQ(section->lines(), 0);
    section->Clear();
    ASSERT_TRUE(section->Overwrite("c"));
    EXPECT_EQ(r.all(), "ab\nc\n");
}

// A non-empty NO_COLOR turns colour off even against FORCE_COLOR, which in turn makes up for a
// missing terminal. COLORTERM and ANSICON count as soon as they are set, even to an empty string,
// while ConEmuANSI must be exactly ON. A TERM that matches no known pattern, such as foo, gives no
// colour.
TEST(ColorSupport, EnvironmentRules) {
    struct Case {
        bool terminal;
        // server is asked before env: an empty NO_COLOR there hides the 1 in env, and an empty
        // value does not switch colour off.
        Env server, env;
        bool colour;
    } cases[] = {
        {true, {}, {{"TERM", "xterm-256color"}}, true},
        {true, {}, {{"TERM", "screen"}}, true},
        {true, {}, {{"TERM", "foo-256"}}, true},
        {true, {}, {{"TERM", "foo-256color-bce"}}, true},
        {true, {}, {{"TERM", "foo"}}, false},
        {true, {}, {}, false},
        {true, {}, {{"TERM", "dumb"}, {"COLORTERM", ""}}, true},
        {true, {}, {{"TERM", "dumb"}}, false},
        {true, {}, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, false},
        {true, {}, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, true},
        {true, {{"NO_COLOR", ""}}, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, true},  // the server value wins
        {false, {}, {{"FORCE_COLOR", "1"}}, true},
        {false, {}, {{"FORCE_COLOR", "1"}, {"NO_COLOR", "1"}}, false},
        {false, {}, {{"TERM", "xterm"}}, false},
        {false, {}, {{"TERM", "xterm"}, {"MSYSTEM", "mingw64"}}, true},
        {true, {}, {{"TERM_PROGRAM", "Hyper"}}, true},
        {true, {}, {{"ANSICON", ""}}, true},
        {true, {}, {{"ConEmuANSI", "ON"}}, true},
        {true, {}, {{"ConEmuANSI", "on"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasColorSupport(c.terminal, lookup(c.server), lookup(c.env)), c.colour)
            << c.terminal << " " << (c.env.count("TERM") ? c.env.at("TERM") : "");
    }
}

TEST(TerminalSize, EnvironmentAndProbe) {
    int calls = 0;
    Dimensions probe = [&] {
        ++calls;
        return std::pair<long, long>{120, 40};
    };
    // The pair is columns, then rows. A COLUMNS that is set but not a number becomes 0 and does
    // not fall back to 80, while the unset LINES gives the default 50.
    EXPECT_EQ(TerminalSize(lookup({{"COLUMNS", "abc"}}), nullptr), (std::pair<long, long>{0, 50}));
    EXPECT_EQ(TerminalSize(lookup({{"COLUMNS", " 120 "}, {"LINES", "33"}}), nullptr), (std::pair<long, long>{120, 33}));
    EXPECT_EQ(TerminalSize(lookup({}), nullptr), (std::pair<long, long>{80, 50}));
    EXPECT_EQ(TerminalSize(lookup({}), probe), (std::pair<long, long>{120, 40}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(TerminalSize(lookup({}), [] { return std::pair<long, long>{0, 0}; }), (std::pair<long, long>{80, 50}));
}

TEST(TerminalSize, ParseSttyOutput) {
    EXPECT_EQ(ParseSttySize("speed 38400 baud; rows 24; columns 80; line = 0;"), (std::pair<long, long>{80, 24}));
    EXPECT_EQ(ParseSttySize("speed 9600 baud; 30 rows; 100 columns;"), (std::pair<long, long>{100, 30}));
    EXPECT_EQ(ParseSttySize("ROWS\n7;\nCOLUMNS 9;"), (std::pair<long, long>{9, 7}));
    EXPECT_EQ(ParseSttySize("nothing"), (std::pair<long, long>{0, 0}));
}

TEST(Strip, TagsAndTrims) {
    EXPECT_EQ(stripTags("a < b <i>c</i> <d"), "a < b c ");
    // The length 8 takes in the literal's own terminating NUL besides the one after x; both are
    // dropped. The less-than sign before a tab opens no tag.
    EXPECT_EQ(stripTags(std::string("x\0y<\tz>", 8)), "xy<\tz>");
    EXPECT_EQ(stripTags("<"), "");
    EXPECT_TRUE(isPHPSpace('\f'));
    EXPECT_FALSE(isPHPSpace('\0'));
}

// A pseudo-terminal with a known window size, its slave kept open.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        winsize size{};
        size.ws_row = 30;
        size.ws_col = 100;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty failed";
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    // Takes whatever has reached the master so far. The slave is still open, so a blocking read
    // would wait once the data is used up; in non-blocking mode it returns -1 instead and the loop
    // ends.
    std::string read() {
        std::string out;
        char buf[1024];
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        return out;
    }
};

// The same console output decides decorated on a terminal and plain on a pipe.
TEST(Terminal, PseudoTerminalVersusPipe) {
    Pty pty;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(IsTerminal(pty.slave));
    EXPECT_FALSE(IsTerminal(fds[1]));

    Env env{{"TERM", "xterm-256color"}};
    // Both descriptors see the same TERM, so only IsTerminal decides on decoration. The colour
    // mode follows TERM in either case, which is why the undecorated pipe also gets Ansi8.
    for (int fd : {pty.slave, fds[1]}) {
        auto out = NewConsoleOutput(fdStream(fd), IsTerminal(fd), lookup({}), lookup(env));
        ASSERT_TRUE(out->Writeln("<info>ok</info>"));
        EXPECT_EQ(out->formatter->ColorMode, ColorMode::Ansi8);
    }
    ::close(fds[1]);
    std::string piped(16, '\0');
    piped.resize(std::size_t(::read(fds[0], piped.data(), piped.size())));
    ::close(fds[0]);
    EXPECT_EQ(piped, "ok\n");
    // The terminal's line discipline turns "\n" into "\r\n".
    EXPECT_EQ(pty.read(), "\x1b[32mok\x1b[39m\r\n");
}

TEST(Terminal, SttyReadsTheSizeOfStandardInput) {
    Pty pty;
    int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(::dup2(pty.slave, STDIN_FILENO), 0);
    // The results are kept in variables and checked only once standard input is back in place.
    auto size = SttySize();
    bool available = HasSttyAvailable();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(size, (std::pair<long, long>{100, 30}));
    EXPECT_TRUE(available);
    EXPECT_EQ(TerminalSize(lookup({{"LINES", "12"}}),
                           [] {
                               return std::pair<long, long>{100, 30};
                           }),
              (std::pair<long, long>{100, 12}));
}

// Standard input in turn on each of the given descriptors; -1 leaves it closed.
template <typename Probe>
auto withStandardInput(int fd, Probe probe) {
    int saved = ::dup(STDIN_FILENO);
    // With descriptor 0 closed, the next file the probe opens gets that number; the dup2 after the
    // probe replaces it with the saved one.
    if (fd >= 0)
        ::dup2(fd, STDIN_FILENO);
    else
        ::close(STDIN_FILENO);
    auto result = probe();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    return result;
}

TEST(Terminal, SizeMatchesSttyWithoutStartingIt) {
    Pty sized;
    int unsized = -1, unsizedSlave = -1;
    // Without a winsize the terminal reports 0 by 0, so the defaults 80 by 50 are expected for it.
    ASSERT_EQ(::openpty(&unsized, &unsizedSlave, nullptr, nullptr, nullptr), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);

    // A stty ahead of the real one on PATH that would give itself away.
    std::string folder = plix::testing::makeTempDir("stty");
    std::string marker = folder + "/ran", fake = folder + "/stty";
    // The fake leaves a marker file and prints 9 columns by 7 rows, a size that no case expects,
    // so starting it would show in two ways.
    plix::testing::writeFile(fake, "#!/bin/sh\ntouch " + marker + "\necho 'rows 7; columns 9;'\n");
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    // Copied into a string because the setenv calls below may invalidate the pointer that getenv
    // returns.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

    struct Case {
        const char* name;
        int fd;
        std::pair<long, long> size;
    } cases[] = {{"terminal with a size", sized.slave, {100, 30}},
                 {"terminal without a size", unsizedSlave, {80, 50}},
                 {"pipe", pipe[0], {80, 50}},
                 {"null device", null, {80, 50}},
                 {"closed", -1, {80, 50}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs before the fake's folder is put on PATH, so this call still reaches the real stty.
        auto bySttyItself = withStandardInput(c.fd, [] { return TerminalSize(lookup({}), [] { return SttySize(); }); });
        ::setenv("PATH", (folder + ":" + path).c_str(), 1);
        auto size = withStandardInput(c.fd, [] { return TerminalSize(lookup({}), TerminalDimensions()); });
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(size, bySttyItself);
        EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "stty was started";
        // COLUMNS and LINES still come first.
        EXPECT_EQ(withStandardInput(c.fd,
                                    [] {
                                        // Only the width is overridden; the rows still come from
                                        // the probe or the default.
                                        return TerminalSize(lookup({{"COLUMNS", "61"}}), TerminalDimensions());
                                    }),
                  (std::pair<long, long>{61, c.size.second}));
    }
    for (int fd : {unsized, unsizedSlave, pipe[0], pipe[1], null}) ::close(fd);
}

}  // namespace
}  // namespace ravlin::console
