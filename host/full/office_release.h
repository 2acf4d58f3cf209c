// What letting go of an Office application needs (LetGoOfOfficeSta, in
// office.h, lives here): what the host changed, read before it changes it.
#pragma once

#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FULL)
#error "host/full is not visible from another host subsystem"
#endif

#include <windows.h>

#include <oaidl.h>

#include "host/full/full_state.h"
#include "shared/config.h"

namespace folvane {

// Reads DisplayAlerts and AutomationSecurity before the host changes them.
void SaveApplicationSettings(IDispatch* application, OfficeSession& office);

struct OfficeTraits;

// What DocumentsHeld answers when a call was cancelled (OfficeCallMs).
inline constexpr long kDoesNotAnswer = -2;

// How many documents the application holds; -1 when it does not say,
// kDoesNotAnswer when a call was cancelled.
long DocumentsHeld(const OfficeTraits& traits, IDispatch* application);

}  // namespace folvane
