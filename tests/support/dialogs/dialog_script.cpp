#include "support/dialogs/dialog_script.h"

#include <QCoreApplication>
#include <QTest>

namespace test_dialogs {

DialogAnswer fail_unexpected_dialog(const DialogRequest &request)
{
    const QString what = QStringLiteral("unexpected modal dialog: kind '%1', title '%2', text '%3'")
                             .arg(request.kind, request.title, request.text);
    QTest::qFail(qPrintable(what), __FILE__, __LINE__);
    DialogAnswer answer;
    answer.accepted = false;
    answer.button = QMessageBox::Cancel;
    return answer;
}

} // namespace test_dialogs

namespace {
// Runs as the test's application object is built, before any test function.
void install_failing_fallback() { DialogProvider::set_fallback_handler(&test_dialogs::fail_unexpected_dialog); }
} // namespace
Q_COREAPP_STARTUP_FUNCTION(install_failing_fallback)
