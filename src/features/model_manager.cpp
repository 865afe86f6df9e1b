/*
 * Lists the installed Ollama models in a table that can be sorted and searched, and deletes one
 * after a confirmation, both by running the ollama command and reading its output. load_models is
 * the centre: start-up, Refresh, a successful download and a successful deletion lead to it, and
 * it fills the table with models, a "none found" row or an error. The Delete buttons are painted,
 * not real widgets, so an event filter on the table's viewport works out hovering and clicks from
 * the same rectangle the painting uses. Cells carry hidden values under two item roles, one to
 * sort by and one to mark a Delete cell. A small dialog wraps the widget and adds a Close button.
 */
#include "features/model_manager.h"

#include "core/ollama/ollama_command.h"
#include "core/ollama/ollama_downloads.h"
#include "core/ollama/ollama_installed.h"
#include "core/ollama/ollama_output.h"
#include "core/ollama/ollama_pull.h"
#include "utils/dialog_provider.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QFont segoe(int points, bool bold = false)
{
    QFont font(QStringLiteral("Segoe UI"), points);
    font.setBold(bold);
    return font;
}

// Marks the Actions cell of a model row, which shows a Delete button.
constexpr int DELETE_ROLE = Qt::UserRole + 1;
// The value a column sorts by when it is not its text (bytes, age in seconds).
constexpr int SORT_ROLE = Qt::UserRole + 2;

// Inner spacing of the table's cells (its style sheet).
constexpr int CELL_PADDING = 8;

// Gives the probe button in setup_ui its size, through the padding and the font weight.
// DeleteButtonDelegate::paint repeats the two colours, the radius of 4 and the weight by hand, so
// a change here has to be made there too.
const char DELETE_STYLE[] =
    "QPushButton { padding: 6px 12px; background-color: #c42b1c; color: white; border: none;"
    " border-radius: 4px; font-weight: 600; }"
    "QPushButton:hover { background-color: #e03c2d; }";

// A cell that sorts by its sort value when both cells have one, else by text.
class SortableItem final : public QTableWidgetItem
{
public:
    using QTableWidgetItem::QTableWidgetItem;

