#pragma once
// The `app_server` section of a site's project file (plix.yml): where a compiled app lives inside the site, the
// command that starts it and extra environment variables. A section that cannot be used carries the sentence
// that tells the user why.
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace plix {

// A YAML value as the section reads it: scalars stay texts ("true", "80" and "null" included).
struct YamlValue {
    using List = std::vector<YamlValue>;
    using Map = QMap<QString, YamlValue>;
    std::variant<QString, List, Map> value;
};

// libyaml's scanner slows down with every open level (deep flow nesting costs minutes in a small file): whether
// the text opens more than maxDepth levels, found by walking its events up to the first level too deep. Other
// readers of the project file check it before they load the document.
bool yamlNestedTooDeep(const QByteArray& text, int maxDepth);

struct AppServerConfig {
    std::optional<QString> path;  // relative to the site folder, normalised
    std::optional<QString> command;  // trimmed, never empty
    QMap<QString, QString> env;
    std::optional<QString> problem;

    // The project file and the key of its section.
    static inline const QString fileName = QStringLiteral("plix.yml");
    static inline const QString sectionKey = QStringLiteral("app_server");

    friend bool operator==(const AppServerConfig&, const AppServerConfig&) = default;

    // The section of siteDirectory/plix.yml; none without a file or a section.
    static std::optional<AppServerConfig> read(const QString& siteDirectory);
    static AppServerConfig fromSection(const YamlValue& section);
    // "./backend//api/" gives "backend/api"; absolute, home-relative and ".." paths give none.
    static std::optional<QString> normalizedPath(const QString& text);
};

}  // namespace plix
