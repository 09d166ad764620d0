#pragma once
#include <expected>
#include <string>
#include <vector>

#include "tunnel/console/Formatter.h"
#include "tunnel/console/Output.h"
#include "tunnel/console/termwind/Termwind.h"

// Box-drawn tables in the style of the prompts, and the small indented message blocks of the tunnel commands.
namespace ravlin::console {

struct KeyValue {
    std::string Key;
    std::string Value;
};

struct tableStyle {
    std::string outsideDash, outsideBar, insideDash, insideBar, crossing;
    std::string topLeft, topMiddle, topRight, middleRight, bottomRight, bottomMiddle, bottomLeft, middleLeft;
    std::string topLeftBottom, topMiddleBottom, topRightBottom;
    std::string headerCellFormat, rowCellFormat, cellContentFormat, borderFormat, padding;
};

tableStyle promptsTableStyle(bool withHeaders);

std::expected<void, colorError> renderSymfonyTable(Output& output, const std::vector<std::string>& headers,
                                                   const std::vector<std::vector<std::string>>& rows,
                                                   const tableStyle& style);
std::expected<std::string, colorError> PromptsTable(const std::vector<std::string>& headers,
                                                    const std::vector<std::vector<std::string>>& rows, bool decorated,
                                                    ColorMode colorMode, bool hyperlinks, int newLinesWritten);

// The first "%s" of a format replaced by the text; nothing else is read.
std::string sprintfS(std::string_view format, std::string_view text);

twResult<void> Info(Termwind& termwind, const std::string& message, bool emptyLine, int options);
twResult<void> LineTable(Termwind& termwind, const std::vector<KeyValue>& rows);
twResult<void> Banner(Termwind& termwind);
twResult<void> Headline(Termwind& termwind, const std::string& title);
twResult<void> Warning(Termwind& termwind, const std::string& text);
twResult<void> Error(Termwind& termwind, const std::string& text);
twResult<void> Success(Termwind& termwind, const std::string& text);
twResult<void> NewLine(Termwind& termwind);
std::string LineTableLabel(const std::string& text);

// The markup of a key-value row with the key and value put in place of the words "key" and "value" of its spans.
std::string keyValueMarkup(std::string_view markup, std::string_view key, std::string_view value);

}  // namespace ravlin::console
