#pragma once
// The results the application reports to the user (scheduled runs, downloads,
// imports, problems with the schedules file), kept in one list that every
// window shares, and the bell that shows it in a window's status bar.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <functional>

class QListWidget;
class QListWidgetItem;
class QStatusBar;

// One reported result.
struct Notification {
    enum class Level { Info, Success, Warning, Error };
    quint64 id = 0;
    QDateTime time;
    Level level = Level::Info;
    QString text;
    // Shows what the result is about (the automation, the downloads, the
    // scheduler); empty when there is nothing to open.
    std::function<void()> open;
    bool read = false;
};

// The newest results, newest first, at most NOTIFICATION_LIMIT; one list for
// the whole process, on the user-interface thread.
class NotificationCenter final : public QObject {
    Q_OBJECT
public:
    static constexpr int NOTIFICATION_LIMIT = 50;

    using QObject::QObject;

    // Adds a result (unread) and announces it; returns its id.
    quint64 notify(const QString &text, Notification::Level level = Notification::Level::Info,
                   std::function<void()> open = {});
    const QList<Notification> &notifications() const { return items_; }
    int unread_count() const;
    void mark_all_read();
    // Opens what notification id is about (if it is still held) and marks it read.
    void open(quint64 id);
    void clear();

signals:
    void added(const Notification &notification);
    void changed();

private:
    QList<Notification> items_;
    quint64 next_id_ = 1;
};

// The one list of the process.
NotificationCenter *notifications();

// A status-bar button with a bell and the count of unread results; a click
// drops down the list of results, each with its time; activating one opens
// what it is about. Opening the list marks every result read.
class NotificationBell final : public QToolButton {
    Q_OBJECT
public:
    explicit NotificationBell(QWidget *parent = nullptr);
    ~NotificationBell() override;

    // The list shown by the last click (null while it is closed).
    QListWidget *list_view() const { return list_; }
    // Drops the list down (what a click does).
    void show_list();

    // Puts a bell into status_bar and shows each new result there as its
    // message, as the latest result always was.
    static NotificationBell *install(QStatusBar *status_bar);

private:
    void refresh();
    void activate(QListWidgetItem *item);

    QPointer<QWidget> popup_;
    QListWidget *list_ = nullptr;
};
