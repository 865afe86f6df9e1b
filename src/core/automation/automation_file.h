#pragma once
// Automation files: one JSON document per automation in the automations directory.

#include "core/base/app_paths.h"
#include "core/base/json_value.h"

#include <atomic>
#include <QString>
#include <QStringList>

// {AUTOMATIONS_DIR}/{automation_name}.json
// A name that cannot be a single file name (see automation_name_problem) has
// no file: the result is then empty, so that any read or write given it fails
// instead of reaching outside the automations directory.
QString automation_file_path(const QString &automation_name);

// What the editor window gets when it opens an automation.
struct EditorLoadResult {
    bool ok = false;
    JsonObject data;   // the top-level object (completed); empty when !ok
    QString error;     // the failure's text when !ok
};

// Reads an automation for the editor: a missing file is created (with its
// directory) holding empty `nodes` and `connections`; a file lacking either
// member gets it appended and is rewritten whole (indent 2); a file that cannot
// be opened for reading and writing (or is no regular file), is not JSON or is
// not an object is left untouched and reported.
EditorLoadResult load_automation_for_editor(const QString &automation_name);

// ---- Names ----

// Why a name (already trimmed) cannot serve as an automation's file stem.
enum class AutomationNameProblem {
    None,
    Empty,            // nothing left after trimming
    PathSeparator,    // holds "/" or "\"
    DotName,          // "." or ".."
    ControlCharacter, // holds a control character (line breaks, tabs, NUL, ...)
};

AutomationNameProblem automation_name_problem(const QString &name);
inline bool is_valid_automation_name(const QString &name)
{
    return automation_name_problem(name) == AutomationNameProblem::None;
}
// The sentence shown to the user for a problem, e.g. "Automation name cannot be empty.";
// empty for None.
QString automation_name_problem_text(AutomationNameProblem problem);

// Code-point order (as opposed to UTF-16 code-unit order): capitals before
// small letters, characters above U+FFFF after every character below it.
bool code_point_less(const QString &a, const QString &b);
void sort_by_code_point(QStringList &names);

// "{name} Copy", else "{name} Copy 2", "{name} Copy 3", ... : the first not in listed.
QString propose_duplicate_name(const QString &name, const QStringList &listed);

// ---- Listing ----

// The name an automation file is listed under: its top-level `name` when that
// is text, else the file stem. Nothing when the file cannot be read, does not
// parse or its top level is not an object.
std::optional<QString> read_listed_name(const QString &file_path);

// The listed names of every `*.json` file directly in directory, sorted by
// code point; equal names are all kept, unusable files are left out silently.
// A missing directory gives an empty list.
QStringList list_automation_names(const QString &directory = AUTOMATIONS_DIR());
// The same from any thread, giving up (with what it has so far) as soon as
// *stop turns true: a listing for a window that closes meanwhile stops reading.
QStringList list_automation_names(const QString &directory, const std::atomic_bool &stop);

// Removes the temporaries that atomic saves killed half-way left beside the
// automations ("{name}.json.XXXXXX", where the file system offers no unnamed
// temporary files), once they are older than a minute: younger ones may
// belong to a save still going on in another process. Called at start-up.
// Returns how many were removed.
int remove_stale_save_temporaries(const QString &directory = AUTOMATIONS_DIR());

// ---- File work of the library ----
// Each returns false and fills error with the failure's text ("Automation file
// not found: {path}", "Not a regular file: {path}", or the system's description
// of the failed read, write or delete). Every write replaces a file whole (indent 4) or leaves it as it was.

// True when both paths exist and denote the same file (as two spellings of one
// name do on a file system that ignores letter case).
bool same_file(const QString &path_a, const QString &path_b);

// The new-automation write: `{}` into the name's file, only when no file of
// that name exists. Creates the automations directory when it is missing.
bool create_automation_file(const QString &automation_name, QString *error = nullptr);

// Reads the old file, sets its `name` to new_name, writes it as new_name's file
// and deletes the old one -- unless both names denote the same file, which is
// then rewritten in place and kept. An existing other file is never replaced.
bool rename_automation_file(const QString &old_name, const QString &new_name, QString *error = nullptr);

// Reads the source file, sets its `name` to target_name and writes it as
// target_name's file; the source stays as it is. An existing file is never replaced.
bool duplicate_automation_file(const QString &source_name, const QString &target_name, QString *error = nullptr);

bool delete_automation_file(const QString &automation_name, QString *error = nullptr);

// ---- Writers in several processes ----

// An advisory lock on one automation file, shared by every writer of it in
// every process (the application, quorvel-run, a second application): whoever
// reads, merges and writes the file holds it for just that long, so the merge
// always starts from the latest bytes. It is a flock() on a hidden lock file
// beside the automation (".{file name}.lock"), as the file itself is replaced
// by a new inode at each save. The lock is not reentrant: a thread that holds
// it must not take it again. Where flock() does not exist it locks nothing.
class AutomationFileLock final {
public:
    // Waits for the lock at most timeout_ms; locked() tells whether it came.
    explicit AutomationFileLock(const QString &automation_path, int timeout_ms = 10000);
    ~AutomationFileLock();
    AutomationFileLock(const AutomationFileLock &) = delete;
    AutomationFileLock &operator=(const AutomationFileLock &) = delete;

    bool locked() const { return locked_; }
    // Why the lock could not be had; empty when it was.
    QString error() const { return error_; }
    static QString lock_file_path(const QString &automation_path);

private:
    int fd_ = -1;
    bool locked_ = false;
    QString error_;
};
