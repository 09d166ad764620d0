/*
 * Keeps the state of one PHP version and puts the distribution's PHP binaries into place under the
 * base folder. Setters of observed fields pass their change to the record's own thread, and the
 * recorded build and internal number survive a restart in the user defaults. Linking walks the
 * catalogue: it looks for both binaries of a version, decides whether what lies in bin may be
 * replaced, places a shell wrapper for the CLI and a link for FPM, then records the build and
 * writes a missing php.ini. The comparison functions at the end work on plain text and touch no
 * record.
 */
#include "app/php/records/PhpVersion.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/Shell.h"
#include "helper/messages/SystemRoot.h"
#include "platform/defaults/UserDefaults.h"
#include "app/php/records/Logging.h"

namespace plix {

// One lock serves the install flags of all records. It is held while a flag is tested or changed,
// not for the length of an install.
static std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// Observable fields change on the record's (main) thread only.
void onMainThread(QObject* context, std::function<void()> work) {
    // On the record's own thread the change is done when the setter returns. From another thread
    // it is queued, so the caller may still read the old value, and it is dropped if the record is
    // destroyed first.
    if (QThread::currentThread() == context->thread())
        work();
    else
        QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace

PhpVersion::PhpVersion(QString version, QObject* parent, std::optional<QString> completeVersion)
    : QObject(parent), m_version(std::move(version)), m_completeVersion(std::move(completeVersion)) {
    auto& defaults = platform::UserDefaults::standard();
    // Through the setter, which writes the same value back.
    setInstalledVersion(defaults.string(installedKey()));
    // A stored 0 becomes 1, the same number that clearInternalVersion goes back to.
    const qint64 stored = defaults.integer(internalKey());
    m_internalVersion = stored == 0 ? 1 : stored;
}

PhpVersion::~PhpVersion() = default;

QString PhpVersion::digits() const { return QString(m_version).remove('.'); }

QString PhpVersion::cliBinaryPath() const {
    return Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir) + "php" + digits();
}

QString PhpVersion::fpmBinaryPath() const { return cliBinaryPath() + "-fpm"; }

QString PhpVersion::configFolderPath() const { return Paths::shared().baseDir + "/config/php/" + digits() + "/"; }

// Both files must be there: "8.4" needs php84 and php84-fpm. Links are followed, so a link whose
// target is gone counts as not installed.
bool PhpVersion::isInstalled() const {
    const QString bin = Paths::shared().baseDir + "/bin/";
    return QFileInfo(bin + "php" + digits()).isFile() && QFileInfo(bin + "php" + digits() + "-fpm").isFile();
}

// The pair is given whole or not at all, so a system with the CLI package but no FPM yields
// nothing to link.
std::optional<PhpVersion::DistributionBinaries> PhpVersion::distributionBinaries() const {
    const auto root = helper::SystemRoot::fromEnvironment();
    DistributionBinaries found{root.path("/usr/bin/php" + m_version), root.path("/usr/sbin/php-fpm" + m_version)};
    for (const QString& path : {found.cli, found.fpm}) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    }
    return found;
}

void PhpVersion::setDownloading(bool downloading, bool cli) {
    onMainThread(this, [this, downloading, cli] {
        // The comparison sits inside the passed work so that the fields are read on the thread
        // that changes them.
        if (m_downloading == downloading && m_downloadingCli == cli) return;
        m_downloading = downloading;
        m_downloadingCli = cli;
        emit downloadStateChanged();
    });
}

void PhpVersion::setDownloadProgress(double progress) {
    onMainThread(this, [this, progress] {
        m_downloadProgress = progress;
        emit downloadStateChanged();
    });
}

void PhpVersion::setUpdateAvailable(bool available) {
    onMainThread(this, [this, available] {
        if (m_updateAvailable == available) return;
        m_updateAvailable = available;
        emit updateAvailableChanged(available);
    });
}

void PhpVersion::setInstalledVersion(const std::optional<QString>& installed) {
    onMainThread(this, [this, installed] {
        m_installedVersion = installed;
        auto& defaults = platform::UserDefaults::standard();
        if (installed)
            defaults.set(installedKey(), *installed);
        else
            defaults.remove(installedKey());
        // Emitted after the defaults are written, so a receiver that reads them finds the new
        // value. There is no test for an equal value: each call emits.
        emit installedVersionChanged();
    });
}

