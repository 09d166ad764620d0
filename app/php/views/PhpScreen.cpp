/*
 * Builds the PHP settings page and carries its limit fields to PhpConfigManager and back. A commit
 * from a field goes through phpLimitValue and markValidity, is written for all versions or for
 * one, and ends in loadSettings, which reads the limits again and refills the fields. Global and
 * per-version fields show the same settings, so a write through one kind can change what the other
 * displays. The setters and the update switch do nothing until initialized_ turns true, 200 ms
 * after the first show. Text filled in by showText counts as already committed, which keeps a
 * reload from being taken for an edit.
 */
#include "app/php/views/PhpScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "app/foundation/Analytics.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/PhpConfigManager.h"
#include "app/php/PhpUpdates.h"
#include "app/php/PhpVersions.h"
#include "app/php/views/PhpVersionsTable.h"
#include "app/php/views/RuntimeSettingsDestinations.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

const QString memoryKey = QStringLiteral("memory_limit");
const QString uploadKey = QStringLiteral("upload_max_filesize");
const QString postKey = QStringLiteral("post_max_size");
// Dynamic property on the field that holds the text last handed on or filled in by code. Both
// connected copies of the commit closure and showText reach it through the field, so they agree on
// what has been dealt with.
const char* committedProperty = "committedText";

QLineEdit* limitField(const QString& placeholder) {
    auto* field = new QLineEdit;
    field->setFixedWidth(100);
    field->setPlaceholderText(placeholder);
    return field;
}

// The field's value counts once typing pauses or editing ends; the same text is not handed on twice.
void commitWhenComplete(QLineEdit* field, std::function<void(const QString&)> commit) {
    // As a child of the field, the timer goes away with it when a version's row is removed.
    auto* pause = new QTimer(field);
    pause->setSingleShot(true);
    pause->setInterval(PhpScreen::typingPause);
    auto fire = [field, pause, commit = std::move(commit)] {
        // When editing ends within the pause, the text is committed at once and the pending
        // timeout must not follow.
        pause->stop();
        const QString text = field->text();
        if (text == field->property(committedProperty).toString()) return;
        // Recorded before commit runs, because commit may reload the settings and put other text
        // into this field through showText. Recording it afterwards would overwrite that newer
        // mark.
        field->setProperty(committedProperty, text);
        commit(text);
    };
    // textEdited reports typing but not setText, so a refill does not start the pause. Starting a
    // running timer begins its 700 ms again: "5", "1", "2" typed quickly give one commit of "512".
    QObject::connect(field, &QLineEdit::textEdited, pause, qOverload<>(&QTimer::start));
    QObject::connect(pause, &QTimer::timeout, field, fire);
    QObject::connect(field, &QLineEdit::editingFinished, field, fire);
}

// An equal text is not set again, since setText would move the cursor to the end. It is recorded
// as committed either way, so leaving the field afterwards writes nothing.
void showText(QLineEdit* field, const QString& text) {
    if (field->text() != text) field->setText(text);
    field->setProperty(committedProperty, text);
}

// The parent only lends its font and placeholder colour here; the label is created without a
// parent and gets one from the layout it is added to.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text);
    label->setFont(settingsFont(parent->font(), 11));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, parent->palette().color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

}  // namespace

// Surrounding blanks are dropped first, so " 512 " gives "512M". "-1" passes for memory but not
// for uploads, and "1.5", "512M" and empty text give none. "0" passes as "0M", and no upper bound
// is checked.
std::optional<QString> phpLimitValue(const QString& text, bool allowUnlimited) {
    // \z matches only at the very end of the text, where $ would also accept a newline after the
    // digits.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+\\z"));
    const QString trimmed = text.trimmed();
    if (allowUnlimited && trimmed == QLatin1String("-1")) return trimmed;
    if (digits.match(trimmed).hasMatch()) return trimmed + QLatin1Char('M');
    return std::nullopt;
}

