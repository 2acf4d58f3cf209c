// Placeholder until quick mode lands: nothing is ever shown.
#include "host/quick/preview_host.h"

#include "host/files/fallback_panel.h"

namespace folvane {

HRESULT TryLoadHandlerSta(const std::wstring&) {
    UnloadPreviewSta();
    return E_NOTIMPL;
}

void UnloadPreviewSta() { DestroyFallbackPanel(); }

}  // namespace folvane
