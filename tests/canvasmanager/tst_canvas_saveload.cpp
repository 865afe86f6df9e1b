// Saving the canvas to its automation file and building it back from the file.
#include "canvas_test_util.h"

#include "automation_manager/connection.h"
#include "core/automation_graph.h"
#include "support/automation_file_cases.h"

#include <QtTest>

using namespace canvas_test;

class TestCanvasSaveLoad : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        clear_automations();
        DialogProvider::set_handler({});
    }

    // Every case of the shared table of files: loaded into a canvas and saved
    // back, the file is what the headless runner's serializer writes.
    void round_trip_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("expected");
        for (const file_cases::FileCase &c : file_cases::cases())
            QTest::newRow(c.name) << c.stored << json_dump(JsonValue(c.expected), 4);
    }
    void round_trip()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, expected);
        QVERIFY(write_file_atomic(automation_path("trip"), stored));
        {
            CanvasWidget canvas("trip", read_automation("trip"));
            canvas.save_canvas_state();
            QCOMPARE(QString::fromUtf8(file_bytes("trip")), QString::fromUtf8(expected));
        }
        // The same file through the core functions the headless runner uses.
        QVERIFY(write_file_atomic(automation_path("trip"), stored));
        AutomationGraphLoad load = load_automation_graph(automation_path("trip"));
        QVERIFY(load.ok);
        QVERIFY(save_automation_graph(automation_path("trip"), load.graph));
        QCOMPARE(QString::fromUtf8(file_bytes("trip")), QString::fromUtf8(expected));
    }

    void loaded_nodes_keep_their_data()
    {
        const JsonObject data = automation({node_entry("id-1", "Reader", -12.7, 40.9, "print(1)",
                                                       JsonObject{{"x", 1}, {"y", JsonArray{1, 2}}}),
                                            node_entry("id-2", "Writer", 10, 20)},
                                           {connection_entry("id-2", "input", "id-1", "output")});
        auto canvas = make_canvas("load", data);
        QCOMPARE(canvas->nodes().keys(), QStringList({"id-1", "id-2"}));
        NodeWidget *reader = canvas->nodes().value("id-1");
        QCOMPARE(reader->id, QString("id-1"));
        QCOMPARE(reader->title(), QString("Reader"));
        QCOMPARE(reader->logical_pos(), QPointF(-12.7, 40.9));
        QCOMPARE(reader->code(), QString("print(1)"));
        QCOMPARE(reader->outputs().as_object().value("y"), JsonValue(JsonArray{1, 2}));
        QVERIFY(reader->isVisible());
        QCOMPARE(canvas->connections().size(), 1);
        BezierConnection *c = canvas->connections().first();
        QCOMPARE(c->start_port, canvas->nodes().value("id-2")->input_port);
        QCOMPARE(c->end_port, reader->output_port);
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
        QVERIFY(bytes.startsWith("{\n    \"nodes\": [\n        {\n            \"id\": \"n\",\n"));
        QVERIFY(bytes.contains("\"position\": [\n                1,\n                2\n            ],"));
        QVERIFY(bytes.endsWith("\n    ],\n    \"connections\": []\n}"));
    }

    void save_creates_the_directory()
    {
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
        CanvasWidget canvas("blocked", automation({node_entry("n", "N", 0, 0)}));
        StdoutCapture out;
        canvas.save_canvas_state();
        canvas.save_canvas_state();
        const QString printed = out.finish();
        QVERIFY(!canvas.last_save_error().isEmpty());
        QCOMPARE(printed.count("Failed to save automation 'blocked'"), 1);
        QVERIFY(QFileInfo(automation_path("blocked")).isDir());
        QVERIFY(QDir(automation_path("blocked")).removeRecursively());
        canvas.save_canvas_state();
        QVERIFY(canvas.last_save_error().isEmpty());
        QCOMPARE(read_automation("blocked"), automation({node_entry("n", "N", 0, 0)}));
    }

    void name_that_is_not_a_file_name_writes_nothing()
    {
        CanvasWidget canvas("../escape", {});
        StdoutCapture out;
        canvas.save_canvas_state();
        QVERIFY(!canvas.last_save_error().isEmpty());
        QVERIFY(!QFileInfo::exists(QDir(AUTOMATIONS_DIR()).filePath("../escape.json")));
    }

    void malformed_node_entries_do_not_end_the_editor()
    {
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
        QCOMPARE(canvas.nodes().size(), 4);
        QCOMPARE(canvas.nodes().value("dup")->title(), QString("First"));
        NodeWidget *second = node_titled(&canvas, "Second");
        QVERIFY(second->id != "dup");
        QCOMPARE(second->logical_pos(), QPointF(0, 0));
        QCOMPARE(node_titled(&canvas, "No id")->id.size(), 36);
        QCOMPARE(canvas.nodes().value("inf")->logical_pos(), QPointF(0, 5));
        canvas.save_canvas_state();
        const JsonArray nodes = read_automation("malformed").value("nodes").as_array();
        QCOMPARE(nodes.size(), size_t(4));
        QVERIFY(canvas.connections().isEmpty());
    }

    void missing_members_load_as_empty()
    {
        CanvasWidget canvas("partial", JsonObject{{"name", "x"}});
        QVERIFY(canvas.nodes().isEmpty());
        QVERIFY(canvas.connections().isEmpty());
    }
};

QTEST_MAIN(TestCanvasSaveLoad)
#include "tst_canvas_saveload.moc"
