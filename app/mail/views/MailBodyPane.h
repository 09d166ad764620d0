#pragma once
// The body below a mail's headers. It is a web view, made by the web views' module (loaded when the first mail is
// shown), so the Mail window's other views need no web engine.
#include <QWidget>

#include <functional>
#include <memory>

namespace plix {

class CDMail;

class MailBodyPane : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setMail(std::shared_ptr<CDMail> mail) = 0;

    // Set by the web views' module.
    using Maker = std::function<MailBodyPane*(std::shared_ptr<CDMail> mail, QWidget* parent)>;
    static Maker& maker();
    // The web views' pane; when the module cannot be loaded, a pane that says why.
    static MailBodyPane* make(std::shared_ptr<CDMail> mail, QWidget* parent = nullptr);
};

}  // namespace plix
