/*
 * Builds the deploy row and the "Deployment" area from a snapshot of the two controllers and the
 * view state held by the general view. The free functions choose provider, title and summary from
 * that snapshot, and rebuild replaces the widgets when a controller changes, the provider is
 * chosen or the area is expanded or collapsed. The popover follows showDeployPopover: deploy sets
 * the flag, syncPopover acts on it, and closing clears it. Pointers such as button_ hold only
 * until the next rebuild, so they should not be kept by callers.
 */
#include "app/sites/inspector/InspectorDeployControls.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/integrations/views/CloudDeployPopover.h"
#include "app/integrations/views/IntegrationViews.h"
#include "app/integrations/views/OstrelDeployPopover.h"
#include "app/integrations/views/SiteDeploymentSection.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

const QString rawOutputKey = QStringLiteral("cloudDeployShowRawOutput");

// The summary beside the collapsed heading: a click anywhere on it opens the details.
class SummaryLabel : public QLabel {
public:
    SummaryLabel(std::function<void()> pressed, QWidget* parent) : QLabel(parent), pressed_(std::move(pressed)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The callback ends in a rebuild that discards this label. That works because rebuild uses
    // deleteLater, so the label still exists when the call returns.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) pressed_();
    }

private:
    std::function<void()> pressed_;
};

}  // namespace

DeployState DeployState::of(const CloudDeployController& cloud, const OstrelDeployController& ostrel) {
    // The values are matched to the fields of DeployState by position. A field moved there has to
    // move here too, since two swapped flags would still compile.
    return {cloud.connected(),   cloud.linked(),     cloud.deployedURL(), cloud.phase(), cloud.hasLink(),
            cloud.linkSummary(), ostrel.connected(), ostrel.links(),      ostrel.phase()};
}

// A link or a deployed address counts as well, so the service stays on offer for such a site even
// while connected() is false.
bool DeployState::cloudIsConnected() const { return cloudConnected || cloudLinked || !cloudDeployedURL.isEmpty(); }

bool DeployState::ostrelIsConnected() const { return ostrelConnected || !ostrelLinks.isEmpty(); }

// Two connected services are enough even with nothing linked, while a single one needs a link.
// Cloud connected alone without a link gives false; with Ostrel connected too it gives true.
bool DeployState::hasDeployment() const {
    return (cloudIsConnected() && ostrelIsConnected()) || cloudHasLink || !ostrelLinks.isEmpty();
}

// The first rule that applies wins: a usable choice, a service that is not idle, the only
// connected one, the one this site is linked to, and cloud as the default. With both connected and
// idle, no choice made and just Ostrel links present, the result is Ostrel. A choice also outranks
// a deploy running at the other service.
DeployProvider activeDeployProvider(const DeployState& state, std::optional<DeployProvider> chosen) {
    // The user's choice counts only while both services are connected.
    if (chosen && state.cloudIsConnected() && state.ostrelIsConnected()) return *chosen;
    if (state.cloudPhase != DeployPhase::idle) return DeployProvider::cloud;
    if (state.ostrelPhase != DeployPhase::idle) return DeployProvider::ostrel;
    if (!state.cloudIsConnected() && state.ostrelIsConnected()) return DeployProvider::ostrel;
    if (state.cloudLinked || !state.cloudDeployedURL.isEmpty()) return DeployProvider::cloud;
    if (!state.ostrelLinks.isEmpty()) return DeployProvider::ostrel;
    return DeployProvider::cloud;
}

QString deployButtonTitle(DeployProvider provider, const DeployState& state) {
    if (provider == DeployProvider::ostrel)
        return state.ostrelPhase == DeployPhase::deploying ? QStringLiteral("Deploying to Ostrel…")
                                                           : QStringLiteral("Deploy to Quandor Ostrel");
    return state.cloudPhase == DeployPhase::deploying ? QStringLiteral("Shipping to Quandor Cloud…")
                                                      : QStringLiteral("Deploy to Quandor Cloud");
}

