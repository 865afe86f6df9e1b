// Canvases as views of one automation document: two views of one document
// follow each other's gestures and the history, and an editor run, a second
// canvas and the headless runner save one odd file to the same bytes.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"
#include "core/automation/automation_file.h"
#include "document/automation_document.h"

#include <QProcess>
#include <QUndoStack>
#include <QtTest>

using namespace canvas_test;

namespace {
PortWidget *port(CanvasWidget *canvas, const QString &id, bool output)
{
    NodeWidget *node = canvas->nodes().value(id);
    return node ? (output ? node->output_port : node->input_port) : nullptr;
}

void click(PortWidget *p) { send_mouse(p, QEvent::MouseButtonPress, port_centre(p)); send_mouse(p, QEvent::MouseButtonRelease, port_centre(p)); }

// The views of a canvas agree with its document: one node view per node at
// its place, one connection view per connection between the right ports.
void check_views(CanvasWidget *canvas)
{
    const AutomationGraph &graph = canvas->document()->graph();
    QStringList ids;
    for (const WorkflowNode &node : graph.nodes) {
        ids << node.id;
        NodeWidget *view = canvas->nodes().value(node.id);
        QVERIFY(view);
        QCOMPARE(view->title(), node.title);
        QCOMPARE(view->pos(), canvas->to_screen(node.position).toPoint());
    }
    QCOMPARE(canvas->nodes().keys(), ids);
    QCOMPARE(canvas->connections().size(), qsizetype(graph.connections.size()));
    for (size_t i = 0; i < graph.connections.size(); ++i) {
        const WorkflowConnection &c = graph.connections[i];
        const BezierConnection *view = canvas->connections().at(qsizetype(i));
        QCOMPARE(view->start_port, port(canvas, c.source_id, c.source_port_type == QLatin1String("output")));
        QCOMPARE(view->end_port, port(canvas, c.destination_id, c.destination_port_type == QLatin1String("output")));
    }
}
} // namespace

class TestCanvasDocument : public QObject {
    Q_OBJECT
private slots:
    void init() { start_clean(); }
    void cleanup() { DialogProvider::set_handler({}); }

