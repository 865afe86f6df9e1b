#pragma once
// The " Debug" tab: the process-wide log of runs shown as filterable lines,
// counted in a small metrics table, and exported to a JSON file.

#include "core/base/json_value.h"
#include "core/run/run_log.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QWidget>

class QComboBox;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTextEdit;
class QTimer;

// Writes exported log entries to a file off the user-interface thread; takes
// everything it needs at construction.
class LogExport final : public QThread {
    Q_OBJECT
public:
    LogExport(JsonArray entries, QString file_name, QObject *parent = nullptr);

signals:
    // The write is over: error is empty on success.
    void export_done(const QString &error);

protected:
    void run() override;

private:
    const JsonArray entries_;
    const QString file_name_;
};

// Shows the newest entries of the process-wide log (get_run_log()) and follows it.
class DebugConsole final : public QWidget {
    Q_OBJECT
public:
    explicit DebugConsole(QWidget *parent = nullptr);
    ~DebugConsole() override;

    // Add entries to the process-wide log (which the console shows).
    void add_log(const QString &level, const QString &message, const std::optional<QString> &node_id = {},
                 const std::optional<QString> &node_name = {});
    void log_node_execution(const QString &node_name, bool success, double execution_time_s,
                            const std::optional<QString> &error = {});
    void log_workflow_start(const QString &workflow_name);
    void log_workflow_end(const QString &workflow_name, bool success, double total_time_s);

    // The entries held, oldest first (the process-wide ring).
    std::vector<LogEntry> logs() const;

    QComboBox *level_combo = nullptr;
    QComboBox *node_combo = nullptr;
    QPushButton *clear_button = nullptr;
    QPushButton *export_button = nullptr;
    QSplitter *splitter = nullptr;
    QTextEdit *log_display = nullptr;
    QWidget *metrics_widget = nullptr;
    QTableWidget *metrics_table = nullptr;

    QPointer<LogExport> worker; // the export in progress, if any

public slots:
    void filter_logs();
    void clear_logs();
    void export_logs();
    void update_metrics();
    void update_log_display();

signals:
    void log_added(const LogEntry &entry);

private:
    void setup_ui();
    void apply_styles();
    void _on_entry_added(const LogEntry &entry);
    void _on_log_cleared();
    void _on_export_done(const QString &file_name, const QString &error);
    void _append_single_log(const LogEntry &entry);
    void _add_node_choice(const QString &node_name);
    bool _log_matches_filter(const LogEntry &entry) const;

    QSet<QString> _node_names;
    QHash<QString, QString> _cached_metrics;
    QTimer *_update_timer = nullptr;
    QString _current_level_filter = QStringLiteral("All");
    QString _current_node_filter = QStringLiteral("All");
};
