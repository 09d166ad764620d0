/*
 * Builds console tables and short message blocks. Tables go through renderSymfonyTable, which
 * splits cells at line breaks, measures the columns without their style tags and then writes
 * borders and rows line by line to an Output; PromptsTable runs it against an in-memory Output and
 * returns the indented text. Messages and key-value rows are put together as small HTML fragments,
 * and Termwind does their layout. The prompts style opens its gray tag in the first corner and
 * closes it in the last, so the lines of one table must go in order through one formatter.
 */
#include "tunnel/console/screen/Table.h"

#include <algorithm>

#include "tunnel/console/Width.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::console {

// The gray tag opened in topLeft is closed in bottomRight, so the borders between them carry no
// colour of their own. With headers the line under them is a divider and must not open the tag
// again; without headers it is the top border and does.
tableStyle promptsTableStyle(bool withHeaders) {
    tableStyle s;
    s.outsideDash = s.insideDash = "─";
    s.outsideBar = s.insideBar = "│";
    s.crossing = "┼";
    s.topLeft = "<fg=gray>┌";
    s.topMiddle = "┬";
    s.topRight = "┐";
    s.middleRight = "┤";
    s.bottomRight = "┘</>";
    s.bottomMiddle = "┴";
    s.bottomLeft = "└";
    s.middleLeft = "├";
    s.topLeftBottom = withHeaders ? "├" : "<fg=gray>┌";
    s.topMiddleBottom = withHeaders ? "┼" : "┬";
    s.topRightBottom = withHeaders ? "┤" : "┐";
    // The dim codes are raw escapes rather than a formatter tag, so they are printed on
    // undecorated output too.
    s.headerCellFormat = "\x1b[2m<fg=default>%s</>\x1b[22m";
    s.rowCellFormat = "<fg=default>%s</>";
    s.cellContentFormat = " %s ";
    s.borderFormat = "%s";
    s.padding = " ";
    return s;
}

// The text is appended after the split, so a "%s" inside it stays as it is. A format without "%s"
// comes back unchanged and the text is dropped.
std::string sprintfS(std::string_view format, std::string_view text) {
    auto at = format.find("%s");
    if (at == std::string_view::npos) return std::string(format);
    std::string out(format.substr(0, at));
    out.append(text);
    out.append(format.substr(at + 2));
    return out;
}

namespace {

// A row with separator set draws nothing itself; it marks where the headers end and the body
// begins.
struct tableRow {
    std::vector<std::string> cells;
    bool separator = false;
};

// A row and the extra rows that the line breaks of its cells need.
std::vector<tableRow> expand(const tableRow& row) {
    // For {"a\nbb", "c"} the group becomes {"a", "c"} and {"bb", ""}: the first piece replaces the
    // cell and later pieces go into added rows whose other cells stay empty.
    std::vector<tableRow> group{row};
    for (std::size_t column = 0; column < row.cells.size(); ++column) {
        const std::string& cell = row.cells[column];
        // One "\r\n" anywhere in the cell makes it the separator for the whole cell, and a lone
        // "\n" in that cell is then not split.
        std::string_view lineBreak = cell.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        if (cell.find(lineBreak) == std::string::npos) continue;
        auto pieces = php::Explode(lineBreak, cell);
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            // The backslash is treated before the tag below is appended, while it is still the
            // last character of the piece.
            std::string line = escapeTrailingBackslash(pieces[j]);
            if (j + 1 < pieces.size()) line += "<fg=default;bg=default></>";
            if (j == 0) {
                group[0].cells[column] = line;
                continue;
            }
            // Another column may already have added this row, so the group grows only when piece j
            // has no row yet.
            if (group.size() <= j) group.push_back(tableRow{std::vector<std::string>(row.cells.size()), false});
            group[j].cells[column] = line;
        }
    }
    return group;
}

}  // namespace

