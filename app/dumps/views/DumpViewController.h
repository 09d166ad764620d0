#pragma once
// The Insights window's controller: hosts the content around the shared model, records when the window was last
// shown ("dumps_last_used_at") and turns the toolbar's search field into the model's search text and match cursor.
#include <QWidget>

#include "app/dumps/views/InsightsServerLink.h"

class QLineEdit;

namespace platform::ui {
class SettingsNavigator;
}

namespace plix {

class DumpServerLogView;
class DumpViewModel;
class ShellWindow;

namespace dumpToolbar {
inline const QString identifier = QStringLiteral("DumpToolbar");
inline const QString titleItem = QStringLiteral("Title");
inline const QString secondItem = QStringLiteral("Second");
inline const QString searchItem = QStringLiteral("DumpSearch");
}  // namespace dumpToolbar

class DumpViewController : public QWidget {
    Q_OBJECT
public:
    // link is what the window reads of and sends to the internal API server.
    explicit DumpViewController(InsightsServerLink& link, QWidget* parent = nullptr);
    DumpViewModel& dumpViewModel() const { return dumpViewModel_; }
    DumpServerLogView* logView() const { return view_; }

    // The search field's delegate callbacks: its text changed; its editing ended, by Return or otherwise.
    void controlTextDidChange(QObject* sender, const QString& text);
    void controlTextDidEndEditing(QObject* sender, const QString& text, bool byReturn);
    // Makes the controller the delegate of a search field.
    void followSearchField(QLineEdit* field);

protected:
    void showEvent(QShowEvent* event) override;

private:
    DumpViewModel& dumpViewModel_;
    DumpServerLogView* view_;
};

// The window's content with its "DumpToolbar": the title item, a space, the trailing controls and the search field.
// settings is what the toolbar's settings popover leads to the settings panes with; link is the window's way to
// the internal API server (the application's is a ServerInsightsLink).
QWidget* makeDumpsWindowContent(ShellWindow& window, platform::ui::SettingsNavigator& settings,
                                InsightsServerLink& link);

}  // namespace plix
