// The two places where plug-in and host meet: the host's command line and the
// one-line UTF-16LE messages of the command pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

inline constexpr std::size_t kPipeNameCapacity = 128;
inline constexpr std::size_t kResizeCommandCapacity = 64;
inline constexpr std::size_t kLoadErrorReplyCapacity = 96;
// The host reads at most this many bytes per message (32,767 characters).
inline constexpr std::size_t kMaxMessageBytes = 65534;
inline constexpr std::uint32_t kPipeBufferBytes = 65536;
// Either end gives a write up after this long: a peer that stopped reading
// never holds the writing thread.
inline constexpr std::uint32_t kWriteTimeoutMs = 3000;

inline constexpr const wchar_t* kReplyOk = L"OK\n";
inline constexpr const wchar_t* kReplyPostFailed = L"ERR PostMessage failed\n";
inline constexpr const wchar_t* kReplyUnknown = L"ERR unknown command\n";
inline constexpr const wchar_t* kCloseCommand = L"CLOSE\n";
// The plug-in's window received the keyboard focus: the host gives it to the
// view it shows. Answered "OK\n"; a host that predates it answers kReplyUnknown.
inline constexpr const wchar_t* kFocusCommand = L"FOCUS\n";

// "\\.\pipe\Folvane_<pid>_<tick>", cut to the 128-character buffer.
std::wstring FormatPipeName(unsigned long processId, unsigned long long tickCount);

// Bytes of the part of the pipe name nobody else can guess.
inline constexpr std::size_t kPipeSecretBytes = 16;

// FormatPipeName followed by "_" and the secret as lower-case hexadecimal: a
// name another local process cannot guess and create or open first.
std::wstring FormatSecretPipeName(unsigned long processId, unsigned long long tickCount,
                                  const std::uint8_t (&secret)[kPipeSecretBytes]);

// The host program beside the plug-in: `moduleDirectory` (a full path: drive
// or UNC) followed by `programName` ("\\FolvaneHost.exe"). Empty when the
// directory is not a full path (unknown, ".", relative): a program of that
// name in whatever the current directory is must never be started.
std::wstring HostProgramPath(std::wstring_view moduleDirectory, std::wstring_view programName);

// "\"<host>\" --hwnd <low 32 bits, unsigned> --pipe \"<pipe>\"".
std::wstring BuildHostCommandLine(std::wstring_view hostPath, std::uint64_t window, std::wstring_view pipeName);

// What the host takes from its arguments (argv without the program name).
struct HostArguments {
    bool enough = false;      // at least two arguments were given
    std::int64_t window = 0;  // value after the last "--hwnd"; 0 when none or not a number
    std::wstring pipeName;    // value after the last "--pipe"
};
HostArguments ParseHostArguments(const std::vector<std::wstring>& args);

// The C library's wide-string-to-integer reading: leading white space, a sign,
// decimal digits up to the first other character; 0 without digits. Values
// beyond the type saturate, as the library's conversion does.
std::int64_t ParseDecimalInt64(std::wstring_view text);
std::int32_t ParseDecimalInt32(std::wstring_view text);

// Command texts as the plug-in sends them.
std::wstring FormatLoadCommand(std::wstring_view path);
std::wstring FormatResizeCommand(int width, int height);
std::wstring FormatLoadErrorReply(std::int32_t hr);

// The file manager's look and the lister interface it speaks. THEME carries
// its whole current light/dark state; LISTER the interface version it named
// once after loading the plug-in, for the host's log. Neither is answered.
std::wstring FormatThemeCommand(bool dark);
std::wstring FormatListerCommand(unsigned long versionHigh, unsigned long versionLow);

// UTF-16LE bytes of a message text, no byte-order mark, no terminator.
std::vector<std::uint8_t> EncodeMessage(std::wstring_view text);
// Text of `byteCount` received bytes: the count is halved (an odd last byte is
// dropped), the text ends there.
std::wstring DecodeMessage(const std::uint8_t* bytes, std::size_t byteCount);

// Removes every trailing carriage return and line feed.
std::wstring_view StripLineEnd(std::wstring_view text);

// ---- What the file manager asks of the shown view: copy, select all,
// scroll, find, print. Each request carries a number, and the host answers it
// with "DONE <number> <result>\n" (0 done, 1 the view cannot); the plug-in
// gives 1 when no answer comes within kAnswerWaitMs.
//   "COPY <n>\n", "SELECTALL <n>\n", "SCROLL <n> <percent>\n",
//   "FIND <n> <flags> <length>:<text>\n", "PRINT <n> <flags> <length>:<path>\n"
// The text is length-prefixed (in UTF-16 units): a line feed, a carriage
// return or a NUL inside it stays part of it.
inline constexpr std::uint32_t kAnswerWaitMs = 3000;

enum class ViewAction { Copy, SelectAll, Scroll, Find, Print };

// The lister interface's search flags.
inline constexpr int kFindFirst = 1;
inline constexpr int kFindMatchCase = 2;
inline constexpr int kFindWholeWords = 4;
inline constexpr int kFindBackwards = 8;

struct ViewRequest {
    ViewAction action = ViewAction::Copy;
    std::uint32_t number = 0;
    int value = 0;      // Scroll: the percentage as sent; Find, Print: the flags
    std::wstring text;  // Find: what to look for; Print: the file
};

// The command text; empty when it would not fit one message the host reads.
std::wstring FormatViewRequest(const ViewRequest& request);
std::wstring FormatViewAnswer(std::uint32_t number, bool done);
// A "DONE" reply: its number and whether the view did it; nullopt for any
// other reply (the plug-in ignores those).
struct ViewAnswer {
    std::uint32_t number = 0;
    bool done = false;
};
std::optional<ViewAnswer> ParseViewAnswer(std::wstring_view text);

struct Command {
    enum class Kind { Load, Resize, DroppedResize, Close, Focus, View, Theme, Lister, Park, Adopt, DroppedAdopt, Unknown };
    Kind kind = Kind::Unknown;
    std::wstring path;  // Load
    int width = 0;      // Resize
    int height = 0;
    ViewRequest view;   // View
    bool dark = false;               // Theme
    unsigned long versionHigh = 0;   // Lister
    unsigned long versionLow = 0;
    std::int64_t window = 0;  // Adopt: never 0
};
// Interprets one message's text (line end already stripped or not).
Command ParseCommand(std::wstring_view text);

// Keeping a host for the next lister window. PARK: the lister window closed;
// the host takes its view down, leaves the plug-in's window, hides and
// answers kReplyParked (a host that predates it answers kReplyUnknown).
// "ADOPT <window>": a new lister window takes the parked host over; the
// window is written and read as the launch argument's "--hwnd" value, and a
// missing or zero number drops the command without a reply.
inline constexpr const wchar_t* kParkCommand = L"PARK\n";
inline constexpr const wchar_t* kReplyParked = L"PARKED\n";
std::wstring FormatAdoptCommand(std::uint64_t window);

// wParam of WM_HOST_RESIZE: height in bits 16-31, width in bits 0-15, sign-
// extended from 32 bits; and back (16-bit values, so sizes above 65,535 wrap).
std::intptr_t PackResize(int width, int height);
void UnpackResize(std::uintptr_t packed, int* width, int* height);

}  // namespace folvane
