/*
 * Shows and edits the capture settings held in AppState. A click writes the new value there, and
 * refresh() puts the controls back in line with the state when it changes or the popover opens.
 * The slider takes a longer path: its steps go to durationChanged(), which updates state, link and
 * caption at once but leaves the send to a timer. The check boxes listen to clicked and the slider
 * is silenced in refresh(), so showing the state does not write it back.
 */
#include "app/dumps/views/DumpSettingsPopover.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/dumps/views/InsightsServerLink.h"
#include "app/foundation/AppState.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/WidgetKit.h"

namespace plix {

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* symbol(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(platform::ui::symbolPixmap(name, 14, parent->palette().color(QPalette::WindowText)));
    label->setToolTip(name);
    return label;
}

}  // namespace

// Only the wording here differs; label() stays the name the filter row goes by.
QString popoverLabel(DumpDisplayKind kind) {
    return kind == DumpDisplayKind::http ? QStringLiteral("Outgoing HTTP") : label(kind);
}

// Printed with one decimal, the slider's step: 0.3 gives "Hide queries faster than 0.3s", and zero
// or less reads as no limit.
QString minimumDurationCaption(double seconds) {
    if (seconds > 0) return QStringLiteral("Hide queries faster than ") + QString::number(seconds, 'f', 1) + 's';
    return QStringLiteral("Showing all queries");
}

DumpSettingsPopover::DumpSettingsPopover(AppState& appState, InsightsServerLink& link,
                                         platform::ui::SettingsNavigator& settings, QWidget* parent)
    : QFrame(parent, Qt::Popup), appState_(appState), link_(link) {
    setObjectName(QStringLiteral("DumpSettingsPopover"));
    setFrameShape(QFrame::StyledPanel);
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);

    preserve_ = new QCheckBox(QStringLiteral("Keep entries from earlier requests"), this);
    preserve_->setToolTip(QStringLiteral("Off, each new request clears this window and Plix Studio's Insights tab."));
    column->addWidget(preserve_);
    // clicked, unlike toggled, is not emitted by setChecked(), so refresh() does not end up here.
    // The state is set before the link is told, as that call is given no value.
    connect(preserve_, &QCheckBox::clicked, this, [this](bool on) {
        appState_.setPreservePayloads(on);
        link_.preserveLogs();
    });
    column->addWidget(platform::ui::divider(this));
    column->addWidget(caption(QStringLiteral("Show in this window"), this));

    for (DumpDisplayKind kind : allDumpDisplayKinds()) {
        auto* toggle = new QCheckBox(popoverLabel(kind), this);
        toggle->setObjectName(QStringLiteral("Show") + storedName(kind));
        kinds_.insert(kind, toggle);
        column->addWidget(toggle);
        connect(toggle, &QCheckBox::clicked, this, [this, kind](bool on) {
            // Starts from the current set and changes one kind in it, so kinds hidden from
            // elsewhere are kept.
            QSet<DumpDisplayKind> hidden = appState_.hiddenDumpKinds();
            if (on)
                hidden.remove(kind);
            else
                hidden.insert(kind);
            appState_.setHiddenDumpKinds(hidden);
        });
        // Only the queries get past this line, which puts the slider right under their box.
        // refresh() uses these widgets unchecked, so allDumpDisplayKinds() must contain queries.
        if (kind != DumpDisplayKind::queries) continue;
        durationBlock_ = new QWidget(this);
        auto* block = new QVBoxLayout(durationBlock_);
        block->setContentsMargins(20, 0, 0, 0);
        block->setSpacing(2);
        auto* row = new QHBoxLayout;
        row->addWidget(symbol(QStringLiteral("hare"), this));
        slider_ = new QSlider(Qt::Horizontal, durationBlock_);
        slider_->setObjectName(QStringLiteral("MinimumQueryDuration"));
        // Sliders hold whole numbers, so this one counts tenths of a second: position 3 is 0.3 s.
        slider_->setRange(0, maximumDurationTenths);
        slider_->setSingleStep(1);
        slider_->setPageStep(1);
        row->addWidget(slider_, 1);
        row->addWidget(symbol(QStringLiteral("tortoise"), this));
        block->addLayout(row);
        caption_ = caption(QString(), durationBlock_);
        block->addWidget(caption_);
        column->addWidget(durationBlock_);
        connect(slider_, &QSlider::valueChanged, this, [this](int tenths) { durationChanged(tenths / 10.0); });
    }

    column->addWidget(platform::ui::divider(this));
    column->addWidget(caption(QStringLiteral("Show in your app"), this));
    inPage_ = new QCheckBox(QStringLiteral("dump() output in the page and terminal"), this);
    inPage_->setToolTip(
        QStringLiteral("While Plix captures runtime context, dump() output only goes to Plix. Turn this on "
                       "to also show it in the page or terminal. dd() always shows in both."));
    column->addWidget(inPage_);
    connect(inPage_, &QCheckBox::clicked, this, [this](bool on) { appState_.setShowDumpsInPage(on); });
    column->addWidget(platform::ui::divider(this));

    auto* context = new QHBoxLayout;
    context->setSpacing(4);
    runtimeText_ = caption(QString(), this);
    context->addWidget(runtimeText_);
    aiSettings_ = new QPushButton(QStringLiteral("AI Settings…"), this);
    aiSettings_->setFlat(true);
    aiSettings_->setCursor(Qt::PointingHandCursor);
    aiSettings_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: palette(link); padding: 0; }"));
    context->addWidget(aiSettings_);
    context->addStretch(1);
    column->addLayout(context);
    // settings is captured by reference and has to outlive the popover. The popup is hidden first,
    // as it holds mouse and keyboard input while shown.
    connect(aiSettings_, &QPushButton::clicked, this, [this, &settings] {
        hide();
        settings.openSettings(QStringLiteral("ai"));
    });

    saveDurationTimer_.setSingleShot(true);
    saveDurationTimer_.setInterval(saveDelayMs);
    connect(&saveDurationTimer_, &QTimer::timeout, this, &DumpSettingsPopover::saveDuration);
    for (auto signal : {&AppState::hiddenDumpKindsChanged})
        connect(&appState_, signal, this, &DumpSettingsPopover::refresh);
    connect(&appState_, &AppState::preservePayloadsChanged, this, &DumpSettingsPopover::refresh);
    connect(&appState_, &AppState::interceptDumpsChanged, this, &DumpSettingsPopover::refresh);
    connect(&appState_, &AppState::showDumpsInPageChanged, this, &DumpSettingsPopover::refresh);
    refresh();
}

