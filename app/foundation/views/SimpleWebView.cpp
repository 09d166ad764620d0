#include "app/foundation/views/SimpleWebView.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace plix {

SimpleWebView::SimpleWebView(QString htmlString, QWidget* parent)
    : QWidget(parent), htmlString_(std::move(htmlString)), webView_(new QWebEngineView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);
    update();
}

SimpleWebView::~SimpleWebView() = default;

void SimpleWebView::setHtmlString(const QString& html) {
    htmlString_ = html;
    update();
}

void SimpleWebView::update() {
    // setHtml goes through a data URL, which the engine cuts off at 2 MB; a larger page is loaded from a file in a
    // private folder of this view.
    constexpr qsizetype dataUrlLimit = 1500 * 1024;
    const QByteArray bytes = htmlString_.toUtf8();
    if (bytes.size() < dataUrlLimit) {
        webView_->setHtml(htmlString_, QUrl());
        return;
    }
    if (!largePageFolder_) largePageFolder_ = std::make_unique<QTemporaryDir>();
    const QString path = largePageFolder_->filePath(QStringLiteral("page.html"));
    QFile file(path);
    if (!largePageFolder_->isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        webView_->setHtml(QStringLiteral("<p>The page is too large to show.</p>"), QUrl());
        return;
    }
    file.close();
    webView_->load(QUrl::fromLocalFile(path));
}

}  // namespace plix
