#pragma once
// Type-level home of the application's set-up work: the version catalogues and the preferred PHP version.
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <expected>
#include <mutex>
#include <functional>
#include <optional>
#include <system_error>

#include "app/process/LoginShell.h"
#include "app/foundation/PhpVersion.h"

namespace plix {

// The error a failed lookup of an installed PHP or Node version gives.
struct PlixError {
    enum class Kind { versionNotFound };
    Kind kind;
    QString message;

    static PlixError versionNotFound(QString message) { return {Kind::versionNotFound, std::move(message)}; }
};

class Plix {
public:
    // "8.6" down to "7.4"; created once, shared by every part that offers or checks PHP versions.
    static const QList<PhpVersion*>& phpVersions();
    // "24.x" down to "16.x".
    // The supported majors, not installed: the same five records for the whole run.
    static const NodeVersions& nodeVersions();

    // "8.5" when installed, else the first installed version in catalogue order, else "8.5".
    static QString preferredPhpVersion();

    // Configuration files of the web server, the resolver and the site tool. Files copied from templates are
    // written only when missing, so that edits survive; the error pages and the Studio snippet are rewritten
    // on every call. Each writer prints its own failures.
    static void writeNginxSiteConfig();
    static void writeNginxBaseConfig();
    static void writeDnsmasqConfig();
    static void writeSitesToolConfig();
    static void writeErrorPages();
    static void writeStudioNginxSnippet();
    // The server block of the web database manager (database.plix.<tld>), rewritten on every call with this
    // user's paths and the site tool's web-server port: <base>/config/nginx/default-sites/adminer.conf.
    static void writeDatabaseManagerSite();
    // Set by the app-server manager: writes its pieces of the web-server configuration for the internal API
    // port and the error-pages folder (with its trailing "/").
    static inline std::function<void(qint64 apiPort, const QString& errorPagesFolder)> appServerNginxWriter;

    // PHP configuration of one version ("8.4"): FPM pool, debug pool, Xdebug ini, php.ini (then the
    // certificate bundle). Written only when missing; the bundle is rebuilt on every php.ini call.
    static void writeFpmConfig(const QString& version);
    static void writeDebugFpmConfig(const QString& version);
    // The Xdebug build for the version: the bundled one, else the distribution's (php<version>-xdebug); none
    // when neither is there.
    static std::optional<QString> xdebugExtensionPath(const QString& version);
    static void writeXdebugConfig(const QString& version);
    static void writePhpConfiguration(const QString& version);
    static void writeCertificateBundle();
    // <base>/bin/php<digits> of the newest installed version between minimum and maximum (both included).
    static std::expected<QString, PlixError> phpBinaryForVersionRange(const QString& minimum, const QString& maximum);

    // Whether the file starts with the magic number of this system's native executable image.
    static bool isMachOExecutable(const QString& path);
    // The first "x.y.z" (with an optional "-pre.release") in what the executable prints; never runs a script.
    static std::optional<QString> detectToolVersion(const QString& executable, const QStringList& arguments,
                                                    const QString& toolName);
    // Whether a tool of the resources must replace the copy in targetFolder. Each decision prints its reason
    // (the version decision nothing when both files are identical); nothing is copied here.
    // By modification date: the resource "name" (with its extension) against targetFolder/targetName.
    static bool shouldCopyResource(const QString& name, const std::optional<QString>& extension,
                                   const QString& targetName, const QString& targetFolder);
    // By the version both copies print; by date when the resource's version cannot be read.
    static bool shouldCopyVersionedTool(const QString& toolName, const QStringList& probeArguments,
                                        const QString& targetFolder);
    // The same decisions for several tools, their version probes started at once, here; each decision waits for
    // its probes and prints its reason when it is called, so the log reads as with one call after another.
    struct VersionedTool {
        QString name;
        QStringList probeArguments;
        QString targetFolder;
    };
    static QList<std::function<bool()>> shouldCopyVersionedTools(const QList<VersionedTool>& tools);

    // Makes the version ("8.4") the global one: records it under "activeVersion", restarts or adds its FPM
    // service, retires the pools of versions nothing uses, and points bin/php, bin/php-fpm, plix.sock and plix-debug.sock
    // at it.
    // Defined with the services it drives (app/services); callers link app_services.
    static void usePhpVersion(const QString& version);
    // Points plix.sock and plix-debug.sock at the pools of the active version when it is installed and they point
    // elsewhere or nowhere (a first start, or a base folder the PHP switch never saw), so that nginx reaches PHP;
    // bin/php and bin/php-fpm likewise at the version's commands. Gives whether it changed the sockets. Defined with
    // usePhpVersion.
    static bool linkGlobalPhpSockets();

