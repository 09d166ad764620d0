// Box tables and the message blocks, golden as they print undecorated and decorated.
#include "tunnel/console/screen/Table.h"

#include <gtest/gtest.h>

using namespace ravlin::console;

namespace {

// The streamed error() is evaluated only when the expectation fails, so it is not called on a good
// result; value_or then lets the test go on to its comparison.
std::string plain(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
                  int newLines = 1) {
    auto text = PromptsTable(headers, rows, false, ColorMode::Ansi4, false, newLines);
    EXPECT_TRUE(text) << text.error().msg;
    return text.value_or("");
}

// out is declared before output because the sink appends to it. The width of 40 is what the golden
// lines below add up to.
struct Rendered {
    std::string out;
    std::shared_ptr<Output> output =
        std::make_shared<Output>([this](std::string_view t) { out.append(t); }, VerbosityNormal,
                                 std::make_shared<Formatter>(NewFormatter(false, ColorMode::Ansi4, false)));
    Termwind termwind;
    Rendered() {
        termwind.Width = 40;
        termwind.Output = output.get();
    }
};

}  // namespace

TEST(Table, BordersHeadersAndAlignment) {
    // "Name" and "Value" take 4 + 2 and 5 + 2 columns, hence 6 and 7 dashes. The dim codes around
    // the headers appear although the output is undecorated.
    EXPECT_EQ(plain({"Name", "Value"}, {{"a", "1"}}),
              "\n"
              " ┌──────┬───────┐\n"
              " │\x1b[2m Name \x1b[22m│\x1b[2m Value \x1b[22m│\n"
              " ├──────┼───────┤\n"
              " │ a    │ 1     │\n"
              " └──────┴───────┘\n"
              "\n");
    // Without headers the first line is the top separator and no divider is drawn between rows; a short row
    // gets empty cells, an empty row draws nothing.
    EXPECT_EQ(plain({}, {{"a", "1"}, {}, {"bb"}}, 2),
              " ┌────┬───┐\n"
              " │ a  │ 1 │\n"
              " │ bb │   │\n"
              " └────┴───┘\n"
              "\n");
}

TEST(Table, WideCombiningTaggedAndMultiLineCells) {
    // The two wide characters take 4 columns, the combining accent none, and the tags of "ok" are
    // not counted, so the columns are 6 and 3 wide.
    EXPECT_EQ(plain({}, {{"日本", "e\u0301"}, {"<info>ok</info>", "x"}}, 2),
              " ┌──────┬───┐\n"
              " │ 日本 │ é │\n"
              " │ ok   │ x │\n"
              " └──────┴───┘\n"
              "\n");
    EXPECT_EQ(plain({}, {{"a\nbb", "c"}}, 2),
              " ┌────┬───┐\n"
              " │ a  │ c │\n"
              " │ bb │   │\n"
              " └────┴───┘\n"
              "\n");
    // Decorated: gray borders, cells reset to the default colour.
    auto decorated = PromptsTable({}, {{"a"}}, true, ColorMode::Ansi4, false, 2);
    ASSERT_TRUE(decorated);
    EXPECT_NE(decorated->find("\x1b[90m┌───┐"), std::string::npos);
    // Gray comes back after the cell on the second line, though only the first corner opened it.
    EXPECT_NE(decorated->find("\x1b[39m a \x1b[39m\x1b[90m│"), std::string::npos) << *decorated;
}

TEST(Table, LineTablesAndBlocks) {
    Rendered r;
    // The first row is 3 + 4 + 17 dots + 10 + 6 = 40 columns. The key "value key" holds both
    // placeholder words and must still come out whole.
    ASSERT_TRUE(LineTable(r.termwind, {{"Plan", "Ravlin Pro"}, {"value key", "x"}}));
    EXPECT_EQ(r.out,
              "   Plan.................Ravlin Pro      \n"
              "   value key.....................x      \n"
              "\n");
    r.out.clear();
    ASSERT_TRUE(Info(r.termwind, "Done", true, VerbosityNormal));
    ASSERT_TRUE(Warning(r.termwind, "Careful"));
    ASSERT_TRUE(r.termwind.Clear());
    // The literal is split because "\x1bc" would be read as one longer hex escape.
    EXPECT_EQ(r.out,
              "   Done\n\n     Careful  \n\x1b"
              "c");
    EXPECT_EQ(LineTableLabel("default_server"), "Default Server");
    EXPECT_EQ(LineTableLabel("Token"), "Token");
    EXPECT_EQ(sprintfS("<%s>%s", "a"), "<a>%s");
}
