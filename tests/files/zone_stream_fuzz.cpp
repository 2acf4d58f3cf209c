// libFuzzer entry for the Zone.Identifier parser: any bytes, any length.
#include <cstddef>
#include <cstdint>

#include "host/files/zone_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const folvane::ZoneStreamFields fields = folvane::ParseZoneStream(data, size);
    // Values come only from the first bytes, and never from beyond the data.
    if (fields.hostUrl.size() > folvane::kZoneReadLimit || fields.referrerUrl.size() > folvane::kZoneReadLimit)
        __builtin_trap();
    return 0;
}
