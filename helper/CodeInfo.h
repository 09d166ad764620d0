#pragma once
// The helper's code identity, in its Linux form. The running helper's executable is /proc/self/exe. A
// candidate executable carries the same identity when it was put in place by root (the file and every folder
// above it belong to root and are writable by nobody else) and its embedded information list names the same
// bundle identifier and the same client requirement as the running helper's.
#include <QByteArray>
#include <QString>

#include <expected>

#include "helper/messages/HelperIdentity.h"

namespace plix::helper {

enum class CodeInfoErrorKind {
    codeLocationNotRetrievable,  // /proc/self/exe cannot be resolved
    externalStaticCodeNotRetrievable,  // the candidate cannot be read as an executable
    helperToolStaticCodeNotRetrievable,  // the running helper's image cannot be read
    signingKeyDataNotRetrievable,  // an image carries no information list to compare
};

struct CodeInfoError {
    CodeInfoErrorKind kind;
    QString detail;
    QString description() const;
};

namespace CodeInfo {

std::expected<QString, CodeInfoError> currentCodeLocation();

// The bytes of the running helper's executable.
std::expected<QByteArray, CodeInfoError> currentStaticCode();

// Whether the candidate image (its bytes, read once) at that path carries the running helper's identity.
std::expected<bool, CodeInfoError> doesPublicKeyMatch(const QString& candidatePath, const QByteArray& candidate);

}  // namespace CodeInfo

// An embedded section of an executable image held in memory.
std::expected<QByteArray, IdentityError> imageSection(const QByteArray& image, const char* section);

}  // namespace plix::helper
