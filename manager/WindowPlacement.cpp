#include "manager/WindowPlacement.h"

#include <algorithm>

namespace manager {

namespace {

// The start of a span of `length` inside [low, low + room), as near to
// `start` as it can be; at `low` when it does not fit.
int Clamp(int start, int length, int low, int room)
{
    return std::max(low, std::min(start, low + room - length));
}

}  // namespace

QRect PlacementOnScreen(const QRect& saved, const QRect& available, const QSize& minimum, const QMargins& frame)
{
    if (available.contains(saved.marginsAdded(frame)))
        return saved;
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (available.size() - frameSize).expandedTo(QSize(0, 0));
    const QSize size = saved.size().boundedTo(room).expandedTo(minimum);
    const int x = Clamp(saved.left() - frame.left(), size.width() + frameSize.width(), available.left(),
                        available.width());
    const int y = Clamp(saved.top() - frame.top(), size.height() + frameSize.height(), available.top(),
                        available.height());
    return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}

}  // namespace manager