std::expected<void, colorError> renderSymfonyTable(Output& output, const std::vector<std::string>& headers,
                                                   const std::vector<std::vector<std::string>>& rows,
                                                   const tableStyle& style) {
    std::vector<tableRow> all;
    if (!headers.empty()) all.push_back({headers, false});
    // The separator is added even without headers; the drawing loop needs it to leave header mode
    // and to draw the top border.
    all.push_back({{}, true});
    for (const auto& r : rows) all.push_back({r, false});

    std::size_t columns = 0;
    for (const auto& r : all)
        if (!r.separator) columns = std::max(columns, r.cells.size());

    std::vector<std::vector<tableRow>> groups;
    for (const auto& r : all) groups.push_back(r.separator ? std::vector<tableRow>{r} : expand(r));

    Formatter& formatter = *output.formatter;
    // The content format " %s " is 4 columns wide; less the 2 of "%s" that leaves 2 for the spaces
    // around a cell.
    const long contentExtra = helperWidth(style.cellContentFormat) - 2;
    // Widths come from the expanded rows, so a cell with line breaks counts by its longest line,
    // and tags are removed before measuring.
    std::vector<long> widths(columns, 0);
    for (const auto& group : groups)
        for (const auto& r : group) {
            if (r.separator) continue;
            for (std::size_t i = 0; i < r.cells.size(); ++i)
                widths[i] = std::max<long>(widths[i], helperWidth(formatter.removeDecoration(r.cells[i])));
        }
    for (auto& w : widths) w += contentExtra;

    auto write = [&](const std::string& line) { return output.WriteMessages({line}, true, OutputNormal); };
    auto separator = [&](const std::string& left, const std::string& middle, const std::string& right) {
        // When no row has cells there is no border, and the closing write puts out an empty line.
        if (columns == 0) return std::string();
        std::string line = left;
        for (std::size_t i = 0; i < columns; ++i) {
            for (long k = 0; k < widths[i]; ++k) line += style.outsideDash;
            line += i + 1 < columns ? middle : right;
        }
        return sprintfS(style.borderFormat, line);
    };
    auto cellText = [&](const std::string& cell, std::size_t i, const std::string& format) {
        long w = widths[i];
        std::string content = sprintfS(style.cellContentFormat, cell);
        long nul = long(std::count(cell.begin(), cell.end(), '\0'));
        // The padding is worked out in bytes, so bytes that take no column are added back. For "a"
        // in a column of width 4: 4 + 1 - 1 + 1 - 1 - 3 = 1, giving " a  ". For "<info>ok</info>"
        // in width 6: 6 + 15 - 15 + 15 - 2 - 17 = 2. A result below zero adds nothing.
        long pad = w + long(cell.size()) - (helperWidth(cell) + nul) + helperLength(cell) -
                   helperLength(formatter.removeDecoration(cell)) - long(content.size());
        for (long k = 0; k < pad; ++k) content += style.padding;
        return sprintfS(format, content);
    };
    auto rowLine = [&](const tableRow& r, const std::string& format) {
        std::string line = sprintfS(style.borderFormat, style.outsideBar);
        for (std::size_t i = 0; i < columns; ++i) {
            // A row shorter than the widest one is filled up with empty cells, so the bars stay
            // aligned.
            line += cellText(i < r.cells.size() ? r.cells[i] : std::string(), i, format);
            line += sprintfS(style.borderFormat, i + 1 < columns ? style.insideBar : style.outsideBar);
        }
        return line;
    };

    // header holds until the separator is met; firstRow then makes the first drawn body row write
    // the line above it. With headers but no body rows that line is left out.
    bool header = true, firstRow = false;
    for (const auto& group : groups) {
        bool firstOfGroup = true;
        for (const auto& r : group) {
            if (r.separator) {
                header = false;
                firstRow = true;
                continue;
            }
            // Empty rows are passed over before firstRow is looked at, so a leading empty row does
            // not use up the border.
            if (r.cells.empty()) continue;
            if (header && firstOfGroup)
                if (auto w = write(separator(style.topLeft, style.topMiddle, style.topRight)); !w) return w;
            if (firstRow) {
                std::string line = !headers.empty()
                                       ? separator(style.topLeftBottom, style.topMiddleBottom, style.topRightBottom)
                                       : separator(style.topLeft, style.topMiddle, style.topRight);
                if (auto w = write(line); !w) return w;
                firstRow = false;
            }
            if (auto w = write(rowLine(r, header ? style.headerCellFormat : style.rowCellFormat)); !w) return w;
            firstOfGroup = false;
        }
    }
    return write(separator(style.bottomLeft, style.bottomMiddle, style.bottomRight));
}

