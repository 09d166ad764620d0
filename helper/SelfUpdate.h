#pragma once
// The helper replaces its own executable with a newer copy of the same identity and the same service
// description. The candidate is read once; the bytes that were checked are the bytes that are written.
#include <QString>

#include <expected>

#include "helper/CodeInfo.h"

namespace plix::helper {

struct VersionComparison {
    bool isNewer;
    HelperVersion current;
    HelperVersion other;
};

// Whether the candidate image carries a newer version than the running helper.
std::expected<VersionComparison, IdentityError> compareHelperVersions(const QByteArray& candidate);

enum class UpdateErrorKind { unreadableCandidate, identity, codeInfo, unwritableTarget };
struct UpdateError {
    UpdateErrorKind kind;
    QString detail;
};

// The handler of route "update": logs why a candidate is refused and returns; after a successful update the
// process ends with status 0.
std::expected<void, UpdateError> updateHelperTool(const QString& candidatePath);

}  // namespace plix::helper
