#pragma once
// Quick answers about a PHP project folder without the site model: the PHP version that suits it, whether it has
// the framework's log-tailing package, whether its queue runs on a real connection. Each reads one small file,
// never writes into the project and falls back to a fixed answer.
#include <QString>

#include <optional>

namespace plix {

class Sites {
public:
    // The highest "digit.digit" in the text (a version constraint): "^8.2|^8.3" gives 8.3, "8.10" gives 8.1.
    static std::optional<QString> highestVersion(const QString& constraint);
    // composer.json's "require"."php" when it names a version, else the newest installed supported version
    // other than 8.5, else the empty text.
    static QString suggestedPhpVersion(const QString& projectPath);
    // composer.json lists "quandor/tuln" under "require" or "require-dev".
    static bool hasLogTailPackage(const QString& projectPath);
    // .env sets QUEUE_CONNECTION to a non-empty value other than "sync".
    static bool queueConnection(const QString& projectPath);
};

}  // namespace plix
