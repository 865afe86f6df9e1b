// The home tab of the main window: the automation library (stand-in until the
// library lands).
#include "ui/enhanced_main_window.h"

#include <QListWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

void EnhancedMainWindow::create_home_tab()
{
    auto *page = new QWidget();
    auto *layout = new QVBoxLayout(page);
    automation_list = new QListWidget(page);
    layout->addWidget(automation_list);
    tab_widget->addTab(page, get_icon(QStringLiteral("home")), QStringLiteral(" Home"));
    load_automations();
}

void EnhancedMainWindow::load_automations() {}
QStringList EnhancedMainWindow::fetch_automations() const { return {}; }
bool EnhancedMainWindow::_rename_automation_file(const QString &, const QString &, QString *) { return false; }
bool EnhancedMainWindow::_duplicate_automation_file(const QString &, const QString &, QString *) { return false; }
bool EnhancedMainWindow::_delete_automation_file(const QString &, QString *) { return false; }
void EnhancedMainWindow::create_new_automation() {}
void EnhancedMainWindow::edit_automation(QListWidgetItem *) {}
void EnhancedMainWindow::on_editor_closed() {}
void EnhancedMainWindow::show_automation_context_menu(const QPoint &) {}
void EnhancedMainWindow::rename_automation(const QString &) {}
void EnhancedMainWindow::duplicate_automation(const QString &) {}
void EnhancedMainWindow::delete_automation(const QString &) {}
