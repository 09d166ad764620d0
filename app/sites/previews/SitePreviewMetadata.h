#pragma once
// The record kept beside each site picture: when it was taken, when the last capture failed and how often in a
// row, and what was shown. JSON in the platform encoder's compact form, dates as seconds since 2001-01-01 UTC.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace plix {

struct SitePreviewMetadata {
    QString kind;
    int rendererVersion = 0;
    std::optional<QDateTime> capturedAt;
    std::optional<QDateTime> failedAt;
    int failureCount = 0;
    std::optional<QString> finalURL;
    int pixelWidth = 0;
    int pixelHeight = 0;
    // The last capture failed because the site's name did not resolve (written only when set).
    bool unresolvedName = false;

    friend bool operator==(const SitePreviewMetadata&, const SitePreviewMetadata&) = default;

    QByteArray encode() const;
    // None for text that is not JSON or lacks kind, rendererVersion, failureCount, pixelWidth or pixelHeight.
    static std::optional<SitePreviewMetadata> decode(const QByteArray& bytes);
};

}  // namespace plix
