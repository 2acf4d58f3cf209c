// Placeholder until the download-zone mark lands: no file is marked.
#include "host/files/zone_mark.h"

namespace folvane {

ZoneMark ReadZoneMark(const std::wstring&) { return {}; }
bool RemoveZoneMark(const std::wstring&) { return true; }
const wchar_t* ZoneDisplayName(int) { return L"(unknown zone)"; }

}  // namespace folvane
