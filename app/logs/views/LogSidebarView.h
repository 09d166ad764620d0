#pragma once
// The log window's sidebar: the sites that have logs, the selected site's files with "All Files" in front, and a
// site filter once there are nine sites or more. A pure function of the model: it is rebuilt when what it shows
// changes, and every click goes to the model.
#include <QAbstractButton>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/logs/LogRecords.h"

class QLabel;
class QVBoxLayout;

namespace plix {

class LogViewerViewModel;
class TessikSite;

// Whether the site is the selected one: its folder, or the folder its link points to, equals the selected path,
// one trailing "/" aside.
bool isSelectedSite(const TessikSite& site, const QString& selectedSite);
// The sites whose name holds the filter, whatever the case; all of them without a filter.
QList<std::shared_ptr<TessikSite>> filteredSites(const QList<std::shared_ptr<TessikSite>>& sites,
                                                 const QString& filter);
// "419 bytes" below one kibibyte, "512 KB" below one mebibyte, "1.0 MB" from one on.
QString sizeText(float mebibytes);
// Puts the text into the key window's toolbar field named "Search" without reaching its edit handler; an empty
// text also ends the search there. Nothing happens without such a field.
void setToolbarSearchText(const QString& text);

class SidebarFilterField : public QLineEdit {
    Q_OBJECT
public:
    // Every edit writes the binding at once; changes from the binding are shown without echoing back.
    SidebarFilterField(std::function<void(const QString&)> write, const QString& placeholder,
                       QWidget* parent = nullptr);
    void showText(const QString& text);
};

// A sidebar row with its rounded highlight: filled with the accent colour when selected, tinted while a search
// covers it, clear otherwise.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(bool isSelected, bool isSearchScoped, std::function<void()> action, QWidget* parent = nullptr);
    bool isSelected() const { return isSelected_; }
    bool isSearchScoped() const { return isSearchScoped_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    virtual void paintContent(QPainter& painter, const QRect& area) = 0;
    QColor textColor() const;

private:
    bool isSelected_;
    bool isSearchScoped_;
};

class TimelineRow : public SidebarRow {
    Q_OBJECT
public:
    TimelineRow(bool isSelected, bool isSearchScoped, std::function<void()> action, QWidget* parent = nullptr);

protected:
    void paintContent(QPainter& painter, const QRect& area) override;
};

class LogFileRow : public SidebarRow {
    Q_OBJECT
public:
    LogFileRow(LogFile logFile, bool isSelected, bool isSearchScoped, std::function<void()> action,
               std::function<void()> deleteFile, QWidget* parent = nullptr);
    const LogFile& logFile() const { return logFile_; }
    // The row's menu: "Delete".
    QMenu* makeContextMenu();

protected:
    void paintContent(QPainter& painter, const QRect& area) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    LogFile logFile_;
    std::function<void()> deleteFile_;
};

// One site's label with its disclosure triangle.
class SiteGroupHeader : public QWidget {
    Q_OBJECT
public:
    SiteGroupHeader(const QString& name, bool isExpanded, std::function<void()> toggle,
                    std::function<void(bool)> setExpanded, QWidget* parent = nullptr);
    QAbstractButton* disclosure() const { return disclosure_; }
    QAbstractButton* label() const { return label_; }

private:
    QAbstractButton* disclosure_;
    QAbstractButton* label_;
};

class LogSidebarView : public QWidget {
    Q_OBJECT
public:
    explicit LogSidebarView(LogViewerViewModel& viewModel, QWidget* parent = nullptr);

    SidebarFilterField* filterField() const { return filterField_; }
    QList<SiteGroupHeader*> siteHeaders() const;
    QList<SidebarRow*> fileRows() const;
    QLabel* emptyLabel() const { return emptyLabel_; }
    QScrollArea* list() const { return scroll_; }

    // What the rows do.
    void toggleSite(const TessikSite& site);
    void setExpanded(const TessikSite& site, bool value);
    void selectTimeline(bool isSearchScoped);
    void selectLogFile(const LogFile& file, bool isSearchScoped);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuild();
    void scrollToSelectedSite();

    LogViewerViewModel& viewModel_;
    QVBoxLayout* layout_;
    SidebarFilterField* filterField_ = nullptr;
    QWidget* divider_ = nullptr;
    QScrollArea* scroll_;
    QWidget* rows_ = nullptr;
    QLabel* emptyLabel_;
    QList<std::shared_ptr<TessikSite>> shownSites_;

    struct Shown {
        QList<const TessikSite*> sites;
        QString siteFilter, selectedSite, searchText;
        QList<LogFile> logFiles;
        bool timelineMode = false;
        std::optional<QString> selectedFile;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> shown_;
};

}  // namespace plix