std::expected<std::string, colorError> PromptsTable(const std::vector<std::string>& headers,
                                                    const std::vector<std::vector<std::string>>& rows, bool decorated,
                                                    ColorMode colorMode, bool hyperlinks, int newLinesWritten) {
    // The sink writes into this local buffer by reference, so the Output must not outlive the
    // function.
    std::string buffer;
    auto formatter = std::make_shared<Formatter>(NewFormatter(decorated, colorMode, hyperlinks));
    Output output([&buffer](std::string_view text) { buffer.append(text); }, VerbosityNormal, formatter);
    if (auto r = renderSymfonyTable(output, headers, rows, promptsTableStyle(!headers.empty())); !r)
        return std::unexpected(r.error());
    std::size_t start = buffer.find_first_not_of('\n');
    std::size_t end = buffer.find_last_not_of('\n');
    std::string trimmed = start == std::string::npos ? std::string() : buffer.substr(start, end - start + 1);
    // Newlines already written count towards two: 1 gives one more, 2 or more give none. The clamp
    // matters because a negative count cast to size_t would be huge.
    std::string text(std::size_t(std::max(0, 2 - newLinesWritten)), '\n');
    std::size_t from = 0;
    while (true) {
        auto at = trimmed.find('\n', from);
        text += " " + trimmed.substr(from, at == std::string::npos ? std::string::npos : at - from) + "\n";
        if (at == std::string::npos) break;
        from = at + 1;
    }
    // Each line above already ends in a newline, so this one leaves a blank line after the table.
    return text + "\n";
}

// The search for "value" starts behind the inserted key, so the key "value key" is not itself
// replaced. The first "key" in the markup is taken, so no class name before it may contain that
// word.
std::string keyValueMarkup(std::string_view markup, std::string_view key, std::string_view value) {
    std::string out(markup);
    if (auto at = out.find("key"); at != std::string::npos) {
        out.replace(at, 3, key);
        std::size_t after = at + key.size();
        if (auto v = out.find("value", after); v != std::string::npos) out.replace(v, 5, value);
    }
    return out;
}

// The options apply to the message alone; the blank line is rendered with OutputNormal. If the
// message fails, no blank line follows.
twResult<void> Info(Termwind& termwind, const std::string& message, bool emptyLine, int options) {
    if (auto r = termwind.Render("<div class='ml-3'>" + message + "</div>", options); !r) return r;
    if (emptyLine) return termwind.Render("", OutputNormal);
    return {};
}

// Each row is its own render, and the first failure ends the table. The middle span fills the free
// columns with dots, and the closing blank line comes even when there are no rows.
twResult<void> LineTable(Termwind& termwind, const std::vector<KeyValue>& rows) {
    static constexpr std::string_view markup =
        "        <div class=\"flex ml-3 mr-6\">\n"
        "            <span>key</span>\n"
        "            <span class=\"flex-1 content-repeat-[.] text-gray-800\"></span>\n"
        "            <span>value</span>\n"
        "        </div>";
    for (const auto& row : rows)
        if (auto r = termwind.Render(keyValueMarkup(markup, row.Key, row.Value), OutputNormal); !r) return r;
    return termwind.Render("", OutputNormal);
}

twResult<void> Banner(Termwind& termwind) {
    // The second ">" in a row is text, the arrow shown before the name.
    return termwind.Render("<div class=\"ml-2 text-pink-500 font-bold\"><span class=\"pr-0.5\">></span> Ravlin</div>",
                           OutputNormal);
}

twResult<void> Headline(Termwind& termwind, const std::string& title) {
    return termwind.Render("<div class='mt-1 ml-3 font-bold'>" + title + "</div>", OutputNormal);
}

// The margin lies outside the coloured block and the padding inside it, so the text starts at
// column 5 and 2 coloured columns follow it.
twResult<void> Warning(Termwind& termwind, const std::string& text) {
    return termwind.Render("<div class='ml-3 px-2 text-orange-600 bg-orange-100'>" + text + "</div>", OutputNormal);
}

twResult<void> Error(Termwind& termwind, const std::string& text) {
    return termwind.Render("<div class='ml-3 px-2 text-red-600 bg-red-100'>" + text + "</div>", OutputNormal);
}

twResult<void> Success(Termwind& termwind, const std::string& text) {
    return termwind.Render("<div class='ml-3 px-2 text-green-600 bg-green-100'>" + text + "</div>", OutputNormal);
}

twResult<void> NewLine(Termwind& termwind) { return termwind.Render("", OutputNormal); }

// Keys match exactly, case included: "token" becomes "Token", while a text that is no key, such as
// "Token", is returned as given.
std::string LineTableLabel(const std::string& text) {
    static const std::pair<std::string_view, std::string_view> labels[] = {{"pro", "Ravlin Pro"},
                                                                           {"free", "Ravlin Free"},
                                                                           {"plan", "Plan"},
                                                                           {"token", "Token"},
                                                                           {"latency", "Latency"},
                                                                           {"version", "Version"},
                                                                           {"default_domain", "Default Domain"},
                                                                           {"default_server", "Default Server"}};
    for (const auto& [key, label] : labels)
        if (text == key) return std::string(label);
    return text;
}

}  // namespace ravlin::console
