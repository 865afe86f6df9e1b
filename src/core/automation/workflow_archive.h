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

// An archive whose chosen entries would unpack to more than this is refused.
inline constexpr qint64 ARCHIVE_MAX_UNPACKED_BYTES = qint64(1) << 30;
// An entry that claims to grow more than this many times when unpacked is refused.
inline constexpr qint64 ARCHIVE_MAX_RATIO = 1000;
// DEFLATE level of every entry.
inline constexpr int ARCHIVE_COMPRESSION_LEVEL = 6;

inline constexpr char ARCHIVE_MANIFEST_NAME[] = "manifest.json";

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
    QStringList workflows; // automation names, in order (null or absent: none)
    bool models_included = false;
    bool data_included = false;

    bool operator==(const ArchiveManifest &other) const = default;
};

// Reads a manifest's text: a JSON object whose "workflows" is a list of texts
// (or null or absent). Nothing, with the reason in error, otherwise.
std::optional<ArchiveManifest> parse_manifest(const QByteArray &text, QString *error = nullptr);

// The progress of step index out of count, scaled to 80 and cut to a whole
// number (the first step reports 0, the last one less than 80).
int archive_step_progress(int index, int count);

// The stems of the "*.json" files directly in directory, sorted by code point;
// empty when the directory is missing.
QStringList list_workflow_files(const QString &directory);

// Refusal of an entry before anything is unpacked: its declared size and its
// compressed size. Empty when acceptable, else the reason.
QString check_entry_bounds(const QString &entry_name, qint64 size, qint64 compressed_size);

using ArchiveProgress = std::function<void(int)>;

struct ExportRequest {
    QStringList workflows;     // names to pack, in order
    QString export_path;       // the archive to create or replace
    bool include_models = false;
    bool include_data = false;
    QString workflows_dir;     // where "{name}.json" files are read from
    QString base_dir;          // holds "models" and "data"
};

// Writes the archive. On failure returns false with the reason in error and
// leaves no partial archive behind (an archive it replaces stays as it was).
bool export_archive(const ExportRequest &request, const ArchiveProgress &progress, QString *error);

struct ImportRequest {
    QString import_path;   // the archive to read
    QString workflows_dir; // where automations are written
    QString base_dir;      // below which "models/..." and "data/..." are written
};

// Unpacks the manifest's automations (and "models/", "data/" when flagged).
// Returns the imported names in manifest order, or nothing with error filled.
// A refused archive (bad manifest, over the size bounds) writes nothing; each
// file is replaced whole or not at all.
std::optional<QStringList> import_archive(const ImportRequest &request, const ArchiveProgress &progress,
                                          QString *error);
