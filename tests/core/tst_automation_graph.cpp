// The automation file as the headless runner reads and writes it: every case
// of the shared table of files (the editor's canvas is held to the same one).
#include "core/app_paths.h"
#include "core/automation_graph.h"
#include "core/file_io.h"
#include "support/automation_file_cases.h"

#include <QDir>
#include <QtTest>

class TestAutomationGraph : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(QDir().mkpath(AUTOMATIONS_DIR())); }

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
        const QString path = QDir(AUTOMATIONS_DIR()).filePath(QStringLiteral("trip.json"));
        QVERIFY(write_file_atomic(path, stored));
        AutomationGraphLoad load = load_automation_graph(path);
        QVERIFY2(load.ok, qPrintable(load.error));
        QVERIFY(save_automation_graph(path, load.graph));
        QCOMPARE(QString::fromUtf8(read_file(path).value_or(QByteArray())), QString::fromUtf8(expected));
        // Loading what was saved changes nothing more.
        load = load_automation_graph(path);
        QVERIFY(save_automation_graph(path, load.graph));
        QCOMPARE(QString::fromUtf8(read_file(path).value_or(QByteArray())), QString::fromUtf8(expected));
    }
};

QTEST_GUILESS_MAIN(TestAutomationGraph)
#include "tst_automation_graph.moc"
