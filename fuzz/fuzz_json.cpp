// The JSON reader and writer: no crash; a parsed value writes back, in every
// form, to text that reads back to the same text; nesting stays within the
// limit; the top-level member scanner accepts exactly what the parser accepts.
#include "core/base/json_value.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text = fuzz_bytes(data, size);
    QString error;
    JsonLimit limit = JsonLimit::None;
    const std::optional<JsonValue> value = json_parse(text, &error, &limit);
    const std::optional<JsonTopLevelScan> scan = json_scan_top_level_text(text, QLatin1StringView("name"));
    FUZZ_CHECK(value.has_value() == scan.has_value());
    if (!value) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(limit == JsonLimit::None);
    FUZZ_CHECK(json_nesting_depth(*value) <= JSON_MAX_DEPTH);
    FUZZ_CHECK(scan->is_object == value->is_object());
    if (value->is_object()) {
        const JsonValue *name = value->as_object().find(QStringLiteral("name"));
        const bool is_text = name && name->is_string();
        FUZZ_CHECK(is_text == scan->text.has_value());
        if (is_text)
            FUZZ_CHECK(*scan->text == name->to_string());
    }
    for (int indent : {-1, 2, 4}) {
        const QByteArray written = json_dump(*value, indent);
        for (char c : written)
            FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
        const std::optional<JsonValue> back = json_parse(written);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(json_dump(*back, indent) == written);
    }
    return 0;
}
