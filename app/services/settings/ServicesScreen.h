#pragma once
// Settings → Services: the empty page until a service is stored, then the list and the detail panel with arrow-key
// selection; the "Add Service" button and the create and edit sheets over the page.
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/services/views/ServiceEditSheetView.h"
#include "app/services/views/ServiceSheetView.h"

class QKeyEvent;
class QPushButton;
class QStackedWidget;

namespace plix {

class ServiceSelection;
class ServiceViewModel;
class ServicesManager;
struct SettingsPane;

// A container that gives the key presses reaching it to a handler first; a handled press goes no further.
class KeyboardHandlingView : public QWidget {
    Q_OBJECT
public:
    KeyboardHandlingView(std::function<bool(QKeyEvent*)> onKeyDown, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<bool(QKeyEvent*)> onKeyDown_;
};

// The page shown while no service is stored: the sidebar, the title row and the empty state over the background.
class ServicesEmptySettingsPage : public QWidget {
    Q_OBJECT
public:
    ServicesEmptySettingsPage(std::function<void()> addService, QWidget* titlebarTrailing, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class ServicesScreen : public QWidget {
    Q_OBJECT
public:
    ServicesScreen(ServiceViewModel& model, ServicesManager& manager, QWidget* parent = nullptr);
    ~ServicesScreen() override;

    bool showsEmptyPage() const;
    ServiceSelection& selection() const { return *selection_; }
    ServiceSheetView* createSheet() const { return createSheet_; }
    ServiceEditSheetView* editSheet() const { return editSheet_; }
    QPushButton* addButton() const;
    // The arrow keys: +1 down, -1 up, wrapping in display order; Control, Alt or Meta held does nothing.
    bool handleKeyDown(QKeyEvent* event);
    void moveSelection(int step);
    void selectFirstServiceIfNeeded();
    void setShowingSheet(bool showing);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choosePage();
    void takePendingAddRequest();
    void setShowingEditSheet(bool showing);

    ServiceViewModel& model_;
    ServicesManager& manager_;
    ServiceSelection* selection_;
    QStackedWidget* pages_;
    QWidget* emptyPage_;
    QWidget* listPage_;
    QWidget* keys_;
    QPushButton* emptyAdd_;
    QPushButton* listAdd_;
    QPointer<ServiceSheetView> createSheet_;
    QPointer<ServiceEditSheetView> editSheet_;
};

// The "services" pane of the settings window: a fresh screen 980 wide over the shared model and manager.
SettingsPane makeServicesSettingsPane();

}  // namespace plix
