/*
 * Shows where a site is deployed for one provider by building a page of rows from the controllers'
 * current state. Controller signals and selection changes queue a rebuild for the next turn of the
 * event loop, so several changes in one turn cost one rebuild. For Ostrel, a changed list of links
 * first brings the selected domain, which is stored elsewhere and reached through the binding,
 * back in line with that list. The management popup follows the manage intent and is a child of
 * the section rather than of the page, so it survives rebuilds.
 */
#include "app/integrations/views/SiteDeploymentSection.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/integrations/RavlinShare.h"
#include "app/integrations/views/PopoverStyle.h"
#include "app/shell/launchers/Terminal.h"
#include "platform/ui/Symbols.h"

namespace plix {

namespace {

// Makes a wrapping label in the callout size, in the parent's secondary colour unless another is
// given. The plain text format matters because controller error messages are shown through it and
// must not be read as markup.
QLabel* callout(const QString& text, QWidget* parent, std::optional<QColor> color = std::nullopt) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(popover::calloutSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.value_or(popover::secondary(parent)));
    label->setPalette(palette);
    return label;
}

QLabel* medium(const QString& text, int width, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    // Measured after the medium weight has been set, as the heavier font needs more room. The full
    // text stays available in the tooltip.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
    label->setToolTip(text);
    return label;
}

// Both openInBrowser() and openOnOstrel() end here, so setting the static openURL hook catches
// their addresses before they reach the desktop.
void open(const QUrl& url) {
    if (SiteDeploymentSection::openURL)
        SiteDeploymentSection::openURL(url);
    else
        QDesktopServices::openUrl(url);
}

// The site link: the title, an arrow, "Visit …" as tooltip and a menu to open or copy the address.
class SiteLinkButton : public QPushButton {
public:
    SiteLinkButton(const QString& url, QWidget* parent) : QPushButton(parent), url_(url) {}

protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Open in Browser"), this, [this] { openInBrowser(url_); });
        menu.addAction(QStringLiteral("Copy URL"), this, [this] { copyToPasteboard(url_); });
        menu.exec(event->globalPos());
    }

private:
    // The full address, kept apart from the visible label, which may show a title or a shortened
    // domain.
    QString url_;
};

}  // namespace

void openInBrowser(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) open(url);
}

// The links and domain seen so far start from the current values, so that the first controller
// signal isn't mistaken for a change. Both functions of the binding must be set: get is called
// already in the initializer list, after selected_ itself has been initialized.
SiteDeploymentSection::SiteDeploymentSection(CloudDeployController& cloud, OstrelDeployController& ostrel,
                                             platform::ui::SettingsNavigator& settings, DeployProvider provider,
                                             TextBinding selectedOstrelDomain, QWidget* parent)
    : QWidget(parent),
      cloud_(cloud),
      ostrel_(ostrel),
      settings_(settings),
      provider_(provider),
      selected_(std::move(selectedOstrelDomain)),
      seenLinks_(ostrel.links()),
      seenDomain_(selected_.get()) {
    setObjectName(QStringLiteral("SiteDeploymentSection"));
    frame_ = new QVBoxLayout(this);
    frame_->setContentsMargins(0, 0, 0, 0);
    connect(&cloud_, &CloudDeployController::changed, this, &SiteDeploymentSection::scheduleRebuild);
    connect(&ostrel_, &OstrelDeployController::changed, this, &SiteDeploymentSection::controllerChanged);
    rebuild();
    // On appearance, once the inspector that made the section has finished its own change.
    QTimer::singleShot(0, this, [this] {
        // Until this is set, controllerChanged() records new links but leaves the selection alone,
        // so the inspector's value isn't written while it is still building the section.
        appeared_ = true;
        syncSelectedOstrelDomain();
    });
}

// Meant for changes made by the owner, so it loads and redraws without writing the binding. Once
// setSelectedOstrelDomain() has recorded a domain of its own, a call about that domain ends at the
// first line.
void SiteDeploymentSection::selectionMayHaveChanged() {
    if (selected_.get() == seenDomain_) return;
    seenDomain_ = selected_.get();
    ostrel_.loadDetails(seenDomain_, false);
    scheduleRebuild();
}

