#pragma once
// A read-only view of log text: monospaced, selectable, with a find bar, an optional line-number area, and every
// absolute PHP file reference in PHP's "path(line)" form made a link that opens the file at that line in the
// user's editor.
#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;

namespace plix {

// A reference found in log text: where it stands (UTF-16 units) and the file and line it names.
struct LogFileLink {
    int start = 0;
    int length = 0;
    QString path;
    QString line;
    bool operator==(const LogFileLink&) const = default;
};

// Every "/…something.php(123)" reference of the text in order: the path is a "/" and one or more further
// characters without white space ending in ".php", followed by the line in parentheses, and it is absolute: it
// starts a word, or goes on from an absolute path across a blank on the same line. One pass over the text, so a
// long line without white space costs no more than its length.
QList<LogFileLink> findLogFileLinks(const QString& text);

// The display options, an option set: wrap long lines at the view's width; highlight the selection's line and
// show the line numbers (without it the view has no scroll bars).
struct LogTextOptions {
    int rawValue = 0;
    static constexpr int wrapLines = 1;
    static constexpr int highlightSelectedLine = 2;
    bool has(int option) const { return (rawValue & option) != 0; }
};

class LogTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    using Options = LogTextOptions;
    struct Selection {
        int location = 0;
        int length = 0;
        bool operator==(const Selection&) const = default;
    };
    // Given the view once, when it is made, in list order.
    using Plugin = std::function<void(LogTextView&)>;

    explicit LogTextView(const QString& text = {}, Options options = {}, const QList<Plugin>& plugins = {},
                         QWidget* parent = nullptr);

    // The bound text: a different text replaces the content and its links; the same text changes nothing.
    void setText(const QString& text);
    QString text() const { return toPlainText(); }
    // Only line wrapping follows later options; the line numbers and scroll bars stay as made.
    void setOptions(Options options);
    const Options& options() const { return options_; }
    const std::optional<Selection>& selection() const { return selection_; }

    // The editor address of the link at the character that follows the position, if any.
    std::optional<QString> linkAt(int position) const;
    QList<LogFileLink> links() const { return links_; }
    // How often the links were made: once per text that differs from the one shown.
    int linkPasses() const { return linkPasses_; }
    QWidget* lineNumberArea() const { return lineNumbers_; }
    QWidget* findBar() const { return findBar_; }
    QLineEdit* findField() const { return findField_; }
    // Opens the link under the point of the viewport, as a double click there does.
    void openLinkAt(const QPoint& viewportPoint);

    int lineNumberAreaWidth() const;
    void paintLineNumbers(QPaintEvent* event);

signals:
    // The text as it is after a change the view itself made, delivered on the next turn of the event loop.
    void textWritten(const QString& text);
    // The selection after every change of it, on the next turn of the event loop.
    void selectionWritten(const LogTextView::Selection& selection);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void decorate(const QString& text);
    void applyLook();
    void highlight();
    void find(bool backwards);
    void placeFindBar();

    Options options_;
    bool isUpdating_ = false;
    std::optional<Selection> selection_;
    QList<LogFileLink> links_;
    int linkPasses_ = 0;
    QWidget* lineNumbers_ = nullptr;
    QWidget* findBar_;
    QLineEdit* findField_;
};

}  // namespace plix
