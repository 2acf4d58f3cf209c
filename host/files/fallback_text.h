// What the fallback panel says and where its parts go, without the Windows
// API: the Windows side gathers the facts, this composes them.
#pragma once

// Host subsystems see only the base and themselves; the load orchestration
// does the hand-overs between them.
#if defined(FOLVANE_HOST_SUBSYSTEM) && !defined(FOLVANE_HOST_FILES)
#error "host/files is not visible from another host subsystem"
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "host/files/file_identity.h"
#include "host/files/zone_mark.h"
#include "shared/config.h"

namespace folvane {

inline constexpr std::int32_t kHrClassNotRegistered = static_cast<std::int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG

// Everything the panel text depends on.
struct FallbackFacts {
    std::wstring path;  // shown as passed
    std::int32_t hr = 0;
    ZoneMark mark;
    OfficeApp app = OfficeApp::None;
    LoadMode appMode = LoadMode::Quick;  // the configured mode of `app`
    std::int32_t handlerCallMs = 0;      // the limits a call that was given up overran
    std::int32_t officeCallMs = 0;
    bool attributesRead = false;
    unsigned long attributesError = 0;  // when they could not be read
    std::uint64_t size = 0;
    std::wstring modified;  // formatted times
    std::wstring created;
    std::wstring accessed;
};

std::wstring ComposeFallbackText(const FallbackFacts& facts);

// The panel's text once a click on "Unblock this file" was refused because the
// file is no longer the one described: why, above what the panel said.
std::wstring WithUnblockRefused(const std::wstring& panelText, FileSameness why);

// "<n> B  (<n> bytes)", "1.5 KB  (1536 bytes)", ...
std::wstring FormatFileSize(std::uint64_t bytes);

// "YYYY-MM-DD hh:mm:ss".
std::wstring FormatTimeFields(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second);

// The form that lifts the classic path length limit, for paths of 248
// characters and more (a directory's limit is the shorter one).
std::wstring ToExtendedLengthPath(std::wstring_view path);

// value * numerator / denominator rounded half away from zero; -1 when the
// denominator is 0 or the result does not fit (the Windows MulDiv contract).
int MulDivRounded(int value, int numerator, int denominator);

struct PanelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The unblock button centred near the bottom of a client area of the given
// size; sizes at 96 dpi scaled to `dpi` (0 counts as 96).
PanelRect UnblockButtonRect(int clientWidth, int clientHeight, unsigned dpi);

// Character height in pixels of the panel font for FontSize at `dpi`.
int FallbackFontPixelHeight(int fontSize, unsigned dpi);

}  // namespace folvane
