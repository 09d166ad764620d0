#pragma once
// The one holder of the application's base folder and the user's login name, and the few locations many parts
// of the application need. Folders below the base folder are created on first use.
#include <QString>
#include <optional>

namespace plix {

class Paths {
public:
    // Created once on first use; never replaced.
    static const Paths& shared();

    const QString baseDir;  // no trailing "/"
    const QString userName;

    // parent + ("/" unless parent ends in "/") + name + "/". Tries to create the folder every time; the path is
    // returned whether or not that worked (a failure is logged).
    static QString ensuredFolder(const QString& name, const QString& parent);
    // The base folder holds the FastCGI sockets, configurations and logs of the user's sites: it is created
    // for the user alone (0700), and an existing one that others could enter is closed to them.
    static void ensureBaseFolder(const QString& base);

    // The user's projects folder: the "plix_sites_path" setting as stored, or ~/Plix.
    static QString sitesPath();
    static QString ensureSitesDirectory(const std::optional<QString>& path = std::nullopt);

    // Files carried with the application. A missing resource is a broken installation and ends the program.
    static QString appResourcePath(const QString& fileName);
    static QString tessikScriptPath(const QString& scriptName);
    static QString siteServerScriptPath();
    static QString dumpLoaderScriptPath();
    // Where the dump loader lies among the resources, whether or not it is there yet (php.ini names it).
    static QString dumpLoaderPath();

    // The folder the application's resources are found in (see docs/platform.md).
    static QString resourcesDir();

    // The Unix socket the web server reaches the internal API server's page routes on, in <base>/run (0700): a
    // browser reaches them only through its page's own site, never on a loopback port another account may hold.
    static QString apiPageSocketPath();

private:
    Paths(QString baseDir, QString userName);
};

class Filesystem {
public:
    // Copies source into targetFolder/fileName, replacing what is there, with mode 0755. The first failing step
    // ends the copy silently: the caller goes on with its next file.
    static void copyExecutable(const QString& source, const QString& fileName, const QString& targetFolder);
};

// The path or URL without its trailing slashes; "/" itself stays.
QString withoutTrailingSlash(QString path);

}  // namespace plix
