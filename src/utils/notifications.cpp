/*
 * Keeps the process's list of results and shows it through a bell button in a status bar. A new
 * result enters the list through notify(), whose added signal feeds the status bar's message and
 * whose changed signal makes each bell refresh its count and, if open, its rows. A click on a row
 * travels back by id: the bell closes its popup and asks the center to open that result. The popup
 * owns the list widget, so the bell's plain pointer to it has to be cleared whenever the popup
 * goes.
 */
#include "utils/notifications.h"

#include "core/base/app_paths.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Where a row keeps its notification's id. Ids start at 1, so a row without one, such as the "No
// notifications yet" line, reads as 0 and is ignored by activate().
constexpr int ID_ROLE = Qt::UserRole + 1;

QColor level_colour(Notification::Level level)
{
    switch (level) {
    case Notification::Level::Success:
        return QColor(0x6a, 0xd0, 0x7a);
    case Notification::Level::Warning:
        return QColor(0xff, 0xc1, 0x4d);
    case Notification::Level::Error:
        return QColor(0xff, 0x6b, 0x6b);
    case Notification::Level::Info:
        break;
    }
    return QColor(0xe0, 0xe0, 0xe0);
}

const char POPUP_STYLE[] = R"(
QFrame#notifications_popup {
    background-color: #252526;
    border: 1px solid #3e3e42;
}
QLabel {
    color: #ffffff;
    font-weight: 600;
    padding: 6px 8px 2px 8px;
    background: transparent;
}
QListWidget {
    background-color: #1e1e1e;
    border: none;
    color: #e0e0e0;
    outline: none;
}
QListWidget::item {
    padding: 6px 8px;
    border-bottom: 1px solid #2d2d30;
}
QListWidget::item:hover {
    background-color: #2d2d30;
}
QListWidget::item:selected {
    background-color: #0e639c;
    color: #ffffff;
}
)";

const char BELL_STYLE[] = R"(
QToolButton {
    background: transparent;
    color: #a0a0a0;
    border: none;
    border-radius: 3px;
    padding: 1px 6px;
}
QToolButton:hover {
    background-color: #3e3e42;
    color: #ffffff;
}
QToolButton[unread="true"] {
    color: #ffffff;
    background-color: #0e639c;
}
)";

} // namespace

// ---- NotificationCenter ----

quint64 NotificationCenter::notify(const QString &text, Notification::Level level, std::function<void()> open)
{
    Notification n;
    n.id = next_id_++;
    n.time = QDateTime::currentDateTime();
    n.level = level;
    n.text = text;
    n.open = std::move(open);
    // Newest first, so the limit drops the oldest from the end: the 51st result pushes out the
    // first, read or not.
    items_.prepend(n);
    while (items_.size() > NOTIFICATION_LIMIT)
        items_.removeLast();
    // Slots get the local copy, which stays valid even if one of them changes the list. The status
    // bar shows the text before the bells recount.
    emit added(n);
    emit changed();
    return n.id;
}

int NotificationCenter::unread_count() const
{
    return int(std::count_if(items_.cbegin(), items_.cend(), [](const Notification &n) { return !n.read; }));
}

void NotificationCenter::mark_all_read()
{
    // Stays silent when everything was read already, which spares each bell a rebuild of its rows.
    bool any = false;
    for (Notification &n : items_) {
        any = any || !n.read;
        n.read = true;
    }
    if (any)
        emit changed();
}

void NotificationCenter::open(quint64 id)
{
    // A row can outlive its result, which newer ones may have pushed out; such an id is simply not
    // found.
    const auto it = std::find_if(items_.begin(), items_.end(), [id](const Notification &n) { return n.id == id; });
    if (it == items_.end())
        return;
    const std::function<void()> action = it->open; // the action may add results, which moves the list
    if (!it->read) {
        // Marked before the signal, so the bells count it as read. The iterator is not used after
        // this point, because a slot may change the list.
        it->read = true;
        emit changed();
    }
    if (action)
        action();
}

void NotificationCenter::clear()
{
    items_.clear();
    emit changed();
}

NotificationCenter *notifications()
{
    // Built by the first call and tied to the thread that makes it, so that call belongs on the
    // user-interface thread.
    static NotificationCenter center;
    return &center;
}

// ---- NotificationBell ----

// The open list goes first, while its closing can still reach this bell.
NotificationBell::~NotificationBell() { delete popup_.data(); }

