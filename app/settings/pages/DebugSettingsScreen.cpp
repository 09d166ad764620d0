/*
 * Shows the debugger settings and empties the profiler's data folder. The Clear button calls
 * clearProfilerFolder, which checks the path, opens the folder, confirms that it opened what it
 * checked, and from then on works through descriptors instead of full paths. Below the top level,
 * removeEntry and emptyFolder call each other until a subfolder is empty and can go. A refusal
 * comes back as text for the label beside the button. The breakpoint switch mirrors a value in
 * AppState in both directions.
 */
#include "app/settings/pages/DebugSettingsScreen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/services/views/ServiceViewSettings.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/settings/SettingsPageView.h"
#include "app/settings/SettingsSearchHighlighter.h"
#include "app/settings/pages/SettingsPageParts.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

// The user default is looked up at each call. The fallback is for a missing value; a stored one is
// used as it stands.
QString profilerDataFolder() {
    return platform::UserDefaults::standard().string(profilerFolderDefaultsKey).value_or(QStringLiteral("/tmp/spx"));
}

namespace {

bool isDotName(const char* name) { return name[0] == '.'; }

// The names in the folder of the descriptor, "." and ".." left out; it reads through a duplicate, so fd stays open.
std::optional<std::vector<std::string>> entriesOf(int fd) {
    // The stream takes over the descriptor it is given and closes it in closedir, hence the
    // duplicate. The two share one read position, so a second listing through the same fd would
    // start where this one ended; each fd here is listed once.
    const int copy = ::dup(fd);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        // A failed fdopendir does not take over the duplicate, so it is closed by hand.
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once, because the next readdir may overwrite the entry. Collecting all names
        // first also keeps the removals from disturbing a listing still in progress.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Declared ahead because emptyFolder and removeEntry call each other.
bool removeEntry(int parent, const std::string& name, bool keepHidden);

// Empties the folder of the descriptor, every entry, hidden ones too.
bool emptyFolder(int fd) {
    const auto names = entriesOf(fd);
    if (!names) return false;
    // Hidden entries are not spared below the top level: one left behind would keep its folder
    // from being removed. With a.json, .keep and runs/.cache in the profiler folder, a.json and
    // the whole of runs go, and .keep stays.
    for (const std::string& name : *names)
        if (!removeEntry(fd, name, false)) return false;
    return true;
}

// A folder is opened without following a link and emptied by its descriptor before it goes.
bool removeEntry(int parent, const std::string& name, bool keepHidden) {
    // A spared entry counts as a success, so the caller's loop goes on to the next name.
    if (keepHidden && isDotName(name.c_str())) return true;
    struct stat info {};
    // Looks at the entry itself. A link to a folder is therefore no folder here and is unlinked in
    // the next step, while its target keeps its contents.
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0;
    // If the entry was replaced by a link or a file since the check above, the open fails and
    // nothing is entered.
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // The descriptor stays open while the levels below are emptied, so each level of nesting holds
    // one.
    const bool emptied = emptyFolder(fd);
    ::close(fd);
    // The folder itself is tried only after all its entries went; otherwise the failure is passed
    // up and ends the run.
    return emptied && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::expected<void, QString> clearProfilerFolder(const QString& path) {
    const QByteArray native = path.toLocal8Bit();
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return {};
    // Tested before the folder check, because lstat describes the link itself and a link would
    // otherwise be reported as "not a folder".
    if (S_ISLNK(info.st_mode))
        return std::unexpected(QStringLiteral("The profiler folder %1 is a link. Nothing was removed.").arg(path));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(QStringLiteral("%1 is not a folder. Nothing was removed.").arg(path));
    if (info.st_uid != ::geteuid())
        return std::unexpected(
            QStringLiteral("The profiler folder %1 belongs to another user. Nothing was removed.").arg(path));
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    // What was opened is what was checked, not a folder put in its place since.
    struct stat opened {};
    // Device and inode together identify the folder. The owner is compared again because it can
    // change while both stay the same.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino ||
        opened.st_uid != ::geteuid()) {
        ::close(fd);
        return std::unexpected(
            QStringLiteral("The profiler folder %1 changed while it was opened. Nothing was removed.").arg(path));
    }
    if (const auto names = entriesOf(fd)) {
        std::vector<std::string> files, folders;
        for (const std::string& name : *names) {
            struct stat entry {};
            // An entry whose status cannot be read is sorted among the files; removeEntry then
            // fails on the same query and stops the clearing.
            const bool folder = ::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
            (folder ? folders : files).push_back(name);
        }
        // Files first, then the subfolders; the first entry that will not go ends it.
        bool going = true;
        // The flag ends both loops. If the second of three files cannot be removed, the first is
        // gone while the third and all subfolders stay.
        for (const auto* list : {&files, &folders})
            for (const std::string& name : *list)
                if (going) going = removeEntry(fd, name, true);
    }
    ::close(fd);
    return {};
}

DebugSettingsContent::DebugSettingsContent(AppState& appState, QString profilerFolder, QWidget* parent)
    : QWidget(parent), profilerFolder_(std::move(profilerFolder)) {
    setObjectName(QStringLiteral("DebugSettingsContent"));
    auto* intro = settingsIntroText(QStringLiteral(
        "Instead of slowing down your application with debug extensions, Plix activates Xdebug on-demand. It detects if you "
        "use the Xdebug browser extension or use PHPStorm breakpoints."));

    breakpoints_ = new QCheckBox;
    breakpoints_->setObjectName(QStringLiteral("detectBreakpoints"));
    breakpoints_->setAccessibleName(QStringLiteral("Switch"));
    breakpoints_->setChecked(appState.detectBreakpoints());
    // The clicked signal is sent for the user's action and not by setChecked, so a change coming
    // from AppState moves the switch without being written back.
    connect(breakpoints_, &QCheckBox::clicked, &appState, [&appState](bool on) { appState.setDetectBreakpoints(on); });
    connect(&appState, &AppState::detectBreakpointsChanged, breakpoints_, &QCheckBox::setChecked);
    auto* breakpointsRow = new SettingsHorizontalRow(
        new QLabel(QStringLiteral("Detect Breakpoints Automatically:")),
        QStringLiteral(
            "Plix can automatically detect your PHPStorm/IntelliJ breakpoints and enable Xdebug on-demand for you."),
        breakpoints_);

    clear_ = new QPushButton(QStringLiteral("Clear"));
    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("profilerMessage"));
    message_->setWordWrap(true);
    setTextColor(message_, statusRed());
    message_->setVisible(false);
    // Text and visibility are set at every press, so a refusal shown earlier disappears once a
    // later clearing is accepted.
    connect(clear_, &QPushButton::clicked, this, [this] {
        const auto cleared = clearProfilerFolder(profilerFolder_);
        message_->setText(cleared ? QString() : cleared.error());
        message_->setVisible(!cleared);
    });
    auto* clearing = new QWidget;
    auto* clearingLine = new QHBoxLayout(clearing);
    clearingLine->setContentsMargins(0, 0, 0, 0);
    clearingLine->addWidget(message_, 1);
    clearingLine->addWidget(clear_);
    auto* profilerRow =
        new SettingsHorizontalRow(new QLabel(QStringLiteral("Collected Profiler Data")), std::nullopt, clearing);

    auto* panel = new SettingsSectionPanel(
        {intro, new SettingsDivider,
         new SettingsSearchAnchorModifier(SettingsSearchAnchor::debuggerBreakpoints, breakpointsRow),
         new SettingsDivider, new SettingsSearchAnchorModifier(SettingsSearchAnchor::debuggerProfiler, profilerRow)});

    xdebug_ = new QPushButton(QStringLiteral("Learn more about Xdebug"));
    profiler_ = new QPushButton(QStringLiteral("Learn more about the Profiler"));
    connect(xdebug_, &QPushButton::clicked, this, [] { openSettingsLink(xdebugDocumentationURL()); });
    connect(profiler_, &QPushButton::clicked, this, [] { openSettingsLink(profilerDocumentationURL()); });
    QWidget* links = settingsButtonLine(xdebug_, profiler_, 20);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    layout->addWidget(links);
}

// Runs each time the widget is shown, not once per widget, so coming back to the page sends the
// event again.
void DebugSettingsContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    trackAnalyticsEvent(QStringLiteral("open_debugger_settings"));
}

QUrl DebugSettingsContent::xdebugDocumentationURL() {
    return productPage(serviceDocumentationAddress(), QStringLiteral("/docs/1/advanced-usage/xdebug"),
                       QStringLiteral("ref=plix"));
}

QUrl DebugSettingsContent::profilerDocumentationURL() {
    return productPage(serviceDocumentationAddress(), QStringLiteral("/docs/1/advanced-usage/profiler"),
                       QStringLiteral("ref=plix"));
}

QWidget* makeDebugSettingsScreen(AppState& appState, const QString& profilerFolder) {
    return singleContentSettingsPage(new DebugSettingsContent(appState, profilerFolder), QStringLiteral("Debug"),
                                     QStringLiteral("debug"), QStringLiteral("DebugSettingsScreen"));
}

SettingsPane makeDebugSettingsPane() {
    SettingsPane pane = knownSettingsPane(QStringLiteral("debug"));
    pane.accessibilityText = QStringLiteral("Debugger");
    // The folder is read when the page is built. A later change of the user default reaches pages
    // made after it, not one already open.
    pane.content = [] { return makeDebugSettingsScreen(AppState::shared(), profilerDataFolder()); };
    return pane;
}

}  // namespace plix
