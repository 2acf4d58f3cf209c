// What every fuzz target shares: turning bytes into text, and a check that
// stops the run with the broken rule's text (libFuzzer keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared/channel.h"

namespace folvane::fuzz {

[[noreturn]] inline void Fail(const char* rule, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken rule: %s\n", file, line, rule);
    std::abort();
}

// Bytes as the UTF-16LE text the system would receive (lone surrogates kept).
inline std::wstring TextOf(const std::uint8_t* data, std::size_t size) { return DecodeMessage(data, size); }

// Splits a text at every `separator`, keeping empty pieces.
inline std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::wstring::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace folvane::fuzz

#define FUZZ_CHECK(rule) ((rule) ? (void)0 : ::folvane::fuzz::Fail(#rule, __FILE__, __LINE__))
