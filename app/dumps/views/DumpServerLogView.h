#pragma once
// The Insights window's content and its trailing toolbar: the kind filter over the page (hidden at 350 px and
// narrower), the page while kept payloads are visible, else an empty state ("Learn more" while capturing, "Start
// capturing" while paused); the capture toggle, Clear, Keep on top, Newest first and the settings popover.
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QStackedLayout;

#include "app/dumps/views/CustomSegmentedPicker.h"
#include "app/dumps/views/DumpSettingsPopover.h"
#include "app/dumps/views/DumpPageView.h"
#include "platform/ui/SettingsNavigator.h"
#include "platform/ui/WindowOcclusion.h"

namespace plix {

class AppState;
class CustomSegmentedPicker;
class DumpSettingsPopover;
class DumpViewModel;
class InsightsServerLink;

// The user default with the address of the documentation page about Insights, and its value when unset.
inline const QString insightsDocumentationDefaultsKey = QStringLiteral("insightsDocumentationURL");
inline const QString insightsDocumentationDefaultURL = QStringLiteral("https://plix.tarvimox.de/docs/insights");
QUrl insightsDocumentationURL();
// Opens an address in the desktop's browser; replaced in tests.
inline std::function<void(const QUrl&)> openInsightsDocumentation;

class DumpsEmptyState : public QWidget {
    Q_OBJECT
public:
    DumpsEmptyState(const QString& message, const QString& buttonTitle, std::function<void()> action,
                    QWidget* parent = nullptr);
    QString message() const;
    QPushButton* button() const { return button_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* message_;
    QPushButton* button_;
};

class DumpServerLogView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pickerMinimumWidth = 351;

    DumpServerLogView(DumpViewModel& viewModel, AppState& appState, InsightsServerLink& link,
                      QWidget* parent = nullptr);

    QString selectedOption() const { return selectedOption_; }
    void setSelectedOption(const QString& option);
    // "All", then the titles of the kinds not hidden.
    QStringList visibleOptions() const;
    CustomSegmentedPicker* picker() const { return picker_; }
    bool pickerShown() const;
    // What fills the content now: the page or one of the empty states.
    QWidget* webView() const { return webView_; }
    DumpsEmptyState* emptyState() const;

signals:
    // "Learn more" asks for the window it is in to close.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildPicker();
    void updateContent();
    void hiddenKindsChanged();

    DumpViewModel& viewModel_;
    AppState& appState_;
    InsightsServerLink& link_;
    QHash<QString, QString> optionLabels_;
    QString selectedOption_ = QStringLiteral("All");
    QWidget* filterRow_;
    QPointer<CustomSegmentedPicker> picker_;
    QStackedLayout* content_;
    QPointer<QWidget> webView_;
    DumpPageView* page_ = nullptr;  // the page of webView_
    DumpsEmptyState* learnMore_;
    DumpsEmptyState* paused_;
    QString shown_;  // what the content shows, as last logged
};

class InsightsCaptureToggle : public QToolButton {
    Q_OBJECT
public:
    explicit InsightsCaptureToggle(AppState& appState, QWidget* parent = nullptr);

    // Whether the pulse runs: while capturing and the window can be seen.
    bool isPulsing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // Each frame of the pulse composes the whole window again, its web view too: it runs only while it is seen.
    void followVisibility();
    AppState& appState_;
    int phase_ = 0;  // of the pulse while capturing
    QTimer* pulse_;
    QPointer<platform::ui::WindowOcclusion> occlusion_;
};

// Floats the "Dumps" window over the others, or lets it be normal again; nothing without such a window.
void setDumpsWindowLevel(bool onTop);

class DumpToolbarViewRight : public QWidget {
    Q_OBJECT
public:
    // settings is what the settings popover leads to the AI pane with.
    DumpToolbarViewRight(DumpViewModel& viewModel, AppState& appState, InsightsServerLink& link,
                         platform::ui::SettingsNavigator& settings, QWidget* parent = nullptr);
    InsightsCaptureToggle* captureToggle() const { return capture_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* keepOnTopButton() const { return keepOnTop_; }
    QToolButton* newestFirstButton() const { return newestFirst_; }
    QToolButton* settingsButton() const { return settings_; }
    DumpSettingsPopover* popover() const { return popover_; }
    bool showPopover() const;

    void clear();

private:
    void refresh();

    AppState& appState_;
    InsightsServerLink& link_;
    platform::ui::SettingsNavigator& settingsNavigator_;
    InsightsCaptureToggle* capture_;
    QToolButton *clear_, *keepOnTop_, *newestFirst_, *settings_;
    QPointer<DumpSettingsPopover> popover_;
};

}  // namespace plix
