#pragma once
// Dictation in front of the user: the microphone button beside a prompt field, which owns its own dictation
// service and merges what is said into the prompt, and the "Dictation Language" row of the AI settings.
#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/studio/host/DictationService.h"

class QComboBox;
class QProgressBar;

namespace plix {

class DictationButton : public QAbstractButton {
    Q_OBJECT
public:
    // The host's prompt, read when a dictation begins and rewritten while it runs.
    struct Prompt {
        std::function<QString()> read;
        std::function<void(const QString&)> write;
    };
    using ServiceMaker = std::function<std::unique_ptr<DictationService>()>;

    // makeService makes the button's own service, on its first show.
    DictationButton(Prompt prompt, ServiceMaker makeService, QWidget* parent = nullptr);
    // A run still under way ends with the button: the microphone is not left open.
    ~DictationButton() override;

    // The host's flag: while set the button does not react.
    void setHostDisabled(bool disabled) { setEnabled(!disabled); }
    // The service, made when the button is first shown; none before.
    DictationService* service() const { return service_.get(); }
    const QString& basePrompt() const { return basePrompt_; }
    // The symbol shown ("mic.fill" or "stop.fill"; empty while the progress indicator shows) and the help text.
    QString symbol() const;
    QString helpText() const;
    QColor foreground() const;

    // The prompt at the start of the dictation followed by the transcript, a blank between them when the prompt
    // does not already end in a blank or a line feed.
    static QString mergedPrompt(const QString& base, const QString& transcript);
    static QSize frameSize() { return {26, 26}; }

    QSize sizeHint() const override { return frameSize(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ensureService();
    void pressed();
    void refresh();

    Prompt prompt_;
    ServiceMaker makeService_;
    std::unique_ptr<DictationService> service_;
    QString basePrompt_;
    QProgressBar* progress_;
};

class DictationLanguageRow : public QWidget {
    Q_OBJECT
public:
    // The stored value of "ai_dictation_language" (empty: the system's language) and the languages known so far;
    // the row reads the recogniser's languages each time it is shown.
    DictationLanguageRow(const QString& selection, const QStringList& locales, QWidget* parent = nullptr);
    QComboBox* picker() const { return picker_; }
    const QStringList& locales() const { return locales_; }
    QString selection() const { return selection_; }

    // The English name of a locale identifier ("English (United States)"), the identifier when there is none.
    static QString displayName(const QString& identifier);
    // Sorted by display name, case-insensitively; equal names keep their order.
    static QStringList sortedByDisplayName(QStringList identifiers);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fill();

    QString selection_;
    QStringList locales_;
    QComboBox* picker_;
};

}  // namespace plix
