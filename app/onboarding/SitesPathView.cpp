/*
 * Lets the user serve projects from the default folder or one of their own, and shows how many
 * projects a custom folder holds. The card taps and the folder dialog change a few state fields,
 * and refresh() redraws the widgets from them. Counting runs on a background queue and comes back
 * to the main thread with a ticket, so that only the latest count is shown. Continue stores the
 * path in the user defaults and in the site tool's configuration, migrates an earlier set-up and
 * then moves to the setup step.
 */
#include "app/onboarding/SitesPathView.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/onboarding/TessikImport.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/drivers/TessikDriverDetector.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Symbols.h"
#include "app/onboarding/Logging.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

// Having no value under this key means that no folder was settled yet; applyDefaultSitesPath
// depends on that.
const QString sitesPathKey = QStringLiteral("plix_sites_path");
const QColor accent = QColor::fromRgbF(0.976f, 0.2f, 0.169f);

QString defaultSitesPath() { return QDir::homePath() + QStringLiteral("/Plix"); }
// The configuration's paths are compared as plain strings, so every path is brought to this one
// form before it is searched for, removed or added: "/home/a/Plix" becomes "/home/a/Plix/", and a
// path that ends in a slash stays as it is.
QString withSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// The text is escaped because it ends up in rich-text labels: without that,
// "<directory-name>.test" would be taken for a tag, and a folder name with "&" or "<" could be
// garbled.
QString code(const QString& text) {
    return QStringLiteral("<code style=\"background:#ececec;\">") + text.toHtmlEscaped() + QStringLiteral("</code>");
}

QLabel* label(const QString& text, qreal points, QFont::Weight weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(settingsFont(parent->font(), points, weight));
    l->setWordWrap(true);
    return l;
}

}  // namespace