NotificationBell::NotificationBell(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("notification_bell"));
    setIcon(QIcon(resource_path(QStringLiteral("assets/icons/bell.svg"))));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setStyleSheet(QString::fromLatin1(BELL_STYLE));
    connect(this, &QToolButton::clicked, this, &NotificationBell::show_list);
    connect(notifications(), &NotificationCenter::changed, this, &NotificationBell::refresh);
    // Results may have arrived before this bell existed, so its count is set now rather than at
    // the next change.
    refresh();
}

void NotificationBell::refresh()
{
    const int unread = notifications()->unread_count();
    setText(unread > 0 ? QString::number(unread) : QString());
    setToolTip(unread > 0 ? QStringLiteral("Notifications: %1 unread").arg(unread) : QStringLiteral("Notifications"));
    setProperty("unread", unread > 0);
    // A style sheet's [unread="true"] rule is not evaluated again when the property changes;
    // polishing anew applies it.
    style()->unpolish(this);
    style()->polish(this);
    if (!list_)
        return;
    list_->clear();
    const QList<Notification> &items = notifications()->notifications();
    if (items.isEmpty()) {
        auto *empty = new QListWidgetItem(QStringLiteral("No notifications yet"), list_);
        empty->setFlags(Qt::NoItemFlags);
        return;
    }
    for (const Notification &n : items) {
        auto *item = new QListWidgetItem(
            QStringLiteral("%1   %2").arg(n.time.toString(QStringLiteral("HH:mm:ss")), n.text), list_);
        item->setData(ID_ROLE, n.id);
        item->setForeground(level_colour(n.level));
        item->setToolTip(n.open ? QStringLiteral("%1\nClick to open").arg(n.text) : n.text);
        // A row with nothing to open stays enabled but cannot be selected.
        if (!n.open)
            item->setFlags(Qt::ItemIsEnabled);
    }
}

void NotificationBell::show_list()
{
    // While the popup exists, another call closes it instead of opening a second one.
    if (popup_) {
        popup_->close();
        return;
    }
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("notifications_popup"));
    // Closing deletes the popup and the list in it, so each opening builds both afresh; popup_ is
    // a QPointer and clears itself.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setStyleSheet(QString::fromLatin1(POPUP_STYLE));
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(QStringLiteral("Notifications"), popup));
    list_ = new QListWidget(popup);
    list_->setWordWrap(true);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(list_);
    connect(list_, &QListWidget::itemClicked, this, &NotificationBell::activate);
    connect(list_, &QListWidget::itemActivated, this, &NotificationBell::activate);
    // list_ is a plain pointer, so it has to be reset here when the popup is closed by a click
    // elsewhere; otherwise refresh() would write to a deleted list.
    connect(popup, &QObject::destroyed, this, [this] { list_ = nullptr; });
    popup_ = popup;
    refresh();

    // Above the bell (it sits at the bottom of its window), kept on the screen.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1040);
    // At most 520 by 420, less on a small screen: an available area of 400 by 600 gives 384 by
    // 300.
    const QSize size(std::min(520, area.width() - 16), std::min(420, area.height() / 2));
    const QPoint anchor = mapToGlobal(QPoint(width(), 0));
    QRect frame(anchor - QPoint(size.width(), size.height()), size);
    // QRect::right() is left + width - 1, hence the + 1: on an area from 0 to 1919 a list 520 wide
    // may start at 1400 at the latest. The inner max keeps the upper bound from falling below the
    // lower, which std::clamp requires.
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
    popup->setGeometry(frame);
    popup->show();
    // The changed signal this sends clears the count on the bells of all windows, and refreshes
    // this open list once more.
    notifications()->mark_all_read();
}

void NotificationBell::activate(QListWidgetItem *item)
{
    if (!item)
        return;
    const quint64 id = item->data(ID_ROLE).toULongLong();
    if (id == 0)
        return;
    // The list goes with its popup; it is not rebuilt while its own click is delivered.
    list_ = nullptr;
    if (popup_)
        popup_->close();
    // Comes last, with the popup closed and list_ null: the refresh it triggers leaves the rows
    // alone, and the action may open windows of its own.
    notifications()->open(id);
}

NotificationBell *NotificationBell::install(QStatusBar *status_bar)
{
    auto *bell = new NotificationBell(status_bar);
    status_bar->addPermanentWidget(bell);
    // The status bar is the connection's context, so the connection ends with it and the lambda
    // never uses a deleted bar.
    connect(notifications(), &NotificationCenter::added, status_bar,
            [status_bar](const Notification &n) { status_bar->showMessage(n.text); });
    return bell;
}
