#include "app/sites/inspector/SiteInspectorGeneralView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/integrations/RavlinShare.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/services/views/SiteServicesInspectorSection.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/browser/AgentActivityStore.h"
#include "app/sites/inspector/FavoriteSiteButton.h"
#include "app/sites/inspector/InspectorComponents.h"
#include "app/sites/inspector/SiteWorkspacesStore.h"
#include "app/sites/views/SitePreviewView.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/studio/ai/McpRegistration.h"
#include "app/studio/appservers/AppServerSiteStatus.h"
#include "app/studio/appservers/AppServerSites.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/Symbols.h"

namespace plix {

QHash<QString, DeployProvider>& rememberedDeployProviders() {
    static QHash<QString, DeployProvider> providers;
    return providers;
}

namespace {

// The environment block asks for the agents' registration each time it comes on screen.
class EnvironmentBlock : public QWidget {
public:
    EnvironmentBlock(McpRegistration& registration, QWidget* parent) : QWidget(parent), registration_(registration) {
        setObjectName(QStringLiteral("EnvironmentBlock"));
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (!event->spontaneous()) registration_.refresh(false);
    }

private:
    McpRegistration& registration_;
};

QLabel* textLabel(const QString& text, int pixels, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    if (secondary) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, siteColors::secondary(*label));
        label->setPalette(pal);
    }
    return label;
}

}  // namespace

SiteInspectorGeneralView::SiteInspectorGeneralView(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel, QWidget* parent)
    : QWidget(parent),
      site_(std::move(site)),
      viewModel_(viewModel),
      appState_(AppState::shared()),
      agentActivity_(AgentActivityStore::shared()),
      shareController_(RavlinManager::shared().controller(site_)),
      modelStore_(ModelPickerStore::shared()),
      mcpRegistration_(McpRegistration::shared()),
      ostrelController_(OstrelDeployManager::shared().controller(site_)) {
    setObjectName(QStringLiteral("SiteInspectorGeneralView"));
    if (const auto remembered = rememberedDeployProviders().constFind(site_->path()); remembered != rememberedDeployProviders().constEnd())
        state_.chosenDeployProvider = *remembered;
    state_.aiWorkspaceDatabase = platform::UserDefaults::standard().string(QStringLiteral("workspaceDatabaseMode")).value_or(QString());
    state_.selectedModel = PlixConfig::load().aiAssistant.defaultModel;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);
    auto* inside = new QWidget(scroll_);
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new QWidget(inside);
    header_->setObjectName(QStringLiteral("SitePreviewHeader"));
    new QVBoxLayout(header_);
    header_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(header_);
    stack_ = new QWidget(inside);
    stack_->setObjectName(QStringLiteral("InspectorSectionStack"));
    stackLayout_ = new QVBoxLayout(stack_);
    stackLayout_->setContentsMargins(14, 14, 14, 14);
    stackLayout_->setSpacing(14);
    stackLayout_->setAlignment(Qt::AlignTop);
    column->addWidget(stack_);
    column->addStretch();
    scroll_->setWidget(inside);
    buildSections();
    connect(&appState_, &AppState::studioEnabledChanged, this, &SiteInspectorGeneralView::buildSections);
}

SiteInspectorGeneralView::~SiteInspectorGeneralView() = default;

void SiteInspectorGeneralView::setSite(std::shared_ptr<TessikSite> site) {
    if (site == site_) return;
    site_ = std::move(site);
    buildSections();
}

CloudDeployController& SiteInspectorGeneralView::deployController() {
    if (!deployController_) deployController_ = std::make_unique<CloudDeployController>(site_);
    return *deployController_;
}

SiteWorkspacesStore& SiteInspectorGeneralView::workspaceStore() {
    if (!workspaceStore_) workspaceStore_ = std::make_unique<SiteWorkspacesStore>(site_->site(), site_->path());
    return *workspaceStore_;
}