// One of the two choices: tappable as a whole, outlined in the accent colour when chosen.
class SitesPathCard : public QWidget {
public:
    // The icon stays blank until the first setSelected, which the page's refresh() calls. Further
    // lines of the card are added by the page through column().
    SitesPathCard(const QString& title, std::function<void()> tapped, QWidget* parent = nullptr)
        : QWidget(parent), tapped_(std::move(tapped)) {
        setCursor(Qt::PointingHandCursor);
        setFixedWidth(300);
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(18, 18, 18, 18);
        column_->setSpacing(8);
        icon_ = new QLabel(this);
        column_->addWidget(icon_);
        column_->addWidget(label(title, 15, QFont::DemiBold, this));
    }
    QVBoxLayout* column() const { return column_; }
    void setSelected(bool selected) {
        selected_ = selected;
        icon_->setPixmap(
            platform::ui::symbolPixmap(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                       22, selected ? accent : QColor(Qt::gray), devicePixelRatioF()));
        icon_->setAccessibleName(selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
        update();
    }
    bool isSelected() const { return selected_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release and only inside the card, so dragging off the card before
        // letting go cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tapped_();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The outline is 2 wide and centred on the path, so it reaches 1 beyond it on each side.
        // Moving the path in by 1 keeps the stroke from being cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
        if (selected_) painter.fillPath(path, QColor(128, 128, 128, 26));
        QColor outline = selected_ ? accent : QColor(Qt::gray);
        outline.setAlphaF(0.3f);
        painter.setPen(QPen(outline, 2));
        painter.drawPath(path);
    }

private:
    std::function<void()> tapped_;
    QVBoxLayout* column_;
    QLabel* icon_;
    bool selected_ = false;
};

SitesPathView::SitesPathView(std::function<void(OnboardingStep)> setStep, bool tessikDetected, QWidget* parent)
    : QWidget(parent), setStep_(std::move(setStep)), tessikDetected_(tessikDetected), sitesPath_(defaultSitesPath()) {
    setObjectName(QStringLiteral("SitesPathView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(60, 40, 60, 40);
    outer->setSpacing(24);
    outer->addStretch(1);
    auto* title = label(QStringLiteral("Choose Your Sites Folder"), 30, QFont::Bold, this);
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    auto* text = label(
        QStringLiteral("Select a folder where your PHP projects will be automatically served. All projects in this "
                       "folder will be accessible via ") +
            code(QStringLiteral("<directory-name>.test")) + QStringLiteral("."),
        14, QFont::Light, this);
    // The sentence mixes plain words with the markup from code(), so the format is set instead of
    // being left to detection.
    text->setTextFormat(Qt::RichText);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: #777;"));
    outer->addWidget(text);

    // The callbacks capture this page, which is also the cards' parent, so they cannot outlive it.
    defaultCard_ = new SitesPathCard(
        QStringLiteral("Use default folder"), [this] { selectDefaultFolder(); }, this);
    auto* defaultPath = label(code(QStringLiteral("~/Plix")), 12, QFont::Normal, defaultCard_);
    defaultPath->setTextFormat(Qt::RichText);
    defaultCard_->column()->addWidget(defaultPath);
    defaultCard_->column()->addWidget(
        label(QStringLiteral("Recommended for new users"), 12, QFont::Light, defaultCard_));
    defaultCard_->column()->addStretch(1);

    customCard_ = new SitesPathCard(
        QStringLiteral("Choose custom folder"), [this] { selectCustomFolder(); }, this);
    customHint_ = label(QStringLiteral("Select your own project folder"), 12, QFont::Light, customCard_);
    customCard_->column()->addWidget(customHint_);
    customBox_ = new QWidget(customCard_);
    customBox_->setAutoFillBackground(true);
    auto* box = new QHBoxLayout(customBox_);
    box->setContentsMargins(8, 6, 8, 6);
    customPath_ = new QLabel(customBox_);
    customPath_->setTextFormat(Qt::RichText);
    box->addWidget(customPath_, 1);
    browse_ = new QPushButton(QStringLiteral("Browse..."), customBox_);
    connect(browse_, &QPushButton::clicked, this, &SitesPathView::chooseFolder);
    box->addWidget(browse_);
    customCard_->column()->addWidget(customBox_);
    // One row serves both states of the count: refresh() shows the spinner while counting and the
    // check mark once the number is known.
    countRow_ = new QWidget(customCard_);
    auto* countLine = new QHBoxLayout(countRow_);
    countLine->setContentsMargins(0, 0, 0, 0);
    spinner_ = platform::ui::spinner(QSize(30, 6), countRow_);
    countLine->addWidget(spinner_);
    check_ = new QLabel(countRow_);
    check_->setPixmap(platform::ui::symbolPixmap(QStringLiteral("checkmark.circle.fill"), 14, QColor(0x28, 0xa7, 0x45),
                                                 devicePixelRatioF()));
    countLine->addWidget(check_);
    count_ = label({}, 12, QFont::Normal, countRow_);
    count_->setObjectName(QStringLiteral("detectedCount"));
    countLine->addWidget(count_, 1);
    customCard_->column()->addWidget(countRow_);
    customCard_->column()->addStretch(1);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(20);
    cards->addStretch(1);
    cards->addWidget(defaultCard_, 0, Qt::AlignTop);
    cards->addWidget(customCard_, 0, Qt::AlignTop);
    cards->addStretch(1);
    outer->addLayout(cards);

    continue_ = new CustomButton(QStringLiteral("Continue"), accent, this);
    continue_->setIcon(QIcon(
        platform::ui::symbolPixmap(QStringLiteral("arrow.right.circle.fill"), 18, Qt::white, devicePixelRatioF())));
    // Puts the arrow after the text instead of before it.
    continue_->setLayoutDirection(Qt::RightToLeft);
    connect(continue_, &QPushButton::clicked, this, &SitesPathView::continueToNextStep);
    outer->addWidget(continue_, 0, Qt::AlignCenter);
    outer->addStretch(1);
    // Has to come last, since it touches every widget made above and gives both cards their first
    // icon.
    refresh();
}

// Derives everything visible from the state fields and changes none of them, so it may be called
// as often as needed. Code that changes one of those fields has to call it afterwards, or the page
// keeps showing the old state.
void SitesPathView::refresh() {
    defaultCard_->setSelected(useDefaultPath_);
    customCard_->setSelected(!useDefaultPath_);
    customHint_->setVisible(useDefaultPath_);
    customBox_->setVisible(!useDefaultPath_);
    // One line, shortened in the middle so both ends of the path stay readable.
    customPath_->setText(sitesPath_.isEmpty()
                             ? QStringLiteral("No folder selected")
                             : code(QFontMetrics(customPath_->font()).elidedText(sitesPath_, Qt::ElideMiddle, 150)));
    customPath_->setToolTip(sitesPath_);
    // The row belongs to a custom folder only. It appears while counting and stays if at least one
    // project was found; a finished count of 0 hides it again, as does choosing the default
    // folder, whose count runs unseen.
    const bool showCount = !useDefaultPath_ && !sitesPath_.isEmpty() && (isDetectingSites_ || detectedSitesCount_ >= 1);
    countRow_->setVisible(showCount);
    spinner_->setVisible(isDetectingSites_);
    check_->setVisible(!isDetectingSites_);
    count_->setText(isDetectingSites_ ? QStringLiteral("Detecting sites...") : detectedText(detectedSitesCount_));
}

// Only exactly 1 takes the singular: 1 gives "1 project detected", 0 gives "0 projects detected"
// and 3 gives "3 projects detected".
QString SitesPathView::detectedText(int count) {
    return QString::number(count) + QStringLiteral(" project") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" detected");
}

void SitesPathView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("show_onboarding_sites_path_view"));
    // Runs each time the page is shown, so projects added to the folder in the meantime are
    // counted on coming back.
    detectSites(sitesPath_);
}

