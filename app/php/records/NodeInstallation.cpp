// Node.js for the user: the bundled Node version manager, its start-up lines, and the LTS release.
#include <QCryptographicHash>
#include <algorithm>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <climits>

#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/ShellStartup.h"
#include "app/base/ResourceFiles.h"
#include "app/process/Shell.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/host/Host.h"
#include "platform/process/StandardStreamsOnly.h"
#include "app/php/records/Logging.h"
#include "platform/netaccess/CheckedNetworkAccess.h"

namespace plix {

namespace {

const QString builtInNodeMirror = QStringLiteral("https://nodejs.org/dist");
// 1 << 20 is 1048576 bytes. Only a count above it aborts the transfer, so a list of exactly that
// size is still accepted.
constexpr qint64 maximumDigestListSize = 1 << 20;

// The version already carries its "v", so v22.11.0 gives node-v22.11.0- followed by the host's
// system and architecture names. resolveNodeDownload builds the archive's address from this name
// and installNodeFromArchive expects the unpacked folder under it, so both must keep using this
// function.
QString archiveFolderName(const QString& version) {
    return QStringLiteral("node-") + version + "-" + QString::fromStdString(platform::host::osName()) + "-" +
           QString::fromStdString(platform::host::nodeArchitecture());
}

// Exports NVM_DIR and the mirror, then loads nvm. Paths and the configured mirror travel as single-quoted words,
// so no character in them can change the command.
QString nvmPrelude(const QString& nvmPath) {
    // Unlike nvmCommandLine, this sets NVM_DIR whatever the environment holds and loads nvm.sh
    // each time, so the command works on the given folder. The ":-" form takes the default mirror
    // when NVM_NODEJS_ORG_MIRROR is unset or empty. The text ends in "; " so that callers can
    // append their command directly.
    return QStringLiteral("export NVM_DIR=") + shellQuoted(nvmPath) +
           "; export PLIX_DEFAULT_NODE_MIRROR=" + shellQuoted(NodeInstallation::defaultNodeMirror()) +
           "; export NVM_NODEJS_ORG_MIRROR=\"${NVM_NODEJS_ORG_MIRROR:-$PLIX_DEFAULT_NODE_MIRROR}\"; \\. " +
           shellQuoted(nvmPath + "/nvm.sh") + "; ";
}

QString capture(const QString& command) {
    Shell shell;
    return shell.captureOutput(command);
}

// Copies the folder with everything in it; the first failure ends the copy with its description.
bool copyFolder(const QString& source, const QString& target, QString* error) {
    if (!QDir().mkpath(target)) {
        *error = "Could not create the folder " + target;
        return false;
    }
    const QDir dir(source);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString destination = target + "/" + entry.fileName();
        // Links stay out of the recursion, so a link that points back to a parent folder cannot
        // make the copy descend forever.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!copyFolder(entry.filePath(), destination, error)) return false;
        } else if (!QFile::copy(entry.filePath(), destination)) {
            *error = "Could not copy " + entry.filePath() + " to " + destination;
            return false;
        }
    }
    return true;
}

// The mirror's SHASUMS256.txt beside the archive's address, at most 1 MiB; none when it cannot be read.
std::optional<QByteArray> fetchDigestList(const QUrl& archiveUrl, QString* error) {
    // Resolving a bare file name replaces the last segment of the path: an archive in the folder
    // v22.11.0 leads to the SHASUMS256.txt in that same folder.
    QUrl listUrl = archiveUrl.resolved(QUrl(QStringLiteral("SHASUMS256.txt")));
    platform::netaccess::CheckedNetworkAccess network;
    QNetworkRequest request(listUrl);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The abort gives the reply an error and finishes it, which ends the loop below. An oversized
    // list is therefore reported as a failure and is not returned cut short.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumDigestListSize) reply->abort();
    });
    // This nested event loop blocks the caller but still handles other events of its thread. A
    // reply that has already finished does not signal again, so entering the loop then would wait
    // without end.
    if (!reply->isFinished()) loop.exec();
    std::optional<QByteArray> body;
    if (reply->error() == QNetworkReply::NoError) {
        body = reply->readAll();
    } else {
        *error = listUrl.toString() + ": " + reply->errorString();
    }
    reply->deleteLater();
    return body;
}

