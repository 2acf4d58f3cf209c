#include "host/load_orchestration.h"

namespace folvane {

HRESULT LoadFileSta(const std::wstring&) { return S_OK; }
HRESULT LoadFileWithModeSta(const std::wstring&, OfficeApp, bool, bool) { return S_OK; }

}  // namespace folvane
