#include "app/sites/views/SitesView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/foundation/AppState.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/browser/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteRowButtons.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/sites/views/SitesBrowserView.h"
#include "app/studio/appservers/AppServerSiteStatus.h"
#include "app/studio/appservers/AppServerSites.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

QLabel* caption(const QString& text, QWidget* parent, bool secondary = true) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, siteColors::secondary(*label));
        label->setPalette(pal);
    }
    return label;
}

void clearLayout(QWidget* widget) {
    if (!widget) return;
    for (QObject* child : widget->children())
        if (child->isWidgetType()) child->deleteLater();
}

}  // namespace

// --- Inspector -----------------------------------------------------------------------------------------------

SitesInspectorView::SitesInspectorView(SitesViewModel& viewModel, std::function<void(bool)> setVisible, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("SitesInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Inspector"), this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    top->addWidget(title);
    top->addStretch();
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("Hide Inspector"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [setVisible] { setVisible(false); });
    top->addWidget(close);
    column->addLayout(top);
    body_ = new QWidget(this);
    new QVBoxLayout(body_);
    column->addWidget(body_);
    column->addStretch();
    connect(&viewModel_, &SitesViewModel::selectedSiteChanged, this, &SitesInspectorView::refresh);
    refresh();
}

void SitesInspectorView::refresh() {
    clearLayout(body_);
    auto* layout = static_cast<QVBoxLayout*>(body_->layout());
    const auto& site = viewModel_.selectedSite();
    if (!site) {
        layout->addWidget(caption(QStringLiteral("No site selected."), body_));
        return;
    }
    auto* host = new QLabel(urlWithoutScheme(*site), body_);
    QFont f = host->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    host->setFont(f);
    host->setObjectName(QStringLiteral("host"));
    layout->addWidget(host);
    layout->addWidget(caption(homeShortened(siteDisplayPath(*site)), body_));
    layout->addWidget(caption(QStringLiteral("PHP ") + site->phpVersion(), body_));
    if (const QString node = site->nvmrcShortVersion(); !node.isEmpty())
        layout->addWidget(caption(QStringLiteral("Node ") + node, body_));
    if (!site->secured().isEmpty()) layout->addWidget(caption(QStringLiteral("Secured with TLS"), body_));
    // A row per shown site, with a status of its own.
    if (AppServerSites::lookup(site->site())) layout->addWidget(new AppServerInspectorRow(site->site(), nullptr, body_));
}

// --- Dashboard -----------------------------------------------------------------------------------------------

ApplicationsDashboardView::ApplicationsDashboardView(SitesViewModel& viewModel, int recentLimit, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), recentLimit_(recentLimit) {
    setObjectName(QStringLiteral("ApplicationsDashboard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Recent Applications"), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    top->addWidget(title);
    top->addStretch();
    auto* all = new QPushButton(QStringLiteral("All Applications"), this);
    all->setObjectName(QStringLiteral("allApplications"));
    connect(all, &QPushButton::clicked, this,
            [this] { viewModel_.setNavigationPath({SitesViewModel::SitesRoute::allApplications}); });
    top->addWidget(all);
    column->addLayout(top);
    list_ = new QWidget(this);
    new QVBoxLayout(list_);
    list_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_);
    column->addStretch();
    connect(&viewModel_, &SitesViewModel::parkedSitesChanged, this, &ApplicationsDashboardView::refresh);
    connect(&viewModel_, &SitesViewModel::loadingChanged, this, &ApplicationsDashboardView::refresh);
    refresh();
}

void ApplicationsDashboardView::refresh() {
    clearLayout(list_);
    auto* layout = static_cast<QVBoxLayout*>(list_->layout());
    if (viewModel_.loading()) return;
    const auto recent = viewModel_.recentSites(recentLimit_);
    if (recent.isEmpty()) layout->addWidget(caption(QStringLiteral("No Applications Found."), list_));
    for (const auto& site : recent) {
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->setSpacing(10);
        line->addWidget(new SiteFaviconView(site, 30, row));
        auto* block = new QVBoxLayout;
        block->setSpacing(2);
        block->addWidget(new QLabel(urlWithoutScheme(*site), row));
        block->addWidget(caption(homeShortened(siteDisplayPath(*site)), row));
        line->addLayout(block, 1);
        const std::shared_ptr<TessikSite> target = site;
        line->addWidget(new SiteOpenButton(urlWithoutScheme(*site), [target] { openSiteInBrowser(*target); }, row));
        layout->addWidget(row);
    }
}

