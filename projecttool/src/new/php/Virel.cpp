#include "projecttool/src/new/php/Virel.h"

#include <utf8proc.h>

#include <algorithm>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/Process.h"
#include "projecttool/src/main/Progress.h"
#include "projecttool/src/main/Text.h"
#include "projecttool/src/style/Style.h"

namespace quandor::newapp::php {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUpdateCommand = "@php tolvane virel:update --ansi";

// The first character upper-cased with the full mapping (a few characters become two), the rest unchanged.
std::string capitalize(std::string_view word) {
    if (word.empty()) return "";
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
                              static_cast<utf8proc_ssize_t>(word.size()), &cp);
    if (n <= 0) return std::string(word);
    std::string rest(word.substr(static_cast<std::size_t>(n)));
    static const std::pair<utf8proc_int32_t, std::string_view> special[] = {
        {0xDF, "SS"},    {0xFB00, "FF"},  {0xFB01, "FI"},       {0xFB02, "FL"},
        {0xFB03, "FFI"}, {0xFB04, "FFL"}, {0x149, "\xCA\xBCN"}, {0x1F0, "J\xCC\x8C"}};
    for (const auto& [from, to] : special)
        if (cp == from) return std::string(to) + rest;
    utf8proc_uint8_t buffer[4];
    auto written = utf8proc_encode_char(utf8proc_toupper(cp), buffer);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written)) + rest;
}

std::string display_name(const std::string& id) {
    if (id == "copilot") return "GitHub Copilot";
    if (id == "opencode") return "OpenCode";
    if (id == "claude_code") return "Claude Code";
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = id.find('_', start);
        parts.push_back(
            capitalize(std::string_view(id).substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return text::join(parts, " ");
}

void warn(const Error& error) { style::print_warning(error.render()); }

void add_update_script(const std::filesystem::path& directory) {
    std::filesystem::path path = directory / "composer.json";
    auto bytes = app::read_bytes(path);
    if (!bytes) return;
    auto updated = with_virel_update_script(*bytes);
    if (updated) (void)fs::write_atomically(path, *updated);
}

}  // namespace

std::optional<std::vector<std::string>> virel_agent_names(const Json& agents) {
    std::vector<std::string> names;
    for (const Json& agent : agents) {
        if (!agent.is_string()) return std::nullopt;
        names.push_back(display_name(agent.get<std::string>()));
    }
    return names;
}

std::optional<std::vector<std::pair<std::string, std::string>>> virel_summary_rows(std::string_view virel_json) {
    Json document = Json::parse(virel_json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    auto agents = document.find("agents");
    if (agents == document.end() || !agents->is_array()) return std::nullopt;
    auto names = virel_agent_names(*agents);
    if (!names) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> rows{
        {"Agents", names->empty() ? "None found" : text::join(*names, ", ")}};

    auto is_true = [&](const char* key) {
        auto value = document.find(key);
        return value != document.end() && value->is_boolean() && value->get<bool>();
    };
    std::vector<std::string> items;
    if (is_true("guidelines")) items.emplace_back("Guidelines");
    if (auto skills = document.find("skills"); skills != document.end() && skills->is_array() && !skills->empty())
        items.push_back(std::to_string(skills->size()) + (skills->size() == 1 ? " skill" : " skills"));
    if (is_true("mcp")) items.emplace_back("MCP server");
    if (!items.empty()) rows.emplace_back("Installed", text::join(items, ", "));
    return rows;
}

std::vector<std::string> virel_summary_lines(const std::vector<std::pair<std::string, std::string>>& rows, bool plain,
                                             bool colors, std::size_t terminal_width) {
    std::size_t label_width = 0;
    for (const auto& row : rows) label_width = std::max(label_width, style::display_width(row.first));
    label_width += 3;
    if (plain) {
        std::vector<std::string> lines{"Quandor Virel"};
        for (const auto& [label, value] : rows) lines.push_back(style::pad_right(label, label_width) + value);
        return lines;
    }
    std::size_t content = std::min<std::size_t>(terminal_width >= 3 ? terminal_width - 3 : 0, 64);
    std::size_t wrap = std::max<std::size_t>(1, content > label_width + 2 ? content - label_width - 2 : 0);
    std::vector<std::string> body;
    for (const auto& [label, value] : rows) {
        std::vector<std::string> wrapped = style::wrap_words(value, wrap);
        if (wrapped.empty()) wrapped.emplace_back();
        for (std::size_t i = 0; i < wrapped.size(); ++i) {
            std::string shown = i == 0 ? style::paint("2", label, colors) : "";
            // Padding counts the label's display width, not its escape sequences.
            std::size_t used = i == 0 ? style::display_width(label) : 0;
            body.push_back(shown + std::string(label_width - used, ' ') + wrapped[i]);
        }
    }
    return style::print_box(style::paint("32", "✔", colors), "Quandor Virel", style::Tone::Green, body,
                            "run `php tolvane virel:install` to change", content, colors);
}

std::optional<std::string> with_virel_update_script(std::string_view composer_json) {
    Json document = Json::parse(composer_json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    Json& scripts = document["scripts"];
    if (scripts.is_null()) scripts = Json::object();
    if (!scripts.is_object()) return std::nullopt;
    Json& command = scripts["post-update-cmd"];
    if (command.is_array()) {
        command.push_back(kUpdateCommand);
    } else if (command.is_null()) {
        command = Json::array({kUpdateCommand});
    } else if (command.is_string()) {
        // A single command keeps its place in front of the new one.
        command = Json::array({command.get<std::string>(), kUpdateCommand});
    } else {
        return std::nullopt;
    }
    return document.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
}

void setup_virel(const std::filesystem::path& directory) {
    auto installed = progress_step("Setting up Quandor Virel...", "Virel installed", [&] {
        return process::run_command({"composer", {"require", "quandor/virel:^2.2", "--dev", "-W"}, directory, {}});
    });
    if (!installed) {
        warn(installed.error());
        return;
    }
    auto configured = progress_step("Configuring Quandor Virel...", "Virel configured", [&] {
        return process::run_command({"php", {"tolvane", "virel:install", "--no-interaction"}, directory, {}});
    });
    if (!configured) {
        warn(configured.error());
    } else if (auto bytes = app::read_bytes(directory / "virel.json")) {
        if (auto rows = virel_summary_rows(*bytes)) {
            bool plain = style::plain_output();
            std::vector<std::string> lines =
                virel_summary_lines(*rows, plain, style::colors_enabled(), style::terminal_width());
            if (plain)
                for (const std::string& line : lines) style::emit_line(line);
            else
                style::print_block(lines);
        }
    }
    add_update_script(directory);
}

}  // namespace quandor::newapp::php