    void two_views_of_one_document()
    {
        write_automation("shared", automation({node_entry("a", "Alpha", -300, -100), node_entry("b", "Bravo", 100, -100)}));
        auto first = make_canvas("shared", read_automation("shared"));
        // A second view of the same automation, opened by name, shares the document.
        auto second = make_canvas("shared", JsonObject{});
        QCOMPARE(second->document(), first->document());
        QCOMPARE(second->nodes().size(), 2);

        // Created in one, shown in both.
        answer_dialogs([](const DialogRequest &) { return text_answer("Charlie"); });
        send_mouse(first.get(), QEvent::MouseButtonPress, first->to_screen(QPointF(0, 100)), Qt::RightButton);
        QCOMPARE(second->nodes().size(), 3);
        const QString c = first->nodes().keys().last();
        check_views(first.get());
        check_views(second.get());

        // Dragged in one: the other's node follows every step.
        NodeWidget *a = first->nodes().value("a");
        send_mouse(a, QEvent::MouseButtonPress, QPointF(20, 20));
        send_mouse(a, QEvent::MouseMove, QPointF(60, 50), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(second->nodes().value("a")->logical_pos(), QPointF(-260, -70));
        check_views(second.get());
        send_mouse(a, QEvent::MouseButtonRelease, QPointF(60, 50));

        // Connected in the second, drawn in both.
        click(port(second.get(), "a", true));
        click(port(second.get(), c, false));
        QCOMPARE(first->connections().size(), 1);
        check_views(first.get());

        // Deleted in the first: gone from both with its connection.
        first->delete_node(first->nodes().value("a"));
        QVERIFY(!second->nodes().contains("a"));
        QVERIFY(second->connections().isEmpty());
        check_views(second.get());

        // The history is the document's: undo brings node and connection back in both views.
        QUndoStack *history = first->document()->undo_stack();
        QCOMPARE(history->count(), 4);
        history->undo();
        check_views(first.get());
        check_views(second.get());
        QCOMPARE(second->connections().size(), 1);
        QVERIFY(second->nodes().value("a")->isVisible());
        history->undo();
        history->undo();
        history->undo();
        QCOMPARE(read_automation("shared"),
                 automation({node_entry("a", "Alpha", -300, -100), node_entry("b", "Bravo", 100, -100)}));
        check_views(first.get());
        check_views(second.get());

        // One view goes; the other keeps the document.
        QPointer<AutomationDocument> document = first->document();
        second.reset();
        QVERIFY(document);
        history->redo();
        QCOMPARE(first->nodes().size(), 3);
        first.reset();
        QVERIFY(!document);
    }

    void a_pending_connection_goes_with_its_node_deleted_elsewhere()
    {
        auto first = make_canvas("pending", automation({node_entry("a", "A", -300, 0), node_entry("b", "B", 100, 0)}));
        CanvasWidget second(first->shared_document());
        click(port(first.get(), "a", true));
        QVERIFY(first->pending_connection);
        second.delete_node(second.nodes().value("a"));
        QVERIFY(!first->pending_connection);
        QVERIFY(!first->connection_start_port);
    }

    // One odd file, run and saved by the editor's canvas and by quorvel-run: the same bytes.
    void editor_and_headless_runner_save_the_same_bytes()
    {
        const QByteArray odd =
            "{\"name\": \"Odd\", \"nodes\": [{\"id\": \"a\", \"name\": \"Caf\\u00e9\", \"position\": [true, 7.9],"
            " \"code\": \"outputs = {'v': 1}\", \"outputs\": null, \"extra\": 1},"
            " {\"id\": \"b\", \"name\": \"B\", \"position\": [-0.5, \"x\"], \"outputs\": [\"p\", \"q\"]},"
            " {\"id\": \"c\", \"name\": \"C\", \"position\": [1e3, -2.5], \"code\": \"\", \"outputs\": {\"k\": [1, 2.5]}}],"
            " \"connections\": [{\"from_node_id\": \"a\", \"from_port_type\": \"output\", \"to_node_id\": \"b\","
            " \"to_port_type\": \"input\"}, {\"from_node_id\": \"b\", \"from_port_type\": \"sideways\","
            " \"to_node_id\": \"c\", \"to_port_type\": \"input\"}]}";
        // Saved without a run.
        QVERIFY(write_file_atomic(automation_path("odd"), odd));
        {
            CanvasWidget canvas("odd", load_automation_for_editor("odd").data);
            canvas.save_canvas_state();
        }
        const QByteArray editor_saved = file_bytes("odd");
        QVERIFY(editor_saved.contains("\"position\": [\n                1,\n                7\n            ]"));
        QVERIFY(write_file_atomic(automation_path("odd"), odd));
        AutomationGraphLoad load = load_automation_graph(automation_path("odd"));
        QVERIFY(save_automation_graph(automation_path("odd"), load.graph));
        QCOMPARE(file_bytes("odd"), editor_saved);

        // Run and saved.
        QVERIFY(write_file_atomic(automation_path("odd"), odd));
        {
            auto canvas = make_canvas("odd", load_automation_for_editor("odd").data);
            StdoutCapture out;
            canvas->run_all_nodes();
        }
        const QByteArray editor_run = file_bytes("odd");
        QVERIFY(editor_run.contains("\"v\": 1"));
        QVERIFY(write_file_atomic(automation_path("odd"), odd));
        QProcess run;
        run.setProgram(QStringLiteral(QUORVEL_BIN_DIR "/quorvel-run"));
        run.setArguments({automation_path("odd")});
        run.start();
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(file_bytes("odd")), QString::fromUtf8(editor_run));
    }
};

QTEST_MAIN(TestCanvasDocument)
#include "tst_canvas_document.moc"