void SiteDeploymentSection::setSelectedOstrelDomain(const QString& domain) {
    // Compared before the write, because afterwards the binding would already return the new
    // domain and no change would be noticed.
    const bool changed = selected_.get() != domain;
    selected_.set(domain);
    seenDomain_ = domain;
    // Every change loads the new domain's details, also an empty one.
    if (changed) ostrel_.loadDetails(domain, false);
    scheduleRebuild();
}

void SiteDeploymentSection::setManageIntent(std::optional<OstrelManageIntent> intent) {
    // Stored first because presentManagement() passes manageIntent_ on to the popover it creates.
    manageIntent_ = intent;
    if (intent)
        presentManagement();
    else
        closeManagement();
}

// Keeps the selection while it is still among the links, otherwise falls back to the first link,
// or to an empty domain when there are none. With links a and b, a selection of b stays, while c
// becomes a.
void SiteDeploymentSection::syncSelectedOstrelDomain() {
    const auto& links = ostrel_.links();
    const QString current = selected_.get();
    bool kept = false;
    for (const OstrelRemoteLink& link : links) kept = kept || link.siteDomain == current;
    if (!kept) setSelectedOstrelDomain(links.isEmpty() ? QString() : links.first().siteDomain);
    const QString now = selected_.get();
    // A kept domain doesn't pass through setSelectedOstrelDomain(), so its details are requested
    // here.
    if (!now.isEmpty()) ostrel_.loadDetails(now, false);
}

void SiteDeploymentSection::controllerChanged() {
    // The lists are compared because the signal also comes for other changes. Syncing on each one
    // would request the details again even when the links are the same.
    if (ostrel_.links() != seenLinks_) {
        // Recorded before the sync, so that a signal sent during it finds the list already seen
        // and doesn't start a second sync.
        seenLinks_ = ostrel_.links();
        if (appeared_) syncSelectedOstrelDomain();
    }
    scheduleRebuild();
}

// The login is checked here as well as in buildOstrel(), since this method is public and can be
// reached without the button. A refused login starts no terminal, but the click is still reported
// when tracking is set up.
void SiteDeploymentSection::openSSHSession(const OstrelSiteDetails& details) {
    const QString directory = sshDirectory(details.directory);
    // The configured terminal of the launcher is used whatever "default_terminal" says.
    if (!Terminal::sshRefusal(details.username, details.ipAddress)) {
        if (sshLauncher)
            sshLauncher(details.username, details.ipAddress, directory);
        else
            Terminal::ssh(details.username, details.ipAddress, directory);
    }
    auto& environment = OstrelDeployController::environment();
    if (environment.track)
        environment.track(QStringLiteral("remote_site_click"), {{QStringLiteral("button"), QStringLiteral("SSH")}});
}

// Combines the selected link's organisation and site number with the server name from the details,
// so the details passed in must belong to the selected domain. Nothing opens when no link matches
// or the link lacks either value.
void SiteDeploymentSection::openOnOstrel(const OstrelSiteDetails& details) {
    const QString domain = selected_.get();
    for (const OstrelRemoteLink& link : ostrel_.links()) {
        if (link.siteDomain != domain) continue;
        if (!link.orgSlug || !link.siteId) return;
        // Each part is percent-encoded by itself, so a slash or space inside a name can't split or
        // break the path. Organisation "my org", server "web 1" and site 7 give the path
        // /my%20org/web%201/7 after the web address.
        const QString address = OstrelDeployController::environment().ostrel().settings().webAddress +
                                QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(*link.orgSlug)) +
                                QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(details.serverName)) +
                                QLatin1Char('/') + QString::number(*link.siteId);
        // The parts are already encoded, so the text is parsed as an encoded URL. The host check
        // stops an empty web address, which would leave a bare path.
        const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty()) open(url);
        return;
    }
}

QMenu* SiteDeploymentSection::linkedSitesMenu() {
    auto* menu = new QMenu(this);
    const QString selected = selected_.get();
    for (const OstrelRemoteLink& link : ostrel_.links()) {
        // The handler copies the domain instead of pointing into the list of links, which may
        // change while the menu is open. It goes through setSelectedOstrelDomain(), so the
        // binding, the details and the rows follow together.
        auto* item = new ActionMenuItem(
            link.siteDomain,
            [self = QPointer(this), domain = link.siteDomain](ActionMenuItem&) {
                if (self) self->setSelectedOstrelDomain(domain);
            },
            menu);
        item->setState(link.siteDomain == selected);
        menu->addAction(item);
    }
    menu->addSeparator();
    // Built from the domain selected when the menu was made. The prefix supplies the scheme
    // without which openInBrowser() ignores the text.
    menu->addAction(new ActionMenuItem(
        QStringLiteral("Visit ") + selected,
        [selected](ActionMenuItem&) { openInBrowser(QStringLiteral("https://") + selected); }, menu));
    return menu;
}