// The limit fields are left empty here and get their values from loadSettings on the first show.
// The restarter is kept by reference and has to outlive the page.
PhpScreen::PhpScreen(ServiceRestarter& restarter, QWidget* parent) : QWidget(parent), restarter_(restarter) {
    setObjectName(QStringLiteral("PhpScreen"));
    // One container serves two readers: the table takes its rows from it, and rebuildVersionFields
    // later picks the installed versions out of it.
    container_ = new PhpVersionsContainer(RuntimeCatalogue::phpVersions(), this);
    const RuntimeDestinationInfo& info = runtimeDestinationInfo(RuntimeSettingsDestination::php);

    auto* intro = new SettingsIntroCard(QStringLiteral("PHP"),
                                        QStringLiteral("Install and switch between PHP versions, and manage the PHP "
                                                       "configuration used across your sites."),
                                        info.badgeImage, std::nullopt, info.gradientColors);

    auto* heading = new QWidget;
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(2);
    headingColumn->addWidget(new QLabel(QStringLiteral("Available Versions")));
    headingColumn->addWidget(secondaryLabel(QStringLiteral("Install, update and manage PHP."), this));
    table_ = new PhpVersionsTable(*container_);
    auto* versions = new SettingsSectionPanel(
        {new SettingsSearchAnchorModifier(SettingsSearchAnchor::phpVersions, heading), new SettingsDivider, table_});

    checkPhpUpdates_ = new QCheckBox;
    checkPhpUpdates_->setObjectName(QStringLiteral("checkPhpUpdates"));
    // The stored state is set before the signal is connected, so showing it does not come back as
    // a change by the user.
    checkPhpUpdates_->setChecked(platform::UserDefaults::standard().boolean(checkPhpUpdatesDefaultsKey));
    connect(checkPhpUpdates_, &QCheckBox::toggled, this, &PhpScreen::checkPhpUpdatesChanged);
    auto* notifications = new SettingsSectionPanel({new SettingsSearchAnchorModifier(
        SettingsSearchAnchor::phpUpdateNotifications,
        new SettingsHorizontalRow(new QLabel(QStringLiteral("Notify About PHP Updates:")), std::nullopt,
                                  checkPhpUpdates_))});

    uploadField_ = limitField(QStringLiteral("Megabytes"));
    memoryField_ = limitField(QStringLiteral("Megabytes"));
    commitWhenComplete(uploadField_, [this](const QString& text) { setUploadMaxFilesize(text); });
    commitWhenComplete(memoryField_, [this](const QString& text) { setMemoryLimit(text); });
    // The layouts of the two holder widgets are kept as members because rebuildVersionFields
    // empties and refills them, while the disclosure rows around them stay.
    auto* uploadVersions = new QWidget;
    uploadList_ = new QVBoxLayout(uploadVersions);
    uploadList_->setContentsMargins(0, 4, 0, 0);
    auto* memoryVersions = new QWidget;
    memoryList_ = new QVBoxLayout(memoryVersions);
    memoryList_->setContentsMargins(0, 4, 0, 0);
    uploadRow_ = new SettingsDisclosureRow(
        new QLabel(QStringLiteral("Max File Upload Size:")),
        QStringLiteral("Configure the maximum file size that PHP will accept as file uploads (in MB)."), uploadField_,
        uploadVersions);
    memoryRow_ = new SettingsDisclosureRow(
        new QLabel(QStringLiteral("Memory Limit:")),
        QStringLiteral(
            "Configure the maximum amount of memory your PHP scripts may consume (in MB). -1 for unlimited."),
        memoryField_, memoryVersions);
    auto* limits = new SettingsSectionPanel(
        {new SettingsSearchAnchorModifier(SettingsSearchAnchor::phpUploadSize, uploadRow_), new SettingsDivider,
         new SettingsSearchAnchorModifier(SettingsSearchAnchor::phpMemoryLimit, memoryRow_)});

    page_ = new SettingsPageView(
        {intro, versions, notifications, limits}, nullptr, QStringLiteral("PHP"), QStringLiteral("runtimes"),
        SettingsNavigationLocation{QStringLiteral("runtimes"), {}, {}, RuntimeSettingsDestination::php});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);

    // A version installed while the page is open gets its fields once its php.ini is written.
    connect(&PhpVersionNotifications::shared(), &PhpVersionNotifications::newPhpVersionInstalled, this, [this] {
        // A hidden page can skip this, as its next showEvent loads the settings anyway. With the
        // page as context, the delayed call is dropped if the page is destroyed first.
        if (isVisible()) QTimer::singleShot(500, this, &PhpScreen::loadSettings);
    });
}

PhpScreen::~PhpScreen() = default;

void PhpScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Loading on each show picks up limits that changed while the page was hidden.
    loadSettings();
    trackAnalyticsEvent(QStringLiteral("open_php_settings"));
    // loadScheduled_ covers the 200 ms in which initialized_ is still false: hiding and showing
    // the page again in that time would otherwise start a second timer.
    if (!initialized_ && !loadScheduled_) {
        loadScheduled_ = true;
        QTimer::singleShot(200, this, [this] { initialized_ = true; });
    }
}

