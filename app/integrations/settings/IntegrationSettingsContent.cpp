/*
 * Lists the connected service accounts in a table, or an empty state, and offers a sheet for
 * signing in to another one. The page and the sheet's content are not updated in place: rebuild()
 * and rebuildSheet() build them anew from the current state. Signals of the view model and the
 * three services drive both. A changed account list closes the sheet, while an error or idle
 * status ends the wait of the sign-in named by waitingOn_. isConnecting_ and connectionError_
 * decide what the sheet shows, so they are set before rebuildSheet() is called.
 */
#include "app/integrations/settings/IntegrationSettingsContent.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/integrations/Ostrel.h"
#include "app/integrations/QuandorCloud.h"
#include "app/integrations/RavlinPlatform.h"
#include "app/integrations/views/IntegrationViews.h"
#include "app/integrations/views/PopoverStyle.h"
#include "app/settings/SettingsPageComponents.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Plain text is forced because account names and error messages come from outside, and a label
// would otherwise render markup in them. The secondary colour is the palette's own text colour at
// 55 percent opacity, so it suits light and dark appearance alike.
QLabel* line(const QString& text, int pixelSize, QWidget* parent, bool secondary = false,
             QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    if (secondary) {
        QPalette palette = label->palette();
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(0.55f);
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
    return label;
}

// A line in the red of the pane's errors.
QLabel* errorLine(const QString& text, const QString& name, QWidget* parent) {
    QLabel* error = line(text, 11, parent);
    error->setObjectName(name);
    QPalette palette = error->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 59, 48));
    error->setPalette(palette);
    return error;
}

// The icon is drawn in the button's text colour of this moment; a later palette change does not
// recolour it. The button is returned so that the call can wrap its creation.
QPushButton* withSymbol(QPushButton* button, const QString& symbol) {
    button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, 14, button->palette().color(QPalette::ButtonText))));
    return button;
}

void capture(const QString& event) { AnalyticsClient::shared().capture(event); }

}  // namespace

// Every type other than the two tested here gets the Ostrel label.
QString integrationServiceLabel(const Integration& record) {
    if (record.type == u"quandor-cloud") return QStringLiteral("Quandor Cloud");
    if (record.type == u"ravlin") return QStringLiteral("Ravlin");
    return QStringLiteral("Quandor Ostrel");
}

// An Ostrel record shows its e-mail, and so does a Ravlin record that has one. The rest show the
// organization, or the record's name when none is set: a Ravlin record with no e-mail and no
// organization shows its name.
QString integrationAccountLabel(const Integration& record) {
    if (record.type == u"ostrel" || (record.type == u"ravlin" && !record.email.isEmpty())) return record.email;
    return record.organizationName.value_or(record.name);
}

// Room for at least four rows of 28 pixels plus the 32 pixel header: two records give 4 * 28 + 32
// = 144, six give 200.
int integrationTableHeight(qsizetype records) { return int(std::max<qsizetype>(records, 4)) * 28 + 32; }

