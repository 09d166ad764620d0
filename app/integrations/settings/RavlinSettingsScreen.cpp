/*
 * Builds the Ravlin page of the settings: an intro card, a panel whose rows follow the account
 * state, and pickers for the default server and domain. Showing the page asks for the cached
 * configuration and the client's answer side by side, and both end in the same state, from which
 * rebuild() draws the rows anew. A pick in a picker changes that state first and is sent to the
 * client by a commit step, which compares it with the last known value. Sign-in runs in the shared
 * platform object, whose status changes either reload the configuration or redraw the rows.
 */
#include "app/integrations/settings/RavlinSettingsScreen.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/settings/SettingsNavigationHistory.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

const QString noCustomDomain = QStringLiteral("No Custom Domain");

// The client's report of a request that never reached the service: no name, no connection, no answer in time.
bool isUnreachable(const QString& output) {
    // Compiled once, on the first call. One alternative is enough for a match: "cURL error 6:
    // Could not resolve host" already matches on its error number, and case is ignored.
    static const QRegularExpression pattern(
        QStringLiteral("curl error \\d+|could not resolve|failed to connect|could not connect|connection refused|"
                       "network is unreachable|timed out"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(output).hasMatch();
}

// Every word's first letter upper case, the others lower case: "free" reads "Free".
QString capitalizedWords(const QString& text) {
    // Lower-casing first makes the loop responsible for capitals alone, so "PRO plan" becomes "Pro
    // Plan".
    QString result = text.toLower();
    bool start = true;
    for (QChar& c : result) {
        if (start && c.isLetter()) c = c.toUpper();
        // Set after every character, letter or not, so only the character right after a space, or
        // the very first, can be raised: "2nd tier" becomes "2nd Tier", its "n" left alone because
        // "2" came before it.
        start = c.isSpace();
    }
    return result;
}

// Packs the widgets to the leading edge, the stretch taking the spare width. The holder becomes
// their parent and has none itself, so the caller must put it into a layout.
QWidget* line(std::initializer_list<QWidget*> widgets) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    layout->addStretch();
    return holder;
}

}  // namespace

// The view keeps no choice of its own: it shows the values passed in and reports a pick through
// the two callbacks. A changed choice is shown by building a new view, which
// RavlinScreen::rebuild() does.
RavlinConfigurationView::RavlinConfigurationView(bool disabled, const RavlinConfiguration& configuration,
                                                 const QString& serverKey, const std::optional<QString>& customDomain,
                                                 std::function<void(QString)> onServerChosen,
                                                 std::function<void(std::optional<QString>)> onDomainChosen,
                                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("RavlinConfigurationView"));
    servers_ = new QComboBox;
    servers_->setObjectName(QStringLiteral("serverPicker"));
    servers_->setFixedWidth(350);
    // A QComboBox starts out with a QStandardItemModel, so the cast holds as long as no other
    // model is set on the picker. The model is needed because item flags can't be set through the
    // combo box itself.
    auto* model = qobject_cast<QStandardItemModel*>(servers_->model());
    for (const RavlinServer& server : configuration.servers) {
        servers_->addItem(server.region + QStringLiteral(" - ") + server.key, server.key);
        // Listed, but not to be chosen.
        if (!server.available) model->item(servers_->count() - 1)->setFlags(Qt::NoItemFlags);
        // The separator takes an index of its own, so it must come after the flags are set, while
        // the server is still the last entry. With "free" first, it has index 0, the separator 1
        // and the next server 2; this is why the code looks entries up by data and not by position
        // in the list.
        if (server.key == QStringLiteral("free")) servers_->insertSeparator(servers_->count());
    }
    // A key that isn't listed gives -1, which leaves the picker without a selection.
    servers_->setCurrentIndex(servers_->findData(serverKey));
    servers_->setEnabled(!disabled && !configuration.token.isEmpty());
    // The activated signal comes from the user's choice only, so the setCurrentIndex above doesn't
    // report back. It also fires when the current entry is picked again; commitServerChange drops
    // that case.
    connect(servers_, &QComboBox::activated, this, [this, onServerChosen](int index) {
        const QString key = servers_->itemData(index).toString();
        if (!key.isEmpty()) onServerChosen(key);
    });

    domains_ = new QComboBox;
    domains_->setObjectName(QStringLiteral("domainPicker"));
    domains_->setFixedWidth(350);
    domains_->addItem(noCustomDomain, QString());
    for (const RavlinDomain& domain : configuration.custom_domains)
        domains_->addItem(domain.name + QStringLiteral(" - ") + domain.server, domain.name);
    // No domain and a domain missing from the list both end at index 0, "No Custom Domain":
    // findData gives -1 for the missing one and max lifts it to 0.
    domains_->setCurrentIndex(customDomain ? std::max(0, domains_->findData(*customDomain)) : 0);
    const bool pro = configuration.plan == QStringLiteral("pro");
    domains_->setEnabled(!disabled && pro);
    connect(domains_, &QComboBox::activated, this, [this, onDomainChosen](int index) {
        // Index 0 is reported as nullopt and not as an empty name, since the screen takes a
        // missing value as the request to clear the domain.
        const QString name = domains_->itemData(index).toString();
        onDomainChosen(index == 0 ? std::nullopt : std::optional<QString>(name));
    });

    auto* serverRow =
        new SettingsHorizontalRow(new QLabel(QStringLiteral("Default Server:")), std::nullopt, line({servers_}));
    const QString help =
        pro ? QStringLiteral(
                  "Please note that when using a custom domain, the server will be automatically set to "
                  "the server of the domain.")
            : QStringLiteral(
                  "To use your custom whitelabel domains and get access to our global server network, "
                  "upgrade to the Pro version of Ravlin.");
    auto* domainRow = new SettingsHorizontalRow(new QLabel(QStringLiteral("Default Domain:")), help, line({domains_}));
    domainHelp_ = domainRow->helpLabel();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSearchAnchorModifier(SettingsSearchAnchor::ravlinServer, serverRow));
    layout->addWidget(new SettingsSearchAnchorModifier(SettingsSearchAnchor::ravlinDomain, domainRow));
}

