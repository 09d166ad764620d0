#include "app/shell/DesktopUrlOpener.h"

#include <QDesktopServices>

#include "app/services/ExternalApp.h"

namespace plix {

namespace {
constexpr const char* schemes[] = {"http", "https", "file"};
}

DesktopUrlOpener::DesktopUrlOpener(QObject* parent) : QObject(parent) {
    for (const char* scheme : schemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

DesktopUrlOpener::~DesktopUrlOpener() {
    for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void DesktopUrlOpener::open(const QUrl& url) { openWithDesktop(url.toString(QUrl::FullyEncoded)); }

}  // namespace plix
