#include "browsemodels_manager/browse_models_window.h"

#include "browsemodels_manager/card_grid_layout.h"
#include "browsemodels_manager/download_manager.h"
#include "browsemodels_manager/downloads_panel.h"
#include "browsemodels_manager/filter_window.h"
#include "browsemodels_manager/model_card.h"
#include "core/base/console_output.h"
#include "core/catalogue/models_data.h"
#include "core/ollama/ollama_installed.h"
#include "utils/dialog_provider.h"
#include "utils/screen_manager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows the wait cursor for as long as it lives, also when construction throws.
class WaitCursor final
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

QString top_button_style(const char *background, const char *hover)
{
    return QStringLiteral("QPushButton { padding: 10px 20px; background-color: %1; color: white;"
                          " border-radius: 8px; font-size: 14px; border: none; }"
                          "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1StringView(background), QLatin1StringView(hover));
}

} // namespace

BrowseModelsWindow::BrowseModelsWindow(QWidget *parent)
    : QWidget(parent)
{
    WaitCursor wait;
    build_ui();
    mark_installed();
    update_grid();
    // The size chips of installed tags carry a tick, kept current after pulls and deletions.
    InstalledModels &installed = InstalledModels::instance();
    connect(&installed, &InstalledModels::changed, this, &BrowseModelsWindow::mark_installed);
    installed.refresh();
}

void BrowseModelsWindow::mark_installed()
{
    const InstalledModels &installed = InstalledModels::instance();
    // Hidden cards too, so a card shown again is current.
    for (ModelCard *card : model_cards)
        card->set_installed_tags(installed.tags_of(card->model.name));
}

BrowseModelsWindow::~BrowseModelsWindow() = default;

void BrowseModelsWindow::build_ui()
{
    setWindowTitle(QStringLiteral("Browse Models"));
    setGeometry(ScreenManager::get_browse_window_geometry().rect());
    setStyleSheet(QStringLiteral("QWidget { background-color: #121212; }"));

    auto *layout = new QVBoxLayout(this);

    auto *search_row = new QHBoxLayout();
    search_input = new QLineEdit(this);
    search_input->setPlaceholderText(QStringLiteral("Search models..."));
    search_input->setStyleSheet(QStringLiteral("QLineEdit { padding: 10px; border-radius: 8px;"
                                               " background-color: #1e1e1e; color: white; font-size: 14px; }"));
    filter_button = new QPushButton(QStringLiteral("Filter"), this);
    filter_button->setStyleSheet(top_button_style("#2e2e2e", "#3e3e3e"));
    clear_filter_button = new QPushButton(QStringLiteral("Clear Filters"), this);
    clear_filter_button->setStyleSheet(top_button_style("#c62828", "#e53935"));
    clear_filter_button->hide();
    search_row->addWidget(search_input, 1);
    search_row->addWidget(filter_button);
    search_row->addWidget(clear_filter_button);
    downloads_button = new QPushButton(QStringLiteral("Downloads"), this);
    downloads_button->setToolTip(QStringLiteral("Every download of this session"));
    downloads_button->setStyleSheet(top_button_style("#2e2e2e", "#3e3e3e"));
    search_row->addWidget(downloads_button);
    layout->addLayout(search_row);

    filter_status_label = new QLabel(QStringLiteral("Showing all models"), this);
    filter_status_label->setStyleSheet(QStringLiteral("color: #888888; font-size: 12px; padding: 5px;"));
    layout->addWidget(filter_status_label);

    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; }"
                                         "QScrollBar { width: 0px; height: 0px; background: transparent; }"));
    scroll_content = new QWidget();
    grid = new CardGridLayout(scroll_content);
    grid->setSpacing(20);
    // Every card is built once, here, and only hidden or shown after. Their
    // content waits hidden until the window shows which cards are in view.
    const QList<ModelRecord> &catalogue = models();
    model_cards.reserve(size_t(catalogue.size()));
    for (const ModelRecord &model : catalogue) {
        auto *card = new ModelCard(model, scroll_content);
        card->set_content_shown(false);
        connect(card, &ModelCard::downloadRequested, this, &BrowseModelsWindow::open_download_manager);
        grid->addWidget(card);
        model_cards.push_back(card);
    }
    empty_label = new QLabel(QStringLiteral("No models match your filters"), scroll_content);
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setStyleSheet(QStringLiteral("color: #888888; font-size: 16px; padding: 50px;"));
    empty_label->hide();
    grid->addWidget(empty_label);
    grid->set_full_width_widget(empty_label);
    scroll->setWidget(scroll_content);
    layout->addWidget(scroll, 1);

    scroll_content->installEventFilter(this);
    scroll->viewport()->installEventFilter(this);

    connect(search_input, &QLineEdit::textChanged, this, &BrowseModelsWindow::update_grid);
    connect(filter_button, &QPushButton::clicked, this, &BrowseModelsWindow::open_filter_window);
    connect(clear_filter_button, &QPushButton::clicked, this, &BrowseModelsWindow::clear_all_filters);
    connect(downloads_button, &QPushButton::clicked, this, [] { DownloadsPanel::show_panel(); });
}

bool BrowseModelsWindow::model_matches_filter(const ModelRecord &model, const FilterCriteria &criteria)
{
    return ::model_matches_filter(model, criteria);
}

