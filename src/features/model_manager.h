#pragma once
// The " Local Models" tab: the models installed in the local Ollama server,
// with deletion; and a dialog that wraps it for use outside the main window.

#include <QDialog>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

// Lists the installed models (`ollama list`) and deletes them (`ollama rm`).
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

public slots:
    void load_models();
    void show_no_models();
    void show_error(const QString &message);
    void delete_model(const QString &model_name);

private:
    void setup_ui();
    void show_spanning_message(const QString &text, bool error);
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
