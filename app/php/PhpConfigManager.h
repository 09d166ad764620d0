#pragma once
// The PHP limits the user sets: memory_limit, upload_max_filesize and post_max_size in the php.ini of the installed
// versions, client_max_body_size in the web server's site files. php.ini changes restart the FPM pools once, 1.5 s
// after the last change of a burst.
#include <QString>

#include <utility>

namespace plix {

class ServiceRestarter;

class PhpConfigManager {
public:
    // (memory, upload) of the version as bare numbers: "128" and "2" when the file or a key is missing.
    static std::pair<QString, QString> currentLimits(const QString& version);
    // "M" removes the key. A value that is neither digits with an optional unit nor exactly -1 is refused (printed)
    // and nothing is written; the pools restart through the restarter. Main thread.
    static void applyToAllVersions(const QString& key, const QString& value, ServiceRestarter& restarter);
    static void applyToVersion(const QString& version, const QString& key, const QString& value,
                               ServiceRestarter& restarter);
    // Sets the directive in plix.conf and every per-site file of the site tool; "M" gives "0".
    static void applyNginxDirective(const QString& directive, const QString& value);
    // The text with the directive's value set, read as nginx reads it (any blanks, "#" comments, quoted words, any
    // unit): every directive of that name outside comments gets the value in place of its own, everything around
    // it kept; with none, a line with the directive follows every "root /;" line, in that line's line end.
    static QString withNginxDirective(const QString& text, const QString& directive, const QString& value);
    // The preferred version's limits into a freshly installed version, and the body size from its upload size.
    static void applyDefaults(const QString& version);

    // Digits with an optional K, M or G (either case), or exactly "-1"; the empty text (removal) passes too.
    static bool isValidLimit(const QString& value);
    // The FPM restart waits this long after the last change.
    static constexpr int restartDelayMilliseconds = 1500;
};

}  // namespace plix
