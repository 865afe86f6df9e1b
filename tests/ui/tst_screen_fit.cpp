// Every window, tab and dialog fits a 1366x768 screen and larger ones: the
// windows are sized within the screen's available area, and no tab's content
// (its minimum size) pushes the main window past it.
#include "automation_manager/node_editor_window.h"
#include "browsemodels_manager/browse_models_window.h"
#include "browsemodels_manager/download_manager.h"
#include "core/base/app_paths.h"
#include "core/base/file_io.h"
#include "fake_ollama/fake_ollama.h"
#include "features/node_templates.h"
#include "features/workflow_scheduler.h"
#include "ui/enhanced_main_window.h"
#include "utils/dialog_provider.h"
#include "utils/screen_manager.h"

#include <QDir>
#include <QLayout>
#include <QTabWidget>
#include <QtTest>

namespace {

// What a window asks for at least: its own minimum, or its layout's.
QSize least_size(const QWidget *window)
{
    // Takes the larger value for width and height separately: a minimum of 800x0 with a hint of
    // 600x500 gives 800x500. Either one alone could miss what really holds the window open.
    return window->minimumSize().expandedTo(window->minimumSizeHint());
}

// Both sides must fit, and a size equal to the area still does.
bool within(QSize size, QSize area) { return size.width() <= area.width() && size.height() <= area.height(); }

QString text(QSize size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

} // namespace

// The screens are simulated through ScreenManager's override, so the same checks run for each size
// whatever display the test has.
class TestScreenFit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(AUTOMATIONS_DIR())); }
    void init()
    {
        DialogProvider::set_handler([](const DialogRequest &request) {
            QTest::qFail(qPrintable(QStringLiteral("unexpected dialog: %1").arg(request.title)), __FILE__, __LINE__);
            return DialogAnswer{false, QMessageBox::Cancel, {}};
        });
    }
    void cleanup()
    {
        // The override is static and would otherwise carry over into the next row.
        ScreenManager::set_screen_override(std::nullopt, std::nullopt);
        DialogProvider::set_handler(nullptr);
    }

    void screens_data()
    {
        // 40 pixels of height are taken off for the task bar: 768 becomes 728 and 1080 becomes
        // 1040. The width stays whole.
        QTest::addColumn<QRect>("area"); // the available area: the screen less a task bar
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 728);
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1040);
    }

    void main_window_and_every_tab_data() { screens_data(); }
    void main_window_and_every_tab()
    {
        QFETCH(QRect, area);
        // Set before the window is constructed, so that the window already finds this area when it
        // works out its size.
        ScreenManager::set_screen_override(area, area);
        FakeOllama ollama; // the local models tab lists the installed models
        EnhancedMainWindow window;
        window.show();
        // Until the window is exposed its geometry may not be final, so measuring waits for that.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Stricter than the size checks below: contains() also fails for a window that is small
        // enough but placed partly outside.
        QVERIFY2(area.contains(window.geometry()), qPrintable(text(window.size())));
        for (int i = 0; i < window.tab_widget->count(); ++i) {
            window.tab_widget->setCurrentIndex(i);
            // Lets the tab just selected be laid out before it is measured; its content may be
            // built only on this first visit.
            QCoreApplication::processEvents();
            const QString tab = window.tab_widget->tabText(i);
            // The fault: a tab whose content asks for more than the screen made the
            // window grow past it, for good, on every tab.
            QVERIFY2(within(least_size(&window), area.size()),
                     qPrintable(tab + QStringLiteral(" asks for ") + text(least_size(&window))));
            // The least size alone isn't enough: a window that has grown doesn't shrink back by
            // itself, so the real size is checked after each tab too.
            QVERIFY2(within(window.size(), area.size()), qPrintable(tab + QStringLiteral(": ") + text(window.size())));
        }
    }

    void editor_window_data() { screens_data(); }
    void editor_window()
    {
        QFETCH(QRect, area);
        ScreenManager::set_screen_override(area, area);
        NodeEditorWindow editor(QStringLiteral("Fits"));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY2(area.contains(editor.geometry()), qPrintable(text(editor.size())));
        // The size it opened with can fit while its content asks for more, so both are checked.
        QVERIFY2(within(least_size(&editor), area.size()), qPrintable(text(least_size(&editor))));
    }

    void browse_window_and_dialogs_data() { screens_data(); }
    void browse_window_and_dialogs()
    {
        QFETCH(QRect, area);
        ScreenManager::set_screen_override(area, area);
        BrowseModelsWindow browse;
        browse.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browse));
        QVERIFY2(area.contains(browse.geometry()), qPrintable(text(browse.size())));
        QVERIFY2(within(least_size(&browse), area.size()), qPrintable(text(least_size(&browse))));

        DownloadManager download(QStringLiteral("llama3.2"), {QStringLiteral("1b"), QStringLiteral("3b")});
        ScheduleDialog schedule;
        // The details dialog is built from one category, so the list must not be empty before
        // first() is called.
        const QList<TemplateCategory> categories = NodeTemplateWidget::get_template_data();
        QVERIFY(!categories.isEmpty());
        NodeDetailsDialog templates(categories.first());
        // The explicit type gives the three unrelated dialogs a common pointer type, so one loop
        // can measure them all.
        for (QWidget *dialog : std::initializer_list<QWidget *>{&download, &schedule, &templates}) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // The class name goes into the failure text, as the loop would otherwise not tell
            // which dialog was too large.
            const QString name = QString::fromLatin1(dialog->metaObject()->className());
            QVERIFY2(within(dialog->size(), area.size()), qPrintable(name + QStringLiteral(": ") + text(dialog->size())));
            QVERIFY2(within(least_size(dialog), area.size()), qPrintable(name + QStringLiteral(": ") + text(least_size(dialog))));
            // Hidden again so that each dialog is shown and measured without the previous one in
            // the way.
            dialog->hide();
        }
    }
};

QTEST_MAIN(TestScreenFit)
#include "tst_screen_fit.moc"
