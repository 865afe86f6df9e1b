// Stand-ins for the tool tabs that are not built yet: each shows what the tab
// will hold, so the main window's lazy loading works with the final classes.
#include "features/workflow_scheduler.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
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
    layout->addStretch(1);
}
} // namespace

WorkflowScheduler::WorkflowScheduler(QWidget *parent) : QWidget(parent)
{
    fill(this, QStringLiteral("Workflow Scheduler"), QStringLiteral("Scheduled automations will be listed here."));
}
