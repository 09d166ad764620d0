// The web views' module: loaded by the application when it first shows a web page (app/webviews/WebViews.h).
#include "app/dumps/views/web/DumpWebView.h"
#include "app/mail/views/web/MailContentView.h"
#include "app/sites/previews/SitePreviewBrowser.h"

#include <QQuickWindow>

// drawInSoftware: GL here is drawn by the CPU only. Every view then draws with Qt Quick's software scene graph, made
// in the whole process before the first: a view made through GL would load the software GL stack, which stays.
extern "C" __attribute__((visibility("default"))) void plix_install_web_views(bool drawInSoftware) {
    if (drawInSoftware) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    plix::installMailContentViews();
    plix::installDumpWebViews();
    plix::installSitePreviewBrowser();
}
