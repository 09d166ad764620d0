#pragma once
// Small pieces the sites window's rows and cards are made of: highlighted lines, elided labels, and the colours
// they share; the badges come from the site pictures, the favicons and previews from SitePreviewView.h.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QTextLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/sites/previews/SiteBadges.h"

class QPainter;

namespace plix {

class TessikSite;

namespace siteColors {
QColor accent(const QWidget& w);
QColor primary(const QWidget& w, double opacity = 1);
QColor secondary(const QWidget& w);
}  // namespace siteColors

// The text folded as the search folds it (case, diacritics, "ß" as "ss"), in one pass, untrimmed; origin[i] is the
// index in the text of the character folded[i] came from, and origin ends with the text's length. A combining mark
// folds to nothing, so a match ending before it ends after it in the text.
struct FoldedSearchText {
    QString folded;
    QList<qsizetype> origin;
};
FoldedSearchText foldForSearch(const QString& text);

// Where the trimmed query occurs in the text (case and diacritics ignored), left to right and never overlapping,
// as (start, length) in the text; empty for a blank query.
QList<std::pair<qsizetype, qsizetype>> highlightRanges(const QString& text, const QString& query);

// The text cut into plain runs and the matches of the query, which keep the text's own capitals and accents; the
// whole text as one plain run for a blank query.
struct SearchTextRun {
    QString text;
    bool highlighted = false;
    friend bool operator==(const SearchTextRun&, const SearchTextRun&) = default;
};
QList<SearchTextRun> highlightedSearchText(const QString& text, const QString& query);

// A drawing the rows and cards show again and again (a frame, a capsule, a button face, a preview), kept by its
// key with the others, the least recently used let go first: copying a pixmap costs far less than antialiased
// shapes and gradients. The key names everything the drawing depends on but the size and the pixel ratio.
QPixmap drawnOnce(const QString& key, const QSize& size, qreal devicePixelRatio, const QColor& background,
                  const std::function<void(QPainter&, const QRectF& box)>& draw);

// On unless turned off, which only weighs what the marks cost (the benchmark): lines then draw the query's matches
// plain.
void setSearchHighlighting(bool on);

// One drawn line: elided to the box, the query's occurrences bold in the accent colour, the rest in the painter's
// pen. The laid-out line is kept until the text, width or font changes.
class HighlightedLine {
public:
    explicit HighlightedLine(Qt::TextElideMode mode) : mode_(mode) {}
    void setContent(const QString& text, const QString& query);
    const QString& fullText() const { return text_; }
    // Vertically centred in the box and clipped to it.
    void draw(QPainter& painter, const QRectF& box, const QFont& font, const QColor& accent);

private:
    Qt::TextElideMode mode_;
    QString text_, query_;
    std::unique_ptr<QTextLayout> layout_;
    qreal width_ = -1;
    QFont font_;
    QColor accent_;
};

// One line that elides (at the tail or in the middle) and highlights what is left.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    void setContent(const QString& text, const QString& query, const QColor& base = QColor());
    const QString& fullText() const { return text_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // With something to highlight the line is drawn, not laid out as rich text (a rich-text label costs a
    // document each).
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    Qt::TextElideMode mode_;
    QString text_, query_;
    bool highlights_ = false;
    HighlightedLine line_;
};

// What a widget inside a scroll area's viewport has near the view, in the widget's coordinates: the rows and
// cards of places within a screen of the view are made, those two screens away let go.
struct NearViewport {
    int top = 0, screen = 0;
    bool wants(const QRect& place) const { return place.bottom() >= top - screen && place.top() <= top + 2 * screen; }
    bool keeps(const QRect& place) const {
        return place.bottom() >= top - 2 * screen && place.top() <= top + 3 * screen;
    }
};
// None while the widget is hidden or not inside the viewport.
std::optional<NearViewport> nearViewport(const QWidget* viewport, const QWidget& widget);

}  // namespace plix
