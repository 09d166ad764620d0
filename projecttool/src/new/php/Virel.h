#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quandor::newapp::php {

// Adds Virel, runs its installer, shows what it configured and registers its update script; never fails `new`.
void setup_virel(const std::filesystem::path& directory);

// The display names of the agent identifiers, or nothing when any element is not a string.
std::optional<std::vector<std::string>> virel_agent_names(const nlohmann::ordered_json& agents);

// The summary rows read from `virel.json`, or nothing when it shows no summary.
std::optional<std::vector<std::pair<std::string, std::string>>> virel_summary_rows(std::string_view virel_json);
// The summary as printed: plain lines, or the box for a terminal of this width.
std::vector<std::string> virel_summary_lines(const std::vector<std::pair<std::string, std::string>>& rows, bool plain,
                                             bool colors, std::size_t terminal_width);

// composer.json with the update command appended to `scripts.post-update-cmd`, written as the tool writes JSON;
// nothing when the document cannot take it without losing a value.
std::optional<std::string> with_virel_update_script(std::string_view composer_json);

}  // namespace quandor::newapp::php
