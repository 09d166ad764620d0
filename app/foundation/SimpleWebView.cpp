/*
 * Keeps the HTML string and hands it to a child web view that fills the widget without margins.
 */
#include "app/foundation/SimpleWebView.h"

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

void SimpleWebView::setHtmlString(const QString& html) {
    htmlString_ = html;
    update();
}

// Hides QWidget::update(): a call here loads the page again instead of scheduling a repaint.
void SimpleWebView::update() {
    webView_->setHtml(htmlString_, QUrl());
}

}  // namespace plix
