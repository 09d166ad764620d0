#pragma once
// The building blocks every section of a site's inspector is made of: a card, caption headings (one that folds a
// section, with a count badge), label-and-control rows, a full-width action button and a notice for something
// that is not available. None keeps state; a folding heading flips a flag its caller owns.
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace plix {

// A small indeterminate progress bar, the rows' spinner, named for the tests that look for it.
QWidget* inspectorSpinner(const QString& name, QWidget* parent);

// A card: content stacked 10 points apart, inset 12 points, on the control background with corners of radius 8.
class InspectorSection : public QWidget {
    Q_OBJECT
public:
    explicit InspectorSection(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
};

// The caption-style, semibold, secondary title of a section.
class InspectorSectionHeading : public QLabel {
    Q_OBJECT
public:
    explicit InspectorSectionHeading(const QString& title, QWidget* parent = nullptr);
};

// A heading that folds its section: the count badge while folded (for a count of 1 or more) and a chevron that
// points down while open.
class InspectorDisclosureHeading : public QPushButton {
    Q_OBJECT
public:
    InspectorDisclosureHeading(const QString& title, qint64 count, std::function<bool()> isExpanded,
                               std::function<void(bool)> setExpanded, QWidget* parent = nullptr);
    // The badge's text, empty while none is shown.
    QString badgeText() const;
    bool chevronPointsDown() const;
    // Redraws from the caller's flag.
    void refresh();
    // Its title, badge and chevron: a button measures only its own (empty) text, and a row beside it would squeeze it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    const QString title_;
    const qint64 count_;
    std::function<bool()> isExpanded_;
    std::function<void(bool)> setExpanded_;
    QLabel* badge_;
    QLabel* chevron_;
};

// A callout row of a title and a control, with a caption description below that wraps.
class InspectorDescribedRow : public QWidget {
    Q_OBJECT
public:
    InspectorDescribedRow(const QString& title, const QString& description, QWidget* control,
                          QWidget* parent = nullptr);
};

// A row of a title in a 118-point label column and a control at the trailing edge.
class InspectorPickerRow : public QWidget {
    Q_OBJECT
public:
    InspectorPickerRow(const QString& title, QWidget* content, QWidget* parent = nullptr);
    QString title() const;
    QWidget* content() const { return content_; }

private:
    QLabel* title_;
    QWidget* content_;
};

// The same row with a switch.
class InspectorToggleRow : public InspectorPickerRow {
    Q_OBJECT
public:
    InspectorToggleRow(const QString& title, std::function<bool()> isOn, std::function<void(bool)> setOn,
                       QWidget* parent = nullptr);
};

// A bordered button as wide as its column, with a symbol and a one-line title that shrinks before it is cut.
class InspectorActionButton : public QPushButton {
    Q_OBJECT
public:
    InspectorActionButton(const QString& title, const QString& systemImage, std::function<void()> action,
                          QWidget* parent = nullptr);
    QString title() const { return title_; }
    QString systemImage() const { return systemImage_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitTitle();
    const QString title_;
    const QString systemImage_;
    QLabel* label_;
};

// A notice for something not available: a symbol, a title, a wrapping message and the caller's actions below.
class InspectorUnavailableView : public QWidget {
    Q_OBJECT
public:
    InspectorUnavailableView(const QString& symbol, const QString& title, const QString& message, QWidget* actions,
                             QWidget* parent = nullptr);
};

// A popover: the content in a popup frame below its anchor (its arrow on the anchor's bottom edge). Closing it in
// any way (a click outside, Escape, its own dismiss action) tells the caller once, so the caller's flag follows.
class InspectorPopover : public QFrame {
    Q_OBJECT
public:
    static InspectorPopover* present(QWidget* anchor, QWidget* content, std::function<void()> dismissed);
    // Below the rectangle (in the owner's coordinates), owned by a widget that outlives rebuilt rows.
    static InspectorPopover* present(QWidget* owner, const QRect& anchor, QWidget* content,
                                     std::function<void()> dismissed);
    QWidget* content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    InspectorPopover(QWidget* anchor, QWidget* content, std::function<void()> dismissed);
    QWidget* content_;
    std::function<void()> dismissed_;
};

}  // namespace plix
