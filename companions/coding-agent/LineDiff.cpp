#include "companions/coding-agent/LineDiff.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace codingagent {

namespace {

// Lines with their ends; a last line without one is marked as git marks it.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "\n\\ No newline at end of file");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct Step {
    char kind;  // ' ', '-' or '+'
    const std::string* line;
};

// The middle lines (both ends trimmed of what they share) as removals, additions and kept lines.
void matchMiddle(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t from,
                 std::size_t aEnd, std::size_t bEnd, std::vector<Step>& steps) {
    const std::size_t n = aEnd - from, m = bEnd - from;
    // Past a few million cells the table costs more than a plain replacement is worth.
    constexpr std::size_t most = std::size_t{4} << 20;
    if (n == 0 || m == 0 || (n + 1) * (m + 1) > most) {
        for (std::size_t i = from; i < aEnd; ++i) steps.push_back({'-', &a[i]});
        for (std::size_t j = from; j < bEnd; ++j) steps.push_back({'+', &b[j]});
        return;
    }
    std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return common[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[from + i] == b[from + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[from + i] == b[from + j]) {
            steps.push_back({' ', &a[from + i]});
            ++i, ++j;
        } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
            steps.push_back({'-', &a[from + i++]});  // what goes before what comes, as git shows it
        } else {
            steps.push_back({'+', &b[from + j++]});
        }
    }
}

}  // namespace

std::string unifiedDiff(const std::string& before, const std::string& after, const std::string& path) {
    if (before == after) return {};
    const std::vector<std::string> a = splitLines(before), b = splitLines(after);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t aEnd = a.size(), bEnd = b.size();
    while (aEnd > head && bEnd > head && a[aEnd - 1] == b[bEnd - 1]) --aEnd, --bEnd;
    std::vector<Step> steps;
    for (std::size_t i = 0; i < head; ++i) steps.push_back({' ', &a[i]});
    matchMiddle(a, b, head, aEnd, bEnd, steps);
    for (std::size_t i = aEnd; i < a.size(); ++i) steps.push_back({' ', &a[i]});

    std::string out = "--- a/" + path + "\n+++ b/" + path + "\n";
    constexpr std::size_t context = 3;
    std::size_t k = 0;
    std::size_t aLine = 1, bLine = 1;  // the numbers of the lines steps[k] stands at
    while (k < steps.size()) {
        // The next change, and the hunk around it: changes closer than twice the context join one hunk.
        std::size_t change = k;
        std::size_t aAt = aLine, bAt = bLine;
        while (change < steps.size() && steps[change].kind == ' ') ++change, ++aAt, ++bAt;
        if (change == steps.size()) break;
        const std::size_t lead = std::min(context, change - k);
        std::size_t start = change - lead, end = change;
        std::size_t aStart = aAt - lead, bStart = bAt - lead;
        for (std::size_t quiet = 0; end < steps.size(); ++end) {
            quiet = steps[end].kind == ' ' ? quiet + 1 : 0;
            if (quiet > 2 * context) break;
        }
        // Trailing context beyond three lines is not the hunk's.
        std::size_t tail = 0;
        while (tail < end - start && steps[end - 1 - tail].kind == ' ') ++tail;
        end -= tail - std::min(tail, context);
        std::string body;
        std::size_t aCount = 0, bCount = 0;
        for (std::size_t s = start; s < end; ++s) {
            body += steps[s].kind;
            body += *steps[s].line;
            body += '\n';
            if (steps[s].kind != '+') ++aCount;
            if (steps[s].kind != '-') ++bCount;
        }
        out += "@@ -" + std::to_string(aCount ? aStart : aStart - 1) + "," + std::to_string(aCount) + " +" +
               std::to_string(bCount ? bStart : bStart - 1) + "," + std::to_string(bCount) + " @@\n" + body;
        for (std::size_t s = k; s < end; ++s) {
            if (steps[s].kind != '+') ++aLine;
            if (steps[s].kind != '-') ++bLine;
        }
        k = end;
    }
    return out;
}

}  // namespace codingagent
