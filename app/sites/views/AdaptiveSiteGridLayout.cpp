/*
 * Lays out cards in a grid whose column count and card width follow from the available width, with
 * each row as high as its tallest card. Measuring and placing share the same two steps, first the
 * columns for a reference width and then the row heights, so the height reported to Qt matches the
 * one used in setGeometry. A change to one of these paths has to be made in the other.
 */
#include "app/sites/views/AdaptiveSiteGridLayout.h"

#include <QWidget>

#include <cmath>

namespace plix {

namespace {
// The width is rounded down so that wrapped text is not measured wider than its card. Items whose
// height does not depend on width use their size hint.
double naturalHeight(QLayoutItem* item, double width) {
    return item->hasHeightForWidth() ? item->heightForWidth(int(std::floor(width))) : item->sizeHint().height();
}
}  // namespace

AdaptiveSiteGridLayout::AdaptiveSiteGridLayout(GridColumnParameters parameters, QWidget* parent)
    : QLayout(parent), parameters_(parameters) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; the loop ends when takeAt returns null for an empty list.
AdaptiveSiteGridLayout::~AdaptiveSiteGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// An unchanged width returns early, which avoids a needless new layout pass.
void AdaptiveSiteGridLayout::setAvailableWidth(double width) {
    if (parameters_.availableWidth == width) return;
    parameters_.availableWidth = width;
    invalidate();
}

void AdaptiveSiteGridLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* AdaptiveSiteGridLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Five items in two columns give three rows, the last with one item. The column count must be at
// least 1, or the loop would not advance.
QList<double> AdaptiveSiteGridLayout::rowHeights(int columns, double cardWidth) const {
    QList<double> heights;
    for (qsizetype start = 0; start < items_.size(); start += columns) {
        double h = 0;
        for (qsizetype i = start; i < std::min<qsizetype>(start + columns, items_.size()); ++i)
            h = std::max(h, naturalHeight(items_[i], cardWidth));
        heights << h;
    }
    return heights;
}

QSizeF AdaptiveSiteGridLayout::sizeThatFits(double proposedWidth) const {
    // Without this return, zero rows would count as minus one gap and give a negative height.
    if (items_.isEmpty()) return {0, 0};
    const double r = gridReferenceWidth(parameters_, proposedWidth);
    const GridColumns columns = columnLayout(parameters_, r);
    const QList<double> heights = rowHeights(columns.count, columns.cardWidth);
    double total = 0;
    for (double h : heights) total += h;
    total += parameters_.spacing * double(heights.size() - 1);
    return {r, total};
}

// Rounded up so that a fraction of a pixel does not cut off the last row.
int AdaptiveSiteGridLayout::heightForWidth(int width) const { return int(std::ceil(sizeThatFits(width).height())); }

QSize AdaptiveSiteGridLayout::sizeHint() const {
    // Without a positive available width, NaN stands for "no width proposed".
    const QSizeF size = sizeThatFits(parameters_.availableWidth > 0 ? parameters_.availableWidth : qQNaN());
    return {int(size.width()), int(std::ceil(size.height()))};
}

QSize AdaptiveSiteGridLayout::minimumSize() const {
    return items_.isEmpty() ? QSize(0, 0) : QSize(int(parameters_.minimumCardWidth), 0);
}

void AdaptiveSiteGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.isEmpty()) return;
    const GridColumns columns = columnLayout(parameters_, gridReferenceWidth(parameters_, rect.width()));
    const QList<double> heights = rowHeights(columns.count, columns.cardWidth);
    double y = rect.top();
    for (qsizetype row = 0; row < heights.size(); ++row) {
        for (int i = 0; i < columns.count; ++i) {
            const qsizetype index = row * columns.count + i;
            if (index >= items_.size()) break;
            const double x = rect.left() + i * (columns.cardWidth + parameters_.spacing);
            // Positions are rounded from exact values, so errors do not add up: with cards of
            // 100.5 and a spacing of 10, columns start at 0, 111 and 221.
            items_[index]->setGeometry(QRect(int(std::round(x)), int(std::round(y)), int(std::round(columns.cardWidth)),
                                             int(std::round(heights[row]))));
        }
        y += heights[row] + parameters_.spacing;
    }
}

}  // namespace plix
