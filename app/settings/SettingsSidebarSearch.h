#pragma once
// The search box at the top of the settings sidebar and the results that replace the pane list while it holds
// text: Up and Down move the selection, Return or a click opens a result, Escape empties the box and Ctrl+F
// puts the focus into it.
#include <QLineEdit>
#include <QWidget>

#include <functional>

#include "app/settings/SettingsHoverRow.h"
#include "app/settings/SettingsSearchEntry.h"
#include "app/settings/SettingsSearchHighlighter.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace plix {

class SettingsSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SettingsSearchField(QWidget* parent = nullptr);

signals:
    void moveRequested(int step);
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class SettingsSearchResultRow : public SettingsHoverRow {
    Q_OBJECT
public:
    SettingsSearchResultRow(const SettingsSearchEntry& entry, bool isSelected, QWidget* parent = nullptr);
    const SettingsSearchEntry& entry() const { return entry_; }
    bool isSelected() const { return selected_; }

signals:
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SettingsSearchEntry entry_;
    bool selected_;
    QLabel *title_, *pageTitle_;
};

class SettingsSidebarSearch : public QWidget {
    Q_OBJECT
public:
    // paneList is shown while nothing is searched; studioEnabled reads the Studio switch when results are built.
    SettingsSidebarSearch(QWidget* paneList, std::function<bool()> studioEnabled,
                          SettingsSearchHighlighter& highlighter = SettingsSearchHighlighter::shared(),
                          QWidget* parent = nullptr);

    SettingsSearchField* field() const { return field_; }
    QString query() const { return field_->text(); }
    int selectedIndex() const { return selectedIndex_; }
    bool isSearching() const;
    QList<SettingsSearchEntry> results() const;
    QList<SettingsSearchResultRow*> resultRows() const;
    // The text shown when the query matches nothing; null while there are results or no search.
    QLabel* noResultsLabel() const { return noResults_; }
    bool showsPaneList() const;

    void moveSelection(int step);
    void submitSelection();
    void open(const SettingsSearchEntry& entry);
    void requestFocus();
    // Rebuilds the results, for a change of the Studio switch.
    void refresh();

private:
    void rebuild();

    std::function<bool()> studioEnabled_;
    SettingsSearchHighlighter& highlighter_;
    SettingsSearchField* field_;
    QStackedWidget* stack_;
    QWidget* paneList_;
    QScrollArea* resultsArea_;
    QWidget* resultsPage_;
    QVBoxLayout* resultsLayout_;
    QLabel* noResults_ = nullptr;
    QList<SettingsSearchResultRow*> rows_;
    int selectedIndex_ = 0;
};

}  // namespace plix
