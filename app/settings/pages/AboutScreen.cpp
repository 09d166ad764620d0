/*
 * Builds the About page and the developer sheet hidden behind its icon. The event filter turns
 * left-button releases on the icon into iconClicked, which counts them and opens the sheet when a
 * burst is long enough. The injected clock ends a burst by setting the count back to zero. Debug
 * mode lives in AppState, and both the red note and the sheet's check box follow its change
 * signal. makeAboutSettingsPane supplies the shared services, but the screen is only created when
 * the pane's content is called.
 */
#include "app/settings/pages/AboutScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "PlixBuildInfo.h"
#include "app/foundation/AppState.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

QString aboutVersionLine(const std::optional<QString>& version, const std::optional<QString>& build) {
    if (!version || !build || version->isEmpty() || build->isEmpty()) return QStringLiteral("Unknown Version");
    // Passing both values to one arg call replaces the markers together, so a version text that
    // itself contained "%2" would not be filled with the build.
    return QStringLiteral("Version: %1 (Build: %2)").arg(*version, *build);
}

// QStringLiteral accepts only string literals, so both constants must be defined as quoted text
// and not as bare numbers.
QString buildVersionLine() { return aboutVersionLine(QStringLiteral(PLIX_VERSION), QStringLiteral(PLIX_BUILD)); }

namespace {

// Draws the icon at device resolution: side 150 at ratio 2 gives a pixmap of 300 by 300 pixels.
// Because the ratio is set on the pixmap before painting starts, the painter works in logical
// units and the target rectangle stays 150 by 150.
QPixmap aboutIcon(int side, qreal ratio) {
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it is cleared before the drawing's transparent parts
    // are painted over it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/settings/desktop/plix.svg"));
    QPainter painter(&pixmap);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return pixmap;
}

// The row is made without a parent and the caller has to place it; its layout makes the label and
// the controls children of the row, so they are deleted with it.
QWidget* sheetRow(const QString& label, const QList<QWidget*>& controls) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel(label));
    line->addStretch(1);
    for (QWidget* control : controls) line->addWidget(control);
    return row;
}

}  // namespace

// The four services are kept as references, so they must outlive the screen.
AboutScreen::AboutScreen(AppState& appState, platform::UserDefaults& defaults, SettingsClock& clock,
                         WhatsNewWindowManager& whatsNew, const QString& versionLine, QWidget* parent)
    : QWidget(parent), appState_(appState), defaults_(defaults), clock_(clock), whatsNew_(whatsNew) {
    setObjectName(QStringLiteral("AboutScreen"));
    icon_ = new QLabel;
    icon_->setObjectName(QStringLiteral("PlixAboutIcon"));
    icon_->setFixedSize(150, 150);
    icon_->setPixmap(aboutIcon(150, devicePixelRatioF()));
    // QLabel has no clicked signal, so clicks are picked up from its events.
    icon_->installEventFilter(this);

    auto* name = new QLabel(QStringLiteral("Plix"));
    name->setFont(settingsFont(name->font(), 20, QFont::Bold));
    version_ = new QLabel(versionLine);
    version_->setObjectName(QStringLiteral("aboutVersion"));
    version_->setFont(settingsFont(version_->font(), 14, QFont::Light));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    debug_ = new QLabel(QStringLiteral("Debug Mode Enabled"));
    debug_->setObjectName(QStringLiteral("aboutDebugMode"));
    debug_->setFont(settingsFont(debug_->font(), 14, QFont::Bold));
    setTextColor(debug_, statusRed());
    debug_->setVisible(appState.debugModeEnabled());
    // The signal reports only later changes, which is why the present state is applied separately.
    // With the label as receiver, the connection ends when the label is deleted.
    connect(&appState, &AppState::debugModeEnabledChanged, debug_, &QLabel::setVisible);

    auto* texts = new QWidget;
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(5);
    textColumn->addWidget(name);
    textColumn->addWidget(version_);
    textColumn->addWidget(debug_);
    auto* header = new QWidget;
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(0, 25, 0, 25);
    headerLine->addStretch(1);
    headerLine->addWidget(icon_, 0, Qt::AlignVCenter);
    headerLine->addWidget(texts, 0, Qt::AlignVCenter);
    headerLine->addStretch(1);

    acknowledgements_ = new QPushButton(QStringLiteral("Acknowledgements"));
    website_ = new QPushButton(QStringLiteral("Visit Website"));
    connect(acknowledgements_, &QPushButton::clicked, this, [] { openSettingsLink(acknowledgementsURL()); });
    connect(website_, &QPushButton::clicked, this, [] { openSettingsLink(websiteURL()); });
    QWidget* links = settingsButtonLine(acknowledgements_, website_, 0);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addWidget(header);
    columnLayout->addStretch(1);
    columnLayout->addWidget(links);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsPageView({column}, nullptr, QStringLiteral("About"), QStringLiteral("about"),
                                           SettingsNavigationLocation{QStringLiteral("about"), {}, {}, {}}));
}

