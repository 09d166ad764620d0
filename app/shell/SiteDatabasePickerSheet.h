#pragma once
// The modal sheet in which the user picks the database a site uses: another one on the server the site uses now
// (`change`), or the one to use on another stored database service (`switchEngine`). It lists the server's
// databases, lets the user pick one or name a new one, and has the site's .env rewritten through SiteEnvFile; it
// never writes a file itself.
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/StoredService.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace plix {

struct SiteDatabasePickerRequest {
    enum class Kind { change, switchEngine };
    Kind kind = Kind::change;
    // The payload of switchEngine.
    std::optional<StoredService> service;

    static SiteDatabasePickerRequest change() { return {}; }
    static SiteDatabasePickerRequest switchEngine(StoredService service) {
        return {Kind::switchEngine, std::move(service)};
    }
    // "change", or the service's id as upper-case UUID text: one sheet per identity.
    QString id() const;
};

class SiteDatabasePickerSheet : public QDialog {
    Q_OBJECT
public:
    // The picker's value of its create entry.
    static inline const QString newDatabaseTag = QStringLiteral("__plix_new__");
    // What a suggested name falls back to when the site's name leaves nothing.
    static inline const QString fallbackName = QStringLiteral("quandor");

    SiteDatabasePickerSheet(SiteDatabasePickerRequest request, QString sitePath, QString siteName,
                            std::optional<QString> currentName, QList<StoredService> storedServices,
                            std::function<void()> onChanged, QWidget* parent = nullptr);
    ~SiteDatabasePickerSheet() override;

    // A typed name, trimmed, may be created: ASCII letters, digits, "_" and "-", 1 to 63 characters.
    static bool matchesNameRule(const QString& name);
    // The current name when it obeys the rule; else the site's name lower-cased, every run outside [a-z0-9_] as
    // one "_", "_" stripped from both ends, cut to 63 characters; "quandor" when nothing is left.
    static QString suggestedName(const QString& siteName, const std::optional<QString>& currentName);
    // A name a server reported that may not reach a .env: it holds a control character or a line break.
    static bool isUnsafeListedName(const QString& name);

    // View state, read by the layout and by tests.
    const std::optional<QStringList>& databases() const;
    const std::optional<QString>& loadError() const;
    const QString& choice() const;
    const QString& newName() const;
    bool working() const;
    const std::optional<QString>& actionError() const;
    std::optional<QString> targetName() const;
    bool canApply() const;
    bool showsNameError() const;

    // Lists the server's databases off the main thread; run each time the sheet is shown.
    void loadDatabases();
    // The confirm action: points the site at the target off the main thread; on success onChanged, then the
    // sheet closes; on failure the message stays in the sheet.
    void apply();

    // The texts shown now (for tests and the accessibility layer).
    QString titleText() const;
    QString promptText() const;
    QString descriptionText() const;
    QString confirmText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct State;
    bool existsOnServer(const QString& name) const;
    QString serviceName() const;
    void setChoice(const QString& value);
    void refresh();

    const SiteDatabasePickerRequest request_;
    const QString sitePath_;
    const QString siteName_;
    const std::optional<QString> currentName_;
    const QList<StoredService> storedServices_;
    // Shared with the completions of the listing and the apply action, which may outlive the sheet.
    std::shared_ptr<State> state_;
    bool refreshing_ = false;
    // The names the picker holds now.
    std::optional<QStringList> pickerNames_;

    QLabel* title_;
    QWidget* failedBlock_;
    QLabel* loadErrorLabel_;
    QLabel* loadErrorNote_;
    QWidget* loadedBlock_;
    QLabel* prompt_;
    QComboBox* picker_;
    QLineEdit* newNameField_;
    QLabel* nameError_;
    QLabel* description_;
    QWidget* loadingBlock_;
    QLabel* loadingLine_;
    QLabel* actionErrorLabel_;
    QProgressBar* workingSpinner_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace plix