// Whether the archive's SHA-256 is the one the mirror lists for its file name.
bool archiveMatchesMirrorDigest(const QString& archive, const QUrl& url, QString* error) {
    auto list = fetchDigestList(url, error);
    if (!list) return false;
    const QString fileName = url.fileName();
    QByteArray expected;
    for (const QByteArray& line : list->split('\n')) {
        // simplified() shrinks the gap between digest and name to one space, so an entry splits
        // into exactly two fields. The name has to match as a whole: an entry with a folder in
        // front of it is passed over. Should a name occur twice, the later digest counts. Lower
        // case matches what toHex() produces below.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2 && QString::fromUtf8(fields[1]) == fileName) expected = fields[0].toLower();
    }
    if (expected.isEmpty()) {
        *error = "SHASUMS256.txt lists no digest for " + fileName;
        return false;
    }
    QFile file(archive);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads from the open file until its end, so the archive need not be held in memory as
    // a whole.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        *error = "Could not read " + archive + ": " + file.errorString();
        return false;
    }
    if (hash.result().toHex() != expected) {
        *error = "the digest of " + fileName + " is not the one in SHASUMS256.txt";
        return false;
    }
    return true;
}

}  // namespace

// An empty stored value counts as not set, so clearing the setting brings the built-in mirror
// back.
QString NodeInstallation::defaultNodeMirror() {
    auto stored = platform::UserDefaults::standard().string(nodeMirrorDefaultsKey);
    return stored && !stored->isEmpty() ? *stored : builtInNodeMirror;
}

// The command is appended as shell text without quoting, so a caller must quote its own arguments.
// It follows a ";" and not "&&": it is tried even if nvm.sh was not found, and the shell then
// reports nvm as an unknown command.
QString NodeInstallation::nvmCommandLine(const QString& command) {
    return QStringLiteral("[ -n \"$NVM_DIR\" ] || export NVM_DIR=") + shellQuoted(nvmFolder()) +
           "; export PLIX_DEFAULT_NODE_MIRROR=" + shellQuoted(defaultNodeMirror()) +
           "; export NVM_NODEJS_ORG_MIRROR=\"${NVM_NODEJS_ORG_MIRROR:-$PLIX_DEFAULT_NODE_MIRROR}\"; "
           "type nvm >/dev/null 2>&1 || { [ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"; }; " +
           command;
}

QString NodeInstallation::nvmFolder() {
    QString folder = Paths::ensuredFolder(QStringLiteral("nvm"),
                                          Paths::ensuredFolder(QStringLiteral("config"), Paths::shared().baseDir));
    // Callers append "/nvm.sh" or "/versions/node" to this path, and it is written into start-up
    // files, so it is returned without a trailing slash.
    if (folder.endsWith('/')) folder.chop(1);
    return folder;
}

void NodeInstallation::installNvm() { installNvm(ShellStartup::userShellPath()); }

// Two things are needed: nvm.sh in the bundled folder and an NVM_DIR that the user's login shell
// knows. Each may be missing alone. With the script present but no NVM_DIR, only the start-up file
// is changed; with NVM_DIR set but no script, the files are copied and the check for an existing
// export further down keeps the start-up file from gaining a second block.
void NodeInstallation::installNvm(const QString& shellPath) {
    const QString nvm = nvmFolder();
    const bool hasScript = QFileInfo::exists(nvm + "/nvm.sh");
    const bool installed = isNvmInstalled(shellPath);
    if (installed && hasScript) {
        qCInfo(lcPhpRecords, "NVM is already installed.");
        return;
    }
    if (!hasScript) copyBundledNvm();

    // For a shell other than bash or zsh the nvm files are already copied at this point, but no
    // start-up file is touched.
    auto shell = detectUserShellName(shellPath);
    if (!shell || (*shell != QLatin1String("bash") && *shell != QLatin1String("zsh"))) {
        qCInfo(lcPhpRecords, "Unsupported shell.");
        return;
    }
    const QString file =
        resolveStartupFile(*shell == QLatin1String("zsh") ? QStringLiteral(".zshrc") : QStringLiteral(".bashrc"));

    // The folders go in as single-quoted words, so that a base folder holding " or $ stays one literal path.
    QString lines = "export NVM_DIR=" + shellQuoted(nvm) + "\n" +
                    "[ -s \"$NVM_DIR/nvm.sh\" ] && \\. \"$NVM_DIR/nvm.sh\"  # This loads nvm\n";
    if (*shell == QLatin1String("zsh")) {
        const QString script = shellQuoted(Paths::resourcesDir() + "/config/shell/zshrc.zsh");
        lines += "\n[[ -f " + script + " ]] && builtin source " + script;
    }

    QString error;
    // Held from the look at the file until it is written, so that two holders of this lock cannot
    // both read the old text and then overwrite each other's change.
    std::lock_guard lock(startupFileLock());
    if (QFileInfo::exists(file)) {
        // Text that is not valid UTF-8 could not be written back unchanged, so such a file is left
        // alone and only a log line tells of it.
        auto content = readValidUtf8(file);
        if (!content) {
            qCInfo(lcPhpRecords).noquote()
                << "Failed to update the PATH variable in the shell configuration file: could not read " + file +
                       " as UTF-8";
            return;
        }
        // The search covers the whole text, so an export the user wrote counts as well as one
        // added here. This makes repeated calls add the block once.
        if (content->contains(QStringLiteral("export NVM_DIR="))) return;
        const QString marker = QStringLiteral("# Plix injected NVM configuration\n");
        // The block normally goes at the end. If bash's guard for interactive shells starts at
        // offset 120, the first 120 characters stay in front, the block comes next, and the guard
        // with all that follows it comes last, so the block runs before the early return.
        QString updated = *content + "\n\n" + marker + lines;
        // Debian's ~/.bashrc returns early in shells that are not interactive; nvm is meant for those too.
        if (const qsizetype guard = *shell == QLatin1String("bash") ? bashInteractiveGuard(*content) : -1; guard >= 0)
            updated = content->left(guard) + marker + lines + "\n" + content->mid(guard);
        if (!replaceFile(file, updated.toUtf8(), &error))
            qCInfo(lcPhpRecords).noquote()
                << "Failed to update the PATH variable in the shell configuration file: " + error;
        return;
    }
    // A file that appeared since the check above is not overwritten, and that outcome is not
    // logged; only a real failure is.
    if (createFileUnlessExists(file, lines.toUtf8(), &error) == CreateResult::failed)
        qCInfo(lcPhpRecords).noquote() << "Failed to update the PATH variable in the shell configuration file: " +
                                              error;
}