    // Node.js through the bundled Node version manager in <base>/config/nvm. Each step prints its progress and
    // failures; none raises.
    struct NodeDownloadInfo {
        QString version;  // "v22.11.0"
        QUrl url;         // the release archive for this host
        QString nvmPath;  // no trailing "/"
    };
    // The user default holding the Node.js distribution mirror used when NVM_NODEJS_ORG_MIRROR is not set.
    static inline const QString nodeMirrorDefaultsKey = QStringLiteral("nodeDistributionMirrorURL");
    static QString defaultNodeMirror();
    static QString nvmFolder();
    // The command line for a login shell that runs an nvm command: the start-up file may have defined nvm, but
    // Debian's ~/.bashrc returns early in a shell that is not interactive, so nvm.sh is loaded here when it did not
    // ($NVM_DIR, else the bundled folder), with the configured mirror unless the environment names one.
    static QString nvmCommandLine(const QString& command);
    static void installNvm();
    // The same for the user whose login shell is at shellPath.
    static void installNvm(const QString& shellPath);
    static void copyBundledNvm();
    static bool isNvmInstalled();
    static bool isNvmInstalled(const QString& shellPath);
    static bool hasNvmNodeVersion();
    // The folder names under <nvm>/versions/node ("v22.3.0"), newest first.
    static QStringList nvmInstalledNodeVersions();
    static std::optional<NodeDownloadInfo> resolveNodeDownload();
    // A release version ("v22.3.0", the whole text): it names the archive, its folder and its address.
    static bool isNodeReleaseVersion(const QString& version);
    // Checks the archive against the mirror's SHASUMS256.txt beside its URL before anything is unpacked.
    static bool installNodeFromArchive(const QString& archive, const NodeDownloadInfo& info);
    static void installNodeWithNvm();

    // Installs the command-line tools into <base>/bin and puts that folder on the PATH of the user's shell start-up
    // file. PHP finds Plix's ini files through the bin folder's wrappers, not through the start-up file.
    static void linkBundledBinaries();
    // Returns once no copy of the tools is under way (waiting at most 30 s): on a first launch the tools arrive a
    // moment after the tray, and a tool started before that would not be found.
    static void awaitBundledBinaries();
    // Whether /etc/sudoers.d/plix names the resources folder and /bin/kill: set up here before.
    static bool hasSudoersEntry();
    // Set by the tool updater: seeds the updatable sidecar tools from the resources.
    static inline std::function<void()> seedBundledTools;
    // Set by the tool updater: seeds the sidecar tools into <base>/bin/tools from their archives, moves the flat
    // layout in and switches in a version staged last run; blocks the bootstrap while it runs.
    static inline std::function<void()> prepareSidecarTools;
    // The bootstrap of every start: writes what is missing of the web-server, resolver, site-tool and PHP
    // configuration, refreshes the error pages and the Studio snippet, then ensures the helper, which calls
    // finishLaunchAfterHelper (the onboarding form reports to its completion instead).
    static void initialize(const std::function<void()>& finishLaunchAfterHelper);
    // The completion gets whether the helper is installed and, when not, the sentence the page shows.
    static void initializeFromOnboarding(const std::function<void(bool, const QString&)>& completion);
    // The stored "onboarding_completed"; without one, true (and stored) when the helper or the sudoers entry
    // shows an earlier set-up.
    static bool isOnboardingCompleted();
    static bool hasTessikConfigFolder();
    // Set by the app-server manager: its part of the start-up.
    static inline std::function<void()> startAppServerManager;
    // Set by the app-server manager: stops every app (force: their groups killed); the quit path calls it.
    static inline std::function<void(bool force)> stopAppServers;

    // Installs or updates the helper when it is missing or outdated, then finishes the launch; a cancelled
    // prompt shows an "Error" alert and asks again, any other failure lets the launch go on without the helper.
    static void ensureHelperTool(const std::function<void()>& finishLaunchAfterHelper);
    // The same for onboarding: the completion gets whether the helper is now installed.
    static void ensureHelperToolForOnboarding(const std::function<void(bool)>& completion);
    // Modal alert with one "OK" button; from another thread it is shown later on the main thread.
    static void showAlert(const QString& title, const QString& message, int style);
    // Asked after a cancelled helper prompt, with the prompt's text, and after a failed installation, with its
    // reason: true asks again, false goes on without the helper. Unset: an "Error" alert, then the prompt again
    // after a cancel, the launch without the helper after a failure.
    static inline std::function<bool(const QString& message)> helperRetryPresenter;
    // Replaceable presenter of showAlert (tests answer the alert themselves).
    static inline std::function<void(const QString& title, const QString& message, int style)> alertPresenter;
    // The program pkexec stands for: it runs the installer as root, 126 when the user dismissed the prompt.
    static QString helperPromptCommand();
    // The installer beside the application's executable (tests name the built one).
    static std::function<QString()> helperInstallerPath;

    // The user's login shell whose start-up file the PATH lines go to; tests name another shell.
    static inline std::function<QString()> userShellPath = [] { return userLoginShellPath(); };
};

// Start-up file text helpers. Trims blanks, then quotes, then trailing "/" (a lone "/" stays).
QString normalizeShellPath(const QString& path);
// Held around every read-change-replace of a shell start-up file, so that two edits never lose each other's lines.
std::mutex& startupFileLock();
// ~/fileName, one level of symbolic link followed (a relative target below the home folder).
QString resolveStartupFile(const QString& fileName);
// Where bash's interactive-shell guard starts in a start-up file, -1 without one; lines meant for every shell
// go before it.
qsizetype bashInteractiveGuard(const QString& contents);
// Whether a PATH value holds the folder, compared normalised.
bool pathListContains(const QString& pathList, const QString& folder);

// Splits at every line break character (LF, VT, FF, CR, CR LF as one, U+0085, U+2028, U+2029), making at most
// maxSplits splits; with omitEmpty, empty pieces are left out.
QStringList splitOnNewlines(const QString& text, int maxSplits, bool omitEmpty);

// Closes the descriptor; a failure of close is given to the caller.
std::expected<void, std::error_code> closeFileHandleThrowing(int fd);

}  // namespace plix
