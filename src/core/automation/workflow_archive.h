#pragma once
// The ".quorvel" archive: a ZIP of automation files ("workflows/{name}.json"),
// optionally the "models" and "data" directories, and a "manifest.json" last.
// Packing and unpacking run without widgets so the tool's workers and the
// tests share one implementation.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A manifest may list at most this many names; beyond, the import is refused
// before any of them is looked at.
inline constexpr int ARCHIVE_MAX_NAMES = 100'000;
// The manifest is read into memory: it may inflate to at most this.
inline constexpr qint64 ARCHIVE_MAX_MANIFEST_BYTES = qint64(16) << 20;
// Free space kept on a target file system beyond what an import declares: a
// fixed part plus a share of the declared total.
inline constexpr qint64 ARCHIVE_FREE_SPACE_MARGIN = qint64(16) << 20;
inline constexpr qint64 ARCHIVE_FREE_SPACE_MARGIN_DIVISOR = 20;
// DEFLATE level of every entry.
inline constexpr int ARCHIVE_COMPRESSION_LEVEL = 6;
// Progress is reported at most this often (the first and last values always).
inline constexpr int ARCHIVE_PROGRESS_INTERVAL_MS = 50;

inline constexpr char ARCHIVE_MANIFEST_NAME[] = "manifest.json";
// The suffix of a file an import replaced and kept, followed by "%Y%m%d_%H%M%S".
inline constexpr char ARCHIVE_REPLACED_SUFFIX[] = ".replaced-";

// "workflows/{name}.json": the entry of one automation inside the archive.
QString workflow_entry_name(const QString &name);

// An entry name made safe to join below a directory: backslashes become "/",
// a drive prefix ("C:") and leading "/" go, and empty, "." and ".." components
// are dropped. Empty when nothing is left.
QString sanitize_entry_name(const QString &name);

// True when name can be an automation's file stem: non-empty, no separators,
// not "." or "..". Other names in a manifest are never written.
bool is_plain_workflow_name(const QString &name);

// The manifest in its compact ASCII JSON form, keys in their fixed order.
QByteArray build_manifest(const QStringList &workflows, bool models_included, bool data_included,
                          const QDateTime &exported_at);

// What a manifest says is in its archive.
struct ArchiveManifest {
    QStringList workflows; // automation names, in order, each once (null or absent: none)
    bool models_included = false;
    bool data_included = false;

    bool operator==(const ArchiveManifest &other) const = default;
};

// Reads a manifest's text: a JSON object whose "workflows" is a list of texts
// (or null or absent), at most ARCHIVE_MAX_NAMES distinct ones; a name listed again
// is dropped. Nothing, with the reason in error, otherwise.
std::optional<ArchiveManifest> parse_manifest(const QByteArray &text, QString *error = nullptr);

// The stems of the "*.json" files directly in directory, sorted by code point;
// empty when the directory is missing.
QStringList list_workflow_files(const QString &directory);

// "{file_name}.replaced-{%Y%m%d_%H%M%S}": the name a replaced file is kept under.
QString replaced_copy_name(const QString &file_name, const QDateTime &when);

using ArchiveProgress = std::function<void(int)>;

struct ExportRequest {
    QStringList workflows;     // names to pack, in order
    QString export_path;       // the archive to create or replace
    bool include_models = false;
    bool include_data = false;
    QString workflows_dir;     // where "{name}.json" files are read from
    QString base_dir;          // holds "models" and "data"
};

// Writes the archive; progress follows the bytes compressed. On failure
// returns false with the reason in error and leaves no partial archive behind
// (an archive it replaces stays as it was).
bool export_archive(const ExportRequest &request, const ArchiveProgress &progress, QString *error);

// One automation file an import is about to put in place: its content is
// complete and durable at staged_path; target_path is "{name}.json" in the
// library, and kept_path where the file it replaces is to be kept.
struct AutomationInstall {
    QString name;
    QString staged_path;
    QString target_path;
    QString kept_path;
};

// Puts one staged automation in place: the file at target_path (if any) is
// kept at kept_path, then the staged file is renamed onto target_path, so a
// link there is replaced, never written through. Fills replaced when there
// was a file. False with the reason in error otherwise; nothing changed then.
// The import calls it with target_path's AutomationFileLock held, as every
// other writer of the file holds it while it reads, merges and renames.
bool install_automation_file(const AutomationInstall &install, bool *replaced, QString *error);

using AutomationInstaller = std::function<bool(const AutomationInstall &, bool *replaced, QString *error)>;

struct ImportRequest {
    QString import_path;   // the archive to read
    QString workflows_dir; // where automations are written
    QString base_dir;      // below which "models/..." and "data/..." are written
    // Puts one automation in place; install_automation_file when empty.
    AutomationInstaller install_automation;
};

// What an import did.
struct ImportSummary {
    QStringList imported;           // automations written, in manifest order
    QStringList replaced;           // of those, the ones that replaced a file
    int models_written = 0;
    int models_replaced = 0;
    int data_written = 0;
    int data_replaced = 0;
    QStringList kept;               // paths of the kept copies of replaced files and links
    QStringList skipped;            // "{entry or name}: {reason}"
    qint64 skipped_total = 0;       // skipped may be cut short; this counts them all
};

// Unpacks the manifest's automations (and "models/", "data/" when flagged):
// every file is unpacked into a staging folder on its target's file system,
// checked (size and CRC), made durable, and only then moved into place.
// Returns what was done, or nothing with error filled; on failure nothing in
// the targets has changed and no staging folder is left.
std::optional<ImportSummary> import_archive(const ImportRequest &request, const ArchiveProgress &progress,
                                            QString *error);
