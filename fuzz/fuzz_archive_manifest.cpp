// The archive manifest reader: no crash; a manifest it accepts, written again
// by the exporter, reads back the same; a refused one says why; the names it
// returns are each listed once and never more than the limit; a name it lists
// never leads out of the directory it is unpacked into.
#include "core/automation/workflow_archive.h"
#include "fuzz_check.h"

#include <QDateTime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QString error;
    const std::optional<ArchiveManifest> manifest = parse_manifest(fuzz_bytes(data, size), &error);
    if (!manifest) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(manifest->workflows.size() <= ARCHIVE_MAX_NAMES);
    QStringList unique = manifest->workflows;
    FUZZ_CHECK(unique.removeDuplicates() == 0);
    static const QDateTime exported_at(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    const QByteArray written = build_manifest(manifest->workflows, manifest->models_included,
                                              manifest->data_included, exported_at);
    const std::optional<ArchiveManifest> again = parse_manifest(written);
    FUZZ_CHECK(again && *again == *manifest);

    for (const QString &name : manifest->workflows) {
        if (!is_plain_workflow_name(name))
            continue;
        // The entry of a plain name is already safe to unpack: sanitizing changes nothing.
        const QString entry = workflow_entry_name(name);
        FUZZ_CHECK(sanitize_entry_name(entry) == entry);
    }
    return 0;
}
