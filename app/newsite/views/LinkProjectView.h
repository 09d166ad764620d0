#pragma once
// The wizard's link page: each time it comes on screen it opens the folder chooser (without blocking); the chosen
// folder fills the wizard's name, path and PHP version, and a small form then lets the user adjust the name, the
// PHP version and HTTPS before the sheet links it. Cancelling the chooser leaves link mode.
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedLayout;

namespace plix {

class WizardViewModel;

class LinkProjectView : public QWidget {
    Q_OBJECT
public:
    struct FolderChoice {
        bool confirmed = false;
        std::optional<QUrl> folder;  // none: confirmed without a folder
    };
    // Opens a chooser over the parent and answers once, later, on the main thread; tests script their own.
    using FolderChooser = std::function<void(QWidget* parent, std::function<void(const FolderChoice&)> answer)>;
    // The desktop's folder dialog, opened window-modal.
    static FolderChooser systemFolderChooser();

    static inline const QString chooserMessage = QStringLiteral("Select the folder of your existing PHP project.");
    static inline const QString chooserButton = QStringLiteral("Select Folder");

    LinkProjectView(WizardViewModel& wizard, FolderChooser chooser = systemFolderChooser(), QWidget* parent = nullptr);

    // View-local state.
    const std::optional<QUrl>& site() const { return site_; }
    bool selectedFolder() const { return selectedFolder_; }

    // Which of the three states shows: 0 waiting, 1 no folder, 2 the form.
    int shownState() const;
    QLineEdit* pathField() const { return path_; }
    QLineEdit* nameField() const { return name_; }
    QLabel* nameFooter() const { return footer_; }
    QComboBox* phpPicker() const { return php_; }
    QCheckBox* httpsSwitch() const { return https_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void chosen(const FolderChoice& choice);
    void refresh();

    WizardViewModel& wizard_;
    QPointer<WizardViewModel> alive_;
    FolderChooser chooser_;
    std::optional<QUrl> site_;
    bool selectedFolder_ = false;
    // Numbers the chooser openings, so that an answer to an earlier one is dropped.
    quint64 opening_ = 0;

    QStackedLayout* states_;
    QLineEdit* path_;
    QLineEdit* name_;
    QLabel* footer_;
    QComboBox* php_;
    QCheckBox* https_;
};

}  // namespace plix
