#pragma once
// The request plugins a user runs: which are built in or their own and which are active, choosing them, and a new
// plugin file made from the template and put first in the request_plugins setting.
#include <string>
#include <utility>
#include <vector>

#include "tunnel/commands/Command.h"
#include "tunnel/requestlog/plugins/Manager.h"

namespace ravlin::commands {

std::pair<std::optional<plugins::Manager>, Result> pluginManager(Command& c);
Error pluginException(const plugins::Throwable& error);
Result writePluginConfig(Command& c, const std::vector<std::string>& classes);
std::string classBasename(const std::string& className);
// The text of a new custom plugin file of that class.
std::string pluginTemplate(const std::string& className);

Result Plugins(Command& c);
Result ManagePlugins(Command& c);
Result MakePlugin(Command& c);

}  // namespace ravlin::commands
