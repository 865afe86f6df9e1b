// Saving the canvas to its automation file and building it back from the file.
#include "canvas_test_util.h"

#include "canvasmanager/connection.h"
#include "core/automation/automation_graph.h"
#include "support/automation_file_cases.h"

#include <QSignalSpy>
#include <QUndoStack>
#include <QtTest>

using namespace canvas_test;

namespace {
// The position the file holds for node id, or null.
JsonValue stored_position(const QString &name, const QString &id)
{
    // Reads the file anew on every call, so QTRY_COMPARE can poll it until a background save has
    // arrived.
    const JsonObject data = read_automation(name);
    for (const JsonValue &node : data.value("nodes").as_array())
        if (node.as_object().value("id").to_string() == id)
            return node.as_object().value("position");
    return JsonValue();
}
} // namespace

// The cases compare three forms of an automation: the JSON in the file, the widgets built from it
// and the JSON written back. Some save explicitly through save_canvas_state, while the drag case
// relies on the saves that mouse events set off.
class TestCanvasSaveLoad : public QObject {
    Q_OBJECT
private slots:
    void init() { start_clean(); }

    // Every case of the shared table of files: loaded into a canvas and saved
    // back, the file is what the headless runner's serializer writes.
    void round_trip_data() { file_cases::add_round_trip_rows(); }
    void round_trip()
    {
        // Each row gives the bytes to load and the bytes a save must produce; the two may differ
        // where saving normalizes the content.
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        QVERIFY(write_file_atomic(automation_path("trip"), stored));
        {
            // The inner block ends the canvas before the same file is written again, so the second
            // half starts from the stored bytes alone.
            CanvasWidget canvas("trip", read_automation("trip"));
            canvas.save_canvas_state();
            QCOMPARE(QString::fromUtf8(file_bytes("trip")), QString::fromUtf8(expected));
        }
        // The same file through the core functions the headless runner uses.
        QVERIFY(write_file_atomic(automation_path("trip"), stored));
        // Loads and saves without any widget. Matching the same expected bytes as the canvas is
        // what keeps the two writers from drifting apart.
        AutomationGraphLoad load = load_automation_graph(automation_path("trip"));
        QVERIFY(load.ok);
        QVERIFY(save_automation_graph(automation_path("trip"), load.graph));
        QCOMPARE(QString::fromUtf8(file_bytes("trip")), QString::fromUtf8(expected));
    }

    void loaded_nodes_keep_their_data()
    {
        // The connection starts at an input port and ends at an output port, the reverse of the
        // data flow. The fractional, negative position shows what loading does to coordinates.
        const JsonObject data = automation({node_entry("id-1", "Reader", -12.7, 40.9, "print(1)",
                                                       JsonObject{{"x", 1}, {"y", JsonArray{1, 2}}}),
                                            node_entry("id-2", "Writer", 10, 20)},
                                           {connection_entry("id-2", "input", "id-1", "output")});
        auto canvas = make_canvas("load", data);
        QCOMPARE(canvas->nodes().keys(), QStringList({"id-1", "id-2"}));
        NodeWidget *reader = canvas->nodes().value("id-1");
        QCOMPARE(reader->id, QString("id-1"));
        QCOMPARE(reader->title(), QString("Reader"));
        // Loading keeps the fractions; coordinates are cut to whole numbers only when they are
        // saved.
        QCOMPARE(reader->logical_pos(), QPointF(-12.7, 40.9));
        QCOMPARE(reader->code(), QString("print(1)"));
        QCOMPARE(reader->outputs().as_object().value("y"), JsonValue(JsonArray{1, 2}));
        QVERIFY(reader->isVisible());
        QCOMPARE(canvas->connections().size(), 1);
        BezierConnection *c = canvas->connections().first();
        // The start port stays the one named first in the entry, even though it is an input; the
        // ports are not swapped to follow the data.
        QCOMPARE(c->start_port, canvas->nodes().value("id-2")->input_port);
        QCOMPARE(c->end_port, reader->output_port);
        // A loaded connection is complete from the start, with no loose end point left as there
        // would be while one is being drawn.
        QVERIFY(c->_finalized);
        QVERIFY(!c->end_point);
    }

