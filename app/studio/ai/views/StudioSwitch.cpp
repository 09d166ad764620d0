/*
 * Turns the shared Studio setting on and off from clicks on one switch. Turning on goes straight
 * to finish(); turning off first asks runningWork_ for the names of the running work, with a
 * spinner in the switch's place, and asks the user only if there are any. AppState holds the
 * setting, and refresh() copies it to the switch after each step and on studioEnabledChanged, so a
 * cancelled click or a change made elsewhere ends with the right position.
 */
#include "app/studio/ai/views/StudioSwitch.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/onboarding/pieces/WhatsNewComponents.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

StudioSwitch::StudioSwitch(QString source, RunningWork runningWork, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), runningWork_(std::move(runningWork)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    switch_ = new WhatsNewSwitch(this);
    switch_->setAccessibleName(QStringLiteral("Plix Studio"));
    spinner_ = platform::ui::spinner(QSize(38, 6), this);
    spinner_->hide();
    row->addWidget(switch_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    // clicked comes from a press and not from setChecked(), so refresh() can never start a
    // turn-off by itself.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        if (on) return finish(true, false);
        turnOff();
    });
    connect(&AppState::shared(), &AppState::studioEnabledChanged, this, &StudioSwitch::refresh);
    refresh();
}

QString StudioSwitch::turnOffMessage(const QStringList& work) {
    // The user's language's list; the C locale has none, so US English's.
    const QLocale locale =
        QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
    return QStringLiteral("This stops ") + locale.createSeparatedList(work) + QStringLiteral(".");
}

void StudioSwitch::turnOff() {
    asking_ = true;
    // While hidden, the switch cannot be pressed again, so the user cannot start a second lookup.
    switch_->hide();
    spinner_->show();
    // The answer may come after the widget is gone; the lambda then finds a null pointer and
    // returns.
    QPointer<StudioSwitch> alive(this);
    auto answer = [alive](const QStringList& work) {
        if (!alive) return;
        alive->asking_ = false;
        alive->spinner_->hide();
        // Studio stays on until the answer: the click's own flip is undone while the question is open.
        alive->refresh();
        alive->switch_->show();
        if (work.isEmpty()) return alive->finish(false, false);
        const QString message = turnOffMessage(work);
        const bool turnOff = alive->confirmTurnOff ? alive->confirmTurnOff(alive, message) : [&] {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Turn off Plix Studio?"), message,
                            QMessageBox::NoButton, alive);
            QPushButton* off = box.addButton(QStringLiteral("Turn Off"), QMessageBox::DestructiveRole);
            box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
            box.exec();
            // Cancel and Escape both count as no.
            return box.clickedButton() == off;
        }();
        if (!alive) return;
        if (turnOff) return alive->finish(false, true);
        alive->refresh();
    };
    runningWork_(answer);
}

void StudioSwitch::finish(bool enabled, bool stoppedWork) {
    AppState::shared().setStudioEnabled(enabled);
    AnalyticsClient::shared().capture(
        QStringLiteral("studio_toggled"),
        {{QStringLiteral("enabled"), enabled ? QStringLiteral("1") : QStringLiteral("0")},
         {QStringLiteral("stopped_work"), stoppedWork ? QStringLiteral("1") : QStringLiteral("0")},
         {QStringLiteral("source"), source_}});
    refresh();
}

void StudioSwitch::refresh() {
    // Without the blocker, anything listening to the switch's toggled signal would take this copy
    // for a user's change.
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(AppState::shared().studioEnabled());
}

}  // namespace plix
