#include "host/files/zone_parse.h"

#include <limits>

#include "host/files/zone_mark.h"

namespace folvane {

std::string ExtractZoneValue(std::string_view text, std::string_view key) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    const std::size_t at = text.find(key);
    if (key.empty() || at == std::string_view::npos) return {};
    std::string_view value = text.substr(at + key.size());
    const std::size_t end = value.find_first_of("\r\n");
    if (end != std::string_view::npos) value = value.substr(0, end);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
}

int ZoneIdFromText(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // Accumulated as a magnitude with room for INT_MIN.
    constexpr long long kMax = std::numeric_limits<int>::max();
    const long long limit = negative ? kMax + 1 : kMax;
    long long magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        if (magnitude > limit) {
            magnitude = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

ZoneStreamFields ParseZoneStream(const std::uint8_t* data, std::size_t size) {
    ZoneStreamFields fields;
    if (data == nullptr || size == 0) return fields;
    if (size > kZoneReadLimit) size = kZoneReadLimit;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string zone = ExtractZoneValue(text, "ZoneId=");
    fields.referrerUrl = ExtractZoneValue(text, "ReferrerUrl=");
    fields.hostUrl = ExtractZoneValue(text, "HostUrl=");
    if (!zone.empty()) fields.zoneId = ZoneIdFromText(zone);
    return fields;
}

const wchar_t* ZoneDisplayName(int zoneId) {
    switch (zoneId) {
        case 0: return L"Local Computer";
        case 1: return L"Local Intranet";
        case 2: return L"Trusted Sites";
        case 3: return L"Internet";
        case 4: return L"Restricted / Untrusted Sites";
        default: return L"(unknown zone)";
    }
}

}  // namespace folvane
