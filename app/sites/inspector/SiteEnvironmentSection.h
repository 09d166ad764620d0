#pragma once
// The inspector's "Environment" section: the PHP version a site is isolated to (or, for a site of a compiled
// application server, that server's row), its Node version, HTTPS, and the project's MCP row while the MCP server
// is not registered for every project. A change runs the product's command-line tool through the site model and
// reloads the site; the controls always show the site record as it is afterwards.
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QVBoxLayout;

namespace plix {

class McpRegistration;
class SiteMcpRow;
class SitesViewModel;
class TessikSite;

// Node versions offered newest first, compared number by number ("22.1.0" before "10.0.0" before "9.11.2").
QStringList nodeVersionsNewestFirst(QStringList versions);
// The major version ("0.12" for the 0.x line), as the picker shows it.
QString nodeShortVersion(const QString& version);

class SiteEnvironmentSection : public QWidget {
    Q_OBJECT
public:
    SiteEnvironmentSection(std::shared_ptr<TessikSite> site, SitesViewModel& viewModel, McpRegistration& registration,
                           QWidget* parent = nullptr);

    // Refuse a version that is not an installed PHP version or not a Node version text before anything runs.
    void setPhpVersion(const QString& version);
    void setNodeVersion(const QString& version);
    bool isSecured() const;
    void setSecured(bool on);

    QComboBox* phpPicker() const { return php_; }
    QComboBox* nodePicker() const { return node_; }
    SiteMcpRow* mcpRow() const { return mcp_; }
    // The titles of the rows shown, top to bottom.
    QStringList rowTitles() const;

signals:
    // A change's tool run has ended and the rows show the reloaded site.
    void changeFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildRows();
    void runChange(std::function<QFuture<void>()> start, std::function<void()> after = {});
    void updateMcpRow();

    std::shared_ptr<TessikSite> site_;
    SitesViewModel& viewModel_;
    McpRegistration& registration_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QWidget* mcpDivider_;
    SiteMcpRow* mcp_;
    QComboBox* php_ = nullptr;
    QComboBox* node_ = nullptr;
};

}  // namespace plix
