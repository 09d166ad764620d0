#include "helper/ClientRequirement.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/messages/RegularFile.h"

namespace plix::helper {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

std::expected<void, QString> checkOwnership(const struct stat& info, const QString& what) {
    if (info.st_uid != 0) return std::unexpected(what + QStringLiteral(" does not belong to root"));
    if (info.st_mode & (S_IWGRP | S_IWOTH)) return std::unexpected(what + QStringLiteral(" is writable by others than root"));
    return {};
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<void, QString> checkRootOwnedChain(const QString& path) {
    char* resolved = ::realpath(path.toLocal8Bit().constData(), nullptr);
    if (!resolved) return std::unexpected(path + QStringLiteral(": ") + errnoText());
    QString current = QString::fromLocal8Bit(resolved);
    std::free(resolved);
    for (;;) {
        struct stat info{};
        if (::lstat(current.toLocal8Bit().constData(), &info) != 0) return std::unexpected(current + QStringLiteral(": ") + errnoText());
        if (auto ok = checkOwnership(info, current); !ok) return ok;
        if (current == QStringLiteral("/")) return {};
        current = QFileInfo(current).absolutePath();
    }
}

std::expected<AuthorizedClients, QString> AuthorizedClients::load(const QString& path) {
    auto opened = openRegularFile(path, O_NOFOLLOW);
    if (!opened) return std::unexpected(QStringLiteral("no record of authorized clients at ") + opened.error());
    const int fd = opened->fd;
    FdCloser closer{fd};
    const struct stat& info = opened->info;
    if (auto ok = checkOwnership(info, path); !ok) return std::unexpected(ok.error());
    if (info.st_size > 64 * 1024) return std::unexpected(path + QStringLiteral(" is too large"));
    QByteArray bytes(static_cast<qsizetype>(info.st_size), '\0');
    if (::read(fd, bytes.data(), static_cast<size_t>(bytes.size())) != bytes.size()) return std::unexpected(path + QStringLiteral(": short read"));
    auto list = parsePropertyList(bytes);
    if (!list) return std::unexpected(path + QStringLiteral(": ") + list.error().description());
    AuthorizedClients clients;
    const QVariant executable = list->value(QStringLiteral("ExecutablePath"));
    if (executable.typeId() != QMetaType::QString || !QDir::isAbsolutePath(executable.toString())) {
        return std::unexpected(path + QStringLiteral(": ExecutablePath must be an absolute path"));
    }
    clients.executablePath = executable.toString();
    const QVariant users = list->value(QStringLiteral("UserIDs"));
    if (users.typeId() != QMetaType::QVariantList) return std::unexpected(path + QStringLiteral(": UserIDs must be a list"));
    for (const QVariant& user : users.toList()) {
        if (user.typeId() != QMetaType::ULongLong || user.toULongLong() > 0xFFFFFFFEull) {
            return std::unexpected(path + QStringLiteral(": UserIDs must hold user numbers"));
        }
        clients.userIds.append(static_cast<uid_t>(user.toULongLong()));
    }
    return clients;
}

std::expected<ClientRequirement, QString> ClientRequirement::parse(const QString& text) {
    static const QRegularExpression identifierClause(QStringLiteral(R"re(^identifier\s+"([^"]+)"\z)re"));
    static const QRegularExpression versionClause(QStringLiteral(R"re(^info\s*\[\s*CFBundleVersion\s*\]\s*>=\s*"([^"]+)"\z)re"));
    ClientRequirement requirement;
    bool anchored = false;
    for (const QString& raw : text.split(QStringLiteral(" and "))) {
        const QString clause = raw.trimmed();
        if (clause == QStringLiteral("anchor installed")) {
            anchored = true;
        } else if (auto m = identifierClause.match(clause); m.hasMatch()) {
            requirement.identifier_ = m.captured(1);
        } else if (auto v = versionClause.match(clause); v.hasMatch()) {
            requirement.minimumVersion_ = HelperVersion::fromText(v.captured(1));
            if (!requirement.minimumVersion_) return std::unexpected(QStringLiteral("invalid version in requirement clause: ") + clause);
        } else {
            return std::unexpected(QStringLiteral("unknown requirement clause: ") + clause);
        }
    }
    // Without the anchor any program that copies the identity would pass.
    if (!anchored) return std::unexpected(QStringLiteral("the requirement does not anchor the client to its installed executable"));
    return requirement;
}

std::expected<void, QString> ClientRequirement::check(const platform::xpc::PeerCredentials& peer,
                                                      const AuthorizedClients& clients) const {
    if (!clients.userIds.contains(peer.uid)) return std::unexpected(QStringLiteral("user %1 is not recorded").arg(peer.uid));
    // The peer's executable as the kernel maps it, not a path that could be swapped after the look-up.
    const QByteArray procExe = QByteArrayLiteral("/proc/") + QByteArray::number(peer.pid) + QByteArrayLiteral("/exe");
    auto opened = openRegularFile(QString::fromLatin1(procExe));
    if (!opened) return std::unexpected(QStringLiteral("cannot open the executable of pid %1: %2").arg(peer.pid).arg(opened.error()));
    const int fd = opened->fd;
    FdCloser closer{fd};
    const struct stat& running = opened->info;
    struct stat installed{};
    if (::stat(clients.executablePath.toLocal8Bit().constData(), &installed) != 0 || running.st_dev != installed.st_dev ||
        running.st_ino != installed.st_ino) {
        return std::unexpected(QStringLiteral("pid %1 does not run %2").arg(peer.pid).arg(clients.executablePath));
    }
    if (auto ok = checkRootOwnedChain(clients.executablePath); !ok) return ok;
    if (!identifier_ && !minimumVersion_) return {};
    auto bytes = readElfSection(fd, kInfoPropertyListSection);
    if (!bytes) return std::unexpected(bytes.error().description());
    auto info = parsePropertyList(*bytes);
    if (!info) return std::unexpected(info.error().description());
    const QVariant identifier = info->value(QStringLiteral("CFBundleIdentifier"));
    if (identifier_ && (identifier.typeId() != QMetaType::QString || identifier.toString() != *identifier_)) {
        return std::unexpected(QStringLiteral("the client is not ") + *identifier_);
    }
    if (minimumVersion_) {
        const QVariant text = info->value(QStringLiteral("CFBundleVersion"));
        auto version = text.typeId() == QMetaType::QString ? HelperVersion::fromText(text.toString()) : std::nullopt;
        if (!version || *version < *minimumVersion_) {
            return std::unexpected(QStringLiteral("the client's version is older than ") + minimumVersion_->rawValue);
        }
    }
    return {};
}

}  // namespace plix::helper
