#pragma once
// The "Available Versions" table of the PHP settings page: a Version and a Status cell per supported version, with
// Install, Update and download progress, and a context menu on both cells with the two folder shortcuts and
// Delete. Delete is guarded: the active version is never deleted, and a version that sites still run on is
// deleted only after those sites were unisolated, one after another.
#include <QLabel>
#include <QMessageBox>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QMenu;
class QProgressBar;
class QPushButton;

namespace plix {

class PhpVersion;
class TessikSite;

class PhpVersionsContainer : public QObject {
    Q_OBJECT
public:
    explicit PhpVersionsContainer(QList<PhpVersion*> versions, QObject* parent = nullptr)
        : QObject(parent), versions_(std::move(versions)) {}
    const QList<PhpVersion*>& versions() const { return versions_; }

private:
    QList<PhpVersion*> versions_;
};

// "8.4 (8.4.3)" when installed ("8.4 (-)" without a known build), else "8.4".
QString phpVersionLabelText(const PhpVersion& php);

enum class PhpDeletionAlert { confirmDeletion, activeVersion, sitesUsingVersion };
PhpDeletionAlert phpDeletionAlertFor(const QString& version, const QString& activeVersion, qsizetype sitesUsingVersion);
// The message of the "Cannot Delete PHP Version" alert: three names at most, then how many more.
QString sitesUsingVersionMessage(const QStringList& siteNames);

class PhpVersionLabel : public QLabel {
    Q_OBJECT
public:
    explicit PhpVersionLabel(PhpVersion& php, QWidget* parent = nullptr);

private:
    PhpVersion& php_;
};

// The Status cell: "Installed", the progress of a download, Install or Update.
class TableRow : public QWidget {
    Q_OBJECT
public:
    explicit TableRow(PhpVersion& php, QWidget* parent = nullptr);
    QLabel* installedLabel() const { return installed_; }
    QPushButton* installButton() const { return install_; }
    // In place of Install for a version that neither the distribution nor a download service offers.
    QLabel* unavailableLabel() const { return unavailable_; }
    QPushButton* updateButton() const { return update_; }
    QProgressBar* progressBar() const { return progress_; }

protected:
    // Every showing asks the update API anew; the answer arrives later and never holds up painting.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    PhpVersion& php_;
    QLabel* installed_;
    QPushButton* install_;
    QLabel* unavailable_;
    QPushButton* update_;
    QProgressBar* progress_;
};

// The context menu of one cell and the alerts its Delete leads to.
class PhpVersionContextMenu : public QObject {
    Q_OBJECT
public:
    PhpVersionContextMenu(PhpVersion& php, QWidget* cell);

    // The menu as the secondary click opens it.
    QMenu* makeMenu(QWidget* parent);
    // "Delete": reads the active version and the sites on this version and shows the fitting alert.
    void requestDelete();
    // The alert on screen, if any.
    QMessageBox* alert() const { return alert_; }
    std::optional<PhpDeletionAlert> alertType() const { return alertType_; }

    // Opens a folder in the file manager; tests record it instead.
    static inline std::function<void(const QString&)> openFolder;

signals:
    // The delete has run (after any unisolating).
    void deleted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showAlert(PhpDeletionAlert type);
    void deleteVersion();
    void unisolateNext(std::shared_ptr<QList<std::shared_ptr<TessikSite>>> sites, qsizetype index);

    PhpVersion& php_;
    QString activeVersion_;
    QList<std::shared_ptr<TessikSite>> sitesUsingVersion_;
    std::optional<PhpDeletionAlert> alertType_;
    QPointer<QMessageBox> alert_;
};

// The table itself: a header and one row of the two cells per version, as tall as its rows (28 points each plus
// 32), clipped to a rounded outline.
class PhpVersionsTable : public QWidget {
    Q_OBJECT
public:
    explicit PhpVersionsTable(const PhpVersionsContainer& container, QWidget* parent = nullptr);
    // The menu of each row's Version cell, in list order.
    const QList<PhpVersionContextMenu*>& menus() const { return menus_; }
    const QList<TableRow*>& statusCells() const { return statusCells_; }
    const QList<PhpVersionLabel*>& versionCells() const { return versionCells_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PhpVersionContextMenu*> menus_;
    QList<TableRow*> statusCells_;
    QList<PhpVersionLabel*> versionCells_;
};

}  // namespace plix
