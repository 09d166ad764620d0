/*
 * Search matches are found in folded text and mapped back to the original characters, then drawn
 * in a one-line layout that is kept between paints. foldForSearch feeds highlightRanges, which
 * serves both highlightedSearchText and HighlightedLine::draw. ElidedLabel hands its content to a
 * HighlightedLine and paints through it only while there is a query to mark; otherwise QLabel
 * paints the elided text. The highlighting switch and the pixmap cache of drawnOnce are shared by
 * all widgets of the process.
 */
#include "app/sites/views/SiteViewParts.h"

#include <QCache>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

#include "app/sites/SiteTexts.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace siteColors {
QColor accent(const QWidget& w) { return w.palette().color(QPalette::Highlight); }
QColor primary(const QWidget& w, double opacity) {
    QColor c = w.palette().color(QPalette::WindowText);
    c.setAlphaF(float(opacity));
    return c;
}
QColor secondary(const QWidget& w) { return w.palette().color(QPalette::PlaceholderText); }
}  // namespace siteColors

// "Aß" gives folded "ass" and origin 0, 1, 1, 2: both letters from the "ß" point back to index 1,
// and the last entry is the text's length.
FoldedSearchText foldForSearch(const QString& text) {
    FoldedSearchText result;
    result.folded.reserve(text.size());
    result.origin.reserve(text.size() + 1);
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            // The common case folds without a string of its own.
            result.folded += c.toLower();
            result.origin << i;
            ++i;
            continue;
        }
        // A surrogate pair is folded as one character of two units; a lone surrogate counts as one
        // unit, so the loop still advances.
        const qsizetype width = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString piece = SitesViewModel::foldedSearchCharacters(text.mid(i, width));
        for (QChar f : piece) {
            result.folded += f;
            result.origin << i;
        }
        i += width;
    }
    // This extra entry lets a match at the very end look up where it stops.
    result.origin << text.size();
    return result;
}

// The search runs in the folded text and origin turns each hit back into a place in the original.
// "ss" in "Straße" is found at 4 in "strasse" and becomes (4, 1), the "ß" alone.
QList<std::pair<qsizetype, qsizetype>> highlightRanges(const QString& text, const QString& query) {
    const QString needle = SitesViewModel::normalizedSearchText(query);
    if (needle.isEmpty()) return {};
    const FoldedSearchText hay = foldForSearch(text);
    QList<std::pair<qsizetype, qsizetype>> ranges;
    qsizetype at = 0;
    while ((at = hay.folded.indexOf(needle, at)) >= 0) {
        const qsizetype start = hay.origin[at];
        // Up to the end of the character the match's last folded character came from.
        qsizetype next = at + needle.size();
        while (hay.origin[next] == hay.origin[at + needle.size() - 1]) ++next;
        const qsizetype end = hay.origin[next];
        // A match that starts inside the fold of the previous match's last character (one "ß" folds to "ss")
        // would share that character: runs never overlap.
        if (!ranges.isEmpty() && start < ranges.last().first + ranges.last().second) {
            ++at;
            continue;
        }
        ranges.append({start, end - start});
        at += needle.size();
    }
    return ranges;
}

// Joined in order, the runs give back the whole text; an empty text still gives one empty run, so
// callers can count on a first element.
QList<SearchTextRun> highlightedSearchText(const QString& text, const QString& query) {
    QList<SearchTextRun> runs;
    qsizetype plainFrom = 0;
    for (const auto& [start, length] : highlightRanges(text, query)) {
        if (start > plainFrom) runs.append({text.mid(plainFrom, start - plainFrom), false});
        runs.append({text.mid(start, length), true});
        plainFrom = start + length;
    }
    if (plainFrom < text.size() || runs.isEmpty()) runs.append({text.mid(plainFrom), false});
    return runs;
}

namespace {
bool highlightingOn = true;
}  // namespace

// Nothing is redrawn here: a label takes up the switch at its next setContent, a line when it next
// lays itself out.
void setSearchHighlighting(bool on) { highlightingOn = on; }

// Dropping the layout is what makes the next draw lay out again; unchanged content keeps it, so
// repeated calls cost nothing.
void HighlightedLine::setContent(const QString& text, const QString& query) {
    if (text == text_ && query == query_) return;
    text_ = text;
    query_ = query;
    layout_.reset();
}