QMenu* SiteDeploymentSection::manageLinksMenu() {
    auto* menu = new QMenu(this);
    // Makes one handler per intent, so both items below lead to setManageIntent(), which opens the
    // popup.
    auto intent = [self = QPointer(this)](OstrelManageIntent chosen) {
        return [self, chosen](ActionMenuItem&) {
            if (self) self->setManageIntent(chosen);
        };
    };
    menu->addAction(
        new ActionMenuItem(QStringLiteral("Link Another Ostrel Site…"), intent(OstrelManageIntent::linkFlow), menu));
    menu->addSeparator();
    const QString selected = selected_.get();
    // Without a selected domain the item reads "Unlink Site…".
    menu->addAction(new ActionMenuItem(
        QStringLiteral("Unlink ") + (selected.isEmpty() ? QStringLiteral("Site") : selected) + QStringLiteral("…"),
        intent(OstrelManageIntent::unlink), menu));
    return menu;
}

OstrelDeployPopover* SiteDeploymentSection::managementPopover() const {
    return management_ ? management_->findChild<OstrelDeployPopover*>() : nullptr;
}

void SiteDeploymentSection::presentManagement() {
    // At most one popup is tracked, so an earlier one is closed before the new one is made.
    closeManagement();
    // buildOstrel() creates either the link button, when there are no links, or the manage button,
    // when there are some. With neither on view the popup falls back to the section's top left
    // corner.
    QWidget* anchor = link_ ? static_cast<QWidget*>(link_.data()) : static_cast<QWidget*>(manageButton_.data());
    // The popup belongs to the section, not to the rows that a change rebuilds.
    auto* frame = new QFrame(this, Qt::Popup);
    // Closing is enough to dispose of the popup, whether it comes from closeManagement() or from a
    // click outside. Qt defers that deletion, so the content's callbacks may close the frame they
    // are running in.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer self(this);
    auto clear = [self] {
        if (self) self->setManageIntent(std::nullopt);
    };
    // The popover receives the domain and the intent as they are now. Its callbacks guard the
    // section with a QPointer and close by clearing the intent, so that popup and intent end
    // together.
    auto* content = new OstrelDeployPopover(ostrel_, settings_, false, selected_.get(), manageIntent_,
                                            {.onClose = clear,
                                             .onDeployStarted = [] {},
                                             .onShowDeploymentInformation =
                                                 [self, clear](const QString& domain) {
                                                     if (!self) return;
                                                     self->setSelectedOstrelDomain(domain);
                                                     clear();
                                                 }},
                                            frame);
    layout->addWidget(content);
    frame->adjustSize();
    // Centres the popup below its anchor. A 40 pixel wide anchor at x = 100 and a 300 pixel wide
    // popup give 100 + 20 − 150 = −30, which the clamp below moves to 0 on a screen that starts at
    // 0.
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(anchor->width() / 2 - frame->width() / 2, anchor->height()))
                       : mapToGlobal(QPoint(0, 0));
    if (const QScreen* screen = this->screen()) {
        const QRect room = screen->availableGeometry();
        // The inner maximum keeps the upper bound from falling below the lower one when the popup
        // is wider than the screen, which std::clamp doesn't allow. The popup then starts at the
        // left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - frame->width())));
    }
    frame->move(at);
    // A click outside dismisses it, which clears the intent.
    connect(frame, &QObject::destroyed, this, [this, frame] {
        // By the time destroyed is sent, a QPointer to the frame reads null, so a dismissed popup
        // is recognised by the empty management_. If a newer popup has taken its place,
        // management_ points to that one and the new intent must stay.
        if (management_ == frame || !management_) manageIntent_.reset();
    });
    management_ = frame;
    frame->show();
}

void SiteDeploymentSection::closeManagement() {
    if (QFrame* frame = management_) {
        // Cleared before closing, so managementPopover() reports none at once although the frame
        // is deleted later.
        management_ = nullptr;
        frame->close();
    }
}

// Waiting for the next turn also keeps a button from being replaced while its own click is still
// being handled.
void SiteDeploymentSection::scheduleRebuild() {
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild() in the meantime clears the flag, and the queued call then has nothing
        // to do.
        if (rebuildPending_) rebuild();
    });
}

