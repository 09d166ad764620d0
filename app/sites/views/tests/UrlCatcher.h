#pragma once
// Takes the URLs QDesktopServices would hand to the browser, while it is set as the handler of their schemes.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace plix::testing {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https")}) : schemes_(schemes) {
        for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override {
        for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> urls;
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }

private:
    QStringList schemes_;
};

}  // namespace plix::testing
