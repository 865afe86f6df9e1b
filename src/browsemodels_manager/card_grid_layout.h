#pragma once
// The layout of the browse window's cards: every card stays in it for the
// window's life, and the shown ones flow two to a row in the order they were
// added, so narrowing or widening the grid only hides and shows cards.

#include <QLayout>
#include <QList>

// Places its shown widgets as a two-column grid of equal cells would (each
// widget centred in its cell, spare room shared evenly between the cells);
// hidden widgets take no cell. A full-width widget, when shown, fills the
// whole area alone (the "nothing matches" notice).
class CardGridLayout final : public QLayout
{
public:
    static constexpr int COLUMNS = 2;

    explicit CardGridLayout(QWidget *parent = nullptr);
    ~CardGridLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override;
    void invalidate() override;

    // The widget shown alone, filling the area, when it is visible.
    void set_full_width_widget(QWidget *widget);

private:
    struct Placement {
        QList<QLayoutItem *> cells; // the shown items, in order
        QLayoutItem *full = nullptr; // the full-width item when shown
        QSize cell;                  // the largest size hint among the shown items
    };
    Placement placement() const;
    QSize size_for(const Placement &placed) const;

    QList<QLayoutItem *> items_;
    QWidget *full_width_ = nullptr;
    mutable QSize cached_hint_;
};