void HighlightedLine::draw(QPainter& painter, const QRectF& box, const QFont& font, const QColor& accent) {
    if (!layout_ || width_ != box.width() || font_ != font || accent_ != accent) {
        width_ = box.width();
        font_ = font;
        accent_ = accent;
        // Eliding comes before the search because the format ranges must index the shown string. A
        // match cut off by the ellipsis is therefore not marked.
        const QString shown = QFontMetrics(font).elidedText(text_, mode_, int(box.width()));
        layout_ = std::make_unique<QTextLayout>(shown, font);
        QList<QTextLayout::FormatRange> formats;
        const auto ranges = highlightingOn ? highlightRanges(shown, query_) : QList<std::pair<qsizetype, qsizetype>>{};
        for (const auto& [start, length] : ranges) {
            QTextCharFormat format;
            format.setForeground(accent);
            format.setFontWeight(QFont::DemiBold);
            formats.append({int(start), int(length), format});
        }
        layout_->setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout_->setTextOption(option);
        layout_->beginLayout();
        QTextLine line = layout_->createLine();
        if (line.isValid()) line.setLineWidth(box.width());
        layout_->endLayout();
    }
    if (layout_->lineCount() == 0) return;
    const QTextLine line = layout_->lineAt(0);
    painter.save();
    // The elision was measured without the bold of the matches, which can run wider, so the clip
    // keeps the line inside its box.
    painter.setClipRect(box, Qt::IntersectClip);
    layout_->draw(&painter, QPointF(box.left(), box.top() + (box.height() - line.height()) / 2));
    painter.restore();
}

// On a hit neither background nor draw is used, so both must already be told apart by the key. The
// draw function works in logical units, from (0, 0) to size.
QPixmap drawnOnce(const QString& key, const QSize& size, qreal devicePixelRatio, const QColor& background,
                  const std::function<void(QPainter&, const QRectF& box)>& draw) {
    // Main thread only, like every caller; about a hundred previews of a 3-column window.
    static QCache<QString, QPixmap> drawn(40 * 1024);
    const QString fullKey = key + u'|' + QString::number(size.width()) + u'x' + QString::number(size.height()) + u'@' +
                            QString::number(devicePixelRatio);
    if (const QPixmap* found = drawn.object(fullKey)) return *found;
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(background);
    {
        // The painter has to end before the pixmap is copied into the cache and returned, hence
        // the inner block.
        QPainter p(&pixmap);
        draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    // The cost is in kilobytes, at four bytes a pixel: 200 x 100 at ratio 2 is 400 x 200 pixels,
    // or 312. At least 1 is charged so that tiny drawings count too.
    const qsizetype kilobytes = std::max<qsizetype>(1, qsizetype(pixmap.width()) * pixmap.height() * 4 / 1024);
    // The cache owns the copy and may delete it at once if it is larger than the whole limit, so
    // the local pixmap is returned instead.
    drawn.insert(fullKey, new QPixmap(pixmap), kilobytes);
    return pixmap;
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode), line_(mode) {
    setTextFormat(Qt::PlainText);
    // The ignored width lets a layout squeeze the label below its text, which elision relies on.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setContent(const QString& text, const QString& query, const QColor& base) {
    text_ = text;
    query_ = query;
    highlights_ = highlightingOn && !SitesViewModel::normalizedSearchText(query).isEmpty();
    line_.setContent(text, query);
    // An invalid base leaves the colour as it is, and an equal one avoids a needless palette
    // change.
    if (base.isValid() && palette().color(QPalette::WindowText) != base) {
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, base);
        setPalette(pal);
    }
    refresh();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }
// Measured from the full text, since the text QLabel holds may already be cut and would report too
// small a width.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) refresh();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) refresh();
}

// Before the label has a width the whole text is set; the first resize then elides it.
void ElidedLabel::refresh() { setText(width() > 0 ? fontMetrics().elidedText(text_, mode_, width()) : text_); }

void ElidedLabel::paintEvent(QPaintEvent* event) {
    if (!highlights_) return QLabel::paintEvent(event);
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    line_.draw(p, QRectF(contentsRect()), font(), siteColors::accent(*this));
}

std::optional<NearViewport> nearViewport(const QWidget* viewport, const QWidget& widget) {
    if (!viewport || !widget.isVisible() || !viewport->isAncestorOf(&widget)) return std::nullopt;
    // The y is the viewport's top edge seen from the widget: for a widget 500 down the content,
    // scrolled by 800, it is 300. It is negative while the widget starts below that edge.
    return NearViewport{widget.mapFrom(viewport, QPoint(0, 0)).y(), viewport->height()};
}

}  // namespace plix