QUrl RavlinScreen::upgradeAddress() { return QUrl(RavlinPlatform::serviceAddress() + QStringLiteral("/pro")); }

QUrl RavlinScreen::documentationAddress() {
    return productPage(serviceDocumentationAddress(), QStringLiteral("/docs/1/advanced-usage/sharing-sites"),
                       QStringLiteral("ref=plix"));
}

RavlinScreen::RavlinScreen(RavlinPlatform& platform, QWidget* parent) : QWidget(parent), platform_(platform) {
    setObjectName(QStringLiteral("RavlinScreen"));
    auto* intro = new SettingsIntroCard(
        QStringLiteral("Ravlin"),
        QStringLiteral(
            "Share your local sites over a secure public tunnel — perfect for webhooks, client demos, and testing on "
            "other devices."),
        QStringLiteral("RavlinIcon"), std::nullopt,
        {QColor::fromRgbF(0.8314f, 0.0039f, 0.6118f), QColor::fromRgbF(0.9059f, 0.5725f, 0.3451f)});
    auto* text = new QLabel(QStringLiteral(
        "Ravlin allows you to share your local site with others over the internet with a secure tunnel that even works with "
        "corporate VPNs.\nConnect your free account to get started or upgrade to the Pro version for a fast and speedy global "
        "server network with custom domains."));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("ravlinRows"));
    rows_ = new QVBoxLayout(rows);
    rows_->setContentsMargins(0, 0, 0, 0);
    auto* panel = new SettingsSectionPanel({text, new SettingsDivider, rows});

    auto* learn = new QPushButton(QStringLiteral("Learn How To Share a Site"));
    learn->setObjectName(QStringLiteral("learnHowToShare"));
    connect(learn, &QPushButton::clicked, this,
            [] { platform::dispatch::mainAsync([] { openSettingsLink(documentationAddress()); }); });
    manageAccount_ = new QPushButton(QStringLiteral("Manage Account"));
    manageAccount_->setObjectName(QStringLiteral("manageAccount"));
    manageAccount_->setToolTip(QStringLiteral("Disconnect your Ravlin account from the Integrations settings."));
    connect(manageAccount_, &QPushButton::clicked, this, &RavlinScreen::openAccountSettings);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(intro);
    layout->addWidget(panel);
    layout->addWidget(settingsButtonLine(learn, manageAccount_, 20));

    // Connected before the first rebuild, which needs rows_ and manageAccount_ to exist already
    // and so comes last.
    connect(&platform_, &RavlinPlatform::statusChanged, this, &RavlinScreen::platformStatusChanged);
    rebuild();
}

void RavlinScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored.
    // They neither reload the configuration nor count as opening the page.
    if (event->spontaneous()) return;
    loadConfiguration();
    trackAnalyticsEvent(QStringLiteral("open_ravlin_settings"));
}

// Starts two requests whose answers may come in either order. The cached copy fills the page
// early, or the loading row stands in for it; the client's answer then replaces it. Both callbacks
// hold the screen through a QPointer, because it may be gone by the time they run.
void RavlinScreen::loadConfiguration() {
    clearError();
    QPointer self(this);
    // The cached copy's token comes from the keyring; should the client answer first, its answer stands.
    auto answered = std::make_shared<bool>(false);
    RavlinConfiguration::cached([self, answered](std::optional<RavlinConfiguration> cached) {
        if (!self || *answered) return;
        if (cached)
            self->applyConfiguration(*cached, true);
        else
            self->loading_ = true;
        self->rebuild();
    });
    // Remembers how many edits there had been when the load began. If it was 3 and the user picks
    // a server meanwhile, the counter is 4 when the answer comes, so the lists and the plan are
    // renewed but the pick is kept.
    const qint64 generation = userEditGeneration_;
    RavlinConfiguration::load([self, generation, answered](RavlinConfiguration::Loaded loaded) {
        platform::dispatch::mainAsync([self, generation, loaded, answered] {
            if (!self) return;
            *answered = true;
            // A failed load leaves configuration_ as it was, so rows from a cached copy stay under
            // the error.
            if (!loaded) return self->showError(loaded.error());
            self->applyConfiguration(*loaded, self->userEditGeneration_ == generation);
            self->platform_.sync(*loaded);
        });
    });
}

// With reset, the chosen and the original values both take the configuration's defaults, so no
// pending commit sees a difference. Without it, only the configuration itself is replaced and the
// user's choices stand.
void RavlinScreen::applyConfiguration(const RavlinConfiguration& configuration, bool reset) {
    configuration_ = configuration;
    if (reset) {
        originalServerKey_ = serverKey_ = configuration.default_server;
        originalCustomDomain_ = customDomain_ = configuration.default_domain;
    }
    loading_ = false;
    rebuild();
}

void RavlinScreen::showError(const RavlinError& error) {
    loading_ = false;
    switch (error.kind) {
    // These two kinds show the error's own text. If that text tells of a network failure, a plain
    // sentence takes its place and the raw text moves to the Details row.
    case RavlinError::Kind::tokenSaveFailed:
    case RavlinError::Kind::jsonDecodingFailed:
        errorMessage_ = error.text.trimmed();
        if (isUnreachable(error.text)) {
            errorMessage_ = QStringLiteral(
                "Plix couldn't reach the sharing service. Check your internet connection and try again.");
            errorDetails_ = error.text.trimmed();
        }
        break;
    case RavlinError::Kind::readingConfigurationFailed:
    case RavlinError::Kind::invalidConfigurationData:
        errorMessage_ = QStringLiteral("Invalid configuration data");
        break;
    }
    rebuild();
}

void RavlinScreen::clearError() {
    errorMessage_.reset();
    errorDetails_.reset();
}

void RavlinScreen::chooseServer(const QString& key) {
    serverKey_ = key;
    serverChanged();
}

void RavlinScreen::chooseDomain(const std::optional<QString>& name) {
    customDomain_ = name;
    customDomainChanged();
}

// The rows are redrawn at once, but the command waits for the next turn of the event loop, after
// the picker's signal has returned. The counter goes up first, so a load already under way won't
// overwrite the choice.
void RavlinScreen::serverChanged() {
    ++userEditGeneration_;
    clearError();
    rebuild();
    QTimer::singleShot(0, this, &RavlinScreen::commitServerChange);
}

