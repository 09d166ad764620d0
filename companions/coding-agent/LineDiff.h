#pragma once
// The change from one text to another as a unified diff of lines, for the user to read before a write.
#include <string>

namespace codingagent {

// "--- a/<path>", "+++ b/<path>" and hunks of three lines of context; empty when the texts are equal. The lines
// between the first and the last that differ are matched by their longest common run where that stays small,
// else shown as all removed and all added: every changed line is in the diff either way.
std::string unifiedDiff(const std::string& before, const std::string& after, const std::string& path);

}  // namespace codingagent
