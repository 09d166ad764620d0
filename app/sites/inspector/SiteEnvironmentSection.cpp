/*
 * Shows and changes the runtime settings of one site. The rows are not updated in place:
 * buildRows() throws them away and makes them anew from the site record and the view model, at the
 * start, when the Node data changes and after each change. Changes go through runChange(), which
 * starts the tool, reloads the site when it ends and then rebuilds the rows. The MCP row stands
 * outside this cycle and is only shown or hidden.
 */
#include "app/sites/inspector/SiteEnvironmentSection.h"

#include <QComboBox>
#include <QFileInfo>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVersionNumber>

#include <algorithm>

#include "app/php/records/NodeVersion.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/PhpVersions.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "app/sites/inspector/SiteInspectorGeneralView.h"
#include "app/sites/inspector/SiteMcpRow.h"
#include "app/studio/ai/McpRegistration.h"
#include "app/studio/appservers/views/AppServerSiteStatus.h"
#include "app/sites/inspector/Logging.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

// The "v" is taken off copies for the comparison only; the returned texts keep it. Text order
// would put v9 before v10, which is why version numbers are compared. Equal versions keep their
// given order.
QStringList nodeVersionsNewestFirst(QStringList versions) {
    std::stable_sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(QString(a).remove(u'v')) >
               QVersionNumber::fromString(QString(b).remove(u'v'));
    });
    return versions;
}

// "v22.1.0" gives "22" and "v0.12.18" gives "0.12". split() returns at least one part even for an
// empty text, so parts[0] exists.
QString nodeShortVersion(const QString& version) {
    const QStringList parts = QString(version).remove(u'v').split(u'.');
    if (parts.size() >= 2 && parts[0] == QLatin1String("0")) return QStringLiteral("0.") + parts[1];
    return parts[0];
}

namespace {

QComboBox* picker(QWidget* parent) {
    auto* box = new QComboBox(parent);
    // A fixed width keeps the PHP and Node boxes equally wide whatever their entries.
    box->setFixedWidth(110);
    return box;
}

}  // namespace

SiteEnvironmentSection::SiteEnvironmentSection(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel,
                                               McpRegistration& registration, QWidget* parent)
    : QWidget(parent), site_(std::move(site)), viewModel_(viewModel), registration_(registration) {
    setObjectName(QStringLiteral("EnvironmentBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new InspectorSectionHeading(QStringLiteral("Environment"), this));
    auto* section = new InspectorSection(this);
    // The changing rows have a container of their own, so buildRows() can empty its layout without
    // touching the divider and the MCP row below.
    rows_ = new QWidget(section);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(10);
    section->content()->addWidget(rows_);
    mcpDivider_ = platform::ui::divider(section);
    section->content()->addWidget(mcpDivider_);
    mcp_ = new SiteMcpRow(site_, section);
    section->content()->addWidget(mcp_);
    column->addWidget(section);
    buildRows();
    updateMcpRow();
    // These three decide whether the Node row exists, whether it shows a spinner or a picker, and
    // what the picker offers.
    connect(&viewModel_, &SitesViewModel::isNvmInstalledChanged, this, &SiteEnvironmentSection::buildRows);
    connect(&viewModel_, &SitesViewModel::loadingNodeVersionsChanged, this, &SiteEnvironmentSection::buildRows);
    connect(&viewModel_, &SitesViewModel::nodeVersionsChanged, this, &SiteEnvironmentSection::buildRows);
    connect(&registration_, &McpRegistration::globalAgentsChanged, this, &SiteEnvironmentSection::updateMcpRow);
}

void SiteEnvironmentSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window
    // returns; only a show by the program itself asks for the registrations.
    if (!event->spontaneous()) registration_.refresh(false);
}

// One agent registered for all projects is enough to make the row for this project disappear, with
// its divider.
void SiteEnvironmentSection::updateMcpRow() {
    const bool perProject = registration_.globalAgents().isEmpty();
    mcpDivider_->setVisible(perProject);
    mcp_->setVisible(perProject);
}

void SiteEnvironmentSection::buildRows() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // A picker may be rebuilt from its own signal: it goes later, but out of the section at once.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete the widget, which
        // is dealt with above.
        delete item;
    }
    // The old pickers are on their way out, and not each build makes new ones. Null tells callers
    // of phpPicker() and nodePicker() that there is no such row.
    php_ = nullptr;
    node_ = nullptr;
    const bool appServer = site_->appServerSite().has_value();
    if (appServer) {
        rowsLayout_->addWidget(new AppServerInspectorRow(site_->site(), nullptr, rows_));
    } else {
        php_ = picker(rows_);
        php_->setObjectName(QStringLiteral("PhpPicker"));
        for (PhpVersion* version : installedPhpVersions()) php_->addItem(version->version(), version->version());
        // A new combo box selects its first entry by itself. If the site's version is not
        // installed, findData() returns -1 and the box shows no choice instead of a wrong version.
        php_->setCurrentIndex(php_->findData(site_->phpVersion()));
        // activated fires only on a choice by the user, so setting the index while building does
        // not start a change.
        connect(php_, &QComboBox::activated, this,
                [this](int index) { setPhpVersion(php_->itemData(index).toString()); });
        rowsLayout_->addWidget(new InspectorPickerRow(QStringLiteral("PHP"), php_, rows_));
    }
    // A PHP site gets the Node row whenever nvm is installed; a site of an application server also
    // needs a package.json.
    if (viewModel_.isNvmInstalled() &&
        (!appServer || QFileInfo::exists(site_->path() + QStringLiteral("/package.json")))) {
        rowsLayout_->addWidget(platform::ui::divider(rows_));
        QWidget* content = nullptr;
        if (viewModel_.loadingNodeVersions()) {
            content = inspectorSpinner(QStringLiteral("NodeVersionsSpinner"), rows_);
        } else {
            node_ = picker(rows_);
            node_->setObjectName(QStringLiteral("NodePicker"));
            const QString current = site_->nvmrcShortVersion();
            for (const QString& version : nodeVersionsNewestFirst(viewModel_.nodeVersions())) {
                // Shows the short version but keeps the full one as data, which is what
                // setNodeVersion() receives.
                node_->addItem(nodeShortVersion(version), version);
            }
            // Searches the short text and takes the first match. With v22.4.0 and v22.1.0
            // installed, both read "22", and the newer one is selected because the list is sorted
            // newest first.
            node_->setCurrentIndex(node_->findText(current));
            connect(node_, &QComboBox::activated, this,
                    [this](int index) { setNodeVersion(node_->itemData(index).toString()); });
            content = node_;
        }
        rowsLayout_->addWidget(new InspectorPickerRow(QStringLiteral("Node"), content, rows_));
    }
    rowsLayout_->addWidget(platform::ui::divider(rows_));
    rowsLayout_->addWidget(new InspectorToggleRow(
        QStringLiteral("HTTPS"), [this] { return isSecured(); }, [this](bool on) { setSecured(on); }, rows_));
}

