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

// An application-wide setting as it is now; VT_EMPTY when it is not read.
SavedSetting ReadSetting(IDispatch* application, const wchar_t* name);
// Puts `saved` back (nothing when it was never read), logged.
void PutBackSetting(IDispatch* application, const wchar_t* name, const SavedSetting& saved);

struct OfficeTraits;

// What DocumentsHeld answers when a call was cancelled (OfficeCallMs).
inline constexpr long kDoesNotAnswer = -2;

// How many documents the application holds, asked through the Open calls'
// thread within OfficeCallMs; -1 when it does not say, kDoesNotAnswer when
// it did not answer (it is then to get no further call).
long DocumentsHeld(const OfficeTraits& traits, IDispatch* application);

}  // namespace folvane
