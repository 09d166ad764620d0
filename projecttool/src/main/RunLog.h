#pragma once
#include <string_view>

// The process-wide slot of the agent-mode run log. While it holds a file, the tool's messages go there.
namespace quandor::log {

bool is_active();
// Fills the slot with an open descriptor; a second fill closes the new descriptor and keeps the first.
void install(int fd);
// Appends one line and "\n" under the slot's lock; write errors are ignored.
void append_line(std::string_view line);

}  // namespace quandor::log
