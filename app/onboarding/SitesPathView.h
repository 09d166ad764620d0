#pragma once
// The onboarding page that chooses the sites folder: keep ~/Plix or pick another folder, with a count of the
// projects already in the candidate. Continue stores the choice in "plix_sites_path", creates the folder, makes
// it a parked folder of the site tool in place of the default and any earlier choice, takes over an earlier
// site-tool installation when one was found, and moves the onboarding on to its set-up step.
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/onboarding/OnboardingStep.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace plix {

class SitesPathCard;

class SitesPathView : public QWidget {
    Q_OBJECT
public:
    // setStep writes the onboarding's step, once, on Continue.
    SitesPathView(std::function<void(OnboardingStep)> setStep, bool tessikDetected, QWidget* parent = nullptr);

    // Stores and registers ~/Plix unless a sites folder was stored before.
    static void applyDefaultSitesPath();
    // The project folders of a folder, as the page counts them.
    static int countProjectFolders(const QString& folder);
    // "1 project detected", "12 projects detected".
    static QString detectedText(int count);
    // The folder chosen in the folder panel; tests answer in its place.
    static inline std::function<std::optional<QString>(QWidget*)> folderChooser;

    const QString& sitesPath() const { return sitesPath_; }
    bool useDefaultPath() const { return useDefaultPath_; }
    int detectedSitesCount() const { return detectedSitesCount_; }
    bool isDetectingSites() const { return isDetectingSites_; }
    // The count line under the custom card's folder; hidden unless the custom card is chosen.
    QLabel* countLabel() const { return count_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* browseButton() const { return browse_; }

    void selectDefaultFolder();
    void selectCustomFolder();
    void chooseFolder();
    void detectSites(const QString& folder);
    void continueToNextStep();

signals:
    void detectionFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void saveSitesPath();
    void refresh();

    std::function<void(OnboardingStep)> setStep_;
    bool tessikDetected_;
    QString sitesPath_;
    bool useDefaultPath_ = true;
    int detectedSitesCount_ = 0;
    bool isDetectingSites_ = false;
    // Only the newest count is applied; an older one finishing later is dropped.
    quint64 detection_ = 0;

    SitesPathCard *defaultCard_, *customCard_;
    QLabel *customHint_, *customPath_, *count_, *check_;
    QWidget *customBox_, *countRow_;
    QProgressBar* spinner_;
    QPushButton *browse_, *continue_;
};

}  // namespace plix
