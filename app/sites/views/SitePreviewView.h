#pragma once
// A site's preview picture in a frame of a given aspect ratio, and the static picture that stands for one. Until
// the site pictures are captured, a site's preview is its drawn placeholder: a gradient of the host's hue under a
// page outline.
#include <QWidget>

#include <memory>

namespace plix {

class TessikSite;

class SitePreviewView : public QWidget {
    Q_OBJECT
public:
    struct Flags {
        bool capturePreviews = false, detectDriverFallback = false, livePreview = false, allowsManualRefresh = false;
    };
    SitePreviewView(std::shared_ptr<TessikSite> site, Flags flags, double aspectRatio = 16.0 / 9.0, QWidget* parent = nullptr);
    const Flags& flags() const { return flags_; }
    // The part of the view the picture fills: the largest centred rectangle of the aspect ratio.
    QRect pictureRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<TessikSite> site_;
    Flags flags_;
    double aspectRatio_;
};

// A neutral page outline; while loading, a row of dots runs across it.
class StaticSitePreviewPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit StaticSitePreviewPlaceholderView(bool isLoading, QWidget* parent = nullptr);
    bool isLoading() const { return isLoading_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool isLoading_;
    int timer_ = 0;
    int phase_ = 0;
};

}  // namespace plix