// Replaces the page's values with those PhpConfigManager reports. The setters call it after
// writing, so the fields end up showing the limits read back and not merely the typed text.
void PhpScreen::loadSettings() {
    // The preferred version's limits stand for the global value; showGlobalFields then checks
    // whether the installed versions agree with it.
    const auto [memory, upload] = PhpConfigManager::currentLimits(RuntimeCatalogue::preferredPhpVersion());
    memoryLimit_ = memory;
    uploadMaxFilesize_ = upload;
    // Emptied first so that a version no longer installed leaves no entry, which allMatch would
    // still compare with the global value.
    memoryLimitPerVersion_.clear();
    lastMemoryLimitPerVersion_.clear();
    uploadMaxFilesizePerVersion_.clear();
    lastUploadMaxFilesizePerVersion_.clear();
    for (PhpVersion* version : installedPhpVersions()) {
        const auto [versionMemory, versionUpload] = PhpConfigManager::currentLimits(version->version());
        memoryLimitPerVersion_.insert(version->version(), versionMemory);
        uploadMaxFilesizePerVersion_.insert(version->version(), versionUpload);
    }
    // Both calls read the members filled above, so they have to come last.
    rebuildVersionFields();
    showGlobalFields();
}

void PhpScreen::showGlobalFields() {
    auto allMatch = [](const QHash<QString, QString>& perVersion, const QString& global) {
        // With no installed version the hash is empty and all_of gives true, so the global value
        // is shown rather than "multiple".
        return std::all_of(perVersion.begin(), perVersion.end(), [&](const QString& value) { return value == global; });
    };
    const bool memoryMatches = allMatch(memoryLimitPerVersion_, memoryLimit_);
    // If the preferred version has 512 and another has 256, the field is emptied and its
    // placeholder reads "multiple". The empty text counts as committed, so passing through the
    // field does not level the versions.
    showText(memoryField_, memoryMatches ? memoryLimit_ : QString());
    memoryField_->setPlaceholderText(memoryMatches ? QStringLiteral("Megabytes") : QStringLiteral("multiple"));
    const bool uploadMatches = allMatch(uploadMaxFilesizePerVersion_, uploadMaxFilesize_);
    showText(uploadField_, uploadMatches ? uploadMaxFilesize_ : QString());
    uploadField_->setPlaceholderText(uploadMatches ? QStringLiteral("Megabytes") : QStringLiteral("multiple"));
    markValidity(memoryField_, true);
    markValidity(uploadField_, true);
}

void PhpScreen::rebuildVersionFields() {
    QStringList installed;
    for (PhpVersion* version : container_->versions())
        if (version->isInstalled()) installed << version->version();
    // The rows are made again only when the installed versions changed, so a field being edited stays.
    const QStringList shown = memoryFields_.keys();
    // Compared as sets because a hash returns its keys in no fixed order. The keys of
    // memoryFields_ speak for both hashes, which are cleared and filled together.
    if (QSet<QString>(installed.begin(), installed.end()) != QSet<QString>(shown.begin(), shown.end())) {
        for (QVBoxLayout* list : {uploadList_, memoryList_})
            while (QLayoutItem* item = list->takeAt(0)) {
                // This can run inside a signal from a field in one of these rows, by way of a
                // setter and loadSettings, so the widget is deleted later and not under its own
                // signal. The layout item does not own the widget and is deleted separately.
                if (item->widget()) item->widget()->deleteLater();
                delete item;
            }
        memoryFields_.clear();
        uploadFields_.clear();
        for (const QString& version : installed) {
            QLineEdit* upload = limitField(QStringLiteral("Megabytes"));
            QLineEdit* memory = limitField(QStringLiteral("Megabytes"));
            // The version is captured by value, since the loop variable refers to a list that is
            // gone when the field commits.
            commitWhenComplete(upload, [this, version](const QString& text) { setUploadMaxFilesize(version, text); });
            commitWhenComplete(memory, [this, version](const QString& text) { setMemoryLimit(version, text); });
            uploadList_->addWidget(new SettingsHorizontalRow(new QLabel(version), std::nullopt, upload));
            memoryList_->addWidget(new SettingsHorizontalRow(new QLabel(version), std::nullopt, memory));
            uploadFields_.insert(version, upload);
            memoryFields_.insert(version, memory);
        }
    }
    // Runs for kept rows as well as new ones, so a load replaces the text in the version fields
    // and takes off an invalid mark. A version without an entry shows an empty field.
    for (const QString& version : installed) {
        showText(uploadFields_[version], uploadMaxFilesizePerVersion_.value(version));
        showText(memoryFields_[version], memoryLimitPerVersion_.value(version));
        markValidity(uploadFields_[version], true);
        markValidity(memoryFields_[version], true);
    }
}