void NodeInstallation::copyBundledNvm() {
    // Brings over only the names that the target lacks, so a repeated call keeps what is there.
    // Files come before folders, and the first failure logs its cause and ends the copy.
    const QString source = Paths::resourcesDir() + "/nvm";
    const QString target = nvmFolder();
    auto fail = [](const QString& description) {
        qCInfo(lcPhpRecords, "Failed to copy nvm");
        qCInfo(lcPhpRecords).noquote() << description;
    };
    const QDir dir(source);
    if (!dir.exists()) return fail("The folder " + source + " does not exist.");
    const auto all = QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | all)) {
        const QString destination = target + "/" + entry.fileName();
        // exists() follows links and is false for one whose target is gone, so the link itself is
        // asked about too. A name that is taken in either way is skipped.
        if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) continue;
        if (!QFile::copy(entry.filePath(), destination))
            return fail("Could not copy " + entry.filePath() + " to " + destination);
    }
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | all)) {
        const QString destination = target + "/" + entry.fileName();
        // A folder that exists is kept as it is; its contents are not compared or merged with the
        // bundled ones.
        if (QFileInfo(destination).isDir()) continue;
        QString error;
        if (!copyFolder(entry.filePath(), destination, &error)) return fail(error);
    }
}

bool NodeInstallation::isNvmInstalled() { return isNvmInstalled(ShellStartup::userShellPath()); }

