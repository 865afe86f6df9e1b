// Stand-ins for the tool tabs that are not built yet: each shows what the tab
// will hold, so the main window's lazy loading works with the final classes.
#include "features/debug_console.h"
#include "features/export_import.h"
#include "features/node_templates.h"
#include "features/performance_monitor.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// Passing w to the layout's constructor installs the layout on it, and both labels are children of
// w, so Qt frees all three with the widget. Call it once per widget: Qt refuses a second layout on
// a widget that already has one.
void fill(QWidget *w, const QString &title, const QString &text)
{
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *heading = new QLabel(title, w);
    heading->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 600; color: #ffffff;"));
    auto *body = new QLabel(text, w);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: #a0a0a0; font-size: 11pt;"));
    layout->addWidget(heading);
    layout->addWidget(body);
    // The stretch takes the height that is left over; without it the two labels would share it and
    // drift apart in a tall window.
    layout->addStretch(1);
}
} // namespace

NodeTemplateWidget::NodeTemplateWidget(QWidget *parent) : QWidget(parent)
{
    fill(this, QStringLiteral("Node Templates"), QStringLiteral("Ready-made node scripts will be listed here."));
}

DebugConsole::DebugConsole(QWidget *parent) : QWidget(parent)
{
    fill(this, QStringLiteral("Debug Console"), QStringLiteral("Log entries and node metrics will appear here."));
}

ExportImportManager::ExportImportManager(QWidget *parent) : QWidget(parent)
{
    fill(this, QStringLiteral("Export/Import"),
         QStringLiteral("Workflows will be exported to and imported from archives here."));
}

PerformanceMonitor::PerformanceMonitor(QWidget *parent) : QWidget(parent)
{
    fill(this, QStringLiteral("Performance Monitor"),
         QStringLiteral("System usage and the figures of the latest run will appear here."));
}

// Clears the flag and returns at once. The constructor above starts no timer or thread, so a
// second call changes nothing more.
void PerformanceMonitor::stop_monitoring() { monitoring_ = false; }
