#pragma once
// The process-wide developer-tools (Studio) switch: read once from the configuration key "studio", then kept in
// memory; read and written only under its lock.
namespace plix {

bool devtoolsSwitchEnabled();

// Stores the value; when it differs from the previous one, writes "studio" to the configuration file, switches
// the Studio parts on or off, lets the model picker republish, rewrites the Studio web-server snippet and
// reloads the web server.
void applyDevtoolsSwitch(bool enabled);

}  // namespace plix