void SiteInspectorGeneralView::buildSections() {
    if (preview_) preview_->deleteLater();
    preview_ = new SitePreviewView(site_, {.capturePreviews = true, .detectDriverFallback = true, .livePreview = false,
                                          .allowsManualRefresh = true}, 16.0 / 9.0, header_);
    header_->layout()->addWidget(preview_);
    while (QLayoutItem* item = stackLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // The fixed order of the sections.
    stackLayout_->addWidget(makeGeneralBlock());
    stackLayout_->addWidget(new SiteServicesInspectorSection(site_, nullptr, stack_));
    stackLayout_->addWidget(makeEnvironmentBlock());
    delete_ = new QPushButton(QIcon(platform::ui::symbolPixmap(QStringLiteral("trash"), 14, QColor(0xd7, 0x26, 0x1e), 2)),
                              site_->isLinked() ? QStringLiteral("Unlink Application") : QStringLiteral("Delete Application"), stack_);
    delete_->setObjectName(QStringLiteral("InspectorDeleteButton"));
    delete_->setMinimumHeight(32);
    delete_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    delete_->setStyleSheet(QStringLiteral("QPushButton { color: #d7261e; }"));
    connect(delete_, &QPushButton::clicked, this, &SiteInspectorGeneralView::pressDelete);
    stackLayout_->addSpacing(4);
    stackLayout_->addWidget(delete_);
}

QWidget* SiteInspectorGeneralView::makeGeneralBlock() {
    auto* block = new QWidget(stack_);
    block->setObjectName(QStringLiteral("deployment"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* address = new ElidedLabel(Qt::ElideMiddle, block);
    QFont title = address->font();
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    address->setFont(title);
    address->setContent(urlWithoutScheme(*site_), QString());
    address->setObjectName(QStringLiteral("InspectorSiteAddress"));
    top->addWidget(address, 1);
    top->addWidget(new FavoriteSiteButton(site_, appState_, viewModel_, block));
    column->addLayout(top);
    auto* folder = new ElidedLabel(Qt::ElideMiddle, block);
    QFont small = folder->font();
    small.setPixelSize(11);
    folder->setFont(small);
    folder->setContent(homeShortened(siteDisplayPath(*site_)), QString(), siteColors::secondary(*folder));
    column->addWidget(folder);
    // An app-server site's dev server, with a status of its own.
    if (AppServerSites::lookup(site_->site())) column->addWidget(new AppServerInspectorRow(site_->site(), nullptr, block));
    return block;
}

QWidget* SiteInspectorGeneralView::makeEnvironmentBlock() {
    auto* block = new EnvironmentBlock(mcpRegistration_, stack_);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new InspectorSectionHeading(QStringLiteral("Environment"), block));
    auto* section = new InspectorSection(block);
    const QString node = site_->nvmrcShortVersion();
    section->content()->addWidget(new InspectorPickerRow(QStringLiteral("PHP"), textLabel(site_->phpVersion(), 12, false, section), section));
    section->content()->addWidget(new InspectorPickerRow(
        QStringLiteral("Node"), textLabel(node.isEmpty() ? QStringLiteral("Default") : node, 12, false, section), section));
    section->content()->addWidget(new InspectorPickerRow(
        QStringLiteral("HTTPS"), textLabel(site_->secured().isEmpty() ? QStringLiteral("Off") : QStringLiteral("On"), 12, false, section),
        section));
    column->addWidget(section);
    return block;
}

void SiteInspectorGeneralView::pressDelete() {
    // The window asks for confirmation and does the work; the inspector deletes nothing.
    viewModel_.selectSite(site_);
    if (viewModel_.selectedSite()) viewModel_.setShowingDeleteConfirmation(true);
}

void SiteInspectorGeneralView::requestDeploymentScroll() {
    ++state_.deploymentScrollRequest;
    scrollToDeployment();
}

void SiteInspectorGeneralView::scrollToDeployment() {
    QWidget* block = stack_->findChild<QWidget*>(QStringLiteral("deployment"));
    if (!block) return;
    const int target = std::min(block->mapTo(scroll_->widget(), QPoint(0, 0)).y(), scroll_->verticalScrollBar()->maximum());
    auto* animation = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
    animation->setDuration(250);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SiteInspectorGeneralView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    header_->setFixedHeight(event->size().width() * 9 / 16);
}

void SiteInspectorGeneralView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    header_->setFixedHeight(width() * 9 / 16);
    deployController().refreshLinkStatus(false);
    ostrelController_.refresh(false);
    if (appState_.studioEnabled() && viewModel_.navigationPath().isEmpty()) {
        // Not cancelled when the view goes; only a view still there takes the focus.
        QPointer<SiteInspectorGeneralView> self(this);
        QTimer::singleShot(promptFocusDelayMs, [self] {
            if (!self) return;
            self->state_.aiPromptFocused = true;
            emit self->promptFocusRequested();
        });
    }
}

}  // namespace plix
