#pragma once
// The column rule of the site grid: how many equal columns fit a width, and how wide each card then is.
namespace plix {

struct GridColumnParameters {
    double minimumCardWidth = 200;
    int maximumColumnCount = 3;
    double availableWidth = 0;  // > 0 decides the columns; else the reference width does
    double spacing = 16;
};

struct GridColumns {
    int count;
    double cardWidth;
};

// R is the layout's own width (proposed or bounds), already at least the minimum card width.
GridColumns columnLayout(const GridColumnParameters& parameters, double referenceWidth);
// The reference width for a proposed or bounds width: unusable widths (none, 0, negative, infinite, NaN) give
// the minimum card width.
double gridReferenceWidth(const GridColumnParameters& parameters, double width);

}  // namespace plix
