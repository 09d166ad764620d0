#include "app/settings/SettingsWindow.h"

#include <QDynamicPropertyChangeEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/settings/SettingsPageView.h"
#include "app/settings/Logging.h"

namespace plix {

QWidget* settingsPanePlaceholder(const QString& identifier, const QString& title) {
    auto* note = new QLabel(QStringLiteral("%1 is not part of this build yet.").arg(title));
    note->setObjectName(QStringLiteral("placeholder"));
    note->setWordWrap(true);
    return new SettingsPageView({note}, nullptr, title, identifier, {identifier, {}, {}, {}});
}

QList<SettingsPane> settingsPanes() {
    struct Spec {
        const char *identifier, *title, *icon;
    };
    const Spec specs[] = {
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
    QList<SettingsPane> panes;
    for (const Spec& spec : specs) {
        const QString identifier = QString::fromLatin1(spec.identifier), title = QString::fromLatin1(spec.title);
        panes.append({identifier, title, QString::fromLatin1(spec.icon), title + QStringLiteral(" settings"),
                      [identifier, title] { return settingsPanePlaceholder(identifier, title); }});
    }
    return panes;
}

bool isSettingsPane(const QString& identifier) {
    const QList<SettingsPane> panes = settingsPanes();
    return std::any_of(panes.begin(), panes.end(), [&](const SettingsPane& p) { return p.identifier == identifier; });
}

SettingsWindowContent::SettingsWindowContent(QWidget* window, QList<SettingsPane> panes, QWidget* parent)
    : QWidget(parent), window_(window), panes_(std::move(panes)) {
    setObjectName(QStringLiteral("SettingsWindowContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    if (window_) window_->installEventFilter(this);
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
        stack_->addWidget(shown);
    }
    if (current_ != identifier) qCInfo(lcSettings).noquote() << QStringLiteral("[window] Settings pane: ") + identifier;
    current_ = identifier;
    stack_->setCurrentWidget(shown);
    if (window_) window_->setWindowTitle(pane->title);
}

bool SettingsWindowContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "pane")
        select(window_->property("pane").toString());
    return QWidget::eventFilter(watched, event);
}

}  // namespace plix