    void non_ascii_is_escaped_and_reads_back()
    {
        write_automation("accents", automation({node_entry("n", "Caf\u00e9 \U0001F600", 0, 0, "s = 'caf\u00e9'")}));
        {
            CanvasWidget canvas("accents", read_automation("accents"));
            canvas.save_canvas_state();
        }
        const QByteArray bytes = file_bytes("accents");
        QVERIFY(bytes.contains("s = 'caf\\u00e9'"));
        QVERIFY(bytes.contains("\\ud83d\\ude00"));
        // char may be signed, in which case bytes from 0x80 up are negative and would pass the
        // comparison without the cast to uchar.
        for (char ch : bytes)
            QVERIFY(uchar(ch) < 0x80);
        CanvasWidget again("accents", read_automation("accents"));
        QCOMPARE(again.nodes().value("n")->code(), QString("s = 'caf\u00e9'"));
        QCOMPARE(again.nodes().value("n")->title(), QString("Caf\u00e9 \U0001F600"));
    }

    void file_is_indented_by_four()
    {
        CanvasWidget canvas("indent", automation({node_entry("n", "N", 1, 2)}));
        canvas.save_canvas_state();
        const QByteArray bytes = file_bytes("indent");
        // Pins the exact layout, including id as the first member of a node.
        QVERIFY(bytes.startsWith("{\n    \"nodes\": [\n        {\n            \"id\": \"n\",\n"));
        // The numbers stand four levels deep (root, nodes, node, position), hence 4 * 4 = 16
        // spaces.
        QVERIFY(bytes.contains("\"position\": [\n                1,\n                2\n            ],"));
        // An empty array stays on one line as [], and the file ends at the closing brace without a
        // newline.
        QVERIFY(bytes.endsWith("\n    ],\n    \"connections\": []\n}"));
    }

    void save_creates_the_directory()
    {
        // Removes the directory so that the save has to create it before it can write the file.
        QDir(AUTOMATIONS_DIR()).removeRecursively();
        CanvasWidget canvas("fresh", {});
        canvas.save_canvas_state();
        QCOMPARE(read_automation("fresh"), automation({}));
        QVERIFY(canvas.last_save_error().isEmpty());
    }

    void failed_save_is_reported_once_and_recovers()
    {
        // A directory standing where the file should be makes every write fail.
        QVERIFY(QDir().mkpath(automation_path("blocked")));
        // The document is handed over directly, since no file of this name can be read while the
        // directory is in the way.
        CanvasWidget canvas("blocked", automation({node_entry("n", "N", 0, 0)}));
        StdoutCapture out;
        canvas.save_canvas_state();
        canvas.save_canvas_state();
        const QString printed = out.finish();
        QVERIFY(!canvas.last_save_error().isEmpty());
        // Two saves failed for the same reason but only one message was printed, so repeated
        // automatic saves do not flood the output.
        QCOMPARE(printed.count("Failed to save automation 'blocked'"), 1);
        // The failed attempts must not have removed or replaced what stood at the path.
        QVERIFY(QFileInfo(automation_path("blocked")).isDir());
        QVERIFY(QDir(automation_path("blocked")).removeRecursively());
        // The same canvas object saves again once the path is free, and the success clears the
        // stored error.
        canvas.save_canvas_state();
        QVERIFY(canvas.last_save_error().isEmpty());
        QCOMPARE(read_automation("blocked"), automation({node_entry("n", "N", 0, 0)}));
    }