// An empty selection means the first link. A selected domain is returned as it is, without a check
// that it is still among the links. On nullopt the caller shows no summary.
std::optional<QString> deploymentSummary(DeployProvider provider, const DeployState& state,
                                         const QString& selectedOstrelDomain) {
    if (provider == DeployProvider::ostrel) {
        if (state.ostrelLinks.isEmpty()) return std::nullopt;
        return selectedOstrelDomain.isEmpty() ? state.ostrelLinks.first().siteDomain : selectedOstrelDomain;
    }
    return state.cloudHasLink ? state.cloudLinkSummary : std::nullopt;
}

InspectorDeployControls::InspectorDeployControls(SiteInspectorGeneralView& general, QWidget* parent)
    : QWidget(parent), general_(general) {
    setObjectName(QStringLiteral("InspectorDeployControls"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    // The first build already reads the controllers and the view state, so general has to have
    // them ready before it creates this widget.
    rebuild();
    connect(&general_.deployController(), &CloudDeployController::changed, this, &InspectorDeployControls::rebuild);
    connect(&general_.ostrelController(), &OstrelDeployController::changed, this, &InspectorDeployControls::rebuild);
}

DeployState InspectorDeployControls::deployState() const {
    return DeployState::of(general_.deployController(), general_.ostrelController());
}

DeployProvider InspectorDeployControls::activeProvider() const {
    return activeDeployProvider(deployState(), general_.state().chosenDeployProvider);
}

// The cast relies on popover_ being assigned solely from InspectorPopover::present. Being a
// QPointer, it turns null when the popover is destroyed.
QWidget* InspectorDeployControls::popoverContent() const {
    return popover_ ? static_cast<InspectorPopover*>(popover_.data())->content() : nullptr;
}

void InspectorDeployControls::rebuild() {
    // The section outlives the rows around it: its menus, popover and selection stay through the controllers' changes.
    if (section_) section_->setParent(nullptr);
    // takeAt gives up the layout item but not its widget. The widgets go through deleteLater
    // because rebuild can be running inside a handler of one of them, such as the provider switch,
    // the heading or the summary.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // One snapshot serves the whole pass, so that title, style, switch and area agree with each
    // other.
    const DeployState state = deployState();
    const DeployProvider provider = activeDeployProvider(state, general_.state().chosenDeployProvider);
    auto& view = general_.state();

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("InspectorDeployRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    button_ = new QPushButton(row);
    button_->setObjectName(QStringLiteral("InspectorDeployButton"));
    button_->setText(deployButtonTitle(provider, state));
    button_->setMinimumHeight(32);
    button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button_->setLayoutDirection(Qt::RightToLeft);  // the icon after the title
    prominent_ = state.isLinked();
    const bool active = isActiveWindow();
    const QColor brand = deployBrandColor(provider);
    QColor iconColor = brand;
    if (prominent_) {
        const QColor tint = provider == DeployProvider::ostrel ? brand : palette().color(QPalette::Highlight);
        // The colours are written into the style sheet as fixed names and do not follow the window
        // by themselves. changeEvent therefore rebuilds when the window's activation changes.
        const QString title = active ? QStringLiteral("white") : palette().color(QPalette::WindowText).name();
        if (active) iconColor = Qt::white;
        button_->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 4px 12px; }")
                .arg(tint.name(), title));
    } else {
        button_->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid palette(mid); border-radius: 16px; padding: 4px 12px; }"));
    }
    button_->setIcon(QIcon(deployProviderIcon(provider, 14, iconColor)));
    button_->setIconSize(QSize(14, 14));
    connect(button_, &QPushButton::clicked, this, &InspectorDeployControls::deploy);
    line->addWidget(button_, 1);
    // The old switch is already due for deletion, so the pointer is cleared before the condition
    // that may or may not set it again. area_ and summary_ are treated the same way below.
    switch_ = nullptr;
    if (state.cloudIsConnected() && state.ostrelIsConnected()) {
        switch_ = new DeployProviderSwitch(
            provider, [this](DeployProvider chosen) { chooseDeployProvider(chosen); }, row);
        line->addWidget(switch_);
    }
    column_->addWidget(row);

    area_ = nullptr;
    summary_ = nullptr;
    if (state.hasDeployment()) {
        area_ = new QWidget(this);
        area_->setObjectName(QStringLiteral("InspectorDeploymentArea"));
        auto* area = new QVBoxLayout(area_);
        area->setContentsMargins(0, 0, 0, 0);
        area->setSpacing(10);
        area->addWidget(platform::ui::divider(area_));
        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        heading->addWidget(new InspectorDisclosureHeading(
            QStringLiteral("Deployment"), 0, [this] { return general_.state().deploymentExpanded; },
            [this](bool on) { setDeploymentExpanded(on); }, area_));
        if (!view.deploymentExpanded)
            if (const auto text = deploymentSummary(provider, state, view.selectedOstrelDomain)) {
                auto* summary = new SummaryLabel([this] { setDeploymentExpanded(true); }, area_);
                summary->setObjectName(QStringLiteral("InspectorDeploymentSummary"));
                // Without this QLabel guesses the format, and a summary that looks like markup
                // would be rendered as such.
                summary->setTextFormat(Qt::PlainText);
                QFont font = summary->font();
                font.setPixelSize(11);
                summary->setFont(font);
                summary->setText(fontMetrics().elidedText(*text, Qt::ElideMiddle, 260));
                // Keeps the full text at hand, since the label drops the middle of one wider than
                // 260 pixels.
                summary->setToolTip(*text);
                summary_ = summary;
                heading->addWidget(summary, 1);
            }
        heading->addStretch();
        area->addLayout(heading);
        if (view.deploymentExpanded) {
            // A section belongs to the provider it was made for. Deleting it clears the QPointer,
            // so the next test builds a new one; with the same provider the existing section is
            // used again. Its callbacks go to the view state each time, so the selected domain is
            // held there.
            if (section_ && section_->provider() != provider) delete section_.data();
            if (!section_)
                section_ = new SiteDeploymentSection(
                    general_.deployController(), general_.ostrelController(), general_.settingsNavigator(), provider,
                    {[this] { return general_.state().selectedOstrelDomain; },
                     [this](const QString& domain) { general_.state().selectedOstrelDomain = domain; }});
            area->addWidget(section_);
            // Changing a widget's parent hides it, and a section that was kept has been through
            // that above, so it has to be shown explicitly.
            section_->show();
            // The selected domain may have been set in the view state while the section was kept,
            // as showDeploymentInformation does.
            section_->selectionMayHaveChanged();
        }
        column_->addWidget(area_);
    }
    // A section still without a parent was not placed again, because the area is collapsed or
    // gone. No widget would own it, so it is deleted here, which also makes deploymentSection()
    // null.
    if (section_ && !section_->parent()) delete section_.data();
}