    // Sizes compare by bytes: 2.0 GB comes after 986 MB, although as text "2" would come before
    // "9". A value missing on one side puts that cell last in ascending order and, since a
    // descending sort swaps the operands, first in descending order.
    bool operator<(const QTableWidgetItem &other) const override
    {
        const QVariant mine = data(SORT_ROLE);
        const QVariant theirs = other.data(SORT_ROLE);
        if (mine.isValid() && theirs.isValid())
            return mine.toLongLong() < theirs.toLongLong();
        if (mine.isValid() != theirs.isValid())
            return mine.isValid(); // known values before unknown ones
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

// Paints each row's Delete button in the Actions column. Painted rather than a
// widget per row, so that a table of thousands of models is built at once.
class DeleteButtonDelegate final : public QStyledItemDelegate
{
public:
    DeleteButtonDelegate(QSize button_size, QObject *parent)
        : QStyledItemDelegate(parent)
        , button_size(button_size)
    {
    }

    QSize button_size;
    int hovered_row = -1;

    // Centres the button in the cell and shrinks it where the cell is smaller. A button of 80 by
    // 30 in a cell of 120 by 46 leaves 20 pixels at each side and 8 above and below. Painting and
    // mouse handling both use this rectangle, so the area that reacts is the area that is seen.
    QRect button_rect(const QRect &cell) const
    {
        QRect area(QPoint(), button_size.boundedTo(cell.size()));
        area.moveCenter(cell.center());
        return area;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base class goes first: it draws the cell's background and selection, which would
        // otherwise cover the button.
        QStyledItemDelegate::paint(painter, option, index);
        if (!index.data(DELETE_ROLE).toBool())
            return;
        const QRect area = button_rect(option.rect);
        // The view paints its other cells with this same painter, so the pen, brush, font and
        // render hint are put back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(index.row() == hovered_row ? 0xe03c2d : 0xc42b1c));
        painter->drawRoundedRect(area, 4, 4);
        QFont font = segoe(10);
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(area, Qt::AlignCenter, QStringLiteral("Delete"));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The Actions column is resized to its contents, and this hint gives it its width. With an
        // 80 by 30 button the hint is 96 by 46, the padding being counted on both sides.
        if (index.data(DELETE_ROLE).toBool())
            return button_size + QSize(2 * CELL_PADDING, 2 * CELL_PADDING);
        return QStyledItemDelegate::sizeHint(option, index);
    }
};

// A model cell; its font (Segoe UI 10 pt) is the table's own, set once.
QTableWidgetItem *cell(const QString &text, const QVariant &sort_value = QVariant())
{
    auto *item = new SortableItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // An invalid value leaves the role unset, which is how SortableItem recognises an unknown size
    // or age.
    if (sort_value.isValid())
        item->setData(SORT_ROLE, sort_value);
    return item;
}

// The cast is unchecked. It holds because setup_ui installs a DeleteButtonDelegate on column 3, so
// this may be called only after that and the column must keep that delegate type.
DeleteButtonDelegate *delete_delegate(const QTableWidget *table)
{
    return static_cast<DeleteButtonDelegate *>(table->itemDelegateForColumn(3));
}

} // namespace

ModelManagerWidget::ModelManagerWidget(QWidget *parent)
    : QWidget(parent)
{
    // Has to come first, because load_models writes to the table and labels created here.
    setup_ui();
    // A model pulled anywhere in the application shows here without a Refresh.
    connect(&DownloadRegistry::instance(), &DownloadRegistry::download_ended, this,
            [this](Download *, bool success) {
                // An unsuccessful download leaves the table as it is. After a successful one the
                // whole list is read again, so the download itself is not needed here.
                if (success)
                    load_models();
            });
    // Runs the list command within the constructor, so creating the widget waits for its result.
    load_models();
}

void ModelManagerWidget::setup_ui()
{
    // The item rule sets no colour, so a cell's own colour (the red error row) shows.
    setStyleSheet(QStringLiteral(
        "QWidget { background-color: #252526; }"
        "QLabel { background-color: transparent; }"
        "QTableWidget { background-color: #1e1e1e; color: #e0e0e0; border: 1px solid #3e3e42; border-radius: 4px;"
        " gridline-color: #3e3e42; }"
        "QTableWidget::item { padding: 8px; }"
        "QTableWidget::item:selected { background-color: #0e639c; }"
        "QHeaderView::section { background-color: #2d2d30; color: #e0e0e0; padding: 10px; border: none;"
        " border-bottom: 2px solid #3e3e42; font-weight: 600; }"
        "QHeaderView::section:vertical { background-color: #1e1e1e; color: #a0a0a0; padding: 0px 6px;"
        " border: none; border-right: 1px solid #3e3e42; font-weight: normal; }"
        "QTableView QTableCornerButton::section { background-color: #2d2d30; border: none; }"
        "QLineEdit { background-color: #1e1e1e; color: #e0e0e0; border: 1px solid #3e3e42; border-radius: 4px;"
        " padding: 6px 8px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("Local Ollama Models"), this);
    title->setFont(segoe(18, true));
    title->setStyleSheet(QStringLiteral("color: #ffffff;"));
    auto *subtitle = new QLabel(QStringLiteral("Manage your downloaded models"), this);
    subtitle->setFont(segoe(11));
    subtitle->setStyleSheet(QStringLiteral("color: #a0a0a0; margin-bottom: 10px;"));
    layout->addWidget(title);
    layout->addWidget(subtitle);

    search_input = new QLineEdit(this);
    search_input->setPlaceholderText(QStringLiteral("Search installed models..."));
    search_input->setClearButtonEnabled(true);
    search_input->setFont(segoe(10));
    layout->addWidget(search_input);

    models_table = new QTableWidget(this);
    models_table->setColumnCount(4);
    models_table->setHorizontalHeaderLabels(
        {QStringLiteral("Model Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QStringLiteral("Actions")});
    QHeaderView *header = models_table->horizontalHeader();
    // The name column takes the width that the other three leave over, as those are only as wide
    // as their contents.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Rows keep the tool's order until the user picks a column to sort by.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Every row is tall enough for a Delete button within the cells' inner spacing.
    {
        // This button is never shown. It is built only to ask the current style how large a real
        // Delete button would be, and the painted ones then take that size. It is destroyed at the
        // end of the block.
        QPushButton probe(QStringLiteral("Delete"));
        probe.setFont(segoe(10));
        probe.setStyleSheet(QString::fromLatin1(DELETE_STYLE));
        delete_button_size_ = probe.sizeHint();
        models_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Rows have one fixed height, so none has to be measured. A button 30 pixels high gives
        // rows of 46.
        models_table->verticalHeader()->setDefaultSectionSize(delete_button_size_.height() + 2 * CELL_PADDING);
    }
    // The view does not take ownership of a delegate, so the table is made its parent and frees
    // it. The size must have been measured before this point.
    models_table->setItemDelegateForColumn(3, new DeleteButtonDelegate(delete_button_size_, models_table));
    models_table->setFont(segoe(10));
    models_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    models_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without tracking, move events arrive only while a mouse button is held, and hovering would
    // not be noticed.
    models_table->setMouseTracking(true);
    // Mouse events of a table go to its viewport, so the filter is installed there and not on the
    // table.
    models_table->viewport()->installEventFilter(this);
    layout->addWidget(models_table, 1);

    summary_label = new QLabel(this);
    summary_label->setFont(segoe(10));
    summary_label->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
    layout->addWidget(summary_label);

    status_label = new QLabel(this);
    status_label->setFont(segoe(10));
    status_label->setStyleSheet(QStringLiteral("color: #888888;"));
    layout->addWidget(status_label);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    const QString button_style = QStringLiteral(
        "QPushButton { padding: 8px 20px; background-color: #3e3e42; color: white; border: none;"
        " border-radius: 4px; font-weight: 600; }"
        "QPushButton:hover { background-color: #4e4e52; }");
    downloads_button = new QPushButton(QStringLiteral("Downloads"), this);
    downloads_button->setToolTip(QStringLiteral("Every download of this session"));
    refresh_button = new QPushButton(QStringLiteral("Refresh"), this);
    for (QPushButton *button : {downloads_button, refresh_button}) {
        button->setFont(segoe(11));
        button->setMinimumHeight(36);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(button_style);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    connect(refresh_button, &QPushButton::clicked, this, &ModelManagerWidget::load_models);
    connect(downloads_button, &QPushButton::clicked, this, &ModelManagerWidget::downloads_requested);
    connect(search_input, &QLineEdit::textChanged, this, &ModelManagerWidget::apply_search);
}

// Empties the table before running the command, so that old rows are never left standing beside an
// error. Every path then ends in one of show_error, show_no_models or show_models, which also
// replace the "Loading models..." text.
void ModelManagerWidget::load_models()
{
    models_table->clearSpans();
    models_table->setRowCount(0);
    summary_label->clear();
    status_label->setText(QStringLiteral("Loading models..."));

    const OllamaResult result = run_ollama({QStringLiteral("list")}, list_timeout_ms);
    // The first three outcomes gave no complete run to judge, so each has its own message. A crash
    // goes on to the succeeded() test below and is reported with whatever the tool printed.
    switch (result.outcome) {
    case OllamaResult::Outcome::NotFound:
        show_error(QStringLiteral("Ollama is not installed or not in PATH"));
        return;
    case OllamaResult::Outcome::Timeout:
        show_error(QStringLiteral("Timeout while connecting to Ollama"));
        return;
    case OllamaResult::Outcome::FailedToStart:
        show_error(QStringLiteral("Error loading models: %1").arg(result.error));
        return;
    case OllamaResult::Outcome::Crashed: // ended by a signal: no exit status 0
    case OllamaResult::Outcome::Finished:
        break;
    }
    if (!result.succeeded()) {
        // The tool's own first error line says why (the server is not running, ...).
        QString reason = first_readable_line(result.std_err);
        // The standard output is tried only when the error output has no readable line. If both
        // are empty, show_error leaves out the second row.
        if (reason.isEmpty())
            reason = first_readable_line(result.std_out);
        show_error(QStringLiteral("Failed to retrieve models from Ollama"), reason);
        return;
    }

    const QList<InstalledModel> installed = parse_list_output(result.std_out);
    // Reached only after a successful listing, so a failure does not overwrite the shared list. It
    // comes before the empty check so that an empty result is passed on too, as after deleting the
    // last model.
    InstalledModels::instance().set_listed(installed);
    if (installed.isEmpty()) {
        show_no_models();
        // An empty list is not an error: the total is shown as zero and the free space is still
        // given.
        show_summary(0);
        return;
    }
    show_models(installed);
}

void ModelManagerWidget::show_models(const QList<InstalledModel> &installed)
{
    // Linear in the rows: filled with sorting off, without repaints and without a
    // change signal per cell (the view hears of them all at once), then sorted once.
    models_table->setUpdatesEnabled(false);
    // With sorting on, setting a cell in the sorted column could move its row at once, and the
    // remaining cells of that model would then land in another model's row.
    models_table->setSortingEnabled(false);
    models_table->clearSpans();
    models_table->setRowCount(0);
    models_table->verticalHeader()->setVisible(true);
    const int rows = int(installed.size());
    models_table->setRowCount(rows);
    qint64 total = 0;
    {
        // The inner block ends the signal blocking before dataChanged is emitted below; inside it,
        // that signal would be blocked as well.
        const QSignalBlocker quiet(models_table->model());
        for (int row = 0; row < rows; ++row) {
            const InstalledModel &model = installed.at(row);
            models_table->setItem(row, 0, cell(model.name));
            const std::optional<qint64> bytes = parse_byte_size(model.size);
            // A size that cannot be parsed adds nothing to the total, though its text is still
            // shown in the row.
            total += bytes.value_or(0);
            models_table->setItem(row, 1, cell(model.size, bytes ? QVariant(*bytes) : QVariant()));
            // The age counts up from now, so ascending order puts the most recently modified model
            // first: 3600 seconds comes before 86400.
            const std::optional<qint64> age = parse_list_age(model.modified);
            models_table->setItem(row, 2, cell(model.modified, age ? QVariant(*age) : QVariant()));
            auto *actions = new SortableItem();
            actions->setFlags(actions->flags() & ~Qt::ItemIsEditable);
            actions->setData(DELETE_ROLE, true);
            models_table->setItem(row, 3, actions);
        }
    }
    // With no rows the last index would be row -1, which is not valid, so the signal is left out.
    if (rows > 0)
        emit models_table->model()->dataChanged(models_table->model()->index(0, 0),
                                                models_table->model()->index(rows - 1, 3));
    // Turning sorting on sorts at once by the column the header indicates, so a choice the user
    // made earlier survives a reload.
    models_table->setSortingEnabled(true);
    models_table->setUpdatesEnabled(true);
    // The new rows start out visible, so a search term still in the box has to be applied to them
    // again.
    if (!search_input->text().trimmed().isEmpty())
        apply_search();
    show_summary(total);
    // Counts every installed model, including those the search hides.
    status_label->setText(QStringLiteral("Found %1 model(s)").arg(installed.size()));
}

void ModelManagerWidget::show_summary(qint64 total_bytes)
{
    // The space is asked for the models' own directory, which may lie on another disk than the
    // application. A negative result means it could not be found out, while 0 is a real value and
    // is shown as a size.
    const qint64 free = free_disk_space(ollama_models_directory());
    summary_label->setText(QStringLiteral("Total size: %1 \u00b7 Free space: %2")
                               .arg(human_bytes(total_bytes), free < 0 ? QStringLiteral("unknown") : human_bytes(free)));
    summary_label->setToolTip(ollama_models_directory());
}

// Only hides or shows rows and runs no command. The match ignores case and may be anywhere in the
// name, so "LAMA" keeps "codellama" visible. An empty term, or one of blanks only, shows every row
// again.
void ModelManagerWidget::apply_search()
{
    const QString term = search_input->text().trimmed();
    for (int row = 0; row < models_table->rowCount(); ++row) {
        const QTableWidgetItem *item = models_table->item(row, 0);
        // Message rows span all four columns, so a column span of 1 tells a model from a message.
        // Without this test, typing in the search box could hide an error.
        const bool model_row = models_table->columnSpan(row, 0) == 1 && item;
        models_table->setRowHidden(row, model_row && !term.isEmpty() && !item->text().contains(term, Qt::CaseInsensitive));
    }
}

void ModelManagerWidget::show_spanning_messages(const QStringList &texts, bool error)
{
    // The texts have to stay in the order given, a message and then its reason. Sorting stays off
    // until show_models turns it on again.
    models_table->setSortingEnabled(false);
    models_table->clearSpans();
    // Changing the row count keeps cells that already exist. load_models has emptied the table
    // beforehand, so no Delete cell remains underneath a message.
    models_table->setRowCount(int(texts.size()));
    // A message is not a model: it carries no row number.
    models_table->verticalHeader()->setVisible(false);
    for (int row = 0; row < texts.size(); ++row) {
        auto *item = new QTableWidgetItem(texts.at(row));
        item->setFont(segoe(row == 0 ? 11 : 10));
        item->setTextAlignment(Qt::AlignCenter);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (error)
            item->setForeground(QColor(Qt::red));
        models_table->setItem(row, 0, item);
        models_table->setSpan(row, 0, 1, 4);
    }
}

void ModelManagerWidget::show_no_models()
{
    show_spanning_messages({QStringLiteral("No local models found")}, false);
    status_label->setText(QStringLiteral("No models installed"));
}

// Shows the message in the first row and, if there is one, the tool's own reason in a second. The
// summary line stays empty, as load_models cleared it.
void ModelManagerWidget::show_error(const QString &message, const QString &reason)
{
    QStringList rows{QStringLiteral("\u26a0 ") + message};
    if (!reason.isEmpty())
        rows.append(reason);
    show_spanning_messages(rows, true);
    status_label->setText(QStringLiteral("Error"));
}

// Gives the button's place in viewport coordinates, or an empty rectangle for a message row, a
// hidden row or a row that does not exist. An empty rectangle contains no point, so delete_row_at
// needs no separate test for these.
QRect ModelManagerWidget::delete_button_rect(int row) const
{
    const QModelIndex index = models_table->model()->index(row, 3);
    if (!index.data(DELETE_ROLE).toBool() || models_table->isRowHidden(row))
        return QRect();
    return delete_delegate(models_table)->button_rect(models_table->visualRect(index));
}

// Returns a row only when the point is on the button itself; the space around it in the same cell
// gives -1, like any other column.
int ModelManagerWidget::delete_row_at(const QPoint &position) const
{
    const QModelIndex index = models_table->indexAt(position);
    if (!index.isValid() || index.column() != 3)
        return -1;
    return delete_button_rect(index.row()).contains(position) ? index.row() : -1;
}

// The row is kept here, to notice changes, and in the delegate, to choose the colour, so both have
// to be set together. The early return spares a repaint for every mouse move within one button.
void ModelManagerWidget::set_hovered_delete(int row)
{
    if (row == hovered_delete_)
        return;
    hovered_delete_ = row;
    delete_delegate(models_table)->hovered_row = row;
    if (row >= 0)
        models_table->viewport()->setCursor(Qt::PointingHandCursor);
    else
        models_table->viewport()->unsetCursor();
    // Repaints the whole viewport, because both the button just left and the one just entered may
    // change colour.
    models_table->viewport()->update();
}

bool ModelManagerWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != models_table->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        set_hovered_delete(delete_row_at(static_cast<QMouseEvent *>(event)->position().toPoint()));
        break;
    case QEvent::Leave:
        set_hovered_delete(-1);
        break;
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Remembers where the press began, since a click counts only if press and release hit the
        // same button. Any other mouse button resets it to -1.
        pressed_delete_ = mouse->button() == Qt::LeftButton ? delete_row_at(mouse->position().toPoint()) : -1;
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const int row = delete_row_at(mouse->position().toPoint());
        // Pressing on row 2 and releasing on row 3 deletes nothing. The test for row >= 0 is
        // needed because a press and a release that both miss the buttons would match as -1 and
        // -1.
        const bool clicked = mouse->button() == Qt::LeftButton && row >= 0 && row == pressed_delete_;
        // Cleared before delete_model runs, which opens dialogs and may rebuild the table, so no
        // old row number outlasts the click.
        pressed_delete_ = -1;
        if (clicked) {
            // Read when clicked: sorting may have moved the model to another row.
            const QString name = models_table->item(row, 0)->text();
            // The release is taken here, so the view never sees the rows that deleting replaces.
            delete_model(name);
            return true;
        }
        break;
    }
    default:
        break;
    }
    // The other events go on to the table, so selecting and scrolling work as usual even when the
    // press was on a button.
    return QWidget::eventFilter(watched, event);
}

// Asks first, with No as the default button, and then runs the tool's "rm" command. Rows are never
// removed directly: after a success load_models reads the list again, so the table shows what the
// tool reports.
void ModelManagerWidget::delete_model(const QString &model_name)
{
    const auto answer = DialogProvider::question(
        this, QStringLiteral("Confirm Deletion"),
        QStringLiteral("Are you sure you want to delete the model:\n\n%1\n\nThis action cannot be undone.")
            .arg(model_name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    status_label->setText(QStringLiteral("Deleting %1...").arg(model_name));
    const OllamaResult result = run_ollama({QStringLiteral("rm"), model_name}, rm_timeout_ms);
    switch (result.outcome) {
    case OllamaResult::Outcome::Timeout:
        DialogProvider::warning(this, QStringLiteral("Error"), QStringLiteral("Timeout while deleting model"));
        status_label->setText(QStringLiteral("Timeout"));
        return;
    // In both cases the tool did not run, so there is no output to read and the message comes from
    // result.error.
    case OllamaResult::Outcome::NotFound:
    case OllamaResult::Outcome::FailedToStart:
        DialogProvider::warning(this, QStringLiteral("Error"),
                                QStringLiteral("Error deleting model:\n\n%1").arg(result.error));
        status_label->setText(QStringLiteral("Error"));
        return;
    case OllamaResult::Outcome::Crashed: // ended by a signal: no exit status 0
    case OllamaResult::Outcome::Finished:
        break;
    }
    if (result.succeeded()) {
        DialogProvider::information(this, QStringLiteral("Success"),
                                    QStringLiteral("Model '%1' has been deleted successfully.").arg(model_name));
        // Runs after the message box is closed. It also replaces the "Deleting..." status and
        // passes the shorter list on to InstalledModels.
        load_models();
        return;
    }
    // The tool draws a spinner on stderr: show only its readable lines.
    QString reason = readable_terminal_text(result.std_err);
    if (reason.isEmpty())
        reason = readable_terminal_text(result.std_out);
    // The last resort when neither stream has readable text. An exit status of 1 without output,
    // for example, gives "ollama exited with status 1".
    if (reason.isEmpty())
        reason = result.outcome == OllamaResult::Outcome::Crashed
                     ? QStringLiteral("ollama ended abnormally: %1").arg(result.error)
                     : QStringLiteral("ollama exited with status %1").arg(result.exit_code);
    DialogProvider::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to delete model:\n\n%1").arg(reason));
    status_label->setText(QStringLiteral("Deletion failed"));
}

// Wraps the widget in a window of its own. Since the widget loads its list when constructed,
// creating this dialog runs the list command before anything is shown.
ModelManager::ModelManager(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Local Models Manager"));
    setMinimumSize(700, 500);
    setStyleSheet(QStringLiteral("QDialog { background-color: #252526; }"));
    auto *layout = new QVBoxLayout(this);
    // The widget already keeps 24 pixels of space on each side, so the dialog adds none of its
    // own.
    layout->setContentsMargins(0, 0, 0, 0);
    widget = new ModelManagerWidget(this);
    layout->addWidget(widget, 1);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setFont(segoe(11));
    close_button->setMinimumHeight(36);
    close_button->setCursor(Qt::PointingHandCursor);
    close_button->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 8px 20px; background-color: #0e639c; color: white; border: none;"
        " border-radius: 4px; font-weight: 600; }"
        "QPushButton:hover { background-color: #1177bb; }"));
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
}
