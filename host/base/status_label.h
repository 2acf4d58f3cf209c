// The centred read-only label over the pane ("Preview is loading…" and
// others): shown by whichever view is about to take the pane, removed by the
// one that took it.
#pragma once

#include <string>

namespace folvane {

// Replaces any label shown; nothing without a render window.
void ShowStatusLabel(const std::wstring& text);
void RemoveStatusLabel();

}  // namespace folvane
