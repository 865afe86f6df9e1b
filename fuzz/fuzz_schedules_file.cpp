// The schedules file reader: no crash; every record it keeps writes back as
// ASCII text that reads back as the same records without a problem, and
// writing those again gives the same bytes.
#include "core/run/schedules.h"
#include "fuzz_check.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const SchedulesParse parse = schedules_from_json(fuzz_bytes(data, size));
    const QByteArray written = schedules_to_json(parse.schedules);
    FUZZ_CHECK(std::all_of(written.cbegin(), written.cend(), [](char c) { return c > 0 && c < 0x7f; }));

    const SchedulesParse again = schedules_from_json(written);
    FUZZ_CHECK(again.problems.isEmpty());
    FUZZ_CHECK(again.schedules == parse.schedules);
    FUZZ_CHECK(schedules_to_json(again.schedules) == written);
    return 0;
}
