#include "projecttool/src/new/php/EnvEdits.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Files.h"
#include "projecttool/src/main/Process.h"
#include "projecttool/src/main/Text.h"

namespace quandor::plix {

std::optional<std::string> query(std::string_view subcommand) {
    for (const char* program : {"plix", "tessik"}) {
        auto output = process::capture({program, {std::string(subcommand), "-v"}, {}, {}});
        if (output && output->succeeded()) return text::trim(text::lossy_utf8(output->out));
    }
    return std::nullopt;
}

}  // namespace quandor::plix

namespace quandor::newapp::php {
namespace {

constexpr std::array<std::string_view, 5> kDatabaseDefaults = {
    "DB_HOST=127.0.0.1", "DB_PORT=3306", "DB_DATABASE=quandor", "DB_USERNAME=root", "DB_PASSWORD="};

bool is_database_default(std::string_view line) {
    for (std::string_view entry : kDatabaseDefaults)
        if (line == entry) return true;
    return false;
}

// "@php" or "@php …" → "php" followed by the rest.
std::optional<std::string> expand_alias(std::string_view entry, std::string_view alias) {
    if (!entry.starts_with(alias)) return std::nullopt;
    std::string_view rest = entry.substr(alias.size());
    if (!rest.empty() && rest.front() != ' ') return std::nullopt;
    return std::string(alias.substr(1)) + std::string(rest);
}

bool resolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "80", &hints, &found) != 0) return false;
    bool any = found != nullptr;
    ::freeaddrinfo(found);
    return any;
}

std::string default_port(std::string_view driver) {
    if (driver == "pgsql") return "5432";
    if (driver == "sqlsrv") return "1433";
    return "3306";
}

}  // namespace

std::string expand_composer_script(std::string_view entry) {
    if (auto php = expand_alias(entry, "@php")) return *php;
    if (auto composer = expand_alias(entry, "@composer")) return *composer;
    return std::string(entry);
}

std::vector<std::string> post_create_hooks(const std::filesystem::path& target) {
    auto text = app::read_bytes(target / "composer.json");
    if (!text) return {};
    auto json = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (json.is_discarded()) return {};
    const nlohmann::ordered_json* level = &json;
    for (const char* key : {"extra", "quandor", "installer", "post-create-project"}) {
        if (!level->is_object()) return {};
        auto next = level->find(key);
        if (next == level->end()) return {};
        level = &*next;
    }
    std::vector<std::string> hooks;
    if (!level->is_array()) return hooks;
    for (const auto& entry : *level) {
        if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) continue;
        hooks.push_back(expand_composer_script(entry.get_ref<const std::string&>()));
    }
    return hooks;
}

AppUrl application_url(std::string_view trimmed_name, const std::filesystem::path& target) {
    AppUrl not_served{"http://localhost:8000", false};
    auto paths = plix::query("paths");
    if (!paths) return not_served;
    auto list = nlohmann::json::parse(*paths, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return not_served;
    std::filesystem::path parent = target.parent_path();
    if (!target.has_relative_path() || parent.empty()) return not_served;
    std::string parent_text = text::lossy_utf8(parent.native());
    bool served = false;
    for (const auto& entry : list) {
        if (!entry.is_string()) return not_served;
        const std::string& folder = entry.get_ref<const std::string&>();
        served = served || folder == parent_text || folder == parent_text + "/";
    }
    if (!served) return not_served;

    std::string domain = plix::query("tld").value_or("test");
    std::string host = text::to_lower(trimmed_name) + "." + domain;
    return AppUrl{resolves(host) ? "http://" + host : "http://localhost", true};
}

void set_env_url(const std::filesystem::path& target, std::string_view url) {
    fs::rewrite_lines(target / ".env", [&](std::string_view line) {
        return line == "APP_URL=http://localhost" ? "APP_URL=" + std::string(url) : std::string(line);
    });
}

std::string set_env_connection(std::string_view line, std::string_view driver) {
    std::size_t at = line.find("DB_CONNECTION=");
    if (at == std::string_view::npos) return std::string(line);
    return std::string(line.substr(0, at)) + "DB_CONNECTION=" + std::string(driver);
}

std::string comment_env_line(std::string_view line) {
    return is_database_default(line) ? "# " + std::string(line) : std::string(line);
}

std::string set_env_database(std::string_view line, std::string_view port, std::string_view database) {
    std::string_view setting = line;
    if (line.starts_with("# ") && is_database_default(line.substr(2))) setting = line.substr(2);
    if (setting == "DB_DATABASE=quandor") return "DB_DATABASE=" + std::string(database);
    if (setting == "DB_PORT=3306") return "DB_PORT=" + std::string(port);
    return std::string(setting);
}

void configure_database(const std::filesystem::path& target, std::string_view driver, std::string_view trimmed_name) {
    const std::filesystem::path files[] = {target / ".env", target / ".env.example"};
    for (const auto& file : files)
        fs::rewrite_lines(file, [&](std::string_view line) { return set_env_connection(line, driver); });

    if (driver == "sqlite") {
        std::string env = app::read_bytes(target / ".env").value_or("");
        if (env.find("# DB_HOST=127.0.0.1") == std::string::npos)
            for (const auto& file : files) fs::rewrite_lines(file, comment_env_line);
        int fd = ::open((target / "database" / "database.sqlite").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        return;
    }

    std::string database = text::to_lower(trimmed_name);
    for (char& c : database)
        if (c == '-') c = '_';
    std::string port = default_port(driver);
    for (const auto& file : files)
        fs::rewrite_lines(file, [&](std::string_view line) { return set_env_database(line, port, database); });
}

}  // namespace quandor::newapp::php
