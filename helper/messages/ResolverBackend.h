#pragma once
// Which resolver the system runs, read from its files: the helper sets it up for names under "test", and the
// application tells the user when it cannot be.
#include "helper/messages/SystemRoot.h"

namespace plix::helper {

enum class ResolverBackend { systemdResolved, networkManagerDnsmasq, plainResolvConf };

// systemd-resolved when /run/systemd/resolve is there, NetworkManager's dnsmasq plug-in when its configuration
// names it ("dns=dnsmasq"), else the plain /etc/resolv.conf, which cannot send one domain elsewhere.
ResolverBackend detectResolver(const SystemRoot& root);

}  // namespace plix::helper
