#pragma once
// The database and cache servers of Debian's packages that the tests start (never as system services), and the
// install-folder layout their service kinds run them from.
#include <string>

namespace plix::testing {

inline const std::string mariadbServer = "/usr/sbin/mariadbd";
inline const std::string mariadbInstallDb = "/usr/bin/mariadb-install-db";
inline const std::string postgresBin = "/usr/lib/postgresql/15/bin";
inline const std::string redisServer = "/usr/bin/redis-server";

// Whether the distribution's build of the type ("mariadb", "postgresql", "redis") is installed.
bool hasDistributionBuild(const std::string& type);

// Links the distribution's build of the type into the install folder, in the layout of a downloaded build that
// the service kinds and the builds' own set-up scripts look for: bin/ (and sbin/) with the server and its clients,
// scripts/ with the set-up script, share/ and lib/ with the server's data and plugins. False when a link fails.
bool linkDistributionBuild(const std::string& type, const std::string& installFolder);

}  // namespace plix::testing