bool NodeInstallation::isNvmInstalled(const QString& shellPath) {
    // The value comes from the user's login shell, not from this process, whose own environment
    // may lack what the start-up files export. A variable that names a missing folder counts as
    // not installed. Whether nvm.sh lies in that folder is not asked here.
    auto value = loginShellEnvironmentValue(QStringLiteral("NVM_DIR"), shellPath);
    if (!value) return false;
    const QString folder = value->trimmed();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

bool NodeInstallation::hasNvmNodeVersion() {
    // A missing folder gives an empty list and so false. One subfolder is enough, whatever its
    // name or contents.
    return !QDir(nvmFolder() + "/versions/node").entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
}

bool NodeInstallation::isNodeReleaseVersion(const QString& version) {
    static const QRegularExpression pattern(QStringLiteral("^v[0-9]+(\\.[0-9]+)*\\z"));
    return pattern.match(version).hasMatch();
}

std::optional<NodeInstallation::NodeDownloadInfo> NodeInstallation::resolveNodeDownload() {
    const QString nvm = nvmFolder();
    const QString script = nvm + "/nvm.sh";
    if (!QFileInfo::exists(script)) {
        qCInfo(lcPhpRecords).noquote() << "nvm.sh not found at " + script +
                                              QString::fromUtf8(" — cannot resolve Node.js download.");
        return std::nullopt;
    }
    // The shell may print other text too, so both answers carry a key at the start of their line
    // and the loop below ignores lines without one. The mirror is read back because the shell's
    // environment may name another than the default passed in.
    const QString output =
        capture(nvmPrelude(nvm) +
                "printf 'PLIX_NODE_VERSION=%s\\n' \"$(nvm version-remote --lts)\"; "
                "printf 'PLIX_NODE_MIRROR=%s\\n' \"${NVM_NODEJS_ORG_MIRROR:-$PLIX_DEFAULT_NODE_MIRROR}\"");

    QString version;
    // Stays in force when the shell prints no mirror line or an empty one. The version has no such
    // fallback: it stays empty and fails the check below.
    QString mirror = defaultNodeMirror();
    const QString versionKey = QStringLiteral("PLIX_NODE_VERSION=");
    const QString mirrorKey = QStringLiteral("PLIX_NODE_MIRROR=");
    auto trimmedRest = [](const QString& line, qsizetype from) {
        QString rest = line.mid(from);
        qsizetype start = 0, end = rest.size();
        while (start < end && (rest[start] == ' ' || rest[start] == '\t')) ++start;
        while (end > start && (rest[end - 1] == ' ' || rest[end - 1] == '\t')) --end;
        return rest.mid(start, end - start);
    };
    for (const QString& line : splitOnNewlines(output, INT_MAX, true)) {
        if (line.startsWith(versionKey)) {
            version = trimmedRest(line, versionKey.size());
        } else if (line.startsWith(mirrorKey)) {
            if (QString value = trimmedRest(line, mirrorKey.size()); !value.isEmpty()) mirror = value;
        }
    }
    // Without this, a mirror ending in "/" would give a double slash before the version.
    if (mirror.endsWith('/')) mirror.chop(1);

    if (!isNodeReleaseVersion(version)) {
        qCInfo(lcPhpRecords).noquote() << "Could not resolve the latest Node.js LTS version (got '" + version + "').";
        return std::nullopt;
    }
    // Strict mode makes an address with illegal characters invalid, where the tolerant parser
    // would try to repair it. The separate scheme check is needed because a mirror written without
    // its scheme can still parse as a valid relative address.
    const QUrl url(mirror + "/" + version + "/" + archiveFolderName(version) + ".tar.gz", QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        qCInfo(lcPhpRecords).noquote() << "Could not build a Node.js download URL for " + version + ".";
        return std::nullopt;
    }
    return NodeDownloadInfo{version, url, nvm};
}

bool NodeInstallation::installNodeFromArchive(const QString& archive, const NodeDownloadInfo& info) {
    // The version names folders below the NVM folder: only a plain version number may do that.
    if (!isNodeReleaseVersion(info.version)) {
        qCInfo(lcPhpRecords).noquote() << "Failed to prepare Node.js install directories: '" + info.version +
                                              "' is not a Node.js version";
        return false;
    }
    QString error;
    // The digest is looked up under the file name in info.url, so the local archive may have any
    // name. A digest list that cannot be fetched also ends the installation here.
    if (!archiveMatchesMirrorDigest(archive, info.url, &error)) {
        qCInfo(lcPhpRecords).noquote() << "Node.js archive refused before unpacking: " + error;
        return false;
    }

    const QString extractedName = archiveFolderName(info.version);
    const QString versions = info.nvmPath + "/versions/node";
    const QString target = versions + "/" + info.version;
    if (!QDir().mkpath(versions)) {
        qCInfo(lcPhpRecords).noquote() << "Failed to prepare Node.js install directories: could not create " + versions;
        return false;
    }
    // A private work folder beside the versions folder: the final move is a rename on one file system, and
    // nothing half unpacked ever appears among the versions.
    QTemporaryDir work(info.nvmPath + "/.plix-node-" + info.version + "-XXXXXX");
    if (!work.isValid()) {
        qCInfo(lcPhpRecords).noquote() << "Failed to prepare Node.js install directories: " + work.errorString();
        return false;
    }

    // GNU tar's defaults (no -P): members are kept below the work folder. A tar that fails has unpacked part of
    // the archive at best, so its status decides, not the folder it may have left.
    const ProgramRun tar = runProgramToEnd(QStringLiteral("/usr/bin/tar"),
                                           {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), work.path()});
    qCInfo(lcPhpRecords).noquote() << "Node.js tar extraction result: " + tar.output + tar.errors;
    if (!tar.succeeded()) {
        qCInfo(lcPhpRecords).noquote() << "Node.js tar extraction failed with status " +
                                              QString::number(tar.exitStatus) + ".";
        return false;
    }

    const QString extracted = work.path() + "/" + extractedName;
    // The archive has to hold one folder named as archiveFolderName says. For another layout the
    // method stops before it touches the installed versions.
    if (!QFileInfo(extracted).isDir()) {
        qCInfo(lcPhpRecords).noquote() << "Extracted Node.js folder not found at " + extracted + ".";
        return false;
    }

    // The old copy of the version is set aside until the new one is in place, and put back when the move fails.
    const QString previous = work.path() + "/previous";
    const bool hadPrevious = QFileInfo::exists(target);
    if (hadPrevious && !QDir().rename(target, previous)) {
        qCInfo(lcPhpRecords).noquote() << "Failed to move Node.js into the NVM versions directory: could not remove " +
                                              target;
        return false;
    }
    if (!QDir().rename(extracted, target)) {
        qCInfo(lcPhpRecords).noquote() << "Failed to move Node.js into the NVM versions directory: could not move " +
                                              extracted + " to " + target;
        if (hadPrevious) QDir().rename(previous, target);
        return false;
    }
    // Deletes the unpacking leftovers together with the previous copy of the version, which was
    // moved into this folder. It has to come after the rename above, since until then that copy is
    // the only one to go back to.
    work.remove();

    // Bash runs without the user's start-up files, so NVM_DIR and nvm come from the prelude alone.
    // The new version is already in place: a false result from here on does not mean that it was
    // taken out again.
    const ProgramRun alias = runProgramToEnd(
        QStringLiteral("/bin/bash"), {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"),
                                      nvmPrelude(info.nvmPath) + "nvm alias default " + shellQuoted(info.version)});
    qCInfo(lcPhpRecords).noquote() << "nvm alias default result: " + alias.output + alias.errors;
    if (!alias.succeeded()) {
        qCInfo(lcPhpRecords).noquote() << "nvm alias default failed with status " + QString::number(alias.exitStatus) +
                                              ".";
        return false;
    }
    return hasNvmNodeVersion();
}

