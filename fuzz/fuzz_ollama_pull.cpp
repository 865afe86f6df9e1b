// The `ollama pull` output reader: no crash; for valid UTF-8, the events do
// not depend on how the output is cut into pieces (the first byte of the
// input chooses where it is cut). A percentage is whatever whole number the
// line shows (a malformed "6100%" included); the progress bar ignores values
// outside its range.
#include "core/ollama/ollama_output.h"
#include "fuzz_check.h"

namespace {

QList<PullOutputReader::Event> read_in_pieces(const QByteArray &bytes, qsizetype cut)
{
    PullOutputReader reader;
    QList<PullOutputReader::Event> events = reader.feed(bytes.left(cut));
    events += reader.feed(bytes.mid(cut));
    events += reader.finish();
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes = fuzz_bytes(data + 1, size - 1);
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(data[0]) % (bytes.size() + 1);

    PullOutputReader whole;
    QList<PullOutputReader::Event> events = whole.feed(bytes);
    events += whole.finish();
    for (const QString &line : split_output_lines(QString::fromUtf8(bytes))) {
        if (const std::optional<int> percent = parse_pull_percentage(line))
            (void)*percent;
    }
    if (QUtf8StringView(bytes.constData(), bytes.size()).isValidUtf8())
        FUZZ_CHECK(read_in_pieces(bytes, cut) == events);
    return 0;
}
