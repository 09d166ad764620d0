#include "tunnel/cli/output/Writer.h"

#include <gtest/gtest.h>

#include "tunnel/cli/input/Input.h"
#include "tunnel/console/Width.h"

using namespace ravlin;
using namespace ravlin::cli;

namespace {

struct Capture {
    std::string text;
    std::shared_ptr<streamOutput> writer;

    explicit Capture(bool decorated = false, int verbosity = console::VerbosityNormal) {
        auto formatter =
            std::make_shared<console::Formatter>(console::NewFormatter(decorated, console::ColorMode::Ansi4, false));
        auto out =
            std::make_shared<console::Output>([this](std::string_view t) { text.append(t); }, verbosity, formatter);
        writer = std::make_shared<streamOutput>(out);
    }
};

}  // namespace

TEST(OutputStyle, CountsTrailingLineBreaksOfEachWrite) {
    Capture c;
    OutputStyle style(c.writer);
    EXPECT_EQ(style.NewLinesWritten(), 1);
    ASSERT_TRUE(style.Write("ab\n\n", false, 0));
    EXPECT_EQ(style.NewLinesWritten(), 2);
    ASSERT_TRUE(style.Write("ab", true, 0));
    EXPECT_EQ(style.NewLinesWritten(), 1);
    ASSERT_TRUE(style.Write("ab", false, 0));
    EXPECT_EQ(style.NewLinesWritten(), 0);
    EXPECT_FALSE(style.NewLineWritten());
    ASSERT_TRUE(style.Writeln("x", 0));
    EXPECT_EQ(style.NewLinesWritten(), 1);
    ASSERT_TRUE(style.WritelnMessages({"x"}, 0));
    EXPECT_EQ(style.NewLinesWritten(), 2);
    EXPECT_EQ(c.text, "ab\n\nab\nabx\nx\n");
}

TEST(OutputStyle, QuietMessagesAboveTheVerbosityLeaveEverythingAsItWas) {
    Capture c;
    OutputStyle style(c.writer);
    ASSERT_TRUE(style.Write("a", false, 0));
    ASSERT_TRUE(style.Writeln("hidden\n\n", console::VerbosityVerbose));
    EXPECT_EQ(style.NewLinesWritten(), 0);
    EXPECT_FALSE(style.NewLineWritten());
    EXPECT_EQ(c.text, "a");
    EXPECT_EQ(style.buffer->buffer, "a");
}

TEST(OutputStyle, AutoPrependBlockLeavesOneBlankLine) {
    struct Case {
        std::string before;
        std::string printed;
    } cases[] = {{"", "\n"}, {"text\n", "\n"}, {"text\n\n", ""}, {"text", "\n\n"}};
    for (const auto& k : cases) {
        Capture c;
        OutputStyle style(c.writer);
        if (!k.before.empty()) {
            ASSERT_TRUE(style.Write(k.before, false, 0));
        }
        c.text.clear();
        ASSERT_TRUE(style.autoPrependBlock());
        EXPECT_EQ(c.text, k.printed) << k.before;
    }
}

TEST(OutputStyle, BufferKeepsTheLastTwoBytesAsPrinted) {
    Capture c(true);
    OutputStyle style(c.writer);
    ASSERT_TRUE(style.Write("<info>caf\xC3\xA9</info>", false, 0));
    EXPECT_EQ(style.buffer->buffer, "\xC3\xA9");
    ASSERT_TRUE(style.Write("<b>x</b>", false, console::OutputRaw));
    EXPECT_EQ(style.buffer->buffer, "b>");
    ASSERT_TRUE(style.Write("<b>x</b>y", false, console::OutputPlain));
    EXPECT_EQ(style.buffer->buffer, "xy");
}

TEST(OutputStyle, InnermostStyleAnswersNewLinesWritten) {
    Capture c;
    auto inner = std::make_shared<OutputStyle>(c.writer);
    OutputStyle outer(inner);
    ASSERT_TRUE(outer.Write("a\n\n\n", false, 0));
    EXPECT_EQ(outer.NewLinesWritten(), 3);
    ASSERT_TRUE(outer.Write("b", false, 0));
    EXPECT_EQ(outer.newLinesWritten, 0);
    EXPECT_EQ(outer.NewLinesWritten(), 0);
    ASSERT_TRUE(inner->Write("c\n", false, 0));
    EXPECT_EQ(outer.NewLinesWritten(), 1);
}

