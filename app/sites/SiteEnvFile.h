#pragma once
// Reading a site's .env text: one "KEY=value" a line.
#include <QString>

#include <optional>

namespace plix {

struct SiteEnvFile {
    // The unprocessed rest of the first line that begins with key + "=" (quotes and comments kept); none when no
    // line belongs to the key. Lines end before LF or CR LF.
    static std::optional<QString> rawValue(const QString& key, const QString& text);
};

}  // namespace plix
