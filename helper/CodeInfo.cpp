/*
 * Reads the helper's own executable and judges whether a candidate executable carries the same
 * identity. The comparison rests on the property list embedded in an ELF section and on root's
 * ownership of the candidate's path. Images held in memory go through a memory file to reach the
 * descriptor-based section reader.
 */
#include "helper/CodeInfo.h"

#include <QFileInfo>

#include <sys/mman.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "helper/messages/RegularFile.h"

namespace plix::helper {

// The switch has no default; the last return serves only a value outside the enumeration.
QString CodeInfoError::description() const {
    switch (kind) {
    case CodeInfoErrorKind::codeLocationNotRetrievable:
        return QStringLiteral("The helper's own executable cannot be found: ") + detail;
    case CodeInfoErrorKind::externalStaticCodeNotRetrievable:
        return QStringLiteral("The candidate executable cannot be read: ") + detail;
    case CodeInfoErrorKind::helperToolStaticCodeNotRetrievable:
        return QStringLiteral("The helper's own executable cannot be read: ") + detail;
    case CodeInfoErrorKind::signingKeyDataNotRetrievable: return QStringLiteral("No identity to compare: ") + detail;
    }
    return detail;
}

// The descriptor is closed on every path, which also frees the memory file.
std::expected<QByteArray, IdentityError> imageSection(const QByteArray& image, const char* section) {
    // The section reader works on descriptors; an anonymous memory file holds exactly these bytes.
    int fd = ::memfd_create("plix-image", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(IdentityError{IdentityErrorKind::unreadable, QStringLiteral("memfd_create")});
    qsizetype written = 0;
    // A write may take only part of the bytes, so the rest is offered again. An empty image skips
    // the loop and leaves the verdict to the section reader.
    while (written < image.size()) {
        ssize_t n = ::write(fd, image.constData() + written, static_cast<size_t>(image.size() - written));
        if (n <= 0) {
            ::close(fd);
            return std::unexpected(IdentityError{IdentityErrorKind::unreadable, QStringLiteral("memfd write")});
        }
        written += n;
    }
    auto bytes = readElfSection(fd, section);
    ::close(fd);
    return bytes;
}

namespace CodeInfo {

std::expected<QString, CodeInfoError> currentCodeLocation() {
    // The link's text, not an opened file: once the running file is deleted, Linux appends "
    // (deleted)" to it.
    const QString location = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (location.isEmpty())
        return std::unexpected(
            CodeInfoError{CodeInfoErrorKind::codeLocationNotRetrievable, QStringLiteral("/proc/self/exe")});
    return location;
}

std::expected<QByteArray, CodeInfoError> currentStaticCode() {
    // Opening through /proc reaches the running file even after its path was replaced.
    auto bytes = readRegularFile(QStringLiteral("/proc/self/exe"));
    if (!bytes)
        return std::unexpected(CodeInfoError{CodeInfoErrorKind::helperToolStaticCodeNotRetrievable, bytes.error()});
    return *std::move(bytes);
}

// Compares the bundle identifier and the authorized clients, not a key. False means the candidate
// does not match; an error means the comparison could not be made. The ownership test looks at the
// path and the rest at the bytes, so the caller must pass bytes read from that path.
std::expected<bool, CodeInfoError> doesPublicKeyMatch(const QString& candidatePath, const QByteArray& candidate) {
    if (!checkRootOwnedChain(candidatePath)) return false;
    auto own = HelperToolInfoPropertyList::fromOwnImage();
    if (!own)
        return std::unexpected(
            CodeInfoError{CodeInfoErrorKind::signingKeyDataNotRetrievable, own.error().description()});
    auto section = imageSection(candidate, kInfoPropertyListSection);
    if (!section) {
        if (section.error().kind == IdentityErrorKind::sectionMissing) return false;  // an unsigned image
        return std::unexpected(
            CodeInfoError{CodeInfoErrorKind::externalStaticCodeNotRetrievable, section.error().description()});
    }
    auto list = parsePropertyList(*section);
    // A list that cannot be parsed is the candidate's failing, hence false and not an error.
    if (!list) return false;
    auto other = HelperToolInfoPropertyList::fromDictionary(*list);
    if (!other) return false;
    return other->bundleIdentifier == own->bundleIdentifier && other->authorizedClients == own->authorizedClients;
}

}  // namespace CodeInfo

}  // namespace plix::helper
