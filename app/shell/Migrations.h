#pragma once
// One-time changes to the configuration files an older release wrote, run at launch before anything reads them.
// Each step is guarded by a user-defaults flag and runs until it has set it; a file that cannot be read or written
// leaves its step's flag unset, so the step runs again at the next launch. Main thread.
#include <QString>

#include <functional>

namespace platform {
class UserDefaults;
}

namespace plix {

struct Migrations {
    explicit Migrations(platform::UserDefaults& defaults);

    // Every step in its order.
    void run();

    // Whether the web server knows the "http2 on;" directive (nginx 1.25.1 and later); Debian 12's does not, and
    // keeps its per-site files as they are until it does. Asks the installed nginx by default.
    std::function<bool()> webServerHasHttp2Directive;

    // The steps, each guarded as described.
    void migratePhpIni();
    // Each version's php.ini without a realpath_cache_ttl gets the template's (flag
    // migrated_php_realpath_cache_ttl): PHP's own two minutes keep running a switched link's old scripts.
    void migratePathCacheLifetime();
    void migrateDebuggerSockets();
    void migrateDatabaseManagerSites();
    void migratePushPreload();
    void migrateModuleScriptMimeType();
    // nginx.conf without a worker_shutdown_timeout gets the template's (flag migrated_nginx_worker_shutdown_timeout).
    void migrateWorkerShutdownTimeout();
    void migrateOpenFileCache();
    // The sites' main server file and the site tool's per-site files, written with 127.0.0.1 alone, listen on
    // [::1] too at each of their ports (on a machine with IPv6 loopback).
    void migrateLoopbackListens();
    // Certificates and per-site files an older release named after a folder's capitals ("BlogApp.test") take the
    // host the site is served at ("blogapp.test"), so that the site counts as secured again; a file the user wrote
    // stays, with the certificates it names.
    void migrateCapitalisedSiteHosts();
    void addErrorPages();
    void seedUpdateChecks();
    void migrateAiModel();

private:
    platform::UserDefaults& defaults_;
};

}  // namespace plix