QWidget* SiteDeploymentSection::siteLinkRow(const QString& title, const QString& url, QWidget* parent) {
    auto* button = new SiteLinkButton(url, parent);
    button->setObjectName(QStringLiteral("siteLinkRow"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(QStringLiteral("Visit ") + url);
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(3);
    QLabel* name = medium(title, 240, button);
    name->setObjectName(QStringLiteral("siteLinkTitle"));
    // The labels lie on top of the button; without this they could take the pointer events meant
    // for it.
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(name);
    auto* arrow = new QLabel(button);
    arrow->setPixmap(
        platform::ui::symbolPixmap(QStringLiteral("arrow.up.forward"), 10, palette().color(QPalette::Link)));
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(arrow);
    line->addStretch();
    // A QPushButton derives its size hint from its own text, which is empty here, and not from the
    // layout inside it. Without a minimum height the title could be cut off.
    button->setMinimumHeight(name->sizeHint().height() + 4);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; color: palette(link); }"));
    connect(button, &QPushButton::clicked, button, [url] { openURLString(url); });
    return button;
}

QWidget* SiteDeploymentSection::detailBox(const QList<DetailRow>& rows, QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("deploymentDetailBox"));
    // Tinting with the text colour at 5% opacity keeps the box visible on light and dark palettes
    // alike. The ARGB form of the name is needed to carry that opacity into the style sheet.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f);
    box->setStyleSheet(QStringLiteral("#deploymentDetailBox { background: %1; border-radius: 10px; }")
                           .arg(fill.name(QColor::HexArgb)));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(new TerminalKeyValueView(rows, 11, box));
    return box;
}

void SiteDeploymentSection::rebuild() {
    rebuildPending_ = false;
    QVBoxLayout* column = nullptr;
    QWidget* page = popover::freshPage(content_, this, 8, column);
    // The pointers are cleared before building because no single build creates all of these
    // widgets, and the cloud page creates none. Otherwise the accessors and the popup's anchor
    // could still refer to the previous page.
    ssh_ = onOstrel_ = link_ = nullptr;
    domainPicker_ = manageButton_ = nullptr;
    if (provider_ == DeployProvider::ostrel)
        buildOstrel(column, page);
    else
        buildCloud(column, page);
    frame_->addWidget(page);
    page->show();
}

// Shows one of three states: linked, not deployed, or still checking. A known link wins even while
// the status is being resolved, so its details don't give way to the spinner.
void SiteDeploymentSection::buildCloud(QVBoxLayout* column, QWidget* page) {
    if (cloud_.hasLink()) {
        const std::optional<QString> title = cloud_.linkSummary();
        // The title falls back to the address when there is no summary. A summary without an
        // address becomes plain text, as there is nothing to visit.
        if (!cloud_.deployedURL().isEmpty())
            column->addWidget(siteLinkRow(title.value_or(cloud_.deployedURL()), cloud_.deployedURL(), page));
        else if (title)
            column->addWidget(medium(*title, 260, page));
        const QList<DetailRow> rows = cloudDetailRows(cloud_.deployedURL(), cloud_.app());
        if (!rows.isEmpty()) column->addWidget(detailBox(rows, page));
        return;
    }
    if (!cloud_.resolvingStatus()) {
        column->addWidget(callout(QStringLiteral("Not deployed to Quandor Cloud yet."), page));
        return;
    }
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(popover::spinner(page));
    line->addWidget(callout(QStringLiteral("Checking Quandor Cloud…"), page), 1);
    column->addLayout(line);
}