// The custom path is given up here: going back to the other card starts with no folder selected.
void SitesPathView::selectDefaultFolder() {
    useDefaultPath_ = true;
    sitesPath_ = defaultSitesPath();
    refresh();
    detectSites(sitesPath_);
}

void SitesPathView::selectCustomFolder() {
    useDefaultPath_ = false;
    // Coming from the default card there is no custom folder yet, so the path is emptied. A custom
    // folder chosen before stays, with its count, when its own card is tapped again.
    if (sitesPath_ == defaultSitesPath()) {
        sitesPath_.clear();
        detectedSitesCount_ = 0;
        // The default folder's count, still running, no longer belongs to what the page shows.
        ++detection_;
        // Cleared by hand, because a result with an outdated ticket returns before it would clear
        // the flag, and the spinner would keep turning.
        isDetectingSites_ = false;
    }
    refresh();
}

// Does not switch the cards itself: both ways in, the Browse button and Continue without a folder,
// exist only while the custom card is chosen. Cancelling leaves the path and its count untouched.
void SitesPathView::chooseFolder() {
    std::optional<QString> chosen;
    // A chooser that is set replaces the dialog; an empty optional from it means the same as
    // cancelling.
    if (folderChooser) {
        chosen = folderChooser(this);
    } else {
        QFileDialog panel(this, QStringLiteral("Choose your sites folder"), QDir::homePath());
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
        panel.setLabelText(QFileDialog::LookIn,
                           QStringLiteral("Select the folder where your PHP projects will be stored"));
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
            chosen = panel.selectedFiles().first();
    }
    if (!chosen) return;
    // Gives the path one form, without a trailing slash or "..": "/home/a/x/../work/" becomes
    // "/home/a/work". The comparison with the default folder and the appended "/" in
    // countProjectFolders build on that.
    sitesPath_ = QDir::cleanPath(*chosen);
    refresh();
    detectSites(sitesPath_);
}

void SitesPathView::detectSites(const QString& folder) {
    if (folder.isEmpty()) {
        detectedSitesCount_ = 0;
        refresh();
        return;
    }
    isDetectingSites_ = true;
    detectedSitesCount_ = 0;
    refresh();
    // Each count gets a higher number. If folder A runs as 4 and the user then picks B as 5, A's
    // late result no longer matches and is dropped, whichever of the two finishes first.
    const quint64 ticket = ++detection_;
    QPointer<SitesPathView> self(this);
    platform::dispatch::globalAsync([self, ticket, folder] {
        const int count = countProjectFolders(folder);
        platform::dispatch::mainAsync([self, ticket, count] {
            // The page may be gone by the time the count ends. This is tested here on the main
            // thread, where widgets are destroyed, and not in the background block, which uses
            // nothing of the page but the copied values.
            if (!self || ticket != self->detection_) return;
            self->detectedSitesCount_ = count;
            self->isDetectingSites_ = false;
            self->refresh();
            emit self->detectionFinished();
        });
    });
}

