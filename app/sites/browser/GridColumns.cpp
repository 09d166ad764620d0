/*
 * Turns a width into a column count and an equal card width, which never falls below the minimum.
 */
#include "app/sites/browser/GridColumns.h"

#include <algorithm>
#include <cmath>

namespace plix {

double gridReferenceWidth(const GridColumnParameters& p, double width) {
    return std::isfinite(width) && width > 0 ? std::max(width, p.minimumCardWidth) : p.minimumCardWidth;
}

GridColumns columnLayout(const GridColumnParameters& p, double referenceWidth) {
    const double w = p.availableWidth > 0 ? p.availableWidth : referenceWidth;
    const double e = std::isfinite(w) && w > 0 ? std::max(w, p.minimumCardWidth) : p.minimumCardWidth;
    // N columns have N-1 gaps, hence the extra spacing: 648 gives 664 / 216, so 3 columns of (648
    // - 32) / 3 = 205.3.
    const double fit = std::trunc((e + p.spacing) / (p.minimumCardWidth + p.spacing));
    const int n = std::max(1, fit > 1e6 ? 1000000 : int(fit));
    const int count = std::min(n, p.maximumColumnCount);
    return {count, std::max(p.minimumCardWidth, (e - p.spacing * (count - 1)) / count)};
}

}  // namespace plix