    void name_that_is_not_a_file_name_writes_nothing()
    {
        // Joined to the automations directory, this name would lead to a file one level above it.
        // The save has to end with an error instead.
        CanvasWidget canvas("../escape", {});
        StdoutCapture out;
        canvas.save_canvas_state();
        QVERIFY(!canvas.last_save_error().isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(AUTOMATIONS_DIR()).filePath("../escape.json")));
    }

    void malformed_node_entries_do_not_end_the_editor()
    {
        // Five node entries: a string, one without an id, two sharing an id and one with an
        // infinite coordinate. Neither connection entry names two complete ends.
        const JsonObject data{
            {"nodes", JsonArray{
                          "not an object",
                          JsonObject{{"name", "No id"}, {"position", JsonArray{1, 2}}},
                          JsonObject{{"id", "dup"}, {"name", "First"}, {"position", JsonArray{0, 0}}},
                          JsonObject{{"id", "dup"}, {"name", "Second"}, {"position", "bad"}},
                          JsonObject{{"id", "inf"}, {"name", "Far"}, {"position", JsonArray{std::numeric_limits<double>::infinity(), 5}}},
                      }},
            {"connections", JsonArray{"junk", JsonObject{{"from_node_id", "dup"}}}}};
        CanvasWidget canvas("malformed", data);
        // Only the string is dropped; the four objects all become nodes, however incomplete they
        // are.
        QCOMPARE(canvas.nodes().size(), 4);
        // The first holder of a repeated id keeps it. The second node gets a new id, so both
        // survive and stay distinct in the map.
        QCOMPARE(canvas.nodes().value("dup")->title(), QString("First"));
        NodeWidget *second = node_titled(&canvas, "Second");
        QVERIFY(second->id != "dup");
        // A position that is not an array falls back to the origin.
        QCOMPARE(second->logical_pos(), QPointF(0, 0));
        // 36 characters is the length of a UUID without braces: 32 hex digits and 4 hyphens.
        QCOMPARE(node_titled(&canvas, "No id")->id.size(), 36);
        // Only the coordinate that is not finite becomes 0; the valid 5 is kept.
        QCOMPARE(canvas.nodes().value("inf")->logical_pos(), QPointF(0, 5));
        canvas.save_canvas_state();
        const JsonArray nodes = read_automation("malformed").value("nodes").as_array();
        // The repaired nodes are also what gets written, so the next load finds four entries.
        QCOMPARE(nodes.size(), size_t(4));
        QVERIFY(canvas.connections().isEmpty());
    }

    void missing_members_load_as_empty()
    {
        CanvasWidget canvas("partial", JsonObject{{"name", "x"}});
        QVERIFY(canvas.nodes().isEmpty());
        QVERIFY(canvas.connections().isEmpty());
    }

    // A drag's steps do not each write the file: their saves are coalesced and
    // written in the background while the drag goes on, the file catches up
    // without the button being let go, and the end of the drag (or of the
    // canvas, mid-drag) writes the final place.
    void dragging_save_coalesces_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("drag ended by the release") << true;
        QTest::newRow("canvas closed mid-drag") << false;
    }
    void dragging_save_coalesces()
    {
        QFETCH(bool, released);
        write_automation("drag", automation({node_entry("a", "A", 0, 0), node_entry("b", "B", 300, 0)}));
        auto canvas = make_canvas("drag", read_automation("drag"));
        // Holds the document itself so that its change counters, undo stack and saved signal can
        // be watched while the canvas edits it.
        std::shared_ptr<AutomationDocument> doc = canvas->shared_document();
        QSignalSpy saved(doc.get(), &AutomationDocument::saved);
        NodeWidget *a = canvas->nodes().value("a");
        constexpr int STEPS = 40;
        send_mouse(a, QEvent::MouseButtonPress, QPointF(20, 20));
        // Positions are relative to the node, which moves along with the pointer. Every event is
        // therefore again 3 right and 2 down from the press point, and 40 of them add up to (120,
        // 80).
        for (int step = 1; step <= STEPS; ++step)
            send_mouse(a, QEvent::MouseMove, QPointF(20 + 3, 20 + 2), Qt::NoButton, Qt::LeftButton);
        // Built from integers because whole numbers are what the file stores for a position.
        const JsonValue final_place(JsonArray{std::int64_t(3 * STEPS), std::int64_t(2 * STEPS)});
        QCOMPARE(a->logical_pos(), QPointF(3 * STEPS, 2 * STEPS));
        // All 40 moves merge into one undo step, so a single undo takes back the whole drag.
        QCOMPARE(doc->undo_stack()->count(), 1);
        // No step waited for a write: those come back through the event loop.
        QCOMPARE(saved.count(), 0);
        if (released) {
            // QTRY_COMPARE turns the event loop while it retries, which lets the background writes
            // finish although the button is still held.
            QTRY_COMPARE(stored_position("drag", "a"), final_place);
            // Equal counters mean that the last change has reached the file and no save is
            // outstanding.
            QTRY_COMPARE(doc->saved_change_count(), doc->change_count());
            // STEPS / 4 is 10, so 40 moves may cause at most 9 writes.
            QVERIFY2(saved.count() < STEPS / 4, qPrintable(QString::number(saved.count())));
            QVERIFY(doc->last_save_error().isEmpty());
            // The release writes once more, at once.
            QFile::remove(automation_path("drag"));
            // The file has just been removed, so only the write made by the release can bring it
            // back.
            const qsizetype before = saved.count();
            send_mouse(a, QEvent::MouseButtonRelease, QPointF(23, 22));
            // Checked without returning to the event loop: the release has to write before its
            // handler returns.
            QCOMPARE(saved.count(), before + 1);
        } else {
            // The test's own reference goes first; otherwise it would keep the document alive
            // after the canvas is destroyed.
            doc.reset();
            canvas.reset();
        }
        // A plain comparison without retries: in both rows the final place must already be in the
        // file at this point.
        QCOMPARE(stored_position("drag", "a"), final_place);
        // The node that was not dragged keeps its stored position through all these saves.
        QCOMPARE(stored_position("drag", "b"), JsonValue(JsonArray{300, 0}));
    }
};

QTEST_MAIN(TestCanvasSaveLoad)
#include "tst_canvas_saveload.moc"