void PhpVersion::setInternalVersion(qint64 internalVersion) {
    m_internalVersion = internalVersion;
    platform::UserDefaults::standard().set(internalKey(), internalVersion);
}

void PhpVersion::clearInternalVersion() {
    platform::UserDefaults::standard().remove(internalKey());
    m_internalVersion = 1;
}

// Test and set happen under one lock, so of two threads asking together one gets true. That caller
// must end with endInstall, or later calls for this record keep returning false.
bool PhpVersion::beginInstall() {
    std::lock_guard lock(installMutex());
    if (m_installing) return false;
    m_installing = true;
    return true;
}

void PhpVersion::endInstall() {
    std::lock_guard lock(installMutex());
    m_installing = false;
}

QString cliWrapperText(const PhpVersion& version, const QString& cli) {
    // A single quote closes the quoted text, adds an escaped quote and opens it again: /home/o'x
    // becomes '/home/o'\''x'.
    auto quoted = [](QString text) {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    };
    // PHPRC names the folder of Plix's php.ini, read in place of the distribution's CLI one; the empty first
    // element of the scan path keeps the distribution's conf.d (its shared extensions), the version's own after it.
    const QString folder = version.configFolderPath();
    // The exec lets PHP take the shell's place, so its exit status and signals reach the caller
    // directly. Linking compares this text byte for byte, so changing it makes wrappers placed
    // earlier count as old and get replaced.
    return QStringLiteral("#!/bin/sh\n") + kCliWrapperMarker + version.version() +
           QStringLiteral(
               ": the distribution's build, with Plix's php.ini (the dump loader, mail() to the mail server)\n"
               "PHPRC=") +
           quoted(folder) + QStringLiteral("\nPHP_INI_SCAN_DIR=") +
           quoted(QLatin1Char(':') + folder + QStringLiteral("conf.d/")) +
           QStringLiteral("\nexport PHPRC PHP_INI_SCAN_DIR\nexec ") + quoted(cli) + QStringLiteral(" \"$@\"\n");
}

namespace {

// Whether <base>/bin/php<digits> is what an earlier start of ours placed for the distribution's build (its link or
// an older wrapper), so that it may be placed again; a build of the user's stays.
bool placedForDistribution(const PhpVersion& version, const PhpVersion::DistributionBinaries& found) {
    const QString path = version.cliBinaryPath();
    const QFileInfo info(path);
    // A link to the distribution's CLI is ours, and so is one that leads nowhere, as after the
    // distribution's package was removed or moved.
    if (info.isSymLink()) return info.symLinkTarget() == QFileInfo(found.cli).absoluteFilePath() || !info.exists();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = file.read(64 * 1024);
    // A wrapper equal to the current text gives false, as it needs no new placing; the caller
    // recognises that case itself.
    return text.contains(kCliWrapperMarker.toUtf8()) && text != cliWrapperText(version, found.cli).toUtf8();
}

// A linked version reads Plix's php.ini as an installed one does: without it its pools would run on the
// distribution's defaults, with no dump loader, extension or mail catcher, which are set up in that file.
void writeMissingPhpIni(const PhpVersion& version) {
    // An existing php.ini is left alone, which also spares the rebuilding of the certificate
    // bundle that comes with writing one.
    if (!QFileInfo::exists(PhpConfiguration::phpIniPath(version.version())))
        PhpConfiguration::writePhpConfiguration(version.version());
}

}  // namespace

// The build of a version linked from the distribution is the one its binary reports ("8.2.29"): no update service
// records one for it.
void recordDistributionBuild(PhpVersion& version, const QString& cli) {
    // The -n keeps php.ini out of the run, so that its settings cannot add text to the output.
    const ProgramRun run = runProgramToEnd(
        cli, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("echo PHP_VERSION;")}, QDir::rootPath());
    const QString build = run.output.trimmed();
    static const QRegularExpression form(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+[A-Za-z0-9.+~-]*$"));
    // The dot in the prefix keeps 8.20.1 from passing for 8.2. Output that does not fit, such as a
    // warning, leaves the recorded build as it was.
    if (!run.succeeded() || !build.startsWith(version.version() + QLatin1Char('.')) || !form.match(build).hasMatch())
        return;
    if (version.installedVersion() != build) version.setInstalledVersion(build);
}