TEST(OutputStyle, AskQuestionSpacing) {
    Capture c;
    OutputStyle style(c.writer);
    Input input = NewArgvInput({});
    ASSERT_TRUE(style.Write("before\n", false, 0));
    auto answer = style.askQuestion(input, [&]() -> std::expected<Value, Exception> {
        EXPECT_TRUE(style.Write("Question? ", false, 0));
        return Value("yes");
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer->get<std::string>(), "yes");
    EXPECT_EQ(c.text, "before\n\nQuestion? \n");
    EXPECT_EQ(style.buffer->buffer, "\n\n");
    EXPECT_EQ(style.newLinesWritten, 2);

    auto failed = style.askQuestion(input, []() -> std::expected<Value, Exception> {
        return std::unexpected(asException(std::string_view("no")));
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(style.newLinesWritten, 3);
}

TEST(OutputStyle, CreateBlockOfAnEmptyMessage) {
    Capture c(true);
    OutputStyle style(c.writer);
    auto lines = style.createBlock({""}, "ERROR", "", " ", true, true, 20);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(20, ' '));
    EXPECT_EQ(lines[1], " [ERROR]" + std::string(12, ' '));
    EXPECT_EQ(lines[2], std::string(20, ' '));
}

TEST(OutputStyle, ErrorBlockUndecorated) {
    Capture c;
    OutputStyle style(c.writer);
    ASSERT_TRUE(style.errorBlock("Value \"<x>\" is not valid, try a shorter answer", 30));
    EXPECT_EQ(c.text,
              "\n"
              " [ERROR] Value \"<x>\" is not   \n"
              "         valid, try a shorter \n"
              "         answer               \n"
              "\n");
}

TEST(OutputStyle, ErrorBlockWidths) {
    for (long width : {0L, 200L, 40L}) {
        Capture c(true);
        OutputStyle style(c.writer);
        ASSERT_TRUE(style.errorBlock("bad", width));
        long expected = width == 40 ? 40 : 120;
        // Strip the SGR sequences the decorated block carries.
        std::string bare;
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            if (c.text[i] == '\x1b') {
                i = c.text.find('m', i);
                continue;
            }
            bare += c.text[i];
        }
        EXPECT_EQ(bare, "\n" + std::string(expected, ' ') + "\n [ERROR] bad" + std::string(expected - 12, ' ') + "\n" +
                            std::string(expected, ' ') + "\n\n")
            << width;
        EXPECT_NE(c.text.find("\x1b[37;41m"), std::string::npos);
    }
}

TEST(Writers, ConsoleOutputWritesToStdoutAndSetsBoth) {
    std::string out, err;
    auto formatter = [] {
        return std::make_shared<console::Formatter>(console::NewFormatter(false, console::ColorMode::Ansi4, false));
    };
    auto o = std::make_shared<console::Output>([&](std::string_view t) { out.append(t); }, 32, formatter());
    auto e = std::make_shared<console::Output>([&](std::string_view t) { err.append(t); }, 32, formatter());
    ConsoleOutput pair(o, e);
    ASSERT_TRUE(pair.Writeln("<info>hi</info>", 0));
    pair.SetVerbosity(console::VerbosityQuiet);
    pair.SetDecorated(true);
    EXPECT_EQ(e->Verbosity, console::VerbosityQuiet);
    EXPECT_TRUE(e->IsDecorated());
    EXPECT_TRUE(pair.Writeln("gone", 0));
    EXPECT_EQ(out, "hi\n");
    EXPECT_EQ(err, "");
}

TEST(Writers, BufferedOutputCapturesUndecorated) {
    std::string text;
    auto writer = newBufferedOutput(text, console::ColorMode::Ansi24, true);
    EXPECT_FALSE(writer->IsDecorated());
    EXPECT_EQ(writer->Verbosity(), console::VerbosityNormal);
    ASSERT_TRUE(writer->Writeln("<error>x</error> <question>y</question>", 0));
    ASSERT_TRUE(writer->Write("z", false, console::VerbosityVerbose));
    EXPECT_EQ(text, "x y\n");
    auto failed = writer->Writeln("<fg=nosuch>x</>", 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Class, "Exception");
}

TEST(OutputStyle, ErrorBlockKeepsControlBytesFromTheTerminal) {
    Capture c;
    OutputStyle style(c.writer);
    ASSERT_TRUE(style.errorBlock("bad \x1b[2Janswer\r\nnext\rx", 40));
    EXPECT_EQ(c.text.find('\x1b'), std::string::npos);
    EXPECT_EQ(c.text.find('\r'), std::string::npos);
    EXPECT_NE(c.text.find("bad \xEF\xBF\xBD[2Janswer"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("         next\xEF\xBF\xBDx"), std::string::npos) << c.text;
}