// --- Frame ---------------------------------------------------------------------------------------------------

SiteRemovalConfirmation siteRemovalConfirmation(const TessikSite* selected) {
    if (!selected) return {QStringLiteral("No Site Selected"), {}, {}, false};
    const QString name = selected->site().toHtmlEscaped();
    if (selected->isLinked()) {
        return {QStringLiteral("Unlink Site"),
                QStringLiteral("Do you want to unlink the site <b>") + name + QStringLiteral("</b>?<br><br>") +
                    QStringLiteral("This ONLY removes the symbolic link, but keeps the directory \"") +
                    selected->linkedPath().value_or(QString()).toHtmlEscaped() +
                    QStringLiteral("\" including all files on your file system."),
                QStringLiteral("Unlink"), true};
    }
    return {QStringLiteral("Delete Site"),
            QStringLiteral("Do you want to delete the site <b>") + name + QStringLiteral("</b>?<br><br>") +
                QStringLiteral("This removes the directory \"") + selected->path().toHtmlEscaped() +
                QStringLiteral("\" including all files from your file system, as well as the custom Plix configuration "
                               "for this site.<br><br>This action cannot be undone."),
            QStringLiteral("Delete"), false};
}

SitesView::SitesView(SitesViewModel& viewModel, AppState& appState, AgentActivityStore& agents,
                     platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("SitesView"));
    browserModel_ = std::make_unique<SitesBrowserModel>(SitesBrowserModel::Environment{viewModel, appState, agents, defaults});
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* holder = new QWidget(this);
    content_ = new QStackedLayout(holder);
    dashboard_ = new ApplicationsDashboardView(viewModel, 6, holder);
    // Its long folder lines and recent sites may clip; they must not hold the window wide or tall.
    dashboard_->setMinimumSize(1, 1);
    browser_ = new SitesBrowserView(*browserModel_, holder);
    content_->addWidget(dashboard_);
    content_->addWidget(browser_);
    row->addWidget(holder, 1);
    inspector_ = new SitesInspectorView(viewModel, [&viewModel](bool on) { viewModel.setInspectorVisible(on); }, this);
    inspector_->setMinimumWidth(320);
    inspector_->setMaximumWidth(480);
    inspector_->setFixedWidth(450);
    inspector_->setAutoFillBackground(true);
    row->addWidget(inspector_);

    auto follow = [this] {
        content_->setCurrentWidget(viewModel_.navigationPath().isEmpty() ? dashboard_ : static_cast<QWidget*>(browser_));
        inspector_->setVisible(viewModel_.inspectorVisible());
    };
    connect(&viewModel, &SitesViewModel::navigationPathChanged, this, follow);
    connect(&viewModel, &SitesViewModel::inspectorVisibleChanged, this, follow);
    follow();
    connect(&viewModel, &SitesViewModel::showingDeleteConfirmationChanged, this, [this](bool on) {
        if (on) QTimer::singleShot(0, this, &SitesView::confirmRemoval);
    });
    presentConfirmation = [this](const SiteRemovalConfirmation& c) {
        QMessageBox box(QMessageBox::Warning, c.title, c.message, QMessageBox::NoButton, this);
        box.setTextFormat(Qt::RichText);
        if (c.destructive.isEmpty()) {
            box.addButton(QMessageBox::Ok);
            box.exec();
            return false;
        }
        QPushButton* destructive = box.addButton(c.destructive, QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == destructive;
    };
}

SitesView::~SitesView() = default;

void SitesView::confirmRemoval() {
    if (!viewModel_.showingDeleteConfirmation()) return;
    const auto selected = viewModel_.selectedSite();
    const SiteRemovalConfirmation confirmation = siteRemovalConfirmation(selected.get());
    const bool confirmed = presentConfirmation(confirmation);
    viewModel_.setShowingDeleteConfirmation(false);
    if (!confirmed || confirmation.destructive.isEmpty()) return;
    // The actions run the site tool off the main thread and reload when done.
    if (confirmation.unlink) {
        viewModel_.unlinkSelectedSite();
    } else {
        viewModel_.deleteSelectedSite();
    }
}

void SitesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { viewModel_.reloadSites(!viewModel_.parkedSites().isEmpty(), false); });
}

void SitesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) viewModel_.setSearchText(QString());
}

}  // namespace plix
