// The web views' module: loaded by the application when it first shows a web page (app/webviews/WebViews.h).
#include "app/dumps/views/web/DumpWebView.h"
#include "app/mail/views/web/MailContentView.h"
#include "app/sites/previews/SitePreviewBrowser.h"

extern "C" __attribute__((visibility("default"))) void plix_install_web_views() {
    plix::installMailContentViews();
    plix::installDumpWebViews();
    plix::installSitePreviewBrowser();
}