void BrowseModelsWindow::update_grid()
{
    const QString term = search_input->text().toLower();
    const QList<ModelRecord> &catalogue = models();

    std::vector<bool> matches(model_cards.size());
    qsizetype shown = 0;
    for (size_t i = 0; i < model_cards.size(); ++i) {
        const ModelRecord &model = model_cards[i]->model;
        matches[i] = model.name.toLower().contains(term) && model_matches_filter(model, current_filters);
        shown += matches[i] ? 1 : 0;
    }

    if (shown == catalogue.size() && term.isEmpty())
        filter_status_label->setText(QStringLiteral("Showing all models"));
    else
        filter_status_label->setText(QStringLiteral("Showing %1 of %2 models").arg(shown).arg(catalogue.size()));
    clear_filter_button->setVisible(!current_filters.is_empty() || !term.isEmpty());

    // Only the cards whose state changes are touched. Each card shown in a
    // visible grid would have the grid laid out again at once (a pass over
    // every card), so the grid stays switched off until all are done and is
    // laid out once after. A card leaving the grid hides its content, so that
    // showing it again is cheap, and only the cards that come into view show
    // their content.
    grid->setEnabled(false);
    for (size_t i = 0; i < model_cards.size(); ++i) {
        ModelCard *card = model_cards[i];
        if (card->isHidden() != matches[i])
            continue;
        if (matches[i]) {
            card->show();
        } else {
            card->set_content_shown(false);
            card->hide();
        }
    }
    empty_label->setVisible(shown == 0);
    show_contents_in_view();
    grid->setEnabled(true);
    // Laid out now, as a card shown would have had it: the scroll area then
    // fits the grid in the same round of events.
    if (scroll_content->isVisible())
        grid->activate();
}

void BrowseModelsWindow::show_contents_in_view()
{
    // The shown cards stand in rows of CardGridLayout::COLUMNS, a card's height
    // and the spacing apart, unless the rows are spread out to fill a viewport
    // that holds them all. The view is where the viewport will stand once the
    // grid is laid out: the scroll position drops when the grid gets shorter.
    const int card_count = int(std::count_if(model_cards.cbegin(), model_cards.cend(),
                                             [](const ModelCard *card) { return !card->isHidden(); }));
    const QMargins margins = grid->contentsMargins();
    const int pitch = ModelCard::CARD_HEIGHT + grid->spacing();
    const int rows = (card_count + CardGridLayout::COLUMNS - 1) / CardGridLayout::COLUMNS;
    const int grid_height = margins.top() + margins.bottom() + rows * pitch - grid->spacing();
    const int view_height = scroll->viewport()->height();
    const int view_top = std::max(0, std::min(-scroll_content->y(), grid_height - view_height));
    // A row of slack each way: the content is ready before it scrolls in.
    const int top = view_top - pitch;
    const int bottom = view_top + view_height + pitch;
    int index = 0;
    for (ModelCard *card : model_cards) {
        if (card->isHidden())
            continue;
        const int row_top = margins.top() + (index++ / CardGridLayout::COLUMNS) * pitch;
        if (row_top < bottom && row_top + ModelCard::CARD_HEIGHT > top)
            card->set_content_shown(true);
    }
}

bool BrowseModelsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Scrolling moves the grid, and resizing the window resizes the viewport:
    // either can bring cards into view.
    const bool grid_moved_or_shown =
        watched == scroll_content && (event->type() == QEvent::Move || event->type() == QEvent::Show);
    const bool view_resized = watched == scroll->viewport() && event->type() == QEvent::Resize;
    if (grid_moved_or_shown || view_resized)
        show_contents_in_view();
    return QWidget::eventFilter(watched, event);
}

bool BrowseModelsWindow::focusNextPrevChild(bool next)
{
    // Tab walks the download buttons of every shown card, in view or not, so
    // every shown card needs its content first.
    for (ModelCard *card : model_cards)
        if (!card->isHidden())
            card->set_content_shown(true);
    return QWidget::focusNextPrevChild(next);
}

void BrowseModelsWindow::open_filter_window()
{
    if (!filter_window) {
        filter_window = new FilterWindow(this);
        connect(filter_window, &FilterWindow::filters_applied, this, &BrowseModelsWindow::on_filters_applied);
    }
    const QPoint corner = filter_button->mapToGlobal(filter_button->rect().bottomLeft());
    filter_window->move(corner.x() - 250, corner.y());
    filter_window->show();
    filter_window->raise();
    filter_window->activateWindow();
}

void BrowseModelsWindow::on_filters_applied(const FilterCriteria &criteria)
{
    console_print(QStringLiteral("Filters applied: ") + criteria.to_string());
    current_filters = criteria;
    update_grid();
}

void BrowseModelsWindow::clear_all_filters()
{
    current_filters.clear();
    search_input->clear();
    if (filter_window)
        filter_window->clear_filters();
    update_grid();
}

void BrowseModelsWindow::open_download_manager(const ModelRecord &model)
{
    const QStringList sizes = model.sizes.isEmpty() ? QStringList{QStringLiteral("latest")} : model.sizes;
    auto *dialog = new DownloadManager(model.name, sizes, this);
    _downloads.append(dialog);
    DialogProvider::exec(*dialog, dialog->windowTitle(), model.name);
}
