/*
 * Makes installed servers look like an install folder by symbolic links, with nothing copied. One
 * table per type says what goes where. Linking does not look whether a target exists, so
 * hasDistributionBuild has to be asked first.
 */
#include "tests/support/DistributionServers.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace plix::testing {

namespace {

namespace fs = std::filesystem;

using Links = std::vector<std::pair<std::string, std::string>>;  // link below the install folder → target

Links linksOf(const std::string& type) {
    if (type == "mariadb") {
        // share/mysql and the plugin folders are links to whole folders: a further entry below one
        // of them would be written into the system's own folder.
        return {{"bin/mariadbd", mariadbServer},
                {"sbin/mariadbd", mariadbServer},
                {"bin/mariadb", "/usr/bin/mariadb"},
                {"bin/mariadb-dump", "/usr/bin/mariadb-dump"},
                {"bin/my_print_defaults", "/usr/bin/my_print_defaults"},
                {"bin/resolveip", "/usr/bin/resolveip"},
                {"scripts/mariadb-install-db", mariadbInstallDb},
                {"share/mysql", "/usr/share/mysql"},
                {"lib/plugin", "/usr/lib/mysql/plugin"},
                {"lib/mysql/plugin", "/usr/lib/mysql/plugin"}};
    }
    if (type == "postgresql") {
        Links links;
        std::error_code error;
        // With the error code a missing folder gives no entries instead of an exception, and
        // linkDistributionBuild then returns false.
        for (const auto& entry : fs::directory_iterator(postgresBin, error)) {
            links.emplace_back("bin/" + entry.path().filename().string(), entry.path().string());
        }
        return links;
    }
    if (type == "redis") return {{"bin/redis-server", redisServer}, {"bin/redis-cli", "/usr/bin/redis-cli"}};
    return {};
}

}  // namespace

bool hasDistributionBuild(const std::string& type) {
    if (type == "mariadb") return fs::exists(mariadbServer) && fs::exists(mariadbInstallDb);
    if (type == "postgresql") return fs::exists(postgresBin + "/postgres") && fs::exists(postgresBin + "/initdb");
    if (type == "redis") return fs::exists(redisServer) && fs::exists("/usr/bin/redis-cli");
    return false;
}

bool linkDistributionBuild(const std::string& type, const std::string& installFolder) {
    const Links links = linksOf(type);
    // Covers an unknown type as well as a PostgreSQL folder without entries.
    if (links.empty()) return false;
    for (const auto& [relative, target] : links) {
        const fs::path link = fs::path(installFolder) / relative;
        std::error_code error;
        fs::create_directories(link.parent_path(), error);
        // This overwrites the error of create_directories, but without the parent folder the link
        // fails too. A link that already exists is also a failure, so each install folder can be
        // linked once; links made before a failure stay.
        fs::create_symlink(target, link, error);
        if (error) return false;
    }
    return true;
}

}  // namespace plix::testing
