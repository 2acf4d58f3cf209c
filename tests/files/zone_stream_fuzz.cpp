// libFuzzer entry for the Zone.Identifier parser: any bytes, any length.
#include <cstddef>
#include <cstdint>

#include "host/files/zone_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const folvane::ZoneMark mark = folvane::ParseZoneStream(data, size);
    // Values come only from the data: never longer than it (one character per
    // byte at most), and a shown bad value keeps its cap.
    if (mark.hostUrl.size() > size || mark.referrerUrl.size() > size ||
        mark.badValue.size() > folvane::kZoneBadValueShown + 1)
        __builtin_trap();
    // An over-large stream is never read as a zone; a problem never leaves a
    // file unblocked.
    if (size > folvane::kZoneStreamCap && mark.problem != folvane::ZoneMarkProblem::TooLarge) __builtin_trap();
    if (mark.problem != folvane::ZoneMarkProblem::None && !folvane::IsBlockingMark(mark)) __builtin_trap();
    (void)folvane::DescribeZoneMarkProblem(mark);
    return 0;
}
