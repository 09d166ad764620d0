#pragma once
// An aligned two-column list of key and value lines in the terminal look. A copyable row is a button over the whole
// row: under the pointer it is highlighted with the pointing hand, and a click puts its value on the clipboard and
// shows "Copied" over the row for 1.5 s. Rows are told apart by their key.
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;

namespace plix {

class TerminalKeyValueView : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString key;
        QString value;
        std::optional<QColor> color;  // none: the primary text colour
        bool copyable = false;
        bool operator==(const Row&) const = default;
    };

    static constexpr int copiedShownMs = 1500;
    static constexpr int badgeFadeInMs = 150;
    static constexpr int badgeFadeOutMs = 200;

    TerminalKeyValueView(QList<Row> rows, qreal fontSize, QWidget* parent = nullptr);
    ~TerminalKeyValueView() override;

    // The key column's width in user-perceived characters: the longest key and 2 more; 2 without rows.
    static int keyColumnWidth(const QList<Row>& rows);
    static QString paddedKey(const QString& key, int width);
    // May break after a slash, never right after a hyphen or a dot.
    static QString displayedValue(const QString& value);

    const QList<Row>& rows() const { return rows_; }
    qreal fontSize() const { return fontSize_; }
    const std::optional<QString>& hoveredKey() const { return hoveredKey_; }
    const std::optional<QString>& copiedKey() const { return copiedKey_; }
    QLabel* keyLabel(const QString& key) const;
    QLabel* valueLabel(const QString& key) const;
    // The row's button; none for a row that is not copyable.
    QAbstractButton* copyButton(const QString& key) const;
    bool showsCopied(const QString& key) const { return copiedKey_ == key; }
    QWidget* badge(const QString& key) const;

    // What a click on the copyable row does.
    void copy(const QString& key);

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class RowWidget;
    friend class RowWidget;

    void pointerEntered(const QString& key);
    void pointerLeft(const QString& key);
    void releaseHover();
    void showBadge(const QString& key, bool shown);
    void applyColors();

    QList<Row> rows_;
    qreal fontSize_;
    QHash<QString, RowWidget*> rowWidgets_;
    std::optional<QString> hoveredKey_;
    std::optional<QString> copiedKey_;
    QTimer copiedReset_;
};

}  // namespace plix
