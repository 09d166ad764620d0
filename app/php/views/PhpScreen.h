#pragma once
// Settings → Runtimes → PHP: the versions table, the update-notification switch, and the upload size and memory
// limit for every installed version at once or per version. A limit is written when the field's value is
// complete (editing finished, or a short pause in typing) and is a whole number of megabytes (or -1 for an
// unlimited memory limit); any other text stays in the field, marked, and nothing is written.
#include <QHash>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace plix {

class ServiceRestarter;

class PhpVersionsContainer;
class PhpVersionsTable;
class SettingsDisclosureRow;
class SettingsPageView;

// The php.ini value of a limit field: bare digits as megabytes ("512" → "512M"), "-1" as is when allowed;
// none for anything else.
std::optional<QString> phpLimitValue(const QString& text, bool allowUnlimited);

class PhpScreen : public QWidget {
    Q_OBJECT
public:
    // The limits' changes restart the pools through the restarter.
    explicit PhpScreen(ServiceRestarter& restarter, QWidget* parent = nullptr);
    ~PhpScreen() override;

    // How long typing must pause before a field's value counts as complete.
    static constexpr int typingPause = 700;

    bool isInitialized() const { return initialized_; }
    SettingsPageView* page() const { return page_; }
    PhpVersionsTable* table() const { return table_; }
    QLineEdit* memoryField() const { return memoryField_; }
    QLineEdit* uploadField() const { return uploadField_; }
    // A version's own field, null when the version is not installed.
    QLineEdit* memoryField(const QString& version) const { return memoryFields_.value(version); }
    QLineEdit* uploadField(const QString& version) const { return uploadFields_.value(version); }
    QCheckBox* updateSwitch() const { return checkPhpUpdates_; }
    SettingsDisclosureRow* uploadRow() const { return uploadRow_; }
    SettingsDisclosureRow* memoryRow() const { return memoryRow_; }

    void loadSettings();
    void setUploadMaxFilesize(const QString& text);
    void setMemoryLimit(const QString& text);
    void setUploadMaxFilesize(const QString& version, const QString& text);
    void setMemoryLimit(const QString& version, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void checkPhpUpdatesChanged(bool on);
    void showGlobalFields();
    void rebuildVersionFields();
    // Reports whether the text was a value; an invalid one is marked in its field.
    static bool markValidity(QLineEdit* field, bool valid);

    ServiceRestarter& restarter_;
    PhpVersionsContainer* container_;
    SettingsPageView* page_;
    PhpVersionsTable* table_;
    QLineEdit* memoryField_;
    QLineEdit* uploadField_;
    QCheckBox* checkPhpUpdates_;
    SettingsDisclosureRow* uploadRow_;
    SettingsDisclosureRow* memoryRow_;
    QVBoxLayout* uploadList_;
    QVBoxLayout* memoryList_;
    QHash<QString, QLineEdit*> memoryFields_, uploadFields_;

    QString lastMemoryLimit_, memoryLimit_;
    QHash<QString, QString> memoryLimitPerVersion_, lastMemoryLimitPerVersion_;
    QString uploadMaxFilesize_, lastUploadMaxFilesize_;
    QHash<QString, QString> lastUploadMaxFilesizePerVersion_, uploadMaxFilesizePerVersion_;
    bool initialized_ = false;
    bool loadScheduled_ = false;
};

}  // namespace plix
