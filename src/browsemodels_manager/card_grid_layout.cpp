/*
 * Flows the visible items into at most two columns of equal cells, and gives one chosen widget the
 * whole area when it is visible. placement collects what is shown and the largest cell size;
 * size_for turns that into a size hint and setGeometry into actual rectangles. The hint is cached,
 * so whatever changes the items or the full-width widget has to call invalidate.
 */
#include "browsemodels_manager/card_grid_layout.h"

#include <QWidget>
#include <algorithm>

CardGridLayout::CardGridLayout(QWidget *parent)
    : QLayout(parent)
{
}

CardGridLayout::~CardGridLayout()
{
    // The layout owns its items, but deleting them leaves their widgets alone; those belong to
    // their parent widget.
    qDeleteAll(items_);
}

void CardGridLayout::addItem(QLayoutItem *item)
{
    items_.append(item);
    invalidate();
}

int CardGridLayout::count() const
{
    return int(items_.size());
}

QLayoutItem *CardGridLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem *CardGridLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem *item = items_.takeAt(index);
    // The item now belongs to the caller, so a widget taken out must not keep its full-width role.
    if (full_width_ && item->widget() == full_width_)
        full_width_ = nullptr;
    invalidate();
    return item;
}

void CardGridLayout::set_full_width_widget(QWidget *widget)
{
    full_width_ = widget;
    invalidate();
}

Qt::Orientations CardGridLayout::expandingDirections() const
{
    return {};
}

void CardGridLayout::invalidate()
{
    // A default QSize is invalid, which is how sizeHint knows that it has to measure again.
    cached_hint_ = QSize();
    QLayout::invalidate();
}

namespace {

// The size an item takes in its cell. A fixed-size widget (every card) is
// read directly: its size hint would lay out all of its text each time the
// widget is shown again.
QSize natural_size(QLayoutItem *item)
{
    if (const QWidget *widget = item->widget(); widget && widget->minimumSize() == widget->maximumSize())
        return widget->minimumSize();
    return item->sizeHint();
}

} // namespace

CardGridLayout::Placement CardGridLayout::placement() const
{
    Placement placed;
    for (QLayoutItem *item : items_) {
        if (item->isEmpty()) // a hidden widget
            continue;
        // Kept out of cells, so the notice neither takes a grid position nor enlarges the common
        // cell size.
        if (full_width_ && item->widget() == full_width_) {
            placed.full = item;
            continue;
        }
        placed.cells.append(item);
        placed.cell = placed.cell.expandedTo(natural_size(item));
    }
    return placed;
}

QSize CardGridLayout::size_for(const Placement &placed) const
{
    const QMargins margins = contentsMargins();
    const int gap = spacing();
    QSize inner;
    if (!placed.cells.isEmpty()) {
        const int columns = int(std::min<qsizetype>(COLUMNS, placed.cells.size()));
        // Rounds up so that an odd last card gets its own row. Five cards of 300 by 200 with a gap
        // of 20 give 2 columns and (5 + 1) / 2 = 3 rows, so 620 by 640 before margins.
        const int rows = int((placed.cells.size() + COLUMNS - 1) / COLUMNS);
        inner = QSize(columns * placed.cell.width() + (columns - 1) * gap,
                      rows * placed.cell.height() + (rows - 1) * gap);
    }
    if (placed.full)
        inner = inner.expandedTo(placed.full->minimumSize());
    return inner.grownBy(margins);
}

QSize CardGridLayout::sizeHint() const
{
    if (!cached_hint_.isValid())
        cached_hint_ = size_for(placement());
    return cached_hint_;
}

QSize CardGridLayout::minimumSize() const
{
    return sizeHint();
}

void CardGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const Placement placed = placement();
    const QRect area = rect.marginsRemoved(contentsMargins());
    if (placed.full)
        placed.full->setGeometry(area);
    if (placed.cells.isEmpty())
        return;

    // Spare room is shared evenly between the cells, each card centred in its own.
    const int gap = spacing();
    const int columns = int(std::min<qsizetype>(COLUMNS, placed.cells.size()));
    const int rows = int((placed.cells.size() + COLUMNS - 1) / COLUMNS);
    const auto cell_bounds = [gap](int available, int cells, int least, int index) {
        // Cells never shrink below the largest card; in too small an area they run past its edge
        // instead. Taking both ends from the running product loses no pixel to rounding: 641
        // available, 2 cells of at least 300 and a gap of 20 leave 621, so the first cell starts
        // at 0 and is 310 wide, the second starts at 330 and is 311 wide, ending at 641.
        const int room = std::max(available - (cells - 1) * gap, cells * least);
        const int start = index * room / cells;
        const int end = (index + 1) * room / cells;
        return std::pair{start + index * gap, end - start};
    };
    for (qsizetype i = 0; i < placed.cells.size(); ++i) {
        const auto [x, width] = cell_bounds(area.width(), columns, placed.cell.width(), int(i % COLUMNS));
        const auto [y, height] = cell_bounds(area.height(), rows, placed.cell.height(), int(i / COLUMNS));
        QLayoutItem *item = placed.cells.at(i);
        const QSize size = natural_size(item);
        const QRect cell_rect(area.left() + x + (width - size.width()) / 2,
                              area.top() + y + (height - size.height()) / 2, size.width(), size.height());
        // A widget is placed directly: the item would ask for its size hint again.
        if (QWidget *widget = item->widget())
            widget->setGeometry(cell_rect);
        else
            item->setGeometry(cell_rect);
    }
}
