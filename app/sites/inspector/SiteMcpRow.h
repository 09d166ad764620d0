#pragma once
// The row that adds the application's MCP server to one project's coding-agent configuration or takes it out,
// and says for which agents the project is set up. The product's command-line tool does the reading and the
// editing, off the main thread; the switch always shows what the tool reports afterwards.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/studio/ai/McpRegistration.h"

class QLabel;

namespace platform::ui {
class Switch;
}

namespace plix {

class TessikSite;

class SiteMcpRow : public QWidget {
    Q_OBJECT
public:
    explicit SiteMcpRow(std::shared_ptr<TessikSite> site, QWidget* parent = nullptr);

    // The same row for another site: queried again when its folder differs.
    void setSite(std::shared_ptr<TessikSite> site);

    const McpRegistration::ProjectStatus& status() const { return status_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<QString>& error() const { return error_; }
    platform::ui::Switch* toggle() const { return toggle_; }
    QLabel* caption() const { return caption_; }
    QString helpText() const;

    void loadStatus();
    void setRegistered(bool enable);

signals:
    // The row shows a new state (after a query or a change).
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshView();

    std::shared_ptr<TessikSite> site_;
    McpRegistration::ProjectStatus status_;
    bool isBusy_ = true;
    std::optional<QString> error_;
    bool queried_ = false;

    QWidget* line_;
    QLabel* title_;
    QWidget* spinner_;
    platform::ui::Switch* toggle_;
    QLabel* caption_;
};

}  // namespace plix