QStringList linkDistributionPhpVersions() {
    QStringList linked;
    for (PhpVersion* version : RuntimeCatalogue::phpVersions()) {
        auto found = version->distributionBinaries();
        if (!found) continue;
        const bool ours = placedForDistribution(*version, *found);
        if (version->isInstalled() && !ours) {
            // The current wrapper: linked by this or an earlier start, its build as the distribution has it now.
            QFile file(version->cliBinaryPath());
            if (file.open(QIODevice::ReadOnly) &&
                file.read(64 * 1024) == cliWrapperText(*version, found->cli).toUtf8()) {
                recordDistributionBuild(*version, found->cli);
                writeMissingPhpIni(*version);
            }
            continue;
        }
        QString error;
        if (linkPhpBinaries(*version, *found, &error)) {
            // Only versions placed in this call are listed; one whose wrapper was already current
            // is not.
            linked << version->version();
            recordDistributionBuild(*version, found->cli);
            writeMissingPhpIni(*version);
        } else {
            qCInfo(lcPhpRecords).noquote()
                << QStringLiteral("Failed to link PHP ") + version->version() + QStringLiteral(": ") + error;
        }
    }
    return linked;
}

bool linkPhpBinaries(const PhpVersion& version, const PhpVersion::DistributionBinaries& binaries, QString* error) {
    // Each is made aside and renamed over the destination, so an installed binary is replaced in one step.
    auto place = [&](const QString& destination, const std::function<bool(const QByteArray&)>& make) {
        // The temporary name lies in the destination's folder, so the rename stays within one file
        // system. The process id keeps two running instances apart, and a leftover of that name is
        // removed first because both makers refuse an existing file.
        const QString aside = destination + QStringLiteral(".link-") + QString::number(::getpid());
        const QByteArray asideName = QFile::encodeName(aside);
        ::unlink(asideName.constData());
        if (!make(asideName) || ::rename(asideName.constData(), QFile::encodeName(destination).constData()) != 0) {
            *error = destination + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            ::unlink(asideName.constData());
            return false;
        }
        return true;
    };
    auto link = [](const QString& target) {
        return [target](const QByteArray& at) {
            return ::symlink(QFile::encodeName(target).constData(), at.constData()) == 0;
        };
    };
    // The CLI is a wrapper: the distribution's binary reads its own php.ini, which knows nothing of Plix.
    const QByteArray wrapper = cliWrapperText(version, binaries.cli).toUtf8();
    auto write = [&wrapper](const QByteArray& at) {
        const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        if (fd < 0) return false;
        // A short write counts as a failure, so a cut-off script is not renamed into place.
        const bool written = ::write(fd, wrapper.constData(), size_t(wrapper.size())) == wrapper.size();
        const int saved = errno;
        ::close(fd);
        // Closing may change errno, which place reads for its message.
        errno = saved;
        return written;
    };
    // The wrapper goes first: if it fails, the FPM path is not touched. If the link fails after
    // it, the new wrapper stays and the result is false.
    return place(version.cliBinaryPath(), write) && place(version.fpmBinaryPath(), link(binaries.fpm));
}

// Runs of digits compare as numbers and other characters by code, so 8.2.9 comes before 8.2.10,
// which plain text order would reverse.
int compareNumeric(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros are skipped, so "08" equals "8" and "0" equals "00".
            qsizetype si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            qsizetype ei = si, ej = sj;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Without leading zeros the longer run is the larger number. Nothing is converted to
            // an integer, so a run of any length cannot overflow.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (qsizetype k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // Here one text is used up: the one with something left is the greater, as 8.2.1 is over 8.2.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool isNewerVersion(const QString& candidate, const std::optional<QString>& installed) {
    if (!installed) return true;
    struct Reduced {
        QString core;
        bool preRelease;
    };
    auto reduce = [](QString text) {
        if (text.startsWith('v')) text.remove(0, 1);
        // The text from the first dash on is cut off and only its presence is kept: "v8.4.0-rc1"
        // becomes the core 8.4.0, marked as a pre-release.
        qsizetype dash = text.indexOf('-');
        return Reduced{dash < 0 ? text : text.left(dash), dash >= 0};
    };
    Reduced c = reduce(candidate), i = reduce(*installed);
    int order = compareNumeric(c.core, i.core);
    if (order != 0) return order > 0;
    // With equal cores, 8.4.0 is newer than 8.4.0-rc1 and not the other way round. Two
    // pre-releases of one core, such as rc1 and rc2, count as equally new.
    return !c.preRelease && i.preRelease;
}

}  // namespace plix
