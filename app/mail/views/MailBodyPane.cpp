/*
 * Hands out the widget that shows a mail's body, while the web engine stays in a module loaded on
 * demand. make() looks in a maker slot shared by the whole process, and if it is empty, loads the
 * module, which is to fill it. When that fails, the caller gets a pane with the reason and not a
 * null pointer, and the next call tries the load again.
 */
#include "app/mail/views/MailBodyPane.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/webviews/WebViews.h"

namespace plix {

namespace {

// Says why no body can be shown; the headers above it still work.
class UnavailableMailBody : public MailBodyPane {
public:
    UnavailableMailBody(const QString& reason, QWidget* parent) : MailBodyPane(parent) {
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(QStringLiteral("The mail's body cannot be shown: ") + reason, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    void setMail(std::shared_ptr<CDMail>) override {}
};

}  // namespace

MailBodyPane::Maker& MailBodyPane::maker() {
    // Created on first use, so it exists whenever the module sets it.
    static Maker made;
    return made;
}

MailBodyPane* MailBodyPane::make(std::shared_ptr<CDMail> mail, QWidget* parent) {
    if (!maker()) {
        if (auto loaded = loadWebViews(); !loaded) return new UnavailableMailBody(loaded.error(), parent);
    }
    // A load can succeed and still leave the slot empty, and calling an empty std::function
    // throws.
    if (!maker()) return new UnavailableMailBody(QStringLiteral("the web views offer no mail body"), parent);
    return maker()(std::move(mail), parent);
}

}  // namespace plix
