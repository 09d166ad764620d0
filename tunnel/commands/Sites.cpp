#include "tunnel/commands/Sites.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tunnel/console/screen/Table.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::commands {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> readLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(std::size_t(n));
    return target;
}

bool validUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string plixTessikConfigPath(const console::Lookup& server) {
    std::string path;
    if (auto data = server("XDG_DATA_HOME"); data && !data->empty()) {
        path = *data + "/Plix/config/tessik";
    } else if (auto home = server("HOME")) {
        path = *home + "/.local/share/Plix/config/tessik";
    } else {
        return "";
    }
    return exists(path) ? path : "";
}

std::vector<std::string> scandir(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != ".DS_Store") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool isDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void sites::info(const std::string& text) {
    (void)console::Info(command->RT->Termwind, text, false, console::VerbosityVerbose);
}

void sites::loadConfigurationFiles() {
    const console::Lookup& server = command->RT->Server;
    path = plixTessikConfigPath(server);
    if (path.empty()) {
        auto home = server("HOME");
        if (!home) home = server("USERPROFILE");
        path = home.value_or("") + "/.config/tessik";
    }
    info("Detected Tessik config path: " + path);
    std::string file = path + "/config.json";
    if (!exists(file)) return;
    std::string content;
    if (std::ifstream in(file, std::ios::binary); in) {
        std::stringstream s;
        s << in.rdbuf();
        content = s.str();
    }
    auto decoded = php::JSONDecodeAssoc(content);
    config.reset();
    if (decoded && decoded->isArray()) {
        config = decoded->asObject();
    } else if (decoded && decoded->isList()) {
        php::Object keyed;
        const auto& list = decoded->asList();
        for (std::size_t i = 0; i < list.size(); ++i) keyed.Set(std::to_string(i), list[i]);
        config = std::move(keyed);
    }
    info("Trying to read Tessik config file...");
    std::string error = decoded              ? "No error"
                        : validUTF8(content) ? "Syntax error"
                                             : "Malformed UTF-8 characters, possibly incorrectly encoded";
    info("JSON errors: " + error);
}

std::string sites::detectTld() {
    if (config && config->Len() > 0)
        if (const php::Value* tld = config->Get("tld")) return php::ToString(*tld);
    return php::ToString(command->config("ravlin.default_tld", php::Value("test")));
}

std::string sites::detectProtocol(const std::string& host) {
    if (exists(path + "/Certificates/" + host + ".crt")) return "https://";
    return truthy(command->config("ravlin.default_https", php::Value(false))) ? "https://" : "http://";
}

std::string sites::detectSharedSiteNameFromCwd() {
    std::string cwd = app::Cwd();
    info("Detecting name for " + cwd + "...");
    info("Checking sites at " + path + "/Sites");
    std::string taken = cwd;
    if (isDir(path + "/Sites")) {
        for (const auto& name : scandir(path + "/Sites")) {
            std::string entry = path + "/Sites/" + name;
            auto target = readLink(entry);
            if (target && *target == cwd) {
                info("Found linked site " + entry);
                taken = entry;
                break;
            }
        }
    }
    return php::Basename(taken);
}

std::optional<std::string> sites::detectSharedSitePathFromHostname(const std::string& host) {
    if (!config) {
        info("No Plix/Tessik configuration file found - skipping...");
        return std::nullopt;
    }
    std::string hostname;
    if (auto parts = psr7::ParseURL(host); parts && parts->host) hostname = *parts->host;
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        std::size_t dot = hostname.find('.', start);
        pieces.push_back(hostname.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    std::string tld = detectTld();
    if (pieces.size() < 2 || pieces.back() != tld) return std::nullopt;
    std::string site = hostname.substr(0, hostname.size() - tld.size() - 1);
    info("Detecting site path for " + site + "...");
    std::vector<std::string> parked;
    if (const php::Value* paths = config->Get("paths")) {
        if (paths->isList())
            for (const auto& p : paths->asList()) parked.push_back(php::ToString(p));
        else if (paths->isArray())
            for (const auto& key : paths->asObject().keys())
                parked.push_back(php::ToString(paths->asObject().Value(key)));
    }
    for (const auto& folder : parked) {
        if (!isDir(folder)) continue;
        info("Searching in " + folder + "...");
        for (const auto& name : scandir(folder)) {
            if (name != site) continue;
            std::string found;
            char resolved[PATH_MAX];
            if (::realpath((folder + "/" + name).c_str(), resolved)) found = resolved;
            info("Found site path " + found);
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace ravlin::commands
