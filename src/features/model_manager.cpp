#include "features/model_manager.h"

#include "core/ollama_command.h"
#include "core/ollama_output.h"
#include "utils/dialog_provider.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

namespace {

QFont segoe(int points, bool bold = false)
{
    QFont font(QStringLiteral("Segoe UI"), points);
    font.setBold(bold);
    return font;
}

// Gives each row's Delete button its own size, centred in its cell, instead of
// the text area that the cells' inner spacing leaves (too small for a button).
class ActionCellDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &) const override
    {
        QRect area(QPoint(), editor->sizeHint().boundedTo(option.rect.size()));
        area.moveCenter(option.rect.center());
        editor->setGeometry(area);
    }
};

// The Delete button of one row.
QPushButton *delete_button()
{
    auto *button = new QPushButton(QStringLiteral("Delete"));
    button->setFont(segoe(10));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 6px 12px; background-color: #c42b1c; color: white; border: none;"
        " border-radius: 4px; font-weight: 600; }"
        "QPushButton:hover { background-color: #e03c2d; }"));
    return button;
}

// Inner spacing of the table's cells (its style sheet).
constexpr int CELL_PADDING = 8;

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFont(segoe(10));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

ModelManagerWidget::ModelManagerWidget(QWidget *parent)
    : QWidget(parent)
{
    setup_ui();
    load_models();
}

void ModelManagerWidget::setup_ui()
{
    setStyleSheet(QStringLiteral(
        "QWidget { background-color: #252526; }"
        "QTableWidget { background-color: #1e1e1e; border: 1px solid #3e3e42; border-radius: 4px;"
        " gridline-color: #3e3e42; }"
        "QTableWidget::item { padding: 8px; color: #e0e0e0; }"
        "QTableWidget::item:selected { background-color: #0e639c; }"
        "QHeaderView::section { background-color: #2d2d30; color: #e0e0e0; padding: 10px; border: none;"
        " border-bottom: 2px solid #3e3e42; font-weight: 600; }"));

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

    models_table = new QTableWidget(this);
    models_table->setColumnCount(4);
    models_table->setHorizontalHeaderLabels(
        {QStringLiteral("Model Name"), QStringLiteral("Size"), QStringLiteral("Modified"), QStringLiteral("Actions")});
    QHeaderView *header = models_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Every row is tall enough for a Delete button within the cells' inner spacing.
    {
        const std::unique_ptr<QPushButton> probe(delete_button());
        models_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        models_table->verticalHeader()->setDefaultSectionSize(probe->sizeHint().height() + 2 * CELL_PADDING);
    }
    models_table->setItemDelegateForColumn(3, new ActionCellDelegate(models_table));
    models_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    models_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(models_table, 1);

    status_label = new QLabel(this);
    status_label->setFont(segoe(10));
    status_label->setStyleSheet(QStringLiteral("color: #888888;"));
    layout->addWidget(status_label);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    refresh_button = new QPushButton(QStringLiteral("Refresh"), this);
    refresh_button->setFont(segoe(11));
    refresh_button->setMinimumHeight(36);
    refresh_button->setCursor(Qt::PointingHandCursor);
    refresh_button->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 8px 20px; background-color: #3e3e42; color: white; border: none;"
        " border-radius: 4px; font-weight: 600; }"
        "QPushButton:hover { background-color: #4e4e52; }"));
    buttons->addWidget(refresh_button);
    layout->addLayout(buttons);

    connect(refresh_button, &QPushButton::clicked, this, &ModelManagerWidget::load_models);
}

void ModelManagerWidget::load_models()
{
    models_table->clearSpans();
    models_table->setRowCount(0);
    status_label->setText(QStringLiteral("Loading models..."));

    const OllamaResult result = run_ollama({QStringLiteral("list")}, list_timeout_ms);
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
        show_error(QStringLiteral("Failed to retrieve models from Ollama"));
        return;
    }

    const QList<InstalledModel> installed = parse_list_output(result.std_out);
    if (installed.isEmpty()) {
        show_no_models();
        return;
    }
    models_table->setRowCount(int(installed.size()));
    for (int row = 0; row < installed.size(); ++row) {
        const InstalledModel &model = installed.at(row);
        models_table->setItem(row, 0, cell(model.name));
        models_table->setItem(row, 1, cell(model.size));
        models_table->setItem(row, 2, cell(model.modified));
        QPushButton *remove = delete_button();
        const QString name = model.name;
        connect(remove, &QPushButton::clicked, this, [this, name] { delete_model(name); });
        models_table->setCellWidget(row, 3, remove);
    }
    status_label->setText(QStringLiteral("Found %1 model(s)").arg(installed.size()));
}

void ModelManagerWidget::show_spanning_message(const QString &text, bool error)
{
    models_table->clearSpans();
    models_table->setRowCount(1);
    auto *item = new QTableWidgetItem(text);
    item->setFont(segoe(11));
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (error)
        item->setForeground(QColor(Qt::red));
    models_table->setItem(0, 0, item);
    models_table->setSpan(0, 0, 1, 4);
}

void ModelManagerWidget::show_no_models()
{
    show_spanning_message(QStringLiteral("No local models found"), false);
    status_label->setText(QStringLiteral("No models installed"));
}

void ModelManagerWidget::show_error(const QString &message)
{
    show_spanning_message(QStringLiteral("\u26a0 ") + message, true);
    status_label->setText(QStringLiteral("Error"));
}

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
        load_models();
        return;
    }
    // The tool draws a spinner on stderr: show only its readable lines.
    QString reason = readable_terminal_text(result.std_err);
    if (reason.isEmpty())
        reason = readable_terminal_text(result.std_out);
    if (reason.isEmpty())
        reason = result.outcome == OllamaResult::Outcome::Crashed
                     ? QStringLiteral("ollama ended abnormally: %1").arg(result.error)
                     : QStringLiteral("ollama exited with status %1").arg(result.exit_code);
    DialogProvider::warning(this, QStringLiteral("Error"), QStringLiteral("Failed to delete model:\n\n%1").arg(reason));
    status_label->setText(QStringLiteral("Deletion failed"));
}

ModelManager::ModelManager(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Local Models Manager"));
    setMinimumSize(700, 500);
    setStyleSheet(QStringLiteral("QDialog { background-color: #252526; }"));
    auto *layout = new QVBoxLayout(this);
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
