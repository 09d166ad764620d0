// The screen model on arbitrary output, fed in pieces on small screens so that the bounds are reached: no crash,
// and after every piece the cursor stays on an existing screen row, rows and history stay within their bounds.
#include <cstdint>
#include <cstdlib>

#include "app/terminal/TerminalScreen.h"

namespace {

void check(const plix::TerminalScreen& screen) {
    const auto lines = qsizetype(screen.lines().size());
    const bool cursorOnScreen = 0 <= screen.screenTop() && screen.screenTop() <= screen.cursorRow() &&
                                screen.cursorRow() < screen.screenTop() + screen.rows() &&
                                screen.screenTop() + screen.rows() <= screen.maxLines();
    if (!cursorOnScreen || screen.cursorRow() >= lines || lines > screen.maxLines()) std::abort();
    if (screen.cursorColumn() < 0 || screen.cursorColumn() > plix::TerminalScreen::maxColumns) std::abort();
    for (const auto& row : screen.lines())
        if (row.size() > size_t(plix::TerminalScreen::maxColumns)) std::abort();
    if (screen.savedCursor() && (screen.savedCursor()->row < 0 || screen.savedCursor()->row >= screen.maxLines()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first bytes choose the screen and where the output is cut into feeds.
    const int rows = data[0] % 8;
    const int maxLines = rows + data[1] % 32;
    const std::size_t piece = 1 + data[0] / 8;
    plix::TerminalScreen screen(rows, maxLines);
    for (std::size_t at = 2; at < size; at += piece) {
        const std::size_t length = std::min(piece, size - at);
        screen.feed(QString::fromUtf8(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        check(screen);
    }
    const auto lines = screen.styledLines();
    const QString text = screen.plainText();
    qsizetype shown = 0;
    for (const auto& row : lines)
        for (const auto& run : row) {
            if (run.text.isEmpty()) std::abort();
            shown += run.text.size();
        }
    // The plain text is the runs' text with one line feed between rows.
    if (text.size() != shown + std::max<qsizetype>(lines.size() - 1, 0)) std::abort();
    return 0;
}
