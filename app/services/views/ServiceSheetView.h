#pragma once
// The sheet that adds a service from the catalogue: category, card, version, name, port, HTTPS and autostart, then
// the install's phases and the confirmation. Every value and flag lives in the shared view model; the sheet keeps
// only the "Only show latest versions" box.
#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <optional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace plix {

class AvailableService;
class CategoryPicker;
class ServiceCardRow;
class ServiceLogoView;
class ServiceViewModel;

// The types whose sheet offers "Serve over HTTPS".
bool offersHttps(const QString& type);
// The hint inside the Port field: "Suggested · Default port in use", "Default port" or none.
QString portHintText(bool usingSuggestedPort, const QString& port, const QString& defaultPort);
// Only the digits of the text, in their order.
QString keepPortDigits(const QString& text);

class ServiceSheetView : public QDialog {
    Q_OBJECT
public:
    enum class Status { none, downloading, extracting, initializing, starting };
    // Where the stored service's first start stands once the confirmation shows: not started (its record starts
    // by hand), started and not yet accepting on its port, accepting, ended or refused with an error, or ended
    // without one.
    enum class StartState { notStarted, starting, running, failed, stopped };

    ServiceSheetView(ServiceViewModel& model, bool showLatestVersions, QWidget* parent = nullptr);

    // What the sheet shows, for its tests.
    Status status() const;
    bool showsConfirmation() const;
    QString subtitle() const;
    QString portHint() const;
    QString confirmationTitle() const;
    QString confirmationDetail() const;
    CategoryPicker* categoryPicker() const { return picker_; }
    ServiceCardRow* cardRow() const { return cards_; }
    QComboBox* versionPicker() const { return versions_; }
    QCheckBox* latestVersionsBox() const { return latest_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* portField() const { return port_; }
    bool showsHttpsRow() const;
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* closeButton() const { return close_; }
    // "Try Again", shown in the confirmation of a service that failed to start.
    QPushButton* retryButton() const { return retry_; }
    StartState startState() const;
    QProgressBar* progressBar() const { return progress_; }

    // The card row's action: another type becomes the selection, the selected type keeps its version.
    void selectCard(AvailableService* entry);
    // Cancel and Close: the sheet goes, the form is reset a moment later (an install under way goes on).
    void closeSheet();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    QGridLayout* buildFields();
    void buildConfirmation();
    void buildFooter(QVBoxLayout& outer);
    void followModel();
    void appear();
    void selectionChanged();
    void refresh();
    // Asks off the main thread whether the started service accepts on its port yet.
    void probePort();
    void retryStart();
    void fitConfirmation();

    ServiceViewModel& model_;
    bool showLatestVersions_;
    QString lastType_, lastVersion_;
    bool closing_ = false;

    QStackedWidget* body_;
    QWidget* form_;
    QLabel* subtitle_;
    CategoryPicker* picker_;
    ServiceCardRow* cards_;
    QComboBox* versions_;
    QCheckBox* latest_;
    QLineEdit* name_;
    QLineEdit* port_;
    QLabel* portHint_;
    QLabel* httpsLabel_;
    QWidget* https_;
    QWidget* autoStart_;
    ServiceLogoView* doneLogo_;
    QLabel* doneTitle_;
    QLabel* doneDetail_;
    QLabel* doneCheck_;
    // Why the stored service did not start, once it was refused; follows the service.
    QLabel* doneRefusal_;
    QPointer<QObject> doneFollowed_;
    // The record whose port was seen accepting after its start.
    std::optional<QUuid> acceptingFor_;
    bool probing_ = false;
    QTimer* portProbe_;
    QWidget* downloadStatus_;
    QProgressBar* progress_;
    QWidget* busyStatus_;
    QLabel* busyText_;
    QPushButton* cancel_;
    QPushButton* add_;
    QPushButton* close_;
    QPushButton* retry_;
};

}  // namespace plix
