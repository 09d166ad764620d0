#pragma once
// Rows of equal columns: the column rule decides how many cards fit, cards stretch to share the width, each row
// as tall as its tallest card. Not lazy; nothing is cached between calls.
#include <QLayout>
#include <QList>

#include "app/sites/browser/GridColumns.h"

namespace plix {

class AdaptiveSiteGridLayout : public QLayout {
public:
    explicit AdaptiveSiteGridLayout(GridColumnParameters parameters, QWidget* parent = nullptr);
    ~AdaptiveSiteGridLayout() override;

    const GridColumnParameters& parameters() const { return parameters_; }
    void setAvailableWidth(double width);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The measuring operation: the width it answers and the height, for a proposed width.
    QSizeF sizeThatFits(double proposedWidth) const;

private:
    QList<double> rowHeights(int columns, double cardWidth) const;

    GridColumnParameters parameters_;
    QList<QLayoutItem*> items_;
};

}  // namespace plix
