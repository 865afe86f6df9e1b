#pragma once
// The " Local Models" tab: the models installed in the local Ollama server,
// with deletion; and a dialog that wraps it for use outside the main window.

#include "core/ollama/ollama_output.h"

#include <QDialog>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// Lists the installed models (`ollama list`) and deletes them (`ollama rm`).
// The table sorts by any column and is narrowed by a search field; below it
// stand the models' total size and the free space of their disk. It lists
// again by itself after every successful download.
class ModelManagerWidget final : public QWidget
{
    Q_OBJECT

public:
    explicit ModelManagerWidget(QWidget *parent = nullptr);

    // Time limits of the list and remove commands (tests shorten them).
    static inline int list_timeout_ms = 10'000;
    static inline int rm_timeout_ms = 30'000;

    QTableWidget *models_table = nullptr;
    QLabel *status_label = nullptr;
    QPushButton *refresh_button = nullptr;
    QPushButton *downloads_button = nullptr;
    QLineEdit *search_input = nullptr;
    QLabel *summary_label = nullptr; // total size and free space

    // Where the Delete button of a row is painted, in viewport coordinates
    // (an empty rectangle for a row without one).
    QRect delete_button_rect(int row) const;
    // Fills the table with listed models (sorting as the user chose).
    void show_models(const QList<InstalledModel> &installed);

public slots:
    void load_models();
    void show_no_models();
    void show_error(const QString &message, const QString &reason = QString());
    void delete_model(const QString &model_name);
    // Hides the rows whose name does not contain the search text.
    void apply_search();

signals:
    // The Downloads button: the main window opens the downloads panel.
    void downloads_requested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setup_ui();
    void show_spanning_messages(const QStringList &texts, bool error);
    void show_summary(qint64 total_bytes);
    int delete_row_at(const QPoint &position) const;
    void set_hovered_delete(int row);

    QSize delete_button_size_;
    int hovered_delete_ = -1;
    int pressed_delete_ = -1;
};

// A dialog holding a ModelManagerWidget and a Close button.
class ModelManager final : public QDialog
{
    Q_OBJECT

public:
    explicit ModelManager(QWidget *parent = nullptr);

    ModelManagerWidget *widget = nullptr;
    QPushButton *close_button = nullptr;
};
