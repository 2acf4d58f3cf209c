// libFuzzer entry for one pipe message as the host receives it: decoding,
// the command word, the LOAD path, the RESIZE numbers, FOCUS, the view
// requests with their length-prefixed text, the THEME word, the LISTER
// version, PARK and the ADOPT window.
#include <algorithm>

#include "fuzz_check.h"
#include "shared/channel.h"

using namespace folvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = DecodeMessage(data, size);

    // Decoding loses nothing but an odd last byte, lone surrogates included.
    const std::vector<std::uint8_t> again = EncodeMessage(text);
    FUZZ_CHECK(again.size() == size / 2 * 2);
    FUZZ_CHECK(std::equal(again.begin(), again.end(), data));

    const Command command = ParseCommand(text);
    const std::wstring_view line = StripLineEnd(text);
    switch (command.kind) {
        case Command::Kind::Load: {
            FUZZ_CHECK(line.substr(0, 5) == L"LOAD ");
            FUZZ_CHECK(command.path == line.substr(5));
            // What the plug-in sends for that path is read back as the same path.
            const std::vector<std::uint8_t> sent = EncodeMessage(FormatLoadCommand(command.path));
            const Command echoed = ParseCommand(DecodeMessage(sent.data(), sent.size()));
            FUZZ_CHECK(echoed.kind == Command::Kind::Load && echoed.path == command.path);
            break;
        }
        case Command::Kind::Resize: {
            FUZZ_CHECK(command.width > 0 && command.height > 0);
            const Command echoed = ParseCommand(FormatResizeCommand(command.width, command.height));
            FUZZ_CHECK(echoed.kind == Command::Kind::Resize);
            FUZZ_CHECK(echoed.width == command.width && echoed.height == command.height);
            int width = 0, height = 0;
            UnpackResize(static_cast<std::uintptr_t>(PackResize(command.width, command.height)), &width, &height);
            FUZZ_CHECK(width == (command.width & 0xFFFF) && height == (command.height & 0xFFFF));
            break;
        }
        case Command::Kind::DroppedResize: FUZZ_CHECK(line.substr(0, 7) == L"RESIZE "); break;
        case Command::Kind::Close: FUZZ_CHECK(line.substr(0, 5) == L"CLOSE"); break;
        case Command::Kind::Focus:
            FUZZ_CHECK(line == L"FOCUS");
            FUZZ_CHECK(ParseCommand(kFocusCommand).kind == Command::Kind::Focus);
            break;
        case Command::Kind::View: {
            // What the plug-in would send for the request is read back as the same request.
            const ViewRequest& request = command.view;
            FUZZ_CHECK(request.number > 0);
            const std::wstring sent = FormatViewRequest(request);
            if (!sent.empty()) {
                const Command echoed = ParseCommand(sent);
                FUZZ_CHECK(echoed.kind == Command::Kind::View);
                FUZZ_CHECK(echoed.view.action == request.action && echoed.view.number == request.number);
                FUZZ_CHECK(echoed.view.value == request.value && echoed.view.text == request.text);
            }
            break;
        }
        case Command::Kind::Theme:
            FUZZ_CHECK(line == (command.dark ? L"THEME dark" : L"THEME light"));
            FUZZ_CHECK(ParseCommand(FormatThemeCommand(command.dark)).dark == command.dark);
            break;
        case Command::Kind::Lister: {
            FUZZ_CHECK(line.substr(0, 7) == L"LISTER ");
            FUZZ_CHECK(command.versionHigh <= 0xFFFFFFFFul && command.versionLow <= 0xFFFFFFFFul);
            const Command echoed = ParseCommand(FormatListerCommand(command.versionHigh, command.versionLow));
            FUZZ_CHECK(echoed.kind == Command::Kind::Lister && echoed.versionHigh == command.versionHigh &&
                       echoed.versionLow == command.versionLow);
            break;
        }
        case Command::Kind::Unknown:
            FUZZ_CHECK(line.substr(0, 5) != L"LOAD " && line.substr(0, 7) != L"RESIZE " &&
                       line.substr(0, 5) != L"CLOSE" && line != L"FOCUS");
            FUZZ_CHECK(line != L"THEME dark" && line != L"THEME light");
            FUZZ_CHECK(line != L"PARK" && line.substr(0, 6) != L"ADOPT ");
            break;
        case Command::Kind::Park:
            FUZZ_CHECK(line == L"PARK");
            FUZZ_CHECK(ParseCommand(kParkCommand).kind == Command::Kind::Park);
            break;
        case Command::Kind::Adopt: {
            FUZZ_CHECK(line.substr(0, 6) == L"ADOPT " && command.window != 0);
            FUZZ_CHECK(command.window == ParseDecimalInt64(line.substr(6)));
            // A window the plug-in can write comes back as the same number.
            const auto low = static_cast<std::uint64_t>(command.window) & 0xFFFFFFFFu;
            const Command echoed = ParseCommand(FormatAdoptCommand(static_cast<std::uint64_t>(command.window)));
            FUZZ_CHECK(low == 0 ? echoed.kind == Command::Kind::DroppedAdopt
                                : echoed.kind == Command::Kind::Adopt &&
                                      echoed.window == static_cast<std::int64_t>(low));
            break;
        }
        case Command::Kind::DroppedAdopt:
            FUZZ_CHECK(line.substr(0, 6) == L"ADOPT " && command.window == 0);
            break;
    }
    // A reply is either a well-formed answer, which the host's own text of it
    // gives back, or ignored.
    if (const std::optional<ViewAnswer> answer = ParseViewAnswer(text)) {
        FUZZ_CHECK(answer->number > 0);
        FUZZ_CHECK(line.substr(0, 5) == L"DONE ");
        const std::optional<ViewAnswer> again = ParseViewAnswer(FormatViewAnswer(answer->number, answer->done));
        FUZZ_CHECK(again && again->number == answer->number && again->done == answer->done);
    }
    return 0;
}
