// A save that fails (the automations folder is gone and a file stands in its
// place: even root cannot write there) is shown in the editor window, not only
// on standard output; the change stays in the editor, the next change tries
// again, and closing asks before it drops anything.
#include "automation_manager/node_editor_window.h"
#include "automation_manager/open_editors.h"
#include "canvasmanager/canvas_widget.h"
#include "core/automation/automation_file.h"
#include "core/automation/automation_graph.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "document/automation_document.h"
#include "support/editor_tests.h"
#include "utils/dialog_provider.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QtTest>

namespace {

const QString NAME = QStringLiteral("Fragile");
const QString ASIDE_SUFFIX = QStringLiteral(".aside");

// Puts a plain file where the automations folder was; the folder waits aside.
void break_folder()
{
    QVERIFY(QDir().rename(AUTOMATIONS_DIR(), AUTOMATIONS_DIR() + ASIDE_SUFFIX));
    QVERIFY(write_file_atomic(AUTOMATIONS_DIR(), "not a folder"));
}

void repair_folder()
{
    if (!QFileInfo::exists(AUTOMATIONS_DIR() + ASIDE_SUFFIX))
        return;
    QFile::remove(AUTOMATIONS_DIR());
    QVERIFY(QDir().rename(AUTOMATIONS_DIR() + ASIDE_SUFFIX, AUTOMATIONS_DIR()));
}

size_t nodes_on_disk() { return load_automation_graph(automation_file_path(NAME)).graph.nodes.size(); }

} // namespace

class TestEditorSaveFailure : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void failed_save_shown_and_kept_data();
    void failed_save_shown_and_kept();
};

void TestEditorSaveFailure::init() { editor_tests::start_clean(); }

void TestEditorSaveFailure::cleanup()
{
    repair_folder();
    DialogProvider::set_handler({});
    for (NodeEditorWindow *editor : OpenEditors::all())
        delete editor;
}

void TestEditorSaveFailure::failed_save_shown_and_kept_data()
{
    QTest::addColumn<QString>("then");
    QTest::newRow("keep editing, repaired, the next change saves both") << "keep editing";
    QTest::newRow("discard changes closes") << "discard changes";
    QTest::newRow("repaired before closing: closes without asking") << "repaired";
}

void TestEditorSaveFailure::failed_save_shown_and_kept()
{
    QFETCH(QString, then);
    QPointer<NodeEditorWindow> editor = OpenEditors::open(NAME);
    editor->show();
    AutomationDocument *document = editor->canvas_widget->document();
    QVERIFY(!editor->message_bar->isVisible());

    break_folder();
    editor->canvas_widget->add_node(QStringLiteral("Unsaved"), QPointF(0, 0));
    // Shown in the window, with the reason; the node stays in the editor.
    QVERIFY(editor->message_bar->isVisible());
    QCOMPARE(editor->message_kind(), NodeEditorWindow::MessageKind::Error);
    QVERIFY2(editor->message_text().startsWith(QStringLiteral("The automation could not be saved: ")),
             qPrintable(editor->message_text()));
    QVERIFY(editor->message_text().contains(document->last_save_error()));
    QCOMPARE(editor->canvas_widget->nodes().size(), qsizetype(1));
    QVERIFY(document->saved_change_count() < document->change_count());

    QStringList asked;
    DialogProvider::set_handler([&asked, &then](const DialogRequest &request) {
        asked << request.kind + QLatin1Char('|') + request.title;
        return DialogAnswer{true, then == QLatin1String("discard changes") ? QMessageBox::Discard : QMessageBox::Cancel, {}};
    });
    if (then == QLatin1String("repaired"))
        repair_folder();
    editor->close();

    if (then == QLatin1String("keep editing")) {
        QCOMPARE(asked, QStringList{"dialog|Unsaved Changes"});
        QVERIFY(editor && editor->isVisible());
        repair_folder();
        editor->canvas_widget->add_node(QStringLiteral("Later"), QPointF(0, 200));
        QVERIFY(!editor->message_bar->isVisible());
        QCOMPARE(nodes_on_disk(), size_t(2));
        QCOMPARE(document->saved_change_count(), document->change_count());
    } else if (then == QLatin1String("discard changes")) {
        QCOMPARE(asked, QStringList{"dialog|Unsaved Changes"});
        QVERIFY(!editor || !editor->isVisible());
    } else {
        // The close saved what was left; nothing was asked.
        QVERIFY(asked.isEmpty());
        QVERIFY(!editor || !editor->isVisible());
        QCOMPARE(nodes_on_disk(), size_t(1));
    }
    // A closed editor that is kept (hidden) would keep its document.
    delete editor.data();
    QVERIFY(!AutomationDocument::find_open(automation_file_path(NAME)));
}

QTEST_MAIN(TestEditorSaveFailure)
#include "tst_editor_save_failure.moc"