// An unchanged value returns without a rebuild, so a caller that changed something else as well
// has to rebuild itself.
void InspectorDeployControls::setDeploymentExpanded(bool expanded) {
    if (general_.state().deploymentExpanded == expanded) return;
    general_.state().deploymentExpanded = expanded;
    rebuild();
}

// The flags are cleared first, so that code run by close() already finds the popover marked as
// closed.
void InspectorDeployControls::closePopover() {
    general_.state().showDeployPopover = false;
    general_.state().ostrelConfirmVisible = false;
    if (popover_) popover_->close();
}

// Brings the popover in line with showDeployPopover: an open one is closed, and a new one is made
// for the active provider if the flag is set. ostrelConfirmVisible has to be settled before the
// call, because the Ostrel content receives it when it is constructed.
void InspectorDeployControls::syncPopover() {
    if (popover_) popover_->close();
    if (!general_.state().showDeployPopover) return;
    // Taken before the link refresh below, whose change rebuilds the row: the new one is not laid out yet.
    const QRect row = button_ ? button_->parentWidget()->geometry() : rect();
    QWidget* content = nullptr;
    // The popover's callbacks can come after this widget is gone; the QPointer turns such a call
    // into nothing.
    auto dismiss = [self = QPointer(this)] {
        if (self) self->closePopover();
    };
    if (activeProvider() == DeployProvider::cloud) {
        auto& cloud = general_.deployController();
        // The raw output choice is kept in the user defaults under one key, not in the view state,
        // so it is not tied to a site.
        content = new CloudDeployPopover(
            cloud, [] { return platform::UserDefaults::standard().boolean(rawOutputKey); },
            [](bool on) { platform::UserDefaults::standard().set(rawOutputKey, on); }, dismiss);
        cloud.refreshLinkStatus(false);
    } else {
        auto& state = general_.state();
        content = new OstrelDeployPopover(general_.ostrelController(), general_.settingsNavigator(),
                                          state.ostrelConfirmVisible, state.selectedOstrelDomain, std::nullopt,
                                          {.onClose = dismiss,
                                           .onDeployStarted =
                                               [self = QPointer(this)] {
                                                   if (self) self->general_.state().ostrelConfirmVisible = false;
                                               },
                                           .onShowDeploymentInformation =
                                               [self = QPointer(this)](const QString& domain) {
                                                   if (self) self->showDeploymentInformation(domain);
                                               }});
    }
    // However the popover is closed, the flags have to be reset. If showDeployPopover stayed set,
    // the next click on the button would be taken as a request to close.
    popover_ = InspectorPopover::present(this, row, content, [self = QPointer(this)] {
        if (!self) return;
        self->general_.state().showDeployPopover = false;
        self->general_.state().ostrelConfirmVisible = false;
    });
}

