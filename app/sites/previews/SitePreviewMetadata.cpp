/*
 * Converts a picture's record to JSON bytes and back, keeping no state beyond one constant
 * reference date. Encoding leaves out optional values that are unset, and decoding reads a
 * left-out key as unset, so a record survives the round trip. Both directions spell the key names
 * separately and share the date unit, so a change to either must be made on both sides. The
 * renderer version is only carried here, not compared.
 */
#include "app/sites/previews/SitePreviewMetadata.h"

#include <QTimeZone>

#include <cmath>

#include "platform/json/JsonEncoder.h"

namespace plix {

namespace {

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// Fractions keep the milliseconds: 2001-01-02 00:00:01.500 UTC gives 86401.5, and a date before
// the reference gives a negative number.
double secondsSinceReference(const QDateTime& date) { return double(referenceDate().msecsTo(date)) / 1000.0; }

std::optional<QDateTime> dateField(const platform::json::Value& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    const double seconds = found->get<double>();
    // llround has no defined result for infinity or NaN, so these count as no date.
    if (!std::isfinite(seconds)) return std::nullopt;
    // Rounds because seconds * 1000 can land just below the whole millisecond that was encoded;
    // truncating would lose one.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

std::optional<int> intField(const platform::json::Value& object, const char* key) {
    const auto found = object.find(key);
    // A number held as floating point is refused, not truncated.
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return int(found->get<qint64>());
}

}  // namespace

QByteArray SitePreviewMetadata::encode() const {
    platform::json::Value object = platform::json::Value::object();
    object["kind"] = kind.toStdString();
    object["rendererVersion"] = rendererVersion;
    if (capturedAt) object["capturedAt"] = secondsSinceReference(*capturedAt);
    if (failedAt) object["failedAt"] = secondsSinceReference(*failedAt);
    object["failureCount"] = failureCount;
    if (finalURL) object["finalURL"] = finalURL->toStdString();
    object["pixelWidth"] = pixelWidth;
    object["pixelHeight"] = pixelHeight;
    if (unresolvedName) object["unresolvedName"] = true;
    // Dates are finite, so the encoding cannot fail.
    return QByteArray::fromStdString(platform::json::encode(object).value_or(std::string()));
}

std::optional<SitePreviewMetadata> SitePreviewMetadata::decode(const QByteArray& bytes) {
    const auto parsed = platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& object = *parsed;
    const auto kind = object.find("kind");
    const auto version = intField(object, "rendererVersion");
    const auto failures = intField(object, "failureCount");
    const auto width = intField(object, "pixelWidth");
    const auto height = intField(object, "pixelHeight");
    // A required field of the wrong type counts as missing and rejects the whole record.
    if (kind == object.end() || !kind->is_string() || !version || !failures || !width || !height) return std::nullopt;
    SitePreviewMetadata metadata;
    metadata.kind = QString::fromStdString(kind->get<std::string>());
    metadata.rendererVersion = *version;
    // From here a missing or mistyped optional field is just left unset, and the record still
    // decodes.
    metadata.capturedAt = dateField(object, "capturedAt");
    metadata.failedAt = dateField(object, "failedAt");
    metadata.failureCount = *failures;
    if (const auto url = object.find("finalURL"); url != object.end() && url->is_string())
        metadata.finalURL = QString::fromStdString(url->get<std::string>());
    metadata.pixelWidth = *width;
    metadata.pixelHeight = *height;
    if (const auto unresolved = object.find("unresolvedName"); unresolved != object.end() && unresolved->is_boolean())
        metadata.unresolvedName = unresolved->get<bool>();
    return metadata;
}

}  // namespace plix
