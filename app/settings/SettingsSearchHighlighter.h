#pragma once
// The one highlight a settings search result leaves on its row: shown for 2.0 s, replaced (and its period
// restarted) by a newer one. Rows marked with an anchor fade their background in and out with it, and the page
// around them scrolls the row to its centre.
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/settings/SettingsClock.h"
#include "app/settings/SettingsSearchAnchor.h"

class QScrollArea;
class QVariantAnimation;

namespace plix {

class SettingsSearchHighlighter : public QObject {
    Q_OBJECT
public:
    struct Highlight {
        SettingsSearchAnchor anchor;
        QUuid id;  // fresh for every highlight, so the same anchor twice gives two values
        bool operator==(const Highlight&) const = default;
    };
    static constexpr int duration = 2000;

    explicit SettingsSearchHighlighter(SettingsClock& clock = SettingsClock::system()) : clock_(clock) {}
    static SettingsSearchHighlighter& shared();

    const std::optional<Highlight>& current() const { return current_; }
    void highlight(SettingsSearchAnchor anchor);
    bool isHighlighted(SettingsSearchAnchor anchor) const { return current_ && current_->anchor == anchor; }
    SettingsClock& clock() const { return clock_; }

signals:
    void currentChanged();

private:
    SettingsClock& clock_;
    std::optional<Highlight> current_;
    std::shared_ptr<SettingsScheduledWork> clearWork_;
};

// A settings row marked with an anchor: a rounded accent background behind it while its anchor is highlighted.
// The row's scroll identity is the anchor's raw value (its object name).
class SettingsSearchAnchorModifier : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal highlightOpacity READ highlightOpacity WRITE setHighlightOpacity)
public:
    SettingsSearchAnchorModifier(SettingsSearchAnchor anchor, QWidget* row,
                                 SettingsSearchHighlighter& highlighter = SettingsSearchHighlighter::shared(),
                                 QWidget* parent = nullptr);
    SettingsSearchAnchor anchor() const { return anchor_; }
    // 1 while highlighted, 0 otherwise; the drawn opacity follows it over 0.35 s.
    qreal targetOpacity() const { return target_; }
    qreal highlightOpacity() const { return opacity_; }
    void setHighlightOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    SettingsSearchAnchor anchor_;
    SettingsSearchHighlighter& highlighter_;
    QVariantAnimation* fade_;
    qreal opacity_ = 0, target_ = 0;
};

// Lets a scroll area bring the row of each new highlight to the middle of its view, 0.1 s after the highlight
// (or after the page subscribed, when the highlight was set before the page was shown).
void scrollToSearchHighlight(QScrollArea* area,
                             SettingsSearchHighlighter& highlighter = SettingsSearchHighlighter::shared());

}  // namespace plix
