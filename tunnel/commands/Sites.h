#pragma once
// What the local site is, from the configuration of the site-serving tool that the application keeps (read only):
// the local top-level domain, whether a site has a certificate, which site the current folder is, and in which
// parked folder a host name lives. A stand-alone installation in ~/.config/tessik is the fallback.
#include <optional>
#include <string>
#include <vector>

#include "tunnel/commands/Command.h"

namespace ravlin::commands {

// The application's folder of the site-serving tool ($XDG_DATA_HOME/Plix/config/tessik, with the data folder's
// default under HOME), or the empty text when nothing exists there.
std::string plixTessikConfigPath(const console::Lookup& server);

// The entries of a folder except ".DS_Store", sorted by bytes; empty when it cannot be read.
std::vector<std::string> scandir(const std::string& folder);
bool isDir(const std::string& path);

struct sites {
    Command* command = nullptr;
    std::string path;
    std::optional<php::Object> config;

    explicit sites(Command& c) : command(&c) {}

    void loadConfigurationFiles();
    std::string detectTld();
    std::string detectProtocol(const std::string& host);
    std::string detectSharedSiteNameFromCwd();
    std::optional<std::string> detectSharedSitePathFromHostname(const std::string& host);

private:
    void info(const std::string& text);
};

}  // namespace ravlin::commands
