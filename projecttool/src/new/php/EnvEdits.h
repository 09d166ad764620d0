#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The quiet edits that adapt a new PHP application to this machine; none of them fails the run or prints.
namespace quandor::newapp::php {

// The starter kit's `extra.quandor.installer.post-create-project` commands, expanded; empty when there are none.
std::vector<std::string> post_create_hooks(const std::filesystem::path& target);
// "@php …" and "@composer …" become the programs' own names; anything else stays.
std::string expand_composer_script(std::string_view entry);

struct AppUrl {
    std::string url;
    bool served = false;  // the main application serves the new folder as a site
};
AppUrl application_url(std::string_view trimmed_name, const std::filesystem::path& target);

// `.env`: the exact "APP_URL=http://localhost" line takes the URL.
void set_env_url(const std::filesystem::path& target, std::string_view url);
// `.env` and `.env.example` switched to the driver; for "sqlite" also the empty database file.
void configure_database(const std::filesystem::path& target, std::string_view driver, std::string_view trimmed_name);

// Line maps of the database edit.
std::string comment_env_line(std::string_view line);
std::string set_env_database(std::string_view line, std::string_view port, std::string_view database);
std::string set_env_connection(std::string_view line, std::string_view driver);

}  // namespace quandor::newapp::php

namespace quandor::plix {

// Asks the main application's command-line tool (or, failing that, the site-serving tool) "<subcommand> -v";
// its trimmed output when it exits with status 0.
std::optional<std::string> query(std::string_view subcommand);

}  // namespace quandor::plix
