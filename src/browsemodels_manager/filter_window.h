#pragma once
// The filter window of the browse window: tags, companies and sizes to
// narrow the catalogue, applied with Apply.

#include "core/catalogue/model_filter.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <utility>

class QCheckBox;
class QPushButton;
class QTabWidget;

// Check boxes by label, in the order of their labels.
class LabeledCheckBoxes final
{
public:
    void insert(const QString &label, QCheckBox *box) { entries_.append({label, box}); }
    QCheckBox *value(const QString &label) const;
    QCheckBox *operator[](const QString &label) const { return value(label); }
    QStringList labels() const;
    qsizetype size() const { return entries_.size(); }
    const QList<std::pair<QString, QCheckBox *>> &entries() const { return entries_; }

private:
    QList<std::pair<QString, QCheckBox *>> entries_;
};

class FilterWindow final : public QWidget
{
    Q_OBJECT

public:
    static const QStringList TAG_LABELS;
    static const QStringList COMPANY_LABELS;
    static const QStringList SIZE_LABELS;

    explicit FilterWindow(QWidget *parent);

    // One tab page holding a check box per label, with the boxes by label.
    std::pair<QWidget *, LabeledCheckBoxes> create_scrollable_tab(const QStringList &labels);
    // The ticked boxes' labels, lower-cased, by tab.
    FilterCriteria collect_filter_criteria() const;

    QTabWidget *tabs = nullptr;
    LabeledCheckBoxes tag_checkboxes;
    LabeledCheckBoxes company_checkboxes;
    LabeledCheckBoxes size_checkboxes;
    QPushButton *clear_button = nullptr;
    QPushButton *apply_button = nullptr;
    QPushButton *close_button = nullptr;

signals:
    void filters_applied(const FilterCriteria &criteria);

public slots:
    void apply_filters();
    void clear_filters();
};
