#pragma once
// The small rows of an entry's detail: where the error was raised, the stack trace with its folded vendor runs,
// and the context values. A path from a log links to the editor only when it names an existing regular file by
// its absolute path; anything else is shown as plain text.
#include <QFrame>
#include <QJsonValue>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/logs/StackTrace.h"

class QAbstractButton;
class QVBoxLayout;

namespace plix {

// Whether a path from a log may become an editor link.
bool isEditorLinkPath(const QString& path);
// Opens the file at the line in the user's editor (the "default_ide" setting); nothing happens for a path that
// is no link or an editor address that does not parse.
void openInEditor(const QString& path, const std::optional<QString>& line);

// A text that takes the accent colour and the pointing hand under the pointer and runs its action on a click.
class EditorLink : public QLabel {
    Q_OBJECT
public:
    EditorLink(const QString& text, const QFont& font, std::function<void()> action, QWidget* parent = nullptr);
    bool isHovering() const { return isHovering_; }
    void click();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void recolour();
    std::function<void()> action_;
    bool isHovering_ = false;
};

// The rounded box the detail's sections are drawn on.
class DetailBox : public QFrame {
    Q_OBJECT
public:
    explicit DetailBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class LogOriginRow : public QWidget {
    Q_OBJECT
public:
    LogOriginRow(const QString& display, const std::optional<QPair<QString, QString>>& target, double fontSize,
                 QWidget* parent = nullptr);
    // The link, when the target is one.
    EditorLink* link() const { return link_; }

private:
    EditorLink* link_ = nullptr;
};

class StackFrameRow : public QWidget {
    Q_OBJECT
public:
    StackFrameRow(const StackFrame& frame, double fontSize, QWidget* parent = nullptr);
    const StackFrame& frame() const { return frame_; }
    QLabel* number() const { return number_; }
    QLabel* call() const { return call_; }
    // The location as a link, or as plain text; neither without a location.
    EditorLink* locationLink() const { return link_; }
    QLabel* locationText() const { return locationText_; }

private:
    StackFrame frame_;
    QLabel* number_;
    QLabel* call_;
    EditorLink* link_ = nullptr;
    QLabel* locationText_ = nullptr;
};

class CollapsedFramesRow : public QWidget {
    Q_OBJECT
public:
    CollapsedFramesRow(const QList<StackFrame>& frames, double fontSize, QWidget* parent = nullptr);
    bool isExpanded() const { return isExpanded_; }
    QAbstractButton* toggle() const { return toggle_; }
    QString chevron() const;
    QList<StackFrameRow*> frameRows() const;

private:
    void setExpanded(bool expanded);
    QList<StackFrame> frames_;
    double fontSize_;
    bool isExpanded_ = false;
    QAbstractButton* toggle_;
    QWidget* frameList_ = nullptr;
};

class StackTraceView : public DetailBox {
    Q_OBJECT
public:
    StackTraceView(const QList<StackFrameGroup>& groups, double fontSize, QWidget* parent = nullptr);
};

class ContextRow : public QWidget {
    Q_OBJECT
public:
    ContextRow(const QString& key, const QJsonValue& value, double fontSize,
               std::function<void(const QString&)> onSearch = {}, QWidget* parent = nullptr);
    // The scalar value's text; nothing for an array or an object, which show as a disclosure group.
    const std::optional<QString>& valueText() const { return valueText_; }
    QAbstractButton* searchButton() const { return search_; }
    QAbstractButton* disclosure() const { return disclosure_; }
    QLabel* disclosedText() const { return disclosed_; }

private:
    std::optional<QString> valueText_;
    QAbstractButton* search_ = nullptr;
    QAbstractButton* disclosure_ = nullptr;
    QLabel* disclosed_ = nullptr;
};

}  // namespace plix
