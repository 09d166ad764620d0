#pragma once
// The small pieces that decorate a site wherever the sites window shows one: a text capsule, the linked and
// secured icons, the mark of a busy coding agent, and the two thumbnails that stand in for a page picture.
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

namespace plix {

class TessikSite;

// An image of the application's assets ("QuandorIcon", "RustIcon", …) at size × size; null when there is none.
QPixmap assetPixmap(const QString& name, int size, qreal devicePixelRatio = 1);

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, const QString& help, QWidget* parent);

// The small turning indicator of work under way; it turns only while shown.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget* parent = nullptr, int size = 16);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void timerEvent(QTimerEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    int timer_ = 0;
    int phase_ = 0;
};

// A text in a faint capsule.
class SiteBadge : public QWidget {
    Q_OBJECT
public:
    explicit SiteBadge(QString text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// "link" when the site is a linked one, then "lock" when it is secured.
class SiteStatusIcons : public QWidget {
    Q_OBJECT
public:
    explicit SiteStatusIcons(const TessikSite& site, QWidget* parent = nullptr);
};

// A spinner, and "Agent running" unless compact.
class AgentActivityBadge : public QWidget {
    Q_OBJECT
public:
    explicit AgentActivityBadge(bool compact, QWidget* parent = nullptr);
    bool compact() const { return compact_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;
    // The spinner turns only while it is shown (most rows hide theirs).
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int timer_ = 0;
    bool compact_;
    int phase_ = 0;
};

// The logo of a runtime whose app servers have one ("rust", "go", "node"), as a thumbnail shows it.
class SiteRuntimeLogo : public QLabel {
    Q_OBJECT
public:
    SiteRuntimeLogo(const QString& runtime, int size, QWidget* parent = nullptr);
    // "Rust", "Go" and "JavaScript" name the runtimes' app-server drivers; other names give none.
    static QString runtimeForDriver(const QString& driverName);
};

// The framework's mark above "Quandor".
class StaticSiteThumbnailView : public QWidget {
    Q_OBJECT
public:
    explicit StaticSiteThumbnailView(QWidget* parent = nullptr);
};

// The site's driver: a spinner while it is asked for (off the main thread: the tool may run), then its icon and
// name. Asked once per view, when it is first shown.
class SiteDriverThumbnailView : public QWidget {
    Q_OBJECT
public:
    explicit SiteDriverThumbnailView(std::shared_ptr<TessikSite> site, QWidget* parent = nullptr);
    const QString& driver() const { return driver_; }
    bool loading() const { return loading_; }

signals:
    void driverLoaded(const QString& driver);

protected:
    void showEvent(QShowEvent*) override;

private:
    void showDriver();

    std::shared_ptr<TessikSite> site_;
    QString driver_;
    bool loading_ = true;
    bool asked_ = false;
    QWidget* content_ = nullptr;
};

}  // namespace plix