void DumpSettingsPopover::refresh() {
    preserve_->setChecked(appState_.preservePayloads());
    const QSet<DumpDisplayKind> hidden = appState_.hiddenDumpKinds();
    for (auto it = kinds_.begin(); it != kinds_.end(); ++it) it.value()->setChecked(!hidden.contains(it.key()));
    durationBlock_->setVisible(!hidden.contains(DumpDisplayKind::queries));
    {
        // Without the blocker setValue() would emit valueChanged, and durationChanged() would
        // store the rounded value and start a send. For 1.24 s the slider goes to 12 while the
        // state keeps 1.24.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(int(std::lround(appState_.minimumQueryDuration() * 10)));
    }
    caption_->setText(minimumDurationCaption(appState_.minimumQueryDuration()));
    inPage_->setChecked(appState_.showDumpsInPage());
    runtimeText_->setText(appState_.interceptDumps() ? QStringLiteral("Runtime context is on ·")
                                                     : QStringLiteral("Runtime context is off ·"));
}

// Each change restarts the single-shot timer: a drag from 0 to 0.5 can pass five values through
// here but, if the steps come quicker than saveDelayMs, sends only 0.5.
void DumpSettingsPopover::durationChanged(double seconds) {
    appState_.setMinimumQueryDuration(seconds);
    link_.setMinimumQueryDuration(seconds);
    caption_->setText(minimumDurationCaption(seconds));
    pendingDuration_ = seconds;
    saveDurationTimer_.start();
}

void DumpSettingsPopover::saveDuration() { link_.sendMinQueryDuration(pendingDuration_); }

void DumpSettingsPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // No signal for the minimum duration is connected in the constructor, so a change made
    // elsewhere is picked up here.
    refresh();
    emit presentedChanged(true);
}

void DumpSettingsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Sent however the popover closes, be it by hide() or by a click outside, which closes a
    // Qt::Popup.
    emit presentedChanged(false);
}

}  // namespace plix