// Runs off the main thread, so it must not touch widgets. It looks at direct children only, and a
// folder that is missing or unreadable is logged and counts as 0.
int SitesPathView::countProjectFolders(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable()) {
        qCInfo(lcOnboarding).noquote() << QStringLiteral("Error reading directory contents: ") +
                                              (info.exists() ? QStringLiteral("permission denied for ")
                                                             : QStringLiteral("no such folder ")) +
                                              folder;
        return 0;
    }
    static const QStringList skipped{QStringLiteral("node_modules"), QStringLiteral("vendor"), QStringLiteral(".git"),
                                     QStringLiteral(".idea"), QStringLiteral(".vscode")};
    const TessikDriverDetector detector;
    int count = 0;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString candidate = folder + QLatin1Char('/') + name;
        // A link to a folder counts as a folder.
        if (!QFileInfo(candidate).isDir() || name.startsWith(QLatin1Char('.')) || skipped.contains(name)) continue;
        // A folder is a project only if a driver recognises it. With "blog" recognised, "notes"
        // not, and "node_modules" and ".cache" passed over above, the count is 1.
        if (detector.detect(candidate, name, QString()).driver) ++count;
    }
    return count;
}

void SitesPathView::continueToNextStep() {
    // With no custom folder yet, Continue opens the chooser and stays on the page, so the user
    // sees the choice and its count before pressing Continue again.
    if (!useDefaultPath_ && sitesPath_.isEmpty()) return chooseFolder();
    saveSitesPath();
    // Uses what was detected when the page was made, and comes after the save, so the chosen
    // folder is already stored when the migration starts.
    migrateTessikConfiguration(tessikDetected_);
    if (setStep_) setStep_(OnboardingStep::setup);
}

void SitesPathView::saveSitesPath() {
    auto& defaults = platform::UserDefaults::standard();
    // Read before the new value is set below; afterwards the replaced folder could no longer be
    // told from the chosen one.
    const std::optional<QString> old = defaults.string(sitesPathKey);
    const QString chosen = useDefaultPath_ ? defaultSitesPath() : sitesPath_;
    defaults.set(sitesPathKey, chosen);
    Paths::ensureSitesDirectory(chosen);
    TessikConfig config = TessikConfig::load();
    // Plix's earlier folder is replaced, while other entries stay. With "/home/a/Plix" stored and
    // "/home/a/work" chosen, "/home/a/Plix/" goes and "/home/a/work/" is appended. If the default
    // is chosen, it is removed here and added back at the end.
    config.paths.removeAll(withSlash(defaultSitesPath()));
    // A custom folder chosen again is not removed, so it keeps its place in the list and the check
    // below adds no duplicate.
    if (old && *old != chosen) config.paths.removeAll(withSlash(*old));
    if (!config.paths.contains(withSlash(chosen))) config.paths.append(withSlash(chosen));
    (void)saveSiteToolConfiguration(config);
}

void SitesPathView::applyDefaultSitesPath() {
    auto& defaults = platform::UserDefaults::standard();
    // Any stored path, default or custom, ends this without a change, so repeating the step never
    // overrides a choice. It also means there is no earlier folder to take out of the
    // configuration below.
    if (defaults.string(sitesPathKey)) return;
    const QString path = defaultSitesPath();
    defaults.set(sitesPathKey, path);
    Paths::ensureSitesDirectory(path);
    TessikConfig config = TessikConfig::load();
    if (!config.paths.contains(withSlash(path))) config.paths.append(withSlash(path));
    (void)saveSiteToolConfiguration(config);
}

}  // namespace plix
