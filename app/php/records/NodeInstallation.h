#pragma once
// Node.js through the bundled Node version manager in <base>/config/nvm.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <expected>
#include <optional>
#include <system_error>

namespace plix {

class NodeInstallation {
public:
    // Node.js through the bundled Node version manager in <base>/config/nvm. Each step prints its progress and
    // failures; none raises.
    struct NodeDownloadInfo {
        QString version;  // "v22.11.0"
        QUrl url;  // the release archive for this host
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
    // The system's own Node.js: the first "node" on the PATH outside Plix's folders that answers --version within
    // five seconds. Blocks; not for the main thread.
    struct SystemNode {
        QString path;
        QString version;  // as it answers: "v18.19.0"
    };
    static std::optional<SystemNode> systemNode();
    // The folder names under <nvm>/versions/node ("v22.3.0"), newest first.
    static QStringList nvmInstalledNodeVersions();
    static std::optional<NodeDownloadInfo> resolveNodeDownload();
    // A release version ("v22.3.0", the whole text): it names the archive, its folder and its address.
    static bool isNodeReleaseVersion(const QString& version);
    // Checks the archive against the mirror's SHASUMS256.txt beside its URL before anything is unpacked.
    static bool installNodeFromArchive(const QString& archive, const NodeDownloadInfo& info);
    static void installNodeWithNvm();
};

// Splits at every line break character (LF, VT, FF, CR, CR LF as one, U+0085, U+2028, U+2029), making at most
// maxSplits splits; with omitEmpty, empty pieces are left out.
QStringList splitOnNewlines(const QString& text, int maxSplits, bool omitEmpty);

// Closes the descriptor; a failure of close is given to the caller.
std::expected<void, std::error_code> closeFileHandleThrowing(int fd);

}  // namespace plix
