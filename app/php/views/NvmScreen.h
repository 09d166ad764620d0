#pragma once
// The "JavaScript" page of the runtime settings: the Node.js majors with their state and the actions Install,
// Update, Stop and "Copy Installer Output"; a full-size page offering to install nvm when it is missing, and one
// for a login shell other than bash or zsh. The records are the version manager's cached objects, so a run
// started here is still shown when the page opens again.
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/php/records/NodeVersion.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QVBoxLayout;

namespace plix {

class NodeVersionsContainer : public QObject {
    Q_OBJECT
public:
    const NodeVersions& versions() const { return versions_; }
    void setVersions(const NodeVersions& versions);

signals:
    void versionsChanged();

private:
    NodeVersions versions_;
};

class NvmScreen : public QWidget {
    Q_OBJECT
public:
    enum class Face { main, install, unsupportedShell };

    // The status cell of one row: "Installed", spinners and the row's buttons, redrawn on every change of the record.
    class TableRow : public QWidget {
    public:
        TableRow(std::shared_ptr<NodeVersion> version, double maximumInstallTimeInSeconds, QWidget* parent = nullptr);
        void checkOnAppear();
        // The texts of what the cell shows, left to right ("Installed", "spinner", "Stop", …).
        QStringList shownItems() const;

    protected:
        void showEvent(QShowEvent* event) override;

    private:
        void rebuild();

        std::shared_ptr<NodeVersion> version_;
        double limit_;
        QStringList items_;
    };

    // "18 (18.17.0)" for an installed record, the short form alone otherwise.
    static QString versionLabel(const NodeVersion& version);

    explicit NvmScreen(QWidget* parent = nullptr);

    Face face() const;
    bool nvmInstalled() const { return nvmInstalled_; }
    bool loadingNodeVersions() const { return loadingNodeVersions_; }
    const NodeVersionsContainer& nodeVersions() const { return nodeVersions_; }
    QTableWidget* table() const { return table_; }

    void loadVersions();
    void installNvmAndRecheck();

    // The documentation's Node versions page.
    static QUrl documentationURL();

signals:
    void faceChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeMainPage();
    QWidget* makeFullSizePage(const QString& message, const QString& buttonText,
                              std::function<void(QPushButton*)> action);
    void refreshFace();
    void refreshSection();
    void setNvmInstalled(bool value);
    void setLoading(bool value);

    NodeVersionsContainer nodeVersions_;
    bool nvmInstalled_ = true;
    bool loadingNodeVersions_ = true;
    QStackedWidget* faces_;
    QWidget* mainPage_;
    QWidget* installPage_;
    QWidget* unsupportedPage_;
    QStackedWidget* section_;
    QWidget* waitingBox_;
    QTableWidget* table_;
    bool checkingNvm_ = false;
};

}  // namespace plix
