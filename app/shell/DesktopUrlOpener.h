#pragma once
// Web pages and files that any view opens (QDesktopServices::openUrl) go to the desktop through a detached
// xdg-open, so the browser or file manager it starts outlives Plix and its messages stay out of Plix's output.
#include <QObject>
#include <QUrl>

namespace plix {

class DesktopUrlOpener : public QObject {
    Q_OBJECT

public:
    // Takes the http, https and file schemes for as long as the opener lives.
    explicit DesktopUrlOpener(QObject* parent = nullptr);
    ~DesktopUrlOpener() override;

    Q_INVOKABLE void open(const QUrl& url);
};

}  // namespace plix
