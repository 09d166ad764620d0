#pragma once
#include <QString>

namespace plix {

// The site and folder name of an application name: accents removed and widths folded (the same on every locale),
// lower case, each user-perceived character kept when it is an ASCII letter, digit, "-" or "." and a "-" otherwise;
// a run of "-" and "." holding a "." is one ".", a run of "-" one "-", and neither stands at either end
// ("Café Déjà Vu" gives "cafe-deja-vu", "foo - .bar" gives "foo.bar", "日本語" gives "").
QString makeSiteSlug(const QString& name);

}  // namespace plix