void NodeInstallation::installNodeWithNvm() {
    // One installed version, LTS or not, is enough to skip the installation.
    if (hasNvmNodeVersion()) {
        qCInfo(lcPhpRecords, "A Node.js version is already installed via NVM.");
        return;
    }
    const QString nvm = nvmFolder();
    const QString script = nvm + "/nvm.sh";
    if (!QFileInfo::exists(script)) {
        qCInfo(lcPhpRecords).noquote() << "nvm.sh not found at " + script +
                                              QString::fromUtf8(" — cannot install Node.js.");
        return;
    }
    const QString output = capture(nvmPrelude(nvm) + "nvm install --lts && nvm alias default 'lts/*'");
    qCInfo(lcPhpRecords).noquote() << "nvm install --lts result: " + output;
}

QStringList NodeInstallation::nvmInstalledNodeVersions() {
    QDir folder(NodeInstallation::nvmFolder() + QStringLiteral("/versions/node"));
    QStringList versions = folder.entryList({QStringLiteral("v*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Compares the pieces as numbers, because as text v22.9.0 would come before v22.10.0 in this
    // newest-first order. For those two the first pieces tie at 22, then 10 > 9 decides. Missing
    // pieces count as 0, so v22 and v22.0.0 are equal.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        const QStringList x = a.mid(1).split('.'), y = b.mid(1).split('.');
        for (int i = 0; i < std::max(x.size(), y.size()); ++i) {
            const int p = i < x.size() ? x[i].toInt() : 0, q = i < y.size() ? y[i].toInt() : 0;
            if (p != q) return p > q;
        }
        return false;
    });
    return versions;
}

std::optional<NodeInstallation::SystemNode> NodeInstallation::systemNode() {
    const QString base = Paths::shared().baseDir;
    QStringList path = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Plix's own folders hold the Node.js it installs, which is not the system's.
    path.removeIf([&base](const QString& folder) { return folder.startsWith(base); });
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"), path);
    if (node.isEmpty()) return std::nullopt;
    QProcess probe;
    platform::process::passOnlyStandardStreams(probe);
    probe.start(node, {QStringLiteral("--version")});
    // Covers a program that did not start, one that takes longer than five seconds, a crash and a
    // non-zero exit code. The kill and the short wait then end a probe that is still running
    // before its QProcess is destroyed.
    if (!probe.waitForFinished(5000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        probe.kill();
        probe.waitForFinished(1000);
        return std::nullopt;
    }
    return SystemNode{node, QString::fromUtf8(probe.readAllStandardOutput()).trimmed()};
}

}  // namespace plix