void InspectorDeployControls::deploy() {
    auto& state = general_.state();
    if (state.showDeployPopover) {
        // The button closes its own popover.
        closePopover();
        return;
    }
    if (activeProvider() == DeployProvider::ostrel) {
        OstrelDeployController& ostrel = general_.ostrelController();
        ostrel.refresh(false);
        // Confirmation is for a site that already has a link and is not deploying: one link and an
        // idle phase give true, no links or a running deploy give false.
        state.ostrelConfirmVisible = ostrel.phase() != DeployPhase::deploying && !ostrel.links().isEmpty();
        state.showDeployPopover = true;
        syncPopover();
        SiteInspectorGeneralView::handlers().track(QStringLiteral("general_site_click"),
                                                   {{QStringLiteral("button"), QStringLiteral("Deploy Ostrel")}});
        return;
    }
    // The popover is put up before the deploy starts, so its content exists when the first changes
    // come. The Ostrel branch above starts no deploy itself; its dialog reports the start through
    // onDeployStarted.
    state.showDeployPopover = true;
    syncPopover();
    general_.deployController().deploy();
    SiteInspectorGeneralView::handlers().track(QStringLiteral("general_site_click"),
                                               {{QStringLiteral("button"), QStringLiteral("Deploy")}});
}

// The choice is stored twice: in the view state for the rebuild below, and under the site's path
// in the remembered providers. It has an effect only while both services are connected. The Ostrel
// confirmation is dropped, but an open popover is left as it is.
void InspectorDeployControls::chooseDeployProvider(DeployProvider provider) {
    auto& state = general_.state();
    state.chosenDeployProvider = provider;
    rememberedDeployProviders().insert(general_.site()->path(), provider);
    state.ostrelConfirmVisible = false;
    rebuild();
}

// Leads from the popover to the details of one domain. The provider is switched only when both
// services are connected, since activeDeployProvider ignores a choice otherwise.
void InspectorDeployControls::showDeploymentInformation(const QString& domain) {
    const DeployState deploy = deployState();
    if (deploy.cloudIsConnected() && deploy.ostrelIsConnected()) chooseDeployProvider(DeployProvider::ostrel);
    auto& state = general_.state();
    state.selectedOstrelDomain = domain;
    closePopover();
    setDeploymentExpanded(true);
    // Needed when the area was already expanded: setDeploymentExpanded then returns early and the
    // new domain would not reach the section.
    rebuild();
    // Comes last, when the area to scroll to has been built.
    general_.requestDeploymentScroll();
}

// A button that is not prominent has no colours that depend on activation, so it needs no rebuild
// here.
void InspectorDeployControls::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The prominent button shows its title in the primary colour while the window is inactive.
    if (event->type() == QEvent::ActivationChange && prominent_) rebuild();
}

}  // namespace plix
