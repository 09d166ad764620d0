#pragma once
// Node.js LTS into the application's own nvm during the first-run set-up: the release archive is downloaded here
// with its progress published, checked against the mirror's digests and unpacked; any failure on that road lets
// nvm install the release itself. The result is one flag, delivered once on the main thread.
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/php/records/NodeInstallation.h"

namespace plix {
class CircularProgress;
}

namespace plix {

class NodeDownloadManager : public QObject {
    Q_OBJECT
public:
    explicit NodeDownloadManager(QObject* parent = nullptr);

    // Returns at once; completion(true) when a Node.js version is installed in the own nvm at the end. A manager
    // that is gone before the background work starts ends the run without a result.
    void install(std::function<void(bool)> completion);
    // The download half, for a resolved release; called from the main thread.
    void downloadAndInstall(const NodeInstallation::NodeDownloadInfo& info, std::function<void(bool)> completion);

    double downloadProgress() const { return downloadProgress_; }
    // Why the last install did not end with a Node.js ("the latest Node.js LTS version could not be resolved…");
    // empty after one that did. Read on the main thread once the completion has run.
    QString lastFailure() const { return *failure_; }

signals:
    void downloadProgressChanged(double progress);

private:
    void setDownloadProgress(double progress);

    double downloadProgress_ = 0;
    // Written by the steps on the way, which may outlive the manager.
    std::shared_ptr<QString> failure_ = std::make_shared<QString>();
};

// The installer's progress while the set-up is in its Node.js phase.
class NodeDownloadProgressView : public QWidget {
    Q_OBJECT
public:
    explicit NodeDownloadProgressView(NodeDownloadManager& nodeManager, QWidget* parent = nullptr);
    CircularProgress* indicator() const { return indicator_; }

private:
    CircularProgress* indicator_;
};

}  // namespace plix
