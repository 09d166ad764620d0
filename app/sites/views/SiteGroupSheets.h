#pragma once
// The sites browser's group and alias edits: the "Add Site To" items act on the stored groups at once, "Create New
// Group…" and "Add Alias" ask for a name in a window-modal sheet. An alias is made by the command-line tool (its
// `link -- <name>` in the site's folder) off the main thread while the sheet stays open; then the list reloads and
// the sheet closes. Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <QDialog>
#include <QLabel>
class QPushButton;

namespace plix {

class FocusableTextField;
class SitesBrowserModel;
class TessikSite;

class SiteGroupSheets : public QObject {
    Q_OBJECT
public:
    // The sheets belong to the host's window.
    SiteGroupSheets(SitesBrowserModel& model, QWidget* host);

    void beginAddAlias(const std::shared_ptr<TessikSite>& site);
    // With the group target of the site (the parked site that links it).
    void beginCreateGroup(const std::shared_ptr<TessikSite>& target);
    void toggleGroupMembership(const std::shared_ptr<TessikSite>& target, const QString& group);
    bool isInGroup(const std::shared_ptr<TessikSite>& target, const QString& group) const;
    void createGroup();
    void createAlias();

    // The sheets' state.
    const std::shared_ptr<TessikSite>& contextSite() const { return contextSite_; }
    const QString& aliasName() const { return aliasName_; }
    void setAliasName(const QString& name) { aliasName_ = name; }
    const QString& groupName() const { return groupName_; }
    void setGroupName(const QString& name) { groupName_ = name; }
    const QString& aliasErrorMessage() const { return aliasErrorMessage_; }
    bool showAliasErrorMessage() const { return showAliasErrorMessage_; }
    bool showAddAliasSheet() const { return aliasSheet_ != nullptr; }
    bool showAddGroupSheet() const { return groupSheet_ != nullptr; }
    void setShowAddAliasSheet(bool show);
    void setShowAddGroupSheet(bool show);
    QDialog* aliasSheet() const { return aliasSheet_; }
    QDialog* groupSheet() const { return groupSheet_; }
    // How many alias commands run now.
    int runningAliasCommands() const { return running_; }

signals:
    void aliasCommandFinished();

private:
    QDialog* makeSheet(const QString& label, const QString& suffix, const QString& commit, bool alias);
    void refreshError();

    SitesBrowserModel& model_;
    QPointer<QWidget> host_;
    std::shared_ptr<TessikSite> contextSite_;
    QString aliasName_, groupName_, aliasErrorMessage_;
    bool showAliasErrorMessage_ = false;
    QPointer<QDialog> aliasSheet_, groupSheet_;
    QPointer<QLabel> aliasError_;
    int running_ = 0;
};

}  // namespace plix
