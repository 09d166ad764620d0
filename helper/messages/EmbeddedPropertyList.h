#pragma once
// Property lists embedded in an executable: XML text in a named ELF section, read from a file or from an open
// descriptor (for a peer process, its /proc/<pid>/exe).
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <expected>

namespace plix::helper {

inline constexpr const char* kInfoPropertyListSection = ".plix_info_plist";
inline constexpr const char* kLaunchdPropertyListSection = ".plix_launchd_plist";

enum class IdentityErrorKind {
    unreadable,  // the file cannot be opened or read
    notExecutable,  // not an ELF64 executable of this byte order
    wrongArchitecture,  // built for another processor
    sectionMissing,  // the executable carries no such section
    invalidPropertyList,  // the section is no property list of a dictionary
    missingKey,  // a required key is absent
    wrongType,  // a key holds a value of another type
    invalidVersion,  // a version text is no dotted version
    missingMachServiceName,  // the launchd list's service dictionary is empty
    missingSMPrivilegedExecutables,  // the application declares no helper
};

struct IdentityError {
    IdentityErrorKind kind;
    QString detail;
    QString description() const;
};

std::expected<QByteArray, IdentityError> readElfSection(int fd, const char* section);
std::expected<QByteArray, IdentityError> readElfSection(const QString& path, const char* section);

// An XML property list whose top value is a dictionary, as Qt values (strings, Booleans, integers, reals,
// data, arrays and dictionaries).
std::expected<QVariantMap, IdentityError> parsePropertyList(const QByteArray& xml);

// The dictionary embedded in the running program's own image.
std::expected<QVariantMap, IdentityError> ownEmbeddedPropertyList(const char* section);

}  // namespace plix::helper
