#include "tunnel/commands/RequestsClear.h"

#include <algorithm>

#include "tunnel/console/Formatter.h"
#include "tunnel/requestlog/Retention.h"
#include "tunnel/requestlog/Store.h"

namespace ravlin::commands {

std::pair<int, Result> RequestsClear(Command& c) {
    auto [tunnel, oneSite] = c.option("tunnel");
    php::Value allOption = c.In->Option("all");
    bool all = allOption.kind() == php::Value::Kind::boolean && allOption.asBool();
    if (oneSite == all) {
        c.line("Pass --tunnel=<host> for one site, or --all for every site.", "error");
        return {2, std::nullopt};
    }
    auto directory = requestlog::Dir();
    if (!directory) {
        c.line(directory.error().text(), "error");
        return {1, std::nullopt};
    }
    std::vector<std::string> sites = requestlog::Sites(*directory);
    std::sort(sites.begin(), sites.end());

    std::vector<std::string> chosen;
    std::string site;
    if (oneSite) {
        site = requestlog::SiteName(tunnel);
        if (site.empty() || std::find(sites.begin(), sites.end(), site) == sites.end()) {
            std::string message = "No requests are kept for " + console::Escape(tunnel) + ".";
            if (!sites.empty()) {
                std::string names;
                for (const auto& name : sites) names += (names.empty() ? "" : ", ") + name;
                message += " Requests are kept for: " + names + ".";
            }
            c.line(message, "error");
            return {1, std::nullopt};
        }
        chosen = {site};
    } else {
        chosen = sites;
    }

    std::vector<std::string> held = requestlog::Remove(*directory, chosen, all);
    for (const auto& name : held)
        c.line("An Ravlin process that is still running keeps the requests of " + name +
                   ". Clear them in its dashboard, or stop it first.",
               "error");
    std::size_t deleted = chosen.size() - std::min(held.size(), chosen.size());
    if (oneSite && deleted == 1)
        c.line("Deleted the requests kept for " + site + ".", "info");
    else if (all && chosen.empty())
        c.line("No requests are kept.", "info");
    else if (all && deleted == 1)
        c.line("Deleted the requests kept for 1 site.", "info");
    else if (all && deleted > 1)
        c.line("Deleted the requests kept for " + std::to_string(deleted) + " sites.", "info");
    return {held.empty() ? 0 : 1, std::nullopt};
}

}  // namespace ravlin::commands
