#pragma once
// Stands in for the desktop's handler of a URL scheme (QDesktopServices::setUrlHandler) and keeps what it got.
#include <QList>
#include <QObject>
#include <QUrl>

namespace plix {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void record(const QUrl& url) { urls.append(url); }
};

}  // namespace plix
