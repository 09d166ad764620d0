#pragma once
// Keeps a scroll view that shows growing output at its newest line: it opens at the bottom and stays there as the
// content grows, until the user scrolls up; scrolling back to the bottom follows again. Content shorter than the
// view stays at the top.
#include <QObject>

class QAbstractScrollArea;
class QScrollBar;

namespace plix {

class FollowNewestOutput : public QObject {
    Q_OBJECT
public:
    // Applied once to a scroll view, which then owns the returned object.
    static FollowNewestOutput* apply(QAbstractScrollArea* area);

    bool isFollowing() const { return following_; }

private:
    explicit FollowNewestOutput(QAbstractScrollArea* area);

    QScrollBar* bar_;
    bool following_ = true;
};

}  // namespace plix
