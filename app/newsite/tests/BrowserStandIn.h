#pragma once
// Takes the place of the default browser while it lives: the pages the code opens are only recorded.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace plix {

class BrowserStandIn : public QObject {
    Q_OBJECT
public:
    BrowserStandIn() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("https", this, "open");
    }
    ~BrowserStandIn() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    QList<QUrl> opened;
    QStringList pages() const {
        QStringList texts;
        for (const QUrl& url : opened) texts << url.toString();
        return texts;
    }
    Q_INVOKABLE void open(const QUrl& url) { opened << url; }
};

}  // namespace plix
