#include "helper/SelfUpdate.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "helper/MonitoredProcessManager.h"
#include "platform/dispatch/Dispatch.h"
#include "helper/messages/RegularFile.h"

namespace plix::helper {

namespace {

// Far above any helper build; a larger file is no candidate.
constexpr off_t kMaxCandidateSize = 256 * 1024 * 1024;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The whole candidate through one descriptor; it must be a regular file of root that nobody else may change. The
// requester names the path: a terminal, a FIFO or a device there is refused before anything is read.
std::expected<QByteArray, UpdateError> readCandidate(const QString& path, bool& ownedByRoot) {
    auto opened = openRegularFile(path, O_NOFOLLOW);
    if (!opened) return std::unexpected(UpdateError{UpdateErrorKind::unreadableCandidate, opened.error()});
    const int fd = opened->fd;
    const struct stat& info = opened->info;
    if (info.st_size > kMaxCandidateSize) {
        ::close(fd);
        return std::unexpected(
            UpdateError{UpdateErrorKind::unreadableCandidate, path + QStringLiteral(": not an executable file")});
    }
    ownedByRoot = info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::unexpected(
                UpdateError{UpdateErrorKind::unreadableCandidate, path + QStringLiteral(": ") + errnoText()});
        }
        if (n == 0) break;
        bytes.append(buffer, n);
        if (bytes.size() > kMaxCandidateSize) {
            ::close(fd);
            return std::unexpected(
                UpdateError{UpdateErrorKind::unreadableCandidate, path + QStringLiteral(": too large")});
        }
    }
    ::close(fd);
    return bytes;
}

// Temporary file beside the target, then rename: the target is either the old or the whole new executable.
std::expected<void, UpdateError> writeAtomically(const QString& target, const QByteArray& bytes) {
    QByteArray pattern = QFile::encodeName(target) + ".update-XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    auto failed = [&](const QString& step) {
        const QString reason = step + QStringLiteral(": ") + errnoText();
        if (fd >= 0) ::close(fd);
        ::unlink(pattern.constData());
        return std::unexpected(UpdateError{UpdateErrorKind::unwritableTarget, target + QStringLiteral(": ") + reason});
    };
    if (fd < 0) return failed(QStringLiteral("create"));
    qsizetype written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed(QStringLiteral("write"));
        written += n;
    }
    // Owned by root and executable, as the service manager requires.
    if (::fchown(fd, 0, 0) != 0 && ::geteuid() == 0) return failed(QStringLiteral("chown"));
    if (::fchmod(fd, 0755) != 0) return failed(QStringLiteral("chmod"));
    if (::fsync(fd) != 0) return failed(QStringLiteral("fsync"));
    ::close(fd);
    fd = -1;
    if (::rename(pattern.constData(), QFile::encodeName(target).constData()) != 0)
        return failed(QStringLiteral("rename"));
    return {};
}

std::expected<HelperToolInfoPropertyList, IdentityError> infoOf(const QByteArray& image) {
    auto section = imageSection(image, kInfoPropertyListSection);
    if (!section) return std::unexpected(section.error());
    auto list = parsePropertyList(*section);
    if (!list) return std::unexpected(list.error());
    return HelperToolInfoPropertyList::fromDictionary(*list);
}

}  // namespace

std::expected<VersionComparison, IdentityError> compareHelperVersions(const QByteArray& candidate) {
    auto own = HelperToolInfoPropertyList::fromOwnImage();
    if (!own) return std::unexpected(own.error());
    auto other = infoOf(candidate);
    if (!other) return std::unexpected(other.error());
    return VersionComparison{own->version < other->version, own->version, other->version};
}

std::expected<void, UpdateError> updateHelperTool(const QString& candidatePath) {
    bool ownedByRoot = false;
    auto candidate = readCandidate(candidatePath, ownedByRoot);
    if (!candidate) return std::unexpected(candidate.error());
    auto matches = CodeInfo::doesPublicKeyMatch(candidatePath, *candidate);
    if (!matches) return std::unexpected(UpdateError{UpdateErrorKind::codeInfo, matches.error().description()});
    if (!ownedByRoot || !*matches) {
        helperLog(QStringLiteral("update failed: security requirements not met"));
        return {};
    }
    auto ownLaunchd = readElfSection(QStringLiteral("/proc/self/exe"), kLaunchdPropertyListSection);
    if (!ownLaunchd) return std::unexpected(UpdateError{UpdateErrorKind::identity, ownLaunchd.error().description()});
    auto otherLaunchd = imageSection(*candidate, kLaunchdPropertyListSection);
    if (!otherLaunchd)
        return std::unexpected(UpdateError{UpdateErrorKind::identity, otherLaunchd.error().description()});
    if (*ownLaunchd != *otherLaunchd) {
        helperLog(QStringLiteral("update failed: launchd property list has changed"));
        return {};
    }
    auto versions = compareHelperVersions(*candidate);
    if (!versions) return std::unexpected(UpdateError{UpdateErrorKind::identity, versions.error().description()});
    if (!versions->isNewer) {
        helperLog(QStringLiteral("update failed: not a newer version. current: ") + versions->current.description() +
                  QStringLiteral(", other: ") + versions->other.description() + QStringLiteral("."));
        return {};
    }
    auto location = CodeInfo::currentCodeLocation();
    if (!location) return std::unexpected(UpdateError{UpdateErrorKind::codeInfo, location.error().description()});
    if (auto written = writeAtomically(*location, *candidate); !written) return std::unexpected(written.error());
    helperLog(QStringLiteral("update succeeded: current version ") + versions->current.description() +
              QStringLiteral(" exiting..."));
    // The next helper starts on the next request and takes the services over, their output included.
    platform::dispatch::mainSync([] { MonitoredProcessManager::shared().handOver(); });
    std::fflush(stdout);
    std::fflush(stderr);
    // Not through static destructors: the supervised processes outlive the helper.
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace plix::helper
