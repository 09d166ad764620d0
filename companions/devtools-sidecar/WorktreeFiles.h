#pragma once
// A worktree's files for the Studio's editor: read with the committed version beside it, and saved. A path is the
// file's place below the worktree; one that is absolute, climbs out with "..", goes through a link to elsewhere or
// into .git is refused.
#include <string>

#include "platform/json/JsonEncoder.h"

namespace devtools {

// "file.result" {"worktreeId", "path", "content", "baseContent" (when HEAD has the file)}, or "file.save.error"
// {"worktreeId", "path", "error"}.
platform::json::Value readWorktreeFile(const std::string& worktreeId, const std::string& folder,
                                       const std::string& path);
// "file.save.result" {"worktreeId", "path"}, or "file.save.error" {"worktreeId", "path", "error"}. The file is
// replaced whole, keeping its permissions; a new file may be made in a folder that exists.
platform::json::Value saveWorktreeFile(const std::string& worktreeId, const std::string& folder,
                                       const std::string& path, const std::string& content);

}  // namespace devtools
