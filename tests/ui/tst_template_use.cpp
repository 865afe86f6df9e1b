// A template's "Use" button in the gallery: the node, with its working script,
// goes into the open editor as one step of its history, or into a new
// automation named after it when no editor is open; a run refuses it.
#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "canvasmanager/canvas_widget.h"
#include "canvasmanager/run_edit_guard.h"
#include "core/automation/automation_file.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "core/run/template_scripts.h"
#include "document/automation_document.h"
#include "features/node_templates.h"
#include "support/test_env.h"
#include "ui/enhanced_main_window.h"
#include "utils/dialog_provider.h"

#include <QDir>
#include <QPushButton>
#include <QStatusBar>
#include <QUndoStack>
#include <QtTest>
#include <memory>

namespace {

// Each node of the automation's file as "title|code".
QStringList nodes_in_file(const QString &automation)
{
    QStringList nodes;
    const JsonValue data =
        json_parse(read_file(automation_file_path(automation)).value_or("null")).value_or(JsonValue());
    if (!data.is_object())
        return {QStringLiteral("<unreadable>")};
    for (const JsonValue &node : data.as_object().value("nodes").as_array())
        nodes << node.as_object().value("name").to_string() + u'|' + node.as_object().value("code").to_string();
    return nodes;
}

} // namespace

class TestTemplateUse : public QObject {
    Q_OBJECT

    std::unique_ptr<EnhancedMainWindow> window;

    // Opens the category's dialog from the gallery and presses the Use button of its node_index-th node.
    void use_from_gallery(int category, int node_index)
    {
        window->switch_to_tab(QStringLiteral(" Templates"));
        auto *gallery = window->findChild<NodeTemplateWidget *>();
        QVERIFY(gallery);
        bool pressed = false;
        DialogProvider::set_handler([&](const DialogRequest &request) {
            DialogAnswer answer;
            auto *dialog = gallery->findChild<NodeDetailsDialog *>();
            if (request.kind == u"dialog" && dialog && node_index < dialog->use_buttons.size()) {
                QTest::mouseClick(dialog->use_buttons[node_index], Qt::LeftButton);
                pressed = true;
            } else {
                QTest::qFail(qPrintable(QStringLiteral("unexpected dialog: ") + request.title), __FILE__, __LINE__);
            }
            return answer;
        });
        gallery->explore_category(NodeTemplateWidget::get_template_data().at(category));
        DialogProvider::set_handler({});
        QVERIFY(pressed);
    }

private slots:
    void init()
    {
        QDir(APP_DATA_DIR()).removeRecursively();
        QVERIFY(QDir().mkpath(AUTOMATIONS_DIR()));
        window = std::make_unique<EnhancedMainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        for (NodeEditorWindow *editor : OpenEditors::all())
            editor->close();
        window.reset();
        DialogProvider::set_handler({});
    }

    // No editor open: a new automation named after the template, opened,
    // holding the node; with that editor open, the next use goes into it.
    void into_a_new_automation_then_into_the_open_editor()
    {
        const QString csv = node_template_script(QStringLiteral("CSV Reader"));
        const QString parser = node_template_script(QStringLiteral("HTML Parser"));
        QVERIFY(!csv.isEmpty() && !parser.isEmpty());

        use_from_gallery(0, 0); // Data Processing: CSV Reader
        QPointer<NodeEditorWindow> editor = OpenEditors::find(QStringLiteral("CSV Reader"));
        QVERIFY(editor);
        QVERIFY(editor->isVisible());
        QVERIFY(!window->isVisible());
        QCOMPARE(nodes_in_file(QStringLiteral("CSV Reader")), QStringList{QStringLiteral("CSV Reader|") + csv});
        QCOMPARE(editor->canvas_widget->selected_node_ids().size(), 1);

        // The node lands in the middle of the editor's view.
        const QString id = editor->canvas_widget->selected_node_ids().first();
        const QPointF corner = editor->canvas_widget->to_screen(editor->canvas_widget->document()->node(id)->position);
        QVERIFY(editor->canvas_widget->rect().contains(corner.toPoint()));

        use_from_gallery(2, 3); // Web Automation: HTML Parser, into the open editor
        use_from_gallery(0, 0); // a second CSV Reader: a title of its own
        QCOMPARE(nodes_in_file(QStringLiteral("CSV Reader")),
                 (QStringList{QStringLiteral("CSV Reader|") + csv, QStringLiteral("HTML Parser|") + parser,
                              QStringLiteral("CSV Reader 2|") + csv}));
        QCOMPARE(list_automation_names(), QStringList{QStringLiteral("CSV Reader")});
        // Each use is one step of the history.
        QVERIFY(editor->canvas_widget->document()->undo());
        QCOMPARE(nodes_in_file(QStringLiteral("CSV Reader")).size(), 2);

        // Closed: the next use makes another automation, its name taken.
        editor->close();
        QTRY_VERIFY(!editor);
        use_from_gallery(0, 0);
        QVERIFY(OpenEditors::find(QStringLiteral("CSV Reader 2")));
        QCOMPARE(nodes_in_file(QStringLiteral("CSV Reader 2")), QStringList{QStringLiteral("CSV Reader|") + csv});
    }

    // While a run holds the open automation, nothing is added and the editor says why.
    void refused_during_a_run()
    {
        window->open_automation(QStringLiteral("Busy"));
        QPointer<NodeEditorWindow> editor = window->editor_window;
        QVERIFY(editor);
        editor->canvas_widget->document()->set_locked(true, RunEditGuard::refused_text());
        use_from_gallery(4, 2); // AI & ML: Sentiment Analysis
        QCOMPARE(nodes_in_file(QStringLiteral("Busy")), QStringList{});
        QCOMPARE(editor->statusBar()->currentMessage(), RunEditGuard::refused_text());
        editor->canvas_widget->document()->set_locked(false);
    }
};

QTEST_MAIN(TestTemplateUse)
#include "tst_template_use.moc"
