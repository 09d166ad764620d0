#pragma once
// The pane of one block of log text: a line filter, wrap and follow switches, copy, export and an optional reload.
// Its owner hands it the whole text on every update; the pane keeps only its own view state.
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include <QFileDialog>
#include <QMessageBox>

class QCheckBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace plix {

class LogTextRepresentable;

class ServiceLogContentView : public QWidget {
    Q_OBJECT
public:
    // What a filter run works on; a change of either starts a new run.
    struct FilterKey {
        QString text;
        QString query;
        friend bool operator==(const FilterKey&, const FilterKey&) = default;
    };
    struct FilterResult {
        QString text;
        int count = 0;
    };
    static constexpr int filterDelayMs = 150;
    static constexpr int copiedMs = 1500;

    // Without onRefresh there is no reload button.
    ServiceLogContentView(QString exportName, std::function<void()> onRefresh = {}, QWidget* parent = nullptr);

    // The owner's fields.
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setRefreshing(bool refreshing);
    bool isRefreshing() const { return isRefreshing_; }
    const QString& exportName() const { return exportName_; }

    // View state.
    QString query() const;
    const std::optional<QString>& filtered() const { return filtered_; }
    const QString& appliedQuery() const { return appliedQuery_; }
    int matchCount() const { return matchCount_; }
    bool wrapLines() const;
    bool followTail() const;
    bool copied() const { return copied_; }
    // `filtered` when a filter is applied, else the text.
    QString shownText() const { return filtered_ ? *filtered_ : text_; }

    QLineEdit* filterField() const { return filter_; }
    QToolButton* clearButton() const { return clear_; }
    QLabel* matchLabel() const { return matchLabel_; }
    QCheckBox* wrapBox() const { return wrap_; }
    QCheckBox* followBox() const { return follow_; }
    QToolButton* refreshButton() const { return refresh_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* exportButton() const { return export_; }
    QLabel* emptyMessage() const { return empty_; }
    LogTextRepresentable* textView() const { return view_; }
    // The open export panel, while there is one; the last export error, while it shows.
    QFileDialog* exportPanel() const { return panel_; }
    QMessageBox* exportError() const { return error_; }

    // The lines holding the query, compared case-insensitively, and how many.
    static FilterResult filterLines(const QString& text, const QString& query);
    // "<exportName with / as ->-<local time as yyyy-MM-ddTHHmmss>.log".
    static QString suggestedFileName(const QString& exportName, const QDateTime& now);

    void copyDisplayedText();
    void exportDisplayedText();
    // Writes the text as UTF-8, atomically; an error shows in an alert and changes nothing else.
    bool writeExport(const QString& path, const QString& text);

signals:
    // A filter run's result was applied (or a blank query cleared the filter).
    void filterApplied();

private:
    void applyFilter();
    void refreshControls();

    QString text_;
    QString exportName_;
    bool isRefreshing_ = false;
    std::function<void()> onRefresh_;
    std::optional<QString> filtered_;
    QString appliedQuery_;
    int matchCount_ = 0;
    bool copied_ = false;
    FilterKey key_;
    quint64 filterRun_ = 0;
    QTimer filterTimer_;

    QLineEdit* filter_;
    QToolButton* clear_;
    QLabel* matchLabel_;
    QCheckBox* wrap_;
    QCheckBox* follow_;
    QToolButton* refresh_ = nullptr;
    QToolButton* copy_;
    QToolButton* export_;
    QStackedWidget* body_;
    LogTextRepresentable* view_;
    QLabel* empty_;
    QPointer<QFileDialog> panel_;
    QPointer<QMessageBox> error_;
};

}  // namespace plix
