#pragma once
// One question of the cloud CLI as native controls: the control of its kind between its texts, "Cancel" and the
// submit button. It knows nothing of the bridge or the run: the answer (one JSON value) goes to onSubmit, a
// cancel to onCancel, and it validates nothing; a message the tool puts in the request's error is shown in red.
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/integrations/CloudPromptRequest.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace plix {

// "1e3" as 1000, in the C locale whatever the user's: none for an empty text, one that starts with white space,
// one with anything left unconverted, and a value JSON cannot hold (infinity, not a number).
std::optional<double> cloudPromptNumber(const QString& text);

// The first option whose label contains "create new" (any case), unless the matched one is such an option itself.
std::optional<int> createNewOptionIndex(const QList<CloudPromptOption>& options, std::optional<int> matched);

// What the controls hold, and the answer built from it.
struct CloudPromptAnswerState {
    QString textValue;
    bool boolValue = true;
    int selectedIndex = 0;
    QSet<int> multiSelected;

    void applyDefaults(const CloudPromptRequest& request);
    void pickSuggestion(const CloudPromptRequest& request, int index);
    platform::json::Value answer(const CloudPromptRequest& request) const;
};

class CloudPromptHostView : public QWidget {
    Q_OBJECT
public:
    using Json = platform::json::Value;

    CloudPromptHostView(CloudPromptRequest request, std::function<void(const Json&)> onSubmit,
                        std::function<void()> onCancel, QWidget* parent = nullptr);

    const CloudPromptRequest& request() const { return request_; }
    const CloudPromptAnswerState& state() const { return state_; }
    void submit();

    QPushButton* submitButton() const { return submit_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeControl();
    QLineEdit* makeLineEdit(bool secure);

    CloudPromptRequest request_;
    std::function<void(const Json&)> onSubmit_;
    std::function<void()> onCancel_;
    CloudPromptAnswerState state_;
    QPushButton* submit_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool focused_ = false;
};

}  // namespace plix