QStringList SiteEnvironmentSection::rowTitles() const {
    QStringList titles;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        QWidget* widget = rowsLayout_->itemAt(i)->widget();
        if (auto* row = qobject_cast<InspectorPickerRow*>(widget))
            titles << row->title();
        else if (qobject_cast<AppServerInspectorRow*>(widget))
            titles << QStringLiteral("Dev server");
    }
    // isVisibleTo() tells whether the row would show if this section did, so the answer is also
    // right while the section itself is off screen.
    if (mcp_->isVisibleTo(const_cast<SiteEnvironmentSection*>(this))) titles << QStringLiteral("Plix MCP");
    return titles;
}

bool SiteEnvironmentSection::isSecured() const { return !site_->secured().isEmpty(); }

// Runs one change to its end. The work after the tool is bound to the view model, not to this
// section, because the section can be replaced while the tool runs; the closure holds the site by
// shared pointer for the same reason.
void SiteEnvironmentSection::runChange(std::function<QFuture<void>()> start, std::function<void()> after) {
    // Stays set until the continuation below clears it.
    viewModel_.setLoading(true);
    QPointer<SiteEnvironmentSection> self(this);
    std::shared_ptr<TessikSite> site = site_;
    SitesViewModel* model = &viewModel_;
    // Whatever the tool did, the site is read again: a change that did not happen shows the old value.
    start().then(model, [self, site, model, after] {
        // The user may have selected another site meanwhile. The changed site is then reloaded
        // here, since the next call deals with the selected one.
        if (model->selectedSite() != site) site->reload();
        model->reloadSelectedSite();
        model->setLoading(false);
        // Comes before the check of self, so the follow-up also runs when the section is gone.
        if (after) after();
        if (!self) return;
        // Rebuilt before the signal, so listeners find the new rows.
        self->buildRows();
        emit self->changeFinished();
    });
}

// Looks the version up in a fresh list of installed versions, as the picker's entries date from
// the last build.
void SiteEnvironmentSection::setPhpVersion(const QString& version) {
    const QList<PhpVersion*> installed = installedPhpVersions();
    const bool known =
        std::any_of(installed.begin(), installed.end(), [&](PhpVersion* one) { return one->version() == version; });
    if (!known) {
        qCInfo(lcSitesInspector).noquote()
            << QStringLiteral("Not isolating %1: PHP \"%2\" is not installed").arg(site_->site(), version);
        // The box already shows the refused pick; rebuilding puts it back to the site's version.
        buildRows();
        return;
    }
    runChange([site = site_, version] { return site->isolate(version); });
}

// Checks the form of the text only, not whether that version is installed. A refusal rebuilds the
// rows for the same reason as in setPhpVersion().
void SiteEnvironmentSection::setNodeVersion(const QString& version) {
    if (!isNodeVersionText(version)) {
        qCInfo(lcSitesInspector).noquote()
            << QStringLiteral("Not isolating %1: \"%2\" is not a Node version").arg(site_->site(), version);
        buildRows();
        return;
    }
    runChange([site = site_, version] { return site->isolateNode(version); });
}

// The click is reported after the tool has ended, and whether or not HTTPS actually changed, since
// the follow-up gets no result.
void SiteEnvironmentSection::setSecured(bool on) {
    runChange([site = site_, on] { return on ? site->secure() : site->unsecure(); },
              [on] {
                  SiteInspectorGeneralView::handlers().track(
                      QStringLiteral("site_toolbar_click"),
                      {{QStringLiteral("button"), on ? QStringLiteral("Secure") : QStringLiteral("Unsecure")}});
              });
}

}  // namespace plix