// Without links, the page consists of a message and the button that starts linking. Otherwise a
// header with the site and the manage menu comes first, followed by the state of the selected
// site's details.
void SiteDeploymentSection::buildOstrel(QVBoxLayout* column, QWidget* page) {
    const auto& links = ostrel_.links();
    if (links.isEmpty()) {
        auto* stack = new QVBoxLayout;
        stack->setSpacing(6);
        stack->addWidget(callout(QStringLiteral("Not linked to a Ostrel site."), page));
        link_ = popover::linkButton(QStringLiteral("Link Ostrel Site…"), page);
        QFont font = link_->font();
        font.setPixelSize(popover::calloutSize);
        link_->setFont(font);
        connect(link_, &QPushButton::clicked, this, [this] { setManageIntent(OstrelManageIntent::linkChoice); });
        stack->addWidget(link_, 0, Qt::AlignLeft);
        column->addLayout(stack);
        return;
    }
    const QString selected = selected_.get();
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (links.size() == 1) {
        // The selection can still be empty here, as the constructor builds the page before the
        // first sync. The row is then left out until the sync has chosen a domain.
        if (!selected.isEmpty()) header->addWidget(siteLinkRow(selected, QStringLiteral("https://") + selected, page));
    } else {
        // The domain with the chevrons in the 12 points of room after it.
        auto* label = new QWidget(page);
        auto* line = new QHBoxLayout(label);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        line->addWidget(medium(selected, 220, label));
        auto* chevrons = new QLabel(label);
        chevrons->setPixmap(
            platform::ui::symbolPixmap(QStringLiteral("chevron.up.chevron.down"), 8, popover::secondary(this)));
        line->addWidget(chevrons);
        // The button is given a function rather than a finished menu, so the items and the tick
        // come from the links and selection at the time it is called.
        domainPicker_ = new PopUpMenuButton([this] { return linkedSitesMenu(); }, label, page);
        domainPicker_->setObjectName(QStringLiteral("ostrelDomainPicker"));
        domainPicker_->setToolTip(QStringLiteral("Choose the linked Ostrel site"));
        header->addWidget(domainPicker_);
    }
    header->addStretch();
    auto* ellipsis = new QLabel(page);
    ellipsis->setPixmap(platform::ui::symbolPixmap(QStringLiteral("ellipsis.circle"), 14, popover::secondary(this)));
    manageButton_ = new PopUpMenuButton([this] { return manageLinksMenu(); }, ellipsis, page);
    manageButton_->setObjectName(QStringLiteral("ostrelManageButton"));
    manageButton_->setToolTip(QStringLiteral("Manage Ostrel links"));
    header->addWidget(manageButton_);
    column->addLayout(header);

    // The order decides what is shown: loading hides an earlier error or earlier details, and an
    // error hides details. When none of the three applies, the header stands alone.
    if (ostrel_.detailsLoading()) {
        column->addWidget(popover::spinner(page), 0, Qt::AlignLeft);
    } else if (const auto& error = ostrel_.detailsError()) {
        QLabel* text =
            callout(*error, page, ostrel_.detailsErrorIsWarning() ? QColor(255, 149, 0) : deploymentFailureColor());
        text->setObjectName(QStringLiteral("detailsError"));
        column->addWidget(text);
    } else if (const auto& details = ostrel_.details()) {
        column->addWidget(detailBox(
            ostrelDetailRows(*details, ostrel_.detailsLastDeploymentLoaded(), ostrel_.detailsLastDeployment()), page));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(6);
        ssh_ = new QPushButton(
            QIcon(platform::ui::symbolPixmap(QStringLiteral("terminal"), 12, palette().color(QPalette::ButtonText))),
            QStringLiteral("SSH"), page);
        // A refusal carries its reason, which becomes the tooltip of the disabled button;
        // otherwise the tooltip names the user and the address the session would use.
        if (const auto refusal = Terminal::sshRefusal(details->username, details->ipAddress)) {
            // The service's answer is not a login that can be passed on safely.
            ssh_->setEnabled(false);
            ssh_->setToolTip(*refusal);
        } else {
            ssh_->setToolTip(QStringLiteral("Open an SSH session as ") + details->username + QStringLiteral(" on ") +
                             details->ipAddress);
        }
        // The handler keeps a copy of the details on view, so the session goes to the login named
        // in the tooltip even if the controller has loaded others since.
        connect(ssh_, &QPushButton::clicked, this, [this, details = *details] { openSSHSession(details); });
        onOstrel_ = new QPushButton(QIcon(platform::ui::symbolPixmap(QStringLiteral("arrow.up.forward.app"), 12,
                                                                     palette().color(QPalette::ButtonText))),
                                    QStringLiteral("Open on Ostrel"), page);
        connect(onOstrel_, &QPushButton::clicked, this, [this, details = *details] { openOnOstrel(details); });
        for (QPushButton* button : {ssh_.data(), onOstrel_.data()}) {
            QFont font = button->font();
            font.setPixelSize(11);
            button->setFont(font);
            buttons->addWidget(button);
        }
        buttons->addStretch();
        column->addLayout(buttons);
    }
}

}  // namespace plix