// Returns its argument so that a setter can mark the field and decide whether to go on in one
// condition. An empty style sheet removes the red border and gives the field its inherited look
// again.
bool PhpScreen::markValidity(QLineEdit* field, bool valid) {
    field->setProperty("invalid", !valid);
    field->setStyleSheet(valid ? QString()
                               : QStringLiteral("QLineEdit { border: 1px solid #d93025; border-radius: 3px; }"));
    field->setToolTip(valid ? QString() : QStringLiteral("Enter a whole number of megabytes."));
    return valid;
}

void PhpScreen::setUploadMaxFilesize(const QString& text) {
    // Empty text is a normal state of this field, shown when versions differ, so it is neither
    // marked nor written. Blanks alone do get past this test and are marked invalid.
    if (!initialized_ || text.isEmpty()) return;
    const auto value = phpLimitValue(text, false);
    if (!markValidity(uploadField_, value.has_value())) return;
    uploadMaxFilesize_ = text.trimmed();
    if (*value == lastUploadMaxFilesize_) return;
    lastUploadMaxFilesize_ = *value;
    // An upload has to pass three limits: PHP's file size, PHP's size for the whole POST body, and
    // nginx's request body size. Entering "64" therefore sets all three to 64M; raising the first
    // alone would leave larger uploads refused by the others.
    PhpConfigManager::applyToAllVersions(uploadKey, *value, restarter_);
    PhpConfigManager::applyToAllVersions(postKey, *value, restarter_);
    PhpConfigManager::applyNginxDirective(QStringLiteral("client_max_body_size"), *value);
    loadSettings();
}

void PhpScreen::setMemoryLimit(const QString& text) {
    // As with the upload size, an empty field may just mean that the versions differ, so it does
    // not remove the limit everywhere.
    if (!initialized_ || text.isEmpty()) return;
    const auto value = phpLimitValue(text, true);
    if (!markValidity(memoryField_, value.has_value())) return;
    memoryLimit_ = text.trimmed();
    if (*value == lastMemoryLimit_) return;
    lastMemoryLimit_ = *value;
    PhpConfigManager::applyToAllVersions(memoryKey, *value, restarter_);
    loadSettings();
}

void PhpScreen::setUploadMaxFilesize(const QString& version, const QString& text) {
    // The hash gives null for a version without a row, and the call is then ignored.
    QLineEdit* field = uploadFields_.value(version);
    if (!initialized_ || !field) return;
    // A cleared field sends nothing.
    if (text.trimmed().isEmpty()) return;
    const auto value = phpLimitValue(text, false);
    if (!markValidity(field, value.has_value())) return;
    uploadMaxFilesizePerVersion_.insert(version, text.trimmed());
    if (*value == lastUploadMaxFilesizePerVersion_.value(version)) return;
    lastUploadMaxFilesizePerVersion_.insert(version, *value);
    PhpConfigManager::applyToVersion(version, uploadKey, *value, restarter_);
    // post_max_size follows the file size for this version too, since a body over that limit is
    // refused whatever the file limit allows.
    PhpConfigManager::applyToVersion(version, postKey, *value, restarter_);
    loadSettings();
}

// Unlike the global field, an empty text is a value here, so it skips phpLimitValue, which would
// reject it, and counts as valid.
void PhpScreen::setMemoryLimit(const QString& version, const QString& text) {
    QLineEdit* field = memoryFields_.value(version);
    if (!initialized_ || !field) return;
    // A cleared field removes the version's own memory_limit ("M"), so PHP's default applies.
    const auto value =
        text.trimmed().isEmpty() ? std::optional<QString>(QStringLiteral("M")) : phpLimitValue(text, true);
    if (!markValidity(field, value.has_value())) return;
    memoryLimitPerVersion_.insert(version, text.trimmed());
    if (*value == lastMemoryLimitPerVersion_.value(version)) return;
    lastMemoryLimitPerVersion_.insert(version, *value);
    PhpConfigManager::applyToVersion(version, memoryKey, *value, restarter_);
    loadSettings();
}

// The choice is stored and the running update manager is switched to match, so it takes effect
// without a restart of the application.
void PhpScreen::checkPhpUpdatesChanged(bool on) {
    if (!initialized_) return;
    platform::UserDefaults::standard().set(checkPhpUpdatesDefaultsKey, on);
    if (on)
        PhpVersionManager::shared().start();
    else
        PhpVersionManager::shared().stop();
}

}  // namespace plix
