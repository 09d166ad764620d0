#pragma once
// The kinds of application whose .env a service is wired into: a framework application on PHP, and the
// framework's Rust and Go editions (served as compiled app servers).
#include <QString>

#include <optional>

namespace plix {

enum class SiteEnvDialect { quandor, quandorRust, quandorGo };

// "quandor", "quandorRust", "quandorGo" (the user default "envRuntime" holds these).
QString rawValue(SiteEnvDialect dialect);
std::optional<SiteEnvDialect> siteEnvDialectFromRawValue(const QString& text);

}  // namespace plix
