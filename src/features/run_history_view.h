#pragma once
// The " History" tab: every recorded run of every automation (from the
// editor, the scheduler and quorvel-run), newest first, filtered by
// automation and status; a run's nodes with their state, time, output and
// error; and the way back to the automation ("Open automation", "Run again").

#include "core/history/history_store.h"

#include <QFutureWatcher>
#include <QWidget>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTextEdit;

// What one load of the list brought back from the database.
struct HistoryListing {
    std::vector<HistoryRun> runs;
    QStringList automation_names;
    QString problem; // set when the database could not be opened
    QString notice;  // set when an unreadable database was set aside
};

// One run's detail as loaded.
struct HistoryRunDetail {
    qint64 run_id = 0;
    std::vector<HistoryNodeRun> nodes;
};

class RunHistoryView final : public QWidget {
    Q_OBJECT
public:
    // Reads database_path; follows the application's recorder, so runs of
    // this process show as they are written.
    explicit RunHistoryView(const QString &database_path = history_database_path(), QWidget *parent = nullptr);
    ~RunHistoryView() override;

    // The run of a row of the runs table; 0 when none.
    qint64 run_id_at(int row) const;
    qint64 selected_run_id() const;
    bool is_loading() const;

    QComboBox *automation_combo = nullptr;
    QComboBox *status_combo = nullptr;
    QPushButton *refresh_button = nullptr;
    QTableWidget *runs_table = nullptr;
    QTableWidget *nodes_table = nullptr;
    QTextEdit *detail_text = nullptr;
    QLabel *summary_label = nullptr;
    QPushButton *open_button = nullptr;
    QPushButton *run_again_button = nullptr;

public slots:
    // Reads the list again (off the user-interface thread), keeping the selection.
    void refresh();

signals:
    void open_automation_requested(const QString &automation_name);
    void run_again_requested(const QString &automation_name);
    // A list or a run's nodes has been shown.
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void show_listing(const HistoryListing &listing);
    void show_detail(const HistoryRunDetail &detail);
    void on_run_selected();
    void on_node_selected();
    void update_buttons();
    const HistoryRun *selected_run() const;

    const QString database_path_;
    std::vector<HistoryRun> runs_;
    HistoryRunDetail detail_;
    QFutureWatcher<HistoryListing> list_watcher_;
    QFutureWatcher<HistoryRunDetail> detail_watcher_;
    bool refresh_again_ = false;
    qint64 wanted_run_ = 0;
};

// The text of a duration for the tables: "850 ms", "4.2 s", "3 min 05 s".
QString history_duration_text(double seconds);
