#pragma once
#include <filesystem>
#include <string_view>

#include "projecttool/src/main/Error.h"

// The process-wide slot of the agent-mode run log. While it holds a file, the tool's messages go there.
namespace quandor::log {

bool is_active();
// Fills the slot with an open descriptor; a second fill closes the new descriptor and keeps the first.
void install(int fd);
// Appends one line and "\n" under the slot's lock; write errors are ignored.
void append_line(std::string_view line);

// Creates a new run log in the temporary folder and fills the slot with it. The name carries the process id and
// a random part, and the file is made exclusively with mode 0600: a file or link that someone else placed in a
// shared temporary folder is never opened, and nobody else can read the log.
Result<std::filesystem::path> create_log_file();

}  // namespace quandor::log
