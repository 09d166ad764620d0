/*
 * Shows and hides the right pane by writing splitter sizes, at once or step by step from an
 * animation. Requests from the model's controller, toggleCustomInspector() and setMail() end in
 * setInspectorCollapsed(), while divider moves and resizes pass through keepInspectorCollapsed(),
 * which shuts a pane that showInspector_ rules out. inspectorWidth_ carries the last open width
 * from closing to reopening and, through keepState(), into the user defaults.
 */
#include "app/mail/views/MailSplitView.h"

#include <QDataStream>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <utility>

#include "app/mail/MailViewModel.h"
#include "app/mail/views/MailDetailView.h"
#include "app/mail/views/MailHeadersView.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

// What the model drives of the split view now shown.
class MailSplitView::Controller : public MailSplitViewController {
public:
    explicit Controller(MailSplitView& view) : MailSplitViewController(&view), view_(view) {}
    // Records the wish only; the pane itself moves through setSplitItemCollapsed().
    void setShowInspector(bool show) override { view_.setShowInspector(show); }
    int splitItemCount() const override { return view_.count(); }
    void setSplitItemCollapsed(int index, bool collapsed) override {
        if (index == 1) view_.setInspectorCollapsed(collapsed, true);
    }

private:
    MailSplitView& view_;
};

namespace {
const QString restorationIdentifier = QStringLiteral("de.tarvimox.plix:mainSplitViewController");
}

QString MailSplitView::stateKey() { return QStringLiteral("MailSplitView State ") + restorationIdentifier; }

// The panes are built from mail_, not from the parameter, which has been moved from by then; mail_
// must therefore stay declared before them.
MailSplitView::MailSplitView(MailViewModel& viewModel, std::shared_ptr<CDMail> mail, platform::UserDefaults& defaults,
                             ServiceAlertPresenter presentAlert, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent),
      viewModel_(viewModel),
      mail_(std::move(mail)),
      defaults_(defaults),
      detail_(new MailDetailView(viewModel, mail_, std::move(presentAlert))),
      inspector_(new MailInspectorView(mail_)),
      controller_(new Controller(*this)) {
    setObjectName(restorationIdentifier);
    setHandleWidth(1);
    setChildrenCollapsible(false);
    detail_->setMinimumWidth(leftMinimumWidth);
    inspector_->setMinimumWidth(rightMinimumWidth);
    addWidget(detail_);
    addWidget(inspector_);
    setCollapsible(0, false);
    // Without this, setSizes() would raise a width of 0 to the pane's minimum and the inspector
    // could not close.
    setCollapsible(1, true);
    // The mail takes up width changes first.
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    // Collapsing comes first, so that the state written is the corrected one.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        keepInspectorCollapsed();
        keepState();
    });

    viewModel_.splitViewController = controller_;
    showInspector_ = viewModel_.showRightSidebar();
    // Restored before the flag is applied: the kept state supplies the width, the flag decides
    // whether the pane is open.
    restoreKeptState();
    setInspectorCollapsed(!showInspector_, false);
}

MailSplitView::~MailSplitView() = default;

void MailSplitView::setMail(std::shared_ptr<CDMail> mail) {
    // The same mail again leaves the inspector as the user last toggled it.
    if (mail == mail_) return;
    mail_ = std::move(mail);
    detail_->setMail(mail_);
    inspector_->headersView()->setMail(mail_);
    viewModel_.splitViewController = controller_;
    showInspector_ = viewModel_.showRightSidebar();
    setInspectorCollapsed(!showInspector_, false);
}

bool MailSplitView::isInspectorCollapsed() const { return sizes().value(1) == 0; }

void MailSplitView::setInspectorCollapsed(bool collapsed, bool animated) {
    // An animation stopped short of its end does not emit finished, so its target is not applied
    // over the new one.
    if (animation_) animation_->stop();
    const QList<int> now = sizes();
    const int total = now.value(0) + now.value(1);
    const int from = now.value(1);
    // Taken before inspectorWidth_ is updated: a 400 wide pane reopened while closing, at 290,
    // still aims for 400.
    const int to = collapsed ? 0 : std::max(inspectorWidth_, rightMinimumWidth);
    if (from > 0) inspectorWidth_ = from;
    if (!animated || !isVisible() || total <= 0) {
        isApplyingInspectorVisibility_ = true;
        // The mail keeps at least its minimum: total 1000 and to 300 give 700 and 300, total 500
        // gives 330 and 300, and a total of 0 before the first layout gives 330 and 300.
        setSizes({std::max(total, leftMinimumWidth + to) - to, to});
        isApplyingInspectorVisibility_ = false;
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(animationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // Opening from 0 to 300, the steps up to 269 write 0 and the pane appears at 270; a small
    // width above 0 would be raised to the minimum by Qt.
    connect(animation, &QVariantAnimation::valueChanged, this, [this, total](const QVariant& value) {
        const int right = value.toInt();
        isApplyingInspectorVisibility_ = true;
        // The pane snaps shut below its minimum width, as a collapsing split item does.
        setSizes({total - right, right < rightMinimumWidth ? 0 : right});
        isApplyingInspectorVisibility_ = false;
    });
    connect(animation, &QVariantAnimation::finished, this, [this, total, to] {
        isApplyingInspectorVisibility_ = true;
        setSizes({total - to, to});
        isApplyingInspectorVisibility_ = false;
    });
    animation_ = animation;
    // Deletion clears the QPointer animation_, and with it the pause in keepInspectorCollapsed().
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MailSplitView::toggleCustomInspector() {
    const bool old = showInspector_;
    showInspector_ = !old;
    // The old flag is the new collapsed state: shown before means collapsed now.
    if (count() >= 2) setInspectorCollapsed(old, true);
}

// Unlike setSizes(), moveSplitter() emits splitterMoved, which leads to keepState().
void MailSplitView::moveDivider(int position) { moveSplitter(position, 1); }

void MailSplitView::restoreKeptState() {
    const auto kept = defaults_.data(stateKey());
    if (!kept) return;
    QDataStream in(*kept);
    qint32 version = 0, inspectorWidth = 0;
    QByteArray state;
    in >> version >> inspectorWidth >> state;
    // Checked before anything is applied, so truncated data or another version leaves the defaults
    // standing.
    if (in.status() != QDataStream::Ok || version != 1) return;
    restoreState(state);
    if (inspectorWidth > 0) inspectorWidth_ = inspectorWidth;
}

void MailSplitView::keepState() {
    // A collapsed pane measures 0, so the last open width is kept beside the splitter's own state.
    if (const int right = sizes().value(1); right > 0) inspectorWidth_ = right;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The order and types must match the reads in restoreKeptState().
    out << qint32(1) << qint32(inspectorWidth_) << saveState();
    defaults_.set(stateKey(), bytes);
}

void MailSplitView::keepInspectorCollapsed() {
    // A closing animation still has the pane open with the flag off; stepping in would cut it
    // short.
    if (isApplyingInspectorVisibility_ || showInspector_ || count() < 2 || isInspectorCollapsed() || animation_) return;
    isApplyingInspectorVisibility_ = true;
    setSizes({sizes().value(0) + sizes().value(1), 0});
    isApplyingInspectorVisibility_ = false;
}

void MailSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    keepInspectorCollapsed();
}

void MailSplitView::showEvent(QShowEvent* event) {
    QSplitter::showEvent(event);
    // The first layout gives the panes their widths; the wanted visibility holds over it.
    if (!showInspector_)
        keepInspectorCollapsed();
    else if (isInspectorCollapsed())
        setInspectorCollapsed(false, false);
}

}  // namespace plix
