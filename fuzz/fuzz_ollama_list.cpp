// The `ollama list` table reader: no crash; every model has a name and a size
// without white space at the ends; the models written back as a table read
// back as the same models.
#include "core/ollama/ollama_output.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString output = QString::fromUtf8(fuzz_bytes(data, size));
    const QList<InstalledModel> models = parse_list_output(output);
    QString table = QStringLiteral("NAME ID SIZE MODIFIED\n");
    for (const InstalledModel &model : models) {
        FUZZ_CHECK(!model.name.isEmpty() && !model.size.isEmpty() && !model.modified.isEmpty());
        table += model.name + QStringLiteral(" 0123abcd ") + model.size + u' ' + model.modified + u'\n';
    }
    // A last line of one field (skipped) keeps the models' lines from the end trimming.
    table += QStringLiteral("end\n");
    FUZZ_CHECK(parse_list_output(table) == models);
    return 0;
}
