/*
 * Builds a window with three tabs of check boxes and turns the ticked ones into a FilterCriteria
 * for whoever listens to filters_applied. The label lists drive everything: each label becomes a
 * check box, and its lower-cased text becomes the value put in the criteria. Apply gathers the
 * three groups, sends them and closes the window, while Clear All unticks every box and sends
 * empty criteria with the window left open. The check boxes themselves hold the selection, so
 * there is no second copy to keep in step.
 */
#include "browsemodels_manager/filter_window.h"

#include "core/base/console_output.h"
#include "utils/screen_manager.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

// These texts are both what the user sees and, lower-cased, what the filter receives, so rewording
// a label also changes the value sent: "DeepSeek" goes out as "deepseek".
const QStringList FilterWindow::TAG_LABELS{
    QStringLiteral("Chat"),   QStringLiteral("Instruct"), QStringLiteral("Code"),     QStringLiteral("Fun"),
    QStringLiteral("Vision"), QStringLiteral("Tools"),    QStringLiteral("Thinking"), QStringLiteral("Embedding")};
const QStringList FilterWindow::COMPANY_LABELS{
    QStringLiteral("DeepSeek"), QStringLiteral("Mistral"), QStringLiteral("Hermes"), QStringLiteral("Llama"),
    QStringLiteral("Phi"), QStringLiteral("Qwen"), QStringLiteral("Gemma")};
const QStringList FilterWindow::SIZE_LABELS{QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")};

// Searches in insertion order and returns the first match. The label must match exactly, upper and
// lower case included; an unknown one gives null, so callers have to check.
QCheckBox *LabeledCheckBoxes::value(const QString &label) const
{
    for (const auto &[text, box] : entries_)
        if (text == label)
            return box;
    return nullptr;
}

QStringList LabeledCheckBoxes::labels() const
{
    QStringList out;
    for (const auto &entry : entries_)
        out.append(entry.first);
    return out;
}

namespace {

// Both colours go into one arg() call, which fills %1 and %2 in a single pass.
QString button_style(const char *background, const char *hover)
{
    return QStringLiteral("QPushButton { color: white; padding: 6px 12px; border-radius: 4px; border: none;"
                          " background-color: %1; }"
                          "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1StringView(background), QLatin1StringView(hover));
}

} // namespace

// Qt::Window makes this a separate window even though it has a parent, which still owns it and
// deletes it.
FilterWindow::FilterWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Filter Options"));
    const QSize size = ScreenManager::get_dialog_window_size(0.2, 0.25, 280, 250);
    const QPoint position = ScreenManager::calculate_window_position(size.width(), size.height());
    setGeometry(QRect(position, size));
    setStyleSheet(QStringLiteral(
        "QWidget { background-color: #1e1e1e; color: white; }"
        "QTabWidget::pane { border: none; }"
        "QTabBar::tab { background-color: #2e2e2e; color: white; padding: 8px; min-width: 80px;"
        " border-top-left-radius: 6px; border-top-right-radius: 6px; }"
        "QTabBar::tab:selected { background-color: #3e3e3e; }"
        "QCheckBox { color: white; spacing: 8px; }"
        "QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid #3e3e42; border-radius: 3px;"
        " background-color: #2d2d30; }"
        "QCheckBox::indicator:checked { background-color: #2e7d32; border: 2px solid #2e7d32; }"
        "QCheckBox::indicator:hover { border: 2px solid #388e3c; }"));

    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    auto [tag_page, tag_boxes] = create_scrollable_tab(TAG_LABELS);
    // Copying the group copies only pointers, so the member refers to the same check boxes that
    // the tab shows.
    tag_checkboxes = tag_boxes;
    tabs->addTab(tag_page, QStringLiteral("Tags"));
    auto [company_page, company_boxes] = create_scrollable_tab(COMPANY_LABELS);
    company_checkboxes = company_boxes;
    tabs->addTab(company_page, QStringLiteral("Company"));
    auto [size_page, size_boxes] = create_scrollable_tab(SIZE_LABELS);
    size_checkboxes = size_boxes;
    tabs->addTab(size_page, QStringLiteral("Size"));
    layout->addWidget(tabs, 1);

    auto *buttons = new QHBoxLayout();
    clear_button = new QPushButton(QStringLiteral("Clear All"), this);
    clear_button->setStyleSheet(button_style("#757575", "#9e9e9e"));
    apply_button = new QPushButton(QStringLiteral("Apply"), this);
    apply_button->setStyleSheet(button_style("#2e7d32", "#388e3c"));
    close_button = new QPushButton(QStringLiteral("Close"), this);
    close_button->setStyleSheet(button_style("#c62828", "#e53935"));
    buttons->addWidget(clear_button, 0, Qt::AlignLeft);
    buttons->addStretch(1);
    buttons->addWidget(apply_button, 0, Qt::AlignRight);
    buttons->addWidget(close_button, 0, Qt::AlignRight);
    layout->addLayout(buttons);

    connect(clear_button, &QPushButton::clicked, this, &FilterWindow::clear_filters);
    connect(apply_button, &QPushButton::clicked, this, &FilterWindow::apply_filters);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
}

// The returned page has no parent yet: the caller must place it, as the constructor does with
// addTab(), which takes ownership. The scroll area owns the frame and the frame owns the boxes, so
// the pointers in the returned group are valid only as long as the page lives.
std::pair<QWidget *, LabeledCheckBoxes> FilterWindow::create_scrollable_tab(const QStringList &labels)
{
    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *frame = new QFrame();
    auto *column = new QVBoxLayout(frame);
    LabeledCheckBoxes boxes;
    for (const QString &label : labels) {
        auto *box = new QCheckBox(label, frame);
        column->addWidget(box);
        boxes.insert(label, box);
    }
    column->addStretch(1);
    // The frame is handed over after its layout is filled, so that the scroll area sizes it with
    // the boxes in place.
    scroll->setWidget(frame);
    return {scroll, boxes};
}

// Reads the boxes afresh on each call. With "Chat" and "Small" ticked, tags holds "chat", sizes
// holds "small" and companies stays empty.
FilterCriteria FilterWindow::collect_filter_criteria() const
{
    FilterCriteria criteria;
    auto take = [](const LabeledCheckBoxes &boxes, QSet<QString> &into) {
        for (const auto &[label, box] : boxes.entries())
            if (box->isChecked())
                into.insert(label.toLower());
    };
    take(tag_checkboxes, criteria.tags);
    take(company_checkboxes, criteria.companies);
    take(size_checkboxes, criteria.sizes);
    return criteria;
}

// The criteria are collected and sent before the window closes, and the ticks are left as they
// are.
void FilterWindow::apply_filters()
{
    const FilterCriteria criteria = collect_filter_criteria();
    console_print(QStringLiteral("Applying filters: ") + criteria.to_string());
    emit filters_applied(criteria);
    close();
}

// Takes effect at once, without Apply: listeners receive default-built criteria. Unticking the
// boxes sends nothing by itself, as no toggle signal is connected here, so a single
// filters_applied goes out.
void FilterWindow::clear_filters()
{
    for (const LabeledCheckBoxes *group : {&tag_checkboxes, &company_checkboxes, &size_checkboxes})
        for (const auto &entry : group->entries())
            entry.second->setChecked(false);
    console_print(QStringLiteral("Clearing all filters"));
    emit filters_applied(FilterCriteria());
}