// A push button with its picture and title laid out inside as child labels. The object name is the
// title, so the button can be found by it.
IntegrationServiceButton::IntegrationServiceButton(const QString& title, const QPixmap& icon,
                                                   std::function<void()> action, QWidget* parent)
    : QPushButton(parent) {
    setObjectName(title);
    setFixedSize(160, 130);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    auto* image = new QLabel(this);
    // Fits the icon into 96 by 48 pixels without distorting it: a square one comes out 48 by 48,
    // one of 200 by 50 becomes 96 by 24.
    image->setPixmap(icon.scaled(96, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    image->setAlignment(Qt::AlignCenter);
    // The labels let mouse events through; otherwise a press on the picture or the title would not
    // reach the button below.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    QLabel* name = line(title, 15, this);
    name->setAlignment(Qt::AlignCenter);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addStretch();
    stack->addWidget(image);
    stack->addWidget(name);
    stack->addStretch();
    connect(this, &QPushButton::clicked, this, std::move(action));
}

// A null service pointer selects the shared instance. The references are kept for the widget's
// whole life, so a service passed in must outlive it.
IntegrationSettingsContent::IntegrationSettingsContent(IntegrationViewModel& integrations, Ostrel* ostrel,
                                                       QuandorCloud* cloud, RavlinPlatform* ravlin, QWidget* parent)
    : QWidget(parent),
      integrations_(integrations),
      ostrel_(ostrel ? *ostrel : Ostrel::shared()),
      cloud_(cloud ? *cloud : QuandorCloud::shared()),
      ravlin_(ravlin ? *ravlin : RavlinPlatform::shared()) {
    setObjectName(QStringLiteral("IntegrationSettingsContent"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    // Value copies of the records, taken before the signal is connected, so the first change is
    // compared with what was there at the start.
    for (const auto& record : integrations_.integrations()) shown_.append(*record);
    connect(&integrations_, &IntegrationViewModel::integrationsChanged, this,
            &IntegrationSettingsContent::integrationsChanged);
    connect(&ostrel_, &Ostrel::reconnectRequiredChanged, this, &IntegrationSettingsContent::rebuild);
    // An Ostrel sign-in has no status of its own to follow: only its failure ends the wait. One started elsewhere
    // (a Reconnect, the deploy popover) or left pending by an earlier choice fails without ending another's.
    connect(&ostrel_, &Ostrel::connectFailed, this,
            [this](const QString& reason) { statusChanged(SignIn::ostrel, true, false, reason); });
    connect(&integrations_, &IntegrationViewModel::writeErrorChanged, this, &IntegrationSettingsContent::rebuild);
    // The cloud and tunnel services report many states, but only error and idle are passed on as
    // such; the ones in between leave the wait as it is.
    connect(&cloud_, &QuandorCloud::statusChanged, this, [this](const QuandorCloud::Status& status) {
        statusChanged(SignIn::cloud, status.state == QuandorCloud::State::error,
                      status.state == QuandorCloud::State::idle, status.message);
    });
    connect(&ravlin_, &RavlinPlatform::statusChanged, this, [this](const RavlinPlatform::Status& status) {
        statusChanged(SignIn::ravlin, status.kind == RavlinPlatform::Status::Kind::error,
                      status.kind == RavlinPlatform::Status::Kind::idle, status.message);
    });
    rebuild();
}

// Runs each time the page is shown, not just the first time, so the connections are checked again
// on every visit. If the set of accounts to reconnect changes, its signal rebuilds the table.
void IntegrationSettingsContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("open_integrations_settings"));
    ostrel_.validateConnections();
}

// Looks in the Actions column. The result is null in the empty state, for a row that does not
// exist and for an account that needs no reconnecting.
QPushButton* IntegrationSettingsContent::reconnectButton(int row) const {
    QWidget* cell = table_ ? table_->cellWidget(row, 3) : nullptr;
    return cell ? cell->findChild<QPushButton*>(QStringLiteral("reconnect")) : nullptr;
}

QPushButton* IntegrationSettingsContent::removeButton(int row) const {
    QWidget* cell = table_ ? table_->cellWidget(row, 3) : nullptr;
    return cell ? cell->findChild<QPushButton*>(QStringLiteral("remove")) : nullptr;
}

// Tells an account that came or went from one merely updated in place. The first ends any sign-in
// shown and closes the sheet; the second only redraws the page.
void IntegrationSettingsContent::integrationsChanged(const IntegrationList& list) {
    QList<Integration> now;
    for (const auto& record : list) now.append(*record);
    // Records compare by id and e-mail: new tokens in place close nothing.
    const bool changed = now != shown_;
    shown_ = now;
    if (changed) {
        // Cleared before the sheet is closed: setShowingSheet() takes a close during a wait for
        // the user giving up, and would cancel the cloud and tunnel sign-ins.
        isConnecting_ = false;
        connectionError_.reset();
        setShowingSheet(false);
    }
    // Needed even when the records compare equal, since an organization or name shown in the table
    // is not part of that comparison.
    rebuild();
}

// Reports are dropped unless the sheet waits for that very service. An error ends the wait and
// brings the choices back with the message; idle ends it without one. A successful sign-in is not
// handled here: the new record closes the sheet through integrationsChanged().
void IntegrationSettingsContent::statusChanged(SignIn from, bool error, bool idle, const QString& message) {
    if (!isConnecting_ || from != waitingOn_) return;
    if (error) {
        connectionError_ = message;
        isConnecting_ = false;
    } else if (idle) {
        isConnecting_ = false;
    } else {
        return;
    }
    rebuildSheet();
}

void IntegrationSettingsContent::connectService() {
    // Toggled while isConnecting_ still holds its old value, so that closing the sheet this way
    // also cancels a waiting sign-in. The state is cleared afterwards and the sheet built once
    // more, which removes an error left from an earlier attempt.
    setShowingSheet(!showingSheet_);
    isConnecting_ = false;
    connectionError_.reset();
    rebuildSheet();
    capture(QStringLiteral("integration_connect_ostrel"));
}

// The common way to open and close the sheet, used by the Connect Service button, the Close
// button, the dialog's own finish and a changed account list. A call that asks for the present
// state does nothing, so these may overlap.
void IntegrationSettingsContent::setShowingSheet(bool showing) {
    if (showingSheet_ == showing) return;
    showingSheet_ = showing;
    if (!showing && isConnecting_) {
        // The user closed the sheet while a sign-in waits: the cloud and tunnel attempts end; an Ostrel
        // authorisation stays pending and still adds its account when it completes.
        cloud_.cancel();
        ravlin_.cancel();
        isConnecting_ = false;
    }
    if (showing) {
        if (!sheet_) {
            sheet_ = new QDialog(this, Qt::Sheet | Qt::Dialog);
            sheet_->setObjectName(QStringLiteral("IntegrationServiceSheet"));
            sheet_->setWindowTitle(QStringLiteral("Connect Service"));
            sheet_->setWindowModality(Qt::WindowModal);
            sheet_->setFixedSize(600, 300);
            auto* layout = new QVBoxLayout(sheet_);
            layout->setContentsMargins(20, 20, 20, 20);
            // Covers a dismissal by the dialog itself, such as the Escape key, which would
            // otherwise leave showingSheet_ set and a sign-in waiting.
            connect(sheet_, &QDialog::finished, this, [this] { setShowingSheet(false); });
        }
        rebuildSheet();
        sheet_->show();
    } else if (sheet_) {
        // The member is cleared first, so a rebuildSheet() from here on finds no sheet and
        // returns. Deletion is deferred because this may run inside a signal of the dialog or of a
        // button in it.
        QDialog* sheet = sheet_;
        sheet_ = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

// Must come before the service's connect(): a failure reported during that call would be dropped
// by statusChanged() if isConnecting_ and waitingOn_ were not yet set.
void IntegrationSettingsContent::startChoice(SignIn signIn) {
    isConnecting_ = true;
    waitingOn_ = signIn;
    connectionError_.reset();
    rebuildSheet();
}

void IntegrationSettingsContent::chooseOstrel() {
    startChoice(SignIn::ostrel);
    ostrel_.connect();
}

void IntegrationSettingsContent::chooseCloud() {
    startChoice(SignIn::cloud);
    capture(QStringLiteral("integration_connect_cloud"));
    cloud_.connect();
}

void IntegrationSettingsContent::chooseRavlin() {
    startChoice(SignIn::ravlin);
    capture(QStringLiteral("integration_connect_ravlin"));
    ravlin_.connect();
}

// Does nothing while no sheet is open, so callers need not check. The content is either the
// waiting text or the service buttons, with an error above them if the last attempt failed.
void IntegrationSettingsContent::rebuildSheet() {
    if (!sheet_) return;
    QVBoxLayout* column = nullptr;
    QWidget* content = popover::freshPage(sheetContent_, sheet_, 10, column);
    column->addWidget(line(QStringLiteral("Choose a service to connect"), 13, content, false, QFont::DemiBold));
    if (connectionError_) {
        column->addWidget(errorLine(*connectionError_, QStringLiteral("connectionError"), content));
    }
    // The buttons are left out during a wait, so a second sign-in cannot be started from the sheet
    // until the first has ended or the sheet was closed.
    if (isConnecting_) {
        QLabel* waiting = line(
            QStringLiteral("Please complete the sign in process in the browser window that just opened."), 13, content);
        waiting->setObjectName(QStringLiteral("waitingForBrowser"));
        column->addWidget(waiting);
    } else {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        const QColor foreground = palette().color(QPalette::WindowText);
        buttons->addWidget(new IntegrationServiceButton(
            QStringLiteral("Quandor Ostrel"),
            deployProviderIcon(DeployProvider::ostrel, 48, deployBrandColor(DeployProvider::ostrel)),
            [this] { chooseOstrel(); }, content));
        buttons->addWidget(new IntegrationServiceButton(
            QStringLiteral("Quandor Cloud"),
            deployProviderIcon(DeployProvider::cloud, 48, deployBrandColor(DeployProvider::cloud)),
            [this] { chooseCloud(); }, content));
        // The tunnel service's artwork is a template, tinted with the foreground colour.
        QPixmap ravlin = settingsArtwork(QStringLiteral("RavlinIcon"), 48);
        // SourceIn keeps the artwork's transparency and replaces its colour. The painter lives
        // only in this block, as painting has to end before the pixmap is used; a null pixmap
        // cannot be painted on at all.
        if (!ravlin.isNull()) {
            QPainter painter(&ravlin);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(ravlin.rect(), foreground);
        }
        buttons->addWidget(new IntegrationServiceButton(
            QStringLiteral("Ravlin"), ravlin, [this] { chooseRavlin(); }, content));
        buttons->addStretch();
        column->addLayout(buttons);
    }
    column->addStretch();
    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), content);
    close->setObjectName(QStringLiteral("closeSheet"));
    // Takes the same path as a dismissal by key, so a waiting sign-in is cancelled either way.
    connect(close, &QPushButton::clicked, this, [this] { setShowingSheet(false); });
    footer->addWidget(close);
    column->addLayout(footer);
    sheet_->layout()->addWidget(content);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    content->show();
}

// Builds the whole page from the view model and the reconnect set, keeping nothing from the one
// before. It runs at construction and after each change of the records, the reconnect set or the
// write error.
void IntegrationSettingsContent::rebuild() {
    QVBoxLayout* column = nullptr;
    QWidget* page = popover::freshPage(content_, this, 20, column);
    // Stays null when there are no records, which is what the two button lookups test for.
    table_ = nullptr;
    const IntegrationList& records = integrations_.integrations();
    if (records.isEmpty()) {
        auto* empty = new QWidget(page);
        empty->setObjectName(QStringLiteral("integrationsEmptyState"));
        auto* lines = new QVBoxLayout(empty);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(10);
        lines->addWidget(line(QStringLiteral("No integrations connected"), 17, empty, false, QFont::DemiBold));
        lines->addWidget(line(
            QStringLiteral(
                "Connect services like Quandor Ostrel, Quandor Cloud, and Ravlin to manage deployments, sites, and site sharing."),
            11, empty, true));
        lines->addSpacing(4);
        connectService_ = withSymbol(new QPushButton(QStringLiteral("Connect Service"), empty), QStringLiteral("plus"));
        connectService_->setDefault(true);
        connectService_->setStyleSheet(QStringLiteral(
            "QPushButton { background: palette(highlight); color: palette(highlighted-text); border-radius: 6px; padding: 5px 14px; }"));
        lines->addWidget(connectService_, 0, Qt::AlignLeft);
        column->addWidget(empty);
    } else {
        auto* header = new QHBoxLayout;
        auto* titles = new QVBoxLayout;
        titles->setSpacing(4);
        titles->addWidget(line(QStringLiteral("Connected Services"), 13, page, false, QFont::DemiBold));
        titles->addWidget(line(QStringLiteral("Manage connected deployment service accounts."), 11, page, true));
        header->addLayout(titles, 1);
        connectService_ = withSymbol(new QPushButton(QStringLiteral("Connect Service"), page), QStringLiteral("plus"));
        header->addWidget(connectService_, 0, Qt::AlignTop);
        column->addLayout(header);

        // The column order is fixed: service, account, status, actions. The button lookups rely on
        // the actions being column 3.
        table_ = new QTableWidget(int(records.size()), 4, page);
        table_->setObjectName(QStringLiteral("integrationsTable"));
        table_->setHorizontalHeaderLabels({QStringLiteral("Service"), QStringLiteral("Account"),
                                           QStringLiteral("Status"), QStringLiteral("Actions")});
        table_->verticalHeader()->hide();
        // The row height of 28 and the header height of 32 are the numbers
        // integrationTableHeight() counts with; changing one here means changing it there.
        table_->verticalHeader()->setDefaultSectionSize(28);
        table_->horizontalHeader()->setFixedHeight(32);
        table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        table_->horizontalHeader()->setMinimumSectionSize(60);
        table_->setColumnWidth(1, 200);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setSelectionMode(QAbstractItemView::NoSelection);
        table_->setFocusPolicy(Qt::NoFocus);
        table_->setFixedHeight(integrationTableHeight(records.size()));
        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(0.12f);
        // The colour is written with its alpha, since a plain colour name would drop it and draw
        // the border at full strength.
        table_->setStyleSheet(
            QStringLiteral("QTableWidget#integrationsTable { border: 1px solid %1; border-radius: 8px; }")
                .arg(outline.name(QColor::HexArgb)));
        for (int row = 0; row < records.size(); ++row) {
            // A shared pointer of its own, which the click handlers below copy: the record stays
            // alive for them even if the list has changed by the time of the click.
            const std::shared_ptr<Integration> record = records[row];
            table_->setItem(row, 0, new QTableWidgetItem(integrationServiceLabel(*record)));
            table_->setItem(row, 1, new QTableWidgetItem(integrationAccountLabel(*record)));
            // Only Ostrel accounts can be flagged, so a cloud or Ravlin row is always shown as
            // connected.
            const bool flagged = record->type == u"ostrel" && ostrel_.reconnectRequired().contains(record->id);
            auto* status = new QWidget(table_);
            auto* statusLine = new QHBoxLayout(status);
            statusLine->setContentsMargins(6, 0, 6, 0);
            statusLine->setSpacing(6);
            auto* mark = new QLabel(status);
            mark->setPixmap(platform::ui::circlePixmap(10, flagged ? QColor(255, 149, 0) : QColor(52, 199, 89)));
            statusLine->addWidget(mark);
            QLabel* text =
                line(flagged ? QStringLiteral("Reconnect required") : QStringLiteral("Connected"), 12, status, true);
            // Wrapping is switched off again because a second line would not fit into the fixed
            // row height.
            text->setWordWrap(false);
            text->setObjectName(QStringLiteral("statusText"));
            statusLine->addWidget(text, 1);
            table_->setCellWidget(row, 2, status);
            auto* actions = new QWidget(table_);
            auto* actionLine = new QHBoxLayout(actions);
            actionLine->setContentsMargins(4, 0, 4, 0);
            actionLine->setSpacing(4);
            if (flagged) {
                auto* reconnect = new QPushButton(QStringLiteral("Reconnect"), actions);
                reconnect->setObjectName(QStringLiteral("reconnect"));
                // Passing the record ties the sign-in to this account, unlike the plain connect()
                // behind the sheet. The sheet's waiting state is left untouched.
                connect(reconnect, &QPushButton::clicked, this, [this, record] { ostrel_.connect(record); });
                actionLine->addWidget(reconnect);
            }
            auto* remove = withSymbol(new QPushButton(actions), QStringLiteral("trash"));
            remove->setObjectName(QStringLiteral("remove"));
            remove->setToolTip(QStringLiteral("Remove"));
            remove->setFlat(true);
            // A Ravlin account goes through its platform object, because the tunnel client holds
            // the token as well and the record is not all there is to remove. The other two types
            // are just taken off the list.
            connect(remove, &QPushButton::clicked, this, [this, record] {
                if (record->type == u"ravlin")
                    ravlin_.disconnect(record);
                else
                    integrations_.remove(record);
            });
            actionLine->addWidget(remove);
            actionLine->addStretch();
            table_->setCellWidget(row, 3, actions);
        }
        // Done after the loop, since the width is measured from the cells and these need their
        // buttons by then.
        table_->resizeColumnToContents(3);
        column->addWidget(table_);
    }
    // A change the file did not take is gone at the next start: said under the list, as a failed sign-in is.
    if (const std::optional<QString>& failed = integrations_.writeError())
        column->addWidget(errorLine(QStringLiteral("The connected services could not be saved, so this list lasts only "
                                                   "until Plix quits: ") +
                                        *failed,
                                    QStringLiteral("saveError"), page));
    // Both branches above have made a new button, so one connection here serves the empty state
    // and the table alike.
    connect(connectService_, &QPushButton::clicked, this, &IntegrationSettingsContent::connectService);
    column->addStretch();
    column_->addWidget(page);
    page->show();
}

}  // namespace plix
