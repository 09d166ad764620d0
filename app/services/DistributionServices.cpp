/*
 * Finds MariaDB, PostgreSQL and Redis servers installed by the system's packages and turns each
 * usable one into a build to offer. findDistributionBuilds tests the expected paths with
 * isProgram, has reportedVersion run the server, and gathers links from paths inside a version
 * folder to the installed files. A server that is absent or reports no valid version is left out
 * without an error, so an empty list is a normal result. makeAvailableService then copies one such
 * build into a catalogue entry.
 */
#include "app/services/DistributionServices.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "app/services/AvailableService.h"
#include "app/services/StoredService.h"
#include "platform/process/StandardStreamsOnly.h"

namespace plix {

namespace {

bool isProgram(const QString& path) {
    // QFileInfo follows symbolic links, so a link to an executable counts. isFile keeps out
    // folders, whose execute bit only means that they can be entered.
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The first version number the program prints for "--version" after the marker, or none.
QString reportedVersion(const QString& program, const QString& pattern) {
    QProcess process;
    platform::process::passOnlyStandardStreams(process);
    process.setProgram(program);
    process.setArguments({QStringLiteral("--version")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // A program that cannot start and one that runs past five seconds both end here and count as
    // having no version. The second wait gives the killed process time to end before the QProcess
    // is destroyed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    // Only standard output is searched, and only its first 4096 bytes.
    const QString output = QString::fromUtf8(process.readAllStandardOutput().left(4096));
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(output);
    const QString version = match.hasMatch() ? match.captured(1) : QString();
    return StoredService::isValidVersion(version) ? version : QString();
}

}  // namespace

QList<DistributionBuild> findDistributionBuilds(const helper::SystemRoot& root) {
    QList<DistributionBuild> builds;

    const QString mariadbd = root.path(QStringLiteral("/usr/sbin/mariadbd"));
    const QString installDb = root.path(QStringLiteral("/usr/bin/mariadb-install-db"));
    // Both are required: a server without its install script is not offered.
    if (isProgram(mariadbd) && isProgram(installDb)) {
        // From "Ver 10.11.6-MariaDB" this captures "10.11.6"; the suffix stays out.
        const QString version = reportedVersion(mariadbd, QStringLiteral("Ver ([0-9]+\\.[0-9]+\\.[0-9]+)"));
        if (!version.isEmpty()) {
            // The layout of a downloaded build, which the set-up script looks for too: the server in bin/ and
            // sbin/, the script in scripts/, the server's data in share/ and its plug-ins in lib/.
            DistributionBuild build{QStringLiteral("mariadb"),
                                    QStringLiteral("MariaDB"),
                                    {QStringLiteral("database")},
                                    version,
                                    QStringLiteral("3306"),
                                    {{QStringLiteral("bin/mariadbd"), mariadbd},
                                     {QStringLiteral("sbin/mariadbd"), mariadbd},
                                     {QStringLiteral("scripts/mariadb-install-db"), installDb}}};
            const std::pair<const char*, const char*> optional[] = {
                {"bin/mariadb", "/usr/bin/mariadb"},           {"bin/mariadb-admin", "/usr/bin/mariadb-admin"},
                {"bin/mariadb-dump", "/usr/bin/mariadb-dump"}, {"bin/my_print_defaults", "/usr/bin/my_print_defaults"},
                {"bin/resolveip", "/usr/bin/resolveip"},       {"share/mysql", "/usr/share/mysql"},
                {"lib/plugin", "/usr/lib/mysql/plugin"},       {"lib/mysql/plugin", "/usr/lib/mysql/plugin"},
            };
            // The list holds folders too, so the test is exists and not isProgram. A missing
            // entry, or a link whose target is gone, only leaves its own link out; the build is
            // still offered.
            for (auto [relative, system] : optional) {
                const QString path = root.path(QLatin1String(system));
                if (QFileInfo::exists(path)) build.links.append({QLatin1String(relative), path});
            }
            builds << build;
        }
    }

    // Debian keeps each PostgreSQL major version in a folder of its own; the newest comes first.
    QDir postgresql(root.path(QStringLiteral("/usr/lib/postgresql")));
    // A missing folder gives an empty list, and the loop below does nothing.
    QStringList majors = postgresql.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, 16 comes before 9; as text, 9 would come first. A folder name that is
    // not a number counts as 0 and goes last.
    std::sort(majors.begin(), majors.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& major : majors) {
        const QString bin = postgresql.filePath(major + QStringLiteral("/bin"));
        const QString server = bin + QStringLiteral("/postgres");
        if (!isProgram(server) || !isProgram(bin + QStringLiteral("/initdb"))) continue;
        // The number of parts is left open: "(PostgreSQL) 16.4" gives "16.4", and "(PostgreSQL)
        // 17beta1" gives "17".
        const QString version = reportedVersion(server, QStringLiteral("\\(PostgreSQL\\) ([0-9]+(?:\\.[0-9]+)*)"));
        if (version.isEmpty()) continue;
        DistributionBuild build{QStringLiteral("postgresql"), QStringLiteral("PostgreSQL"),
                                {QStringLiteral("database")}, version,
                                QStringLiteral("5432"),       {}};
        // Every file of the folder is linked under its own name, not just the two checked above.
        for (const QFileInfo& program : QDir(bin).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            build.links.append({QStringLiteral("bin/") + program.fileName(), program.filePath()});
        builds << build;
    }

    const QString redis = root.path(QStringLiteral("/usr/bin/redis-server"));
    if (isProgram(redis)) {
        const QString version = reportedVersion(redis, QStringLiteral("v=([0-9]+\\.[0-9]+\\.[0-9]+)"));
        if (!version.isEmpty()) {
            DistributionBuild build{QStringLiteral("redis"),
                                    QStringLiteral("Redis"),
                                    {QStringLiteral("cache"), QStringLiteral("queue")},
                                    version,
                                    QStringLiteral("6379"),
                                    {{QStringLiteral("bin/redis-server"), redis}}};
            const QString cli = root.path(QStringLiteral("/usr/bin/redis-cli"));
            if (isProgram(cli)) build.links.append({QStringLiteral("bin/redis-cli"), cli});
            builds << build;
        }
    }
    return builds;
}

AvailableService* makeAvailableService(const DistributionBuild& build, QObject* parent) {
    // With a null parent no other object owns the entry, so deleting it falls to the caller.
    auto* entry = new AvailableService(parent);
    entry->type = build.type;
    entry->label = build.label;
    entry->categories = build.categories;
    entry->version = build.version;
    entry->defaultPort = build.defaultPort;
    entry->source = distributionSourcePrefix + build.type;
    entry->isAvailableForEveryone = true;
    entry->distributionLinks = build.links;
    return entry;
}

}  // namespace plix
