/*
 * Holds the table of settings panes and shows one pane at a time in a stack. madePanes runs every
 * maker once and checks the results against the table, so identifiers and contents are settled
 * before the first select. The pane to show comes from the window's "pane" property, read once at
 * construction and then followed through the event filter. Both routes end in select, which builds
 * a page on first use and keeps it in pages_.
 */
#include "app/settings/SettingsWindow.h"

#include <QDynamicPropertyChangeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/settings/Logging.h"

namespace plix {

namespace {
struct PaneEntry {
    const char *identifier, *title, *icon;
};
// madePanes compares its makers with these rows index by index, so a row added or moved here needs
// the same change in its list.
constexpr PaneEntry paneEntries[] = {
    {"general", "General", "gearshape"},
    {"runtimes", "Runtimes", "square.stack.3d.up.fill"},
    {"ai", "AI", "sparkles"},
    {"ravlin", "Sharing", "globe"},
    {"mails", "Mail", "envelope"},
    {"dumps", "Insights", "ladybug"},
    {"debug", "Debugger", "ant"},
    {"services", "Services", "server.rack"},
    {"features", "Features", "square.grid.2x2"},
    {"shortcuts", "Shortcuts", "keyboard"},
    {"advanced", "Advanced", "wrench.and.screwdriver.fill"},
    {"about", "About", "questionmark.app"},
};

QList<SettingsPane> madePanes(const SettingsPaneMakers& makers) {
    const QList<SettingsPane> panes{makers.general(),  makers.runtimes(),  makers.ai(),       makers.ravlin(),
                                    makers.mails(),    makers.dumps(),     makers.debug(),    makers.services(),
                                    makers.features(), makers.shortcuts(), makers.advanced(), makers.about()};
    const QStringList identifiers = settingsPaneIdentifiers();
    // A mismatch ends the program instead of showing the wrong page: with the mails and dumps
    // makers swapped, index 4 holds "dumps" where the table says "mails".
    for (qsizetype i = 0; i < panes.size(); ++i) {
        if (panes[i].identifier != identifiers[i])
            qFatal("The settings pane %s was made as \"%s\"", qPrintable(identifiers[i]),
                   qPrintable(panes[i].identifier));
        if (!panes[i].content) qFatal("The settings pane %s was made without its content", qPrintable(identifiers[i]));
    }
    return panes;
}
}  // namespace

QStringList settingsPaneIdentifiers() {
    QStringList identifiers;
    for (const PaneEntry& entry : paneEntries) identifiers << QString::fromLatin1(entry.identifier);
    return identifiers;
}

bool isSettingsPane(const QString& identifier) { return settingsPaneIdentifiers().contains(identifier); }

SettingsPane knownSettingsPane(const QString& identifier) {
    for (const PaneEntry& entry : paneEntries)
        if (identifier == QLatin1String(entry.identifier)) {
            const QString title = QString::fromLatin1(entry.title);
            // content stays empty for the maker to fill; madePanes rejects a pane that still lacks
            // it. For "mails" the title is "Mail" and the accessibility text "Mail settings".
            return {identifier, title, QString::fromLatin1(entry.icon), title + QStringLiteral(" settings"), {}};
        }
    return {};
}

SettingsWindowContent::SettingsWindowContent(QWidget* window, const SettingsPaneMakers& makers,
                                             RequiredFunction<bool()> dictationAvailable, QWidget* parent)
    : QWidget(parent), window_(window), dictationAvailable_(std::move(dictationAvailable)), panes_(madePanes(makers)) {
    setObjectName(QStringLiteral("SettingsWindowContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    if (window_) window_->installEventFilter(this);
    // A property set before the filter was installed sends no further event, so its present value
    // has to be read here.
    const QString asked = window_ ? window_->property("pane").toString() : QString();
    select(asked.isEmpty() ? QStringLiteral("general") : asked);
}

void SettingsWindowContent::select(const QString& identifier) {
    const auto pane =
        std::find_if(panes_.begin(), panes_.end(), [&](const SettingsPane& p) { return p.identifier == identifier; });
    // A pane the window does not have opens nothing.
    if (pane == panes_.end()) return;
    QWidget* shown = pages_.value(identifier);
    if (!shown) {
        shown = pane->content();
        pages_.insert(identifier, shown);
        // The stack becomes the page's parent and owns it; pages_ only remembers the pointer, so
        // later visits find the same widget with its state.
        stack_->addWidget(shown);
    }
    if (current_ != identifier) qCInfo(lcSettings).noquote() << QStringLiteral("[window] Settings pane: ") + identifier;
    current_ = identifier;
    stack_->setCurrentWidget(shown);
    if (window_) window_->setWindowTitle(pane->title);
}

bool SettingsWindowContent::eventFilter(QObject* watched, QEvent* event) {
    // The type test must come before the cast, which is valid only for a property change. The
    // event is not consumed, so the window still receives it.
    if (watched == window_ && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "pane")
        select(window_->property("pane").toString());
    return QWidget::eventFilter(watched, event);
}

}  // namespace plix
