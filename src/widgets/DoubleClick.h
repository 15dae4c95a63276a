#pragma once

#include <QAbstractItemView>
#include <QEvent>
#include <QObject>

#include <functional>

namespace widgets {

// Runs `handler` on a double click anywhere in a grid's cell area, on a row or below the last
// one (a grid's own signal only reports clicks on a cell). Owned by the grid.
class GridDoubleClick : public QObject
{
public:
    GridDoubleClick(QAbstractItemView *grid, std::function<void()> handler)
        : QObject(grid)
        , m_handler(std::move(handler))
    {
        grid->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            m_handler();
        return false;
    }

private:
    std::function<void()> m_handler;
};

} // namespace widgets