// The original key is moved up before the command is sent, so a second queued commit for the same
// choice finds both equal and returns. The custom domain is dropped only once the server command
// has reported back, since a domain brings its own server with it.
void RavlinScreen::commitServerChange() {
    if (serverKey_ == originalServerKey_) return;
    originalServerKey_ = serverKey_;
    QPointer self(this);
    RavlinConfiguration::setDefaultServer(serverKey_, [self](RavlinConfiguration::Saved) {
        platform::dispatch::mainAsync([self] {
            if (self) self->clearCustomDomain();
        });
    });
}

void RavlinScreen::customDomainChanged() {
    ++userEditGeneration_;
    // Clearing needs no lookup or comparison, so it skips the queued commit and goes straight to
    // the client.
    if (!customDomain_) return clearCustomDomain();
    clearError();
    rebuild();
    QTimer::singleShot(0, this, &RavlinScreen::commitCustomDomain);
}

void RavlinScreen::commitCustomDomain() {
    if (!customDomain_ || customDomain_ == originalCustomDomain_) return;
    originalCustomDomain_ = customDomain_;
    // The stored choice is a name only; the entry supplies the server that setDefaultDomain needs
    // beside it.
    const auto entry = std::find_if(configuration_.custom_domains.cbegin(), configuration_.custom_domains.cend(),
                                    [&](const RavlinDomain& d) { return d.name == *customDomain_; });
    if (entry == configuration_.custom_domains.cend()) return;
    // The server follows the domain; it is already the original, so no default-server command follows.
    originalServerKey_ = serverKey_ = entry->server;
    // This queues a commitServerChange that finds equal keys and returns. Were they to differ, its
    // callback would clear the very domain being set here.
    serverChanged();
    RavlinConfiguration::setDefaultDomain(entry->name, entry->server, {});
}

// Reached from the "No Custom Domain" entry and after a change of server. Resetting the original
// along with the choice lets the same domain be picked again later: it then differs from the empty
// original and is sent.
void RavlinScreen::clearCustomDomain() {
    clearError();
    customDomain_.reset();
    originalCustomDomain_.reset();
    rebuild();
    RavlinConfiguration::clearDefaultDomain({});
}

void RavlinScreen::platformStatusChanged(const RavlinPlatform::Status& status) {
    using Kind = RavlinPlatform::Status::Kind;
    if (status.kind == Kind::connected) {
        clearError();
        // Returns without a rebuild of its own, as the answers to the load redraw the rows.
        return loadConfiguration();
    }
    if (status.kind == Kind::error) {
        loading_ = false;
        errorMessage_ = status.message;
        // Details belong to a failed load; left in place, they would appear under the sign-in's
        // message.
        errorDetails_.reset();
    }
    rebuild();
}

void RavlinScreen::startSignIn() {
    clearError();
    rebuild();
    AnalyticsClient::shared().capture(QStringLiteral("integration_connect_ravlin"));
    platform_.connect();
}

void RavlinScreen::openAccountSettings() { navigateToIntegrationsSettings(); }

// Built afresh from the platform's current status at each rebuild. The default case also covers a
// failed sign-in, so the connect button comes back below the error for another try.
QWidget* RavlinScreen::accountControl() {
    using Kind = RavlinPlatform::Status::Kind;
    switch (platform_.status().kind) {
    case Kind::waitingForBrowser: {
        auto* cancel = new QPushButton(QStringLiteral("Cancel"));
        cancel->setObjectName(QStringLiteral("cancelSignIn"));
        connect(cancel, &QPushButton::clicked, this, [this] { platform_.cancel(); });
        return line({platform::ui::secondaryLabel(QStringLiteral("Complete the sign in in your browser...")), cancel});
    }
    case Kind::savingToken: return line({platform::ui::secondaryLabel(QStringLiteral("Finishing sign in..."))});
    default: {
        auto* connectButton = new QPushButton(QStringLiteral("Connect with Ravlin"));
        connectButton->setObjectName(QStringLiteral("connectWithRavlin"));
        connectButton->setDefault(true);
        connect(connectButton, &QPushButton::clicked, this, &RavlinScreen::startSignIn);
        return line({connectButton});
    }
    }
}

