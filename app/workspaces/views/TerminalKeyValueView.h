#pragma once
// Key-and-value rows in the monospaced system font, top to bottom; a copyable row has a button that puts its
// value on the clipboard and marks the row "copied" for a moment. Rows are told apart by their key.
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace plix {

class TerminalKeyValueView : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString key;
        QString value;
        std::optional<QColor> color;
        bool copyable = false;
        bool operator==(const Row&) const = default;
    };
    static constexpr int copiedMarkMs = 1200;

    TerminalKeyValueView(QList<Row> rows, int fontSize, QWidget* parent = nullptr);
    const QList<Row>& rows() const { return rows_; }
    QLabel* valueLabel(const QString& key) const { return values_.value(key); }
    QToolButton* copyButton(const QString& key) const { return copyButtons_.value(key); }
    bool showsCopied(const QString& key) const;
    void copy(const QString& key);

private:
    QList<Row> rows_;
    QHash<QString, QLabel*> values_;
    QHash<QString, QToolButton*> copyButtons_;
    QHash<QString, int> copiedGeneration_;
};

}  // namespace plix
