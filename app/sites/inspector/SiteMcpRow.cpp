/*
 * Shows whether a project has the MCP server set up, and switches it on or off through blocking
 * calls made on a background queue. The first show starts a query; its result returns to the main
 * thread, is stored in the status and error fields, and is drawn by one refresh. A flip of the
 * switch takes the same route, with the change made before the status is read again. While either
 * runs, the busy flag puts the spinner in the switch's place and turns further flips away.
 */
#include "app/sites/inspector/SiteMcpRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/views/SiteViewParts.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Switch.h"

namespace plix {

namespace {

void setPixelSize(QWidget* widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

}  // namespace

// No query starts here, so a row that is never shown costs no background work. The busy flag
// begins as true, so the closing refresh shows the spinner until the first status arrives.
SiteMcpRow::SiteMcpRow(std::shared_ptr<TessikSite> site, QWidget* parent) : QWidget(parent), site_(std::move(site)) {
    setObjectName(QStringLiteral("SiteMcpRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    line_ = new QWidget(this);
    auto* row = new QHBoxLayout(line_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    title_ = new QLabel(QStringLiteral("Plix MCP"), line_);
    title_->setFixedWidth(118);
    setPixelSize(title_, 12);
    QPalette grey = title_->palette();
    grey.setColor(QPalette::WindowText, siteColors::secondary(*title_));
    title_->setPalette(grey);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    spinner_ = inspectorSpinner(QStringLiteral("McpSpinner"), line_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    toggle_ = new platform::ui::Switch(line_, platform::ui::Switch::mini);
    toggle_->setObjectName(QStringLiteral("McpToggle"));
    toggle_->setAccessibleName(QStringLiteral("Plix MCP"));
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    connect(toggle_, &QAbstractButton::toggled, this, &SiteMcpRow::setRegistered);
    column->addWidget(line_);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("McpCaption"));
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    setPixelSize(caption_, 11);
    column->addWidget(caption_);
    refreshView();
}

void SiteMcpRow::setSite(std::shared_ptr<TessikSite> site) {
    // Compare the paths before the pointer is replaced. A row not yet shown skips the reload,
    // since its first show will query whichever site it holds by then.
    const bool moved = site->path() != site_->path();
    site_ = std::move(site);
    if (moved && queried_) loadStatus();
}

void SiteMcpRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (queried_) return;
    // Hiding and showing the row again keeps the known status instead of querying anew.
    queried_ = true;
    loadStatus();
}

QString SiteMcpRow::helpText() const {
    QString text = QStringLiteral("Adds Plix's MCP server to this project's agent config");
    // Agents already set up are named first, then those merely detected; with neither, the
    // sentence goes without its "for" part.
    const QStringList& names = !status_.agents.isEmpty() ? status_.agents : status_.detected;
    if (!names.isEmpty()) text += QStringLiteral(" for ") + McpRegistration::agentListText(names);
    return text + QStringLiteral(". Settings → AI turns it on for every project.");
}

void SiteMcpRow::loadStatus() {
    isBusy_ = true;
    error_.reset();
    refreshView();
    // The path is copied on the main thread because the background block must not touch the widget
    // or its site.
    const QString folder = site_->path();
    QPointer<SiteMcpRow> self(this);
    platform::dispatch::globalAsync([self, folder] {
        McpRegistration::ProjectStatus status = McpRegistration::projectStatus(folder);
        platform::dispatch::mainAsync([self, status] {
            // The row may have been destroyed during the query; the guarded pointer is then null
            // and the result is dropped.
            if (!self) return;
            self->status_ = status;
            self->isBusy_ = false;
            self->refreshView();
        });
    });
}

void SiteMcpRow::setRegistered(bool enable) {
    if (isBusy_) return;
    const QString folder = site_->path();
    isBusy_ = true;
    error_.reset();
    refreshView();
    QPointer<SiteMcpRow> self(this);
    platform::dispatch::globalAsync([self, folder, enable] {
        const std::optional<QString> error = McpRegistration::setProjectRegistration(enable, folder);
        // The status is read even after a failed change, so the switch shows what is really
        // configured beside the error text.
        McpRegistration::ProjectStatus status = McpRegistration::projectStatus(folder);
        platform::dispatch::mainAsync([self, status, error] {
            if (!self) return;
            self->status_ = status;
            self->error_ = error;
            self->isBusy_ = false;
            self->refreshView();
        });
    });
}

void SiteMcpRow::refreshView() {
    spinner_->setVisible(isBusy_);
    toggle_->setVisible(!isBusy_);
    {
        // The switch follows the tool's report; it never stores a flip of its own.
        const QSignalBlocker quiet(toggle_);
        // Without the blocker this call would emit toggled and start another registration.
        // Example: with no agents set up, a flip to on enters setRegistered, whose first refresh
        // puts the hidden switch back to off; it turns on once the new status lists an agent.
        toggle_->setChecked(!status_.agents.isEmpty());
    }
    QPalette palette = caption_->palette();
    // An error takes precedence over the list of agents and stays until the next query or change
    // resets it.
    if (error_) {
        caption_->setText(*error_);
        palette.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    } else if (!status_.agents.isEmpty()) {
        caption_->setText(QStringLiteral("Set up for ") + McpRegistration::agentListText(status_.agents) +
                          QStringLiteral(". Commit the config to share it."));
        palette.setColor(QPalette::WindowText, siteColors::secondary(*caption_));
    } else {
        caption_->clear();
    }
    caption_->setPalette(palette);
    caption_->setVisible(!caption_->text().isEmpty());
    line_->setToolTip(helpText());
    emit stateChanged();
}

}  // namespace plix
