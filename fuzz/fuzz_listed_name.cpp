// The library's name reader: no crash, and it lists a file exactly when the
// editor's reader opens it as an object, under that object's text `name` or
// else the file stem.
#include "core/automation/automation_file.h"
#include "core/base/file_io.h"
#include "fuzz_check.h"

#include <QDir>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quorvel_fuzz_XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("Stem.json"));
    const QByteArray bytes = fuzz_bytes(data, size);
    FUZZ_CHECK(write_file_atomic(path, bytes));

    const std::optional<QString> listed = read_listed_name(path);
    const std::optional<JsonValue> parsed = json_parse(bytes);
    const bool opens = parsed && parsed->is_object();
    FUZZ_CHECK(listed.has_value() == opens);
    if (!opens)
        return 0;
    const JsonValue &name = parsed->as_object().value(QStringLiteral("name"));
    FUZZ_CHECK(*listed == (name.is_string() ? name.to_string() : QStringLiteral("Stem")));
    return 0;
}