bool AboutScreen::eventFilter(QObject* watched, QEvent* event) {
    // Releases are counted because in quick clicking Qt delivers every second press as a
    // double-click event, while each click still ends in an ordinary release. The event is passed
    // on, so the label handles it as usual.
    if (watched == icon_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        iconClicked();
    return QWidget::eventFilter(watched, event);
}

void AboutScreen::iconClicked() {
    ++clicks_;
    // The tenth click is the first above 9. Further clicks in the same burst call this again, and
    // showDebugInfo ignores them while the sheet exists.
    if (clicks_ > 9) showDebugInfo();
    // Each click moves the deadline. After clicks at 0, 400 and 800 ms the count is cleared at
    // 1300 ms; without the cancel, the first click's timer would clear it at 500 ms, in the middle
    // of the burst.
    if (burstEnd_) burstEnd_->cancel();
    QPointer<AboutScreen> self(this);
    // The clock may run the work after the screen is gone, hence the guarded pointer.
    burstEnd_ = clock_.schedule(debounceInterval, [self] {
        if (self) self->clicks_ = 0;
    });
}

void AboutScreen::showDebugInfo() {
    if (sheet_) return;
    sheet_ = new QDialog(this);
    sheet_->setObjectName(QStringLiteral("AboutDebugSheet"));
    sheet_->setWindowTitle(QStringLiteral("Developer"));
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    // The sheet deletes itself on closing, so the pointer has to be cleared here; otherwise the
    // guard at the top would test a dangling pointer and the sheet would not open again.
    connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });

    auto* debugSwitch = new QCheckBox;
    debugSwitch->setObjectName(QStringLiteral("debugModeSwitch"));
    debugSwitch->setAccessibleName(QStringLiteral("Switch"));
    debugSwitch->setChecked(appState_.debugModeEnabled());
    // clicked reports only the user's changes, so the setChecked on the next connection, which
    // answers a change in AppState, does not write the value back in a loop.
    connect(debugSwitch, &QCheckBox::clicked, &appState_, [this](bool on) { appState_.setDebugModeEnabled(on); });
    connect(&appState_, &AppState::debugModeEnabledChanged, debugSwitch, &QCheckBox::setChecked);
    auto* reset = new QPushButton(QStringLiteral("Reset"));
    reset->setObjectName(QStringLiteral("whatsNewReset"));
    connect(reset, &QPushButton::clicked, this,
            [this] { defaults_.remove(QStringLiteral("whats_new_last_seen_version")); });
    QList<QWidget*> steps;
    for (WhatsNewRelease release : whatsNewReleases) {
        auto* button = new QPushButton(whatsNewReleaseButton(release));
        button->setObjectName(QStringLiteral("whatsNew") + whatsNewReleaseButton(release));
        // release is captured by value because the loop variable is gone by the time the button is
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, release] { whatsNew_.showOrRaise(release); });
        steps << button;
    }
    auto* panel =
        new SettingsSectionPanel({sheetRow(QStringLiteral("Enable Debug Mode"), {debugSwitch}), new SettingsDivider,
                                  sheetRow(QStringLiteral("What's New Tour"), {reset}), new SettingsDivider,
                                  sheetRow(QStringLiteral("Show What's New Tour"), steps)});
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("debugSheetDone"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, sheet_, &QDialog::close);
    auto* layout = new QVBoxLayout(sheet_);
    layout->addWidget(panel);
    layout->addWidget(done, 0, Qt::AlignRight);
    // open returns at once and blocks only the parent window, so the burst timer keeps running and
    // the sheet lives on after this method.
    sheet_->open();
}

QUrl AboutScreen::acknowledgementsURL() {
    return productPage(productWebsiteAddress(), QStringLiteral("/acknowledgements"));
}

QUrl AboutScreen::websiteURL() {
    return productPage(productWebsiteAddress(), QStringLiteral("/"), QStringLiteral("ref=plix"));
}

SettingsPane makeAboutSettingsPane(WhatsNewWindowManager& whatsNew) {
    SettingsPane pane = knownSettingsPane(QStringLiteral("about"));
    pane.accessibilityText = QStringLiteral("Accounts settings");
    // The reference is used when the page is first shown, well after this function returns, so the
    // manager must outlive the pane. The screen has no parent here; SettingsWindowContent::select
    // hands it to its stack, which then owns it.
    pane.content = [&whatsNew] {
        auto* screen = new AboutScreen(AppState::shared(), platform::UserDefaults::standard(), SettingsClock::system(),
                                       whatsNew, buildVersionLine());
        screen->setMinimumWidth(800);
        return screen;
    };
    return pane;
}

}  // namespace plix