QWidget* RavlinScreen::planControl() {
    // The label's bold tag makes it rich text, so the plan name, which comes from the
    // configuration, is escaped before it goes in.
    auto* plan =
        new QLabel(QStringLiteral("<b>Ravlin %1</b>").arg(capitalizedWords(configuration_.plan).toHtmlEscaped()));
    plan->setObjectName(QStringLiteral("ravlinPlan"));
    if (configuration_.plan != QStringLiteral("free")) return line({plan});
    auto* upgrade = new QPushButton(QStringLiteral("Upgrade to Pro"));
    upgrade->setObjectName(QStringLiteral("upgradeToPro"));
    upgrade->setDefault(true);
    connect(upgrade, &QPushButton::clicked, this,
            [] { platform::dispatch::mainAsync([] { openSettingsLink(upgradeAddress()); }); });
    return line({plan, upgrade});
}

// Draws all rows from the current state, in order: loading row alone, or an error above the
// account row or the plan and pickers. Everything that changes the state calls this afterwards, so
// no row is updated in place.
void RavlinScreen::rebuild() {
    configurationView_ = nullptr;
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately:
    // the item at once, the widget through deleteLater.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // A picker may be emitting the change that rebuilds the rows: it goes once that has returned.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    manageAccount_->setVisible(!loading_ && connected());
    if (loading_) {
        rows_->addWidget(new SettingsHorizontalRow(
            new QLabel, std::nullopt, platform::ui::secondaryLabel(QStringLiteral("Loading configuration..."))));
        return;
    }
    if (errorMessage_) {
        auto* message = new QLabel(*errorMessage_);
        message->setObjectName(QStringLiteral("ravlinError"));
        message->setWordWrap(true);
        setTextColor(message, statusRed());
        rows_->addWidget(new SettingsHorizontalRow(new QLabel(QStringLiteral("Error:")), std::nullopt, message));
        if (errorDetails_) {
            auto* details = new QLabel(*errorDetails_);
            details->setObjectName(QStringLiteral("ravlinErrorDetails"));
            // Keeps angle brackets in the raw output from being read as markup.
            details->setTextFormat(Qt::PlainText);
            details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            details->setTextInteractionFlags(Qt::TextSelectableByMouse);
            auto* disclosure =
                new SettingsDisclosureRow(new QLabel(QStringLiteral("Details")), std::nullopt, nullptr, details);
            disclosure->setObjectName(QStringLiteral("ravlinErrorDisclosure"));
            rows_->addWidget(disclosure);
        }
        rows_->addWidget(new SettingsDivider);
    }
    // Without an account the rows end here, so the pickers exist only while connected. The account
    // row and the plan row share one search anchor, which gives a search for the account a target
    // in both states.
    if (!connected()) {
        rows_->addWidget(new SettingsSearchAnchorModifier(
            SettingsSearchAnchor::ravlinAccount,
            new SettingsHorizontalRow(new QLabel(QStringLiteral("Account:")), std::nullopt, accountControl())));
        return;
    }
    rows_->addWidget(new SettingsSearchAnchorModifier(
        SettingsSearchAnchor::ravlinAccount,
        new SettingsHorizontalRow(new QLabel(QStringLiteral("Plan:")), std::nullopt, planControl())));
    rows_->addWidget(new SettingsDivider);
    configurationView_ = new RavlinConfigurationView(
        loading_, configuration_, serverKey_, customDomain_, [this](QString key) { chooseServer(key); },
        [this](std::optional<QString> name) { chooseDomain(name); });
    rows_->addWidget(configurationView_);
}

// Takes the known pane's entry and fills in only its content, a factory that makes a new screen
// and page on each call.
SettingsPane makeRavlinSettingsPane() {
    SettingsPane pane = knownSettingsPane(QStringLiteral("ravlin"));
    pane.content = [] {
        auto* screen = new RavlinScreen;
        auto* page = new SettingsPageView({screen}, nullptr, QStringLiteral("Sharing"), QStringLiteral("ravlin"),
                                          SettingsNavigationLocation{QStringLiteral("ravlin"), {}, {}, {}});
        page->setObjectName(QStringLiteral("RavlinSettingsScreen"));
        page->setMinimumWidth(800);
        return page;
    };
    return pane;
}

}  // namespace plix
