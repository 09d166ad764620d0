/*
 * Draws one site's sharing state as a column of widgets chosen by the controller's phase. Buttons
 * don't touch the column themselves: they call start or stop on the controller, whose phase and
 * dashboard signals lead back to rebuild(), which empties the column and fills it anew. Starting,
 * cancelling, retrying and stopping thus share one path, and the widgets on view can be thrown
 * away at each change. Leaving for the settings goes through the dismiss callback first.
 */
#include "app/integrations/views/RavlinSharePopover.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinShare.h"
#include "app/integrations/views/PopoverStyle.h"
#include "app/sites/TessikSite.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

using namespace popover;

// The first rebuild() draws the phase the controller is already in, since signals sent before the
// connections below would not reach the popover. The controller is held by reference and must
// outlive it.
RavlinSharePopover::RavlinSharePopover(RavlinShareController& controller, std::function<void()> dismiss,
                                       QWidget* parent)
    : QWidget(parent), controller_(controller), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("RavlinSharePopover"));
    setFixedWidth(360);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(14);
    column_->setAlignment(Qt::AlignHCenter);
    rebuild();
    connect(&controller_, &RavlinShareController::phaseChanged, this, &RavlinSharePopover::rebuild);
    connect(&controller_, &RavlinShareController::dashboardURLChanged, this, &RavlinSharePopover::rebuild);
}

QString RavlinSharePopover::shownURL() const {
    // The address is read from the button's "url" property because its text may be shortened in
    // the middle.
    auto* url = findChild<QPushButton*>(QStringLiteral("RavlinPublicURL"));
    return url && !url->isHidden() ? url->property("url").toString() : QString();
}

// The queued call carries no pointer to the popover, so it still runs if dismissing has destroyed
// the popover by then. An empty dismiss callback is skipped.
void RavlinSharePopover::openRavlinSettings() {
    if (dismiss_) dismiss_();
    platform::dispatch::mainAsync(showRavlinSettings);
}

