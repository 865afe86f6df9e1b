#pragma once
// The browse window: the model catalogue as a grid of cards, narrowed by a
// search text and the filter window, with downloads started from the cards.

#include "core/catalogue/model_filter.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <vector>

class CardGridLayout;
class DownloadManager;
class FilterWindow;
class ModelCard;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// Downloads started here belong to the application and outlive this window.
class BrowseModelsWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit BrowseModelsWindow(QWidget *parent = nullptr);
    ~BrowseModelsWindow() override;

    // The filter test of the grid (reads nothing but its arguments).
    static bool model_matches_filter(const ModelRecord &model, const FilterCriteria &criteria);

    FilterCriteria current_filters;
    QPointer<FilterWindow> filter_window;
    QList<DownloadManager *> _downloads;
    QLineEdit *search_input = nullptr;
    QPushButton *filter_button = nullptr;
    QPushButton *clear_filter_button = nullptr;
    QPushButton *downloads_button = nullptr; // opens the downloads panel
    QLabel *filter_status_label = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *scroll_content = nullptr;
    // Holds every card for the window's life; a search or filter only hides and shows them.
    CardGridLayout *grid = nullptr;
    QLabel *empty_label = nullptr; // "No models match your filters"
    // One card per catalogue model, in catalogue order.
    std::vector<ModelCard *> model_cards;

public slots:
    void update_grid();
    void open_filter_window();
    void on_filters_applied(const FilterCriteria &criteria);
    void clear_all_filters();
    void open_download_manager(const ModelRecord &model);
    // Ticks the size chips of the installed tags on every card.
    void mark_installed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build_ui();
    // Shows the content of the shown cards in or near the visible part of the
    // grid; the other cards may keep theirs hidden.
    void show_contents_in_view();
};
