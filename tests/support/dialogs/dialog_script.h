#pragma once
// Scripted answers to the application's modal dialogs, for every widget test.
// Linked into each widget test: a dialog that no script answers fails the
// running test at once instead of waiting for a click that never comes.

#include "utils/dialog_provider.h"

namespace test_dialogs {

// Answers every dialog with the given function and records the requests
// (DialogProvider::history()); an empty function leaves the failing default.
inline void answer_dialogs(DialogProvider::Handler handler) { DialogProvider::set_handler(std::move(handler)); }

inline DialogAnswer text_answer(const QString &text, bool accepted = true)
{
    DialogAnswer answer;
    answer.accepted = accepted;
    answer.text = text;
    return answer;
}

inline DialogAnswer button_answer(int button)
{
    DialogAnswer answer;
    answer.button = QMessageBox::StandardButton(button);
    return answer;
}

// The default for dialogs nobody scripted: records a test failure naming the
// dialog and declines it (Cancel, not accepted).
DialogAnswer fail_unexpected_dialog(const DialogRequest &request);

} // namespace test_dialogs
