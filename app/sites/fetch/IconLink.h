#pragma once
// The icon a page declares in its link tags.
#include <QString>

#include <optional>

namespace plix {

// Among the link tags in the first 65,536 characters whose rel holds "icon" and whose href is not blank: the first
// that is not an "apple-touch-icon", else the first one; its href made absolute against baseURL when it parses as
// a URL reference, else as written.
std::optional<QString> findIconHref(const QString& html, const QString& baseURL);

}  // namespace plix
