// The automation file as the headless runner reads and writes it: every case
// of the shared table of files (the editor's canvas is held to the same one).
#include "core/base/app_paths.h"
#include "core/automation/automation_graph.h"
#include "core/base/file_io.h"
#include "support/automation_file_cases.h"

#include <QDir>
#include <QtTest>

class TestAutomationGraph : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(QDir().mkpath(AUTOMATIONS_DIR())); }

    void round_trip_data() { file_cases::add_round_trip_rows(); }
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