// The symbol, title and optional subtitle go into one container widget, so that rebuild() can
// remove the header as a single item of the column. An empty subtitle adds no label and leaves no
// gap.
void RavlinSharePopover::addHeader(const QString& title, const QString& subtitle) {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("RavlinShareHeader"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* symbol = new QLabel(header);
    symbol->setPixmap(platform::ui::symbolPixmap(QStringLiteral("dot.radiowaves.left.and.right"), title2Size,
                                                 secondary(this), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol);
    QLabel* heading = text(title, title3Size, header);
    heading->setObjectName(QStringLiteral("RavlinShareTitle"));
    QFont font = heading->font();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    column->addWidget(heading);
    if (!subtitle.isEmpty()) {
        QLabel* sub = secondaryText(subtitle, header);
        sub->setObjectName(QStringLiteral("RavlinShareSubtitle"));
        column->addWidget(sub);
    }
    column_->addWidget(header);
}

void RavlinSharePopover::rebuild() {
    // takeAt() hands over ownership of the layout item but not of its widget, so the two are
    // disposed of separately. It returns null once the column is empty, which ends the loop.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden now to keep it from
            // showing beside the new ones. Deleting at once would be wrong when the phase changes
            // within a click: the button still sending that signal can be among these widgets.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    using Phase = RavlinShareController::Phase;
    const QString site = controller_.site()->url();
    // Centres a widget at its own width. The header, the URL row, the failure text and the divider
    // are added without this helper so that they can use the full width.
    auto add = [this](QWidget* widget) { column_->addWidget(widget, 0, Qt::AlignHCenter); };
    switch (controller_.phase()) {
    case Phase::idle: {
        addHeader(QStringLiteral("Share this site"),
                  QStringLiteral("Plix creates a public Ravlin URL that tunnels to ") + site + u'.');
        QPushButton* start = prominentButton(QStringLiteral("Start Sharing"), this, true);
        connect(start, &QPushButton::clicked, &controller_, &RavlinShareController::start);
        add(start);
        break;
    }
    case Phase::starting:
    case Phase::stopping: {
        // Both transitions show a spinner and a line of text. Cancel is offered while starting and
        // calls the same stop() as Stop Sharing; while stopping there is nothing left to cancel.
        const bool starting = controller_.phase() == Phase::starting;
        add(spinner(this));
        add(secondaryText(starting ? QStringLiteral("Starting share…") : QStringLiteral("Stopping share…"), this));
        if (starting) {
            QPushButton* cancel = linkButton(QStringLiteral("Cancel"), this);
            connect(cancel, &QPushButton::clicked, &controller_, &RavlinShareController::stop);
            add(cancel);
        }
        break;
    }
    case Phase::running: {
        // The meaning of phaseText() depends on the phase: here it is the public URL, under failed
        // it is the error message.
        const QString url = controller_.phaseText();
        addHeader(QStringLiteral("Site shared"), site + QStringLiteral(" is publicly reachable at:"));
        auto* row = new QFrame(this);
        row->setObjectName(QStringLiteral("RavlinURLRow"));
        // The id selector limits the fill and the rounded corners to the row; without it the link
        // and the copy button inside would take them on too.
        row->setStyleSheet(
            QStringLiteral("#RavlinURLRow { background: rgba(128, 128, 128, 0.12); border-radius: 6px; }"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 6, 10, 6);
        line->setSpacing(8);
        QPushButton* link = linkButton(QString(), row);
        link->setObjectName(QStringLiteral("RavlinPublicURL"));
        link->setProperty("url", url);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(calloutSize);
        link->setFont(mono);
        // The width left for the text is 360 for the popover, less 2 × 20 for its margins, 2 × 10
        // for the row's margins, 8 for the spacing and 24 kept for the copy button: 268 pixels.
        // Changing one of those sizes means changing this sum. Shortening in the middle keeps both
        // ends of the address readable.
        link->setText(QFontMetrics(mono).elidedText(url, Qt::ElideMiddle, 360 - 2 * 20 - 2 * 10 - 8 - 24));
        link->setToolTip(QStringLiteral("Open ") + url + QStringLiteral(" in your browser"));
        // The handlers hold their own copy of the full URL, so opening and copying don't depend on
        // the shortened text or on a later phase.
        connect(link, &QPushButton::clicked, this, [url] { openURLString(url); });
        line->addWidget(link, 1, Qt::AlignLeft | Qt::AlignVCenter);
        auto* copy = new QToolButton(row);
        copy->setObjectName(QStringLiteral("RavlinCopyURL"));
        copy->setAutoRaise(true);
        copy->setIcon(
            QIcon(platform::ui::symbolPixmap(QStringLiteral("doc.on.doc"), 14, secondary(this), devicePixelRatioF())));
        copy->setToolTip(QStringLiteral("Copy URL"));
        connect(copy, &QToolButton::clicked, this, [url] { copyToPasteboard(url); });
        line->addWidget(copy, 0, Qt::AlignVCenter);
        column_->addWidget(row);
        // The dashboard address is optional and has its own change signal, so this button can
        // appear in a later rebuild than the public URL does.
        if (const auto dashboard = controller_.dashboardURL()) {
            QPushButton* open = linkButton(QStringLiteral("Open Dashboard"), this);
            open->setToolTip(QStringLiteral("View incoming requests in the local Ravlin dashboard"));
            connect(open, &QPushButton::clicked, this, [dashboard = *dashboard] { openURLString(dashboard); });
            add(open);
        }
        column_->addWidget(platform::ui::divider(this));
        auto* stop = new QPushButton(QStringLiteral("Stop Sharing"), this);
        stop->setStyleSheet(QStringLiteral("QPushButton { color: #d70015; padding: 4px 14px; }"));
        connect(stop, &QPushButton::clicked, &controller_, &RavlinShareController::stop);
        add(stop);
        break;
    }
    case Phase::failed: {
        // The empty subtitle makes addHeader() leave that label out; the reason for the failure
        // follows in its own label.
        addHeader(QStringLiteral("Sharing failed"), {});
        QLabel* message = text(controller_.phaseText(), captionSize, this);
        message->setObjectName(QStringLiteral("RavlinShareFailure"));
        message->setStyleSheet(QStringLiteral("color: #d70015;"));
        column_->addWidget(message);
        QPushButton* retry = prominentButton(QStringLiteral("Retry"), this, false);
        connect(retry, &QPushButton::clicked, &controller_, &RavlinShareController::start);
        add(retry);
        QPushButton* settings = linkButton(QStringLiteral("Open Ravlin Settings"), this);
        connect(settings, &QPushButton::clicked, this, &RavlinSharePopover::openRavlinSettings);
        add(settings);
        break;
    }
    }
    // Tokens that only live in memory are lost at quit; the user should know before relying on them.
    if (const QString note = CredentialStore::note(); !note.isEmpty()) {
        // This stands after the switch, so the note is shown whatever the phase.
        QLabel* label = text(note, captionSize, this);
        label->setObjectName(QStringLiteral("RavlinKeyringNote"));
        column_->addWidget(label);
    }
    // The width is fixed, so this fits the height alone to the new content.
    adjustSize();
}

}  // namespace plix
