#pragma once
// Which installed PHP versions a project can run on: a script of ours, run by an installed PHP with Composer's
// constraint classes (the distribution's package), judges every version against each PHP constraint the project
// declares (its own, the locked platform's, every locked package's) and names the first that excludes it.
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix {

struct PHPCompatibility {
    struct Blocker {
        QString source;
        QString constraint;
        bool operator==(const Blocker&) const = default;
    };

    QMap<QString, Blocker> blockers;
    QStringList versions;  // installed, newest first
    bool hasConstraints = false;

    // Blocks until the script has ended: call it off the main thread. The further versions are judged too when
    // they are supported ones. None when nothing can be known.
    static std::optional<PHPCompatibility> check(const QString& projectPath,
                                                 const QStringList& additionalVersions = {});
    // The script's answer; none when it is not the expected JSON.
    static std::optional<PHPCompatibility> decode(const QByteArray& json, const QStringList& installedVersions);

    bool isCompatible(const QString& version) const { return !blockers.contains(version); }
    QStringList compatibleVersions() const;
    std::optional<QString> preferredVersion(const QString& version) const;

    // The constraint classes of the distribution's php-composer-semver.
    static inline QString semverAutoloader = QStringLiteral("/usr/share/php/Composer/Semver/autoload.php");
    static inline const QString scriptName = QStringLiteral("plix-php-compatibility.php");
    // The script's answer is a few hundred bytes; anything past this is not the answer.
    static constexpr qint64 maxOutput = 1 << 20;
};

}  // namespace plix
