// The quoted form of values in the fixtures' reports and journals: the bytes
// between double quotes, with "\\", "\"", "\n", "\r", "\t" and "\xhh" for any
// other control byte (header only, so the fixture programs need no test
// library).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace folvane::test {

inline std::string QuoteBytes(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The bytes of the quoted value whose opening quote is at `start`, up to its
// closing quote or the end of `text`; `end` receives where it stopped.
inline std::string UnquoteBytes(const std::string& text, std::size_t start, std::size_t* end = nullptr) {
    std::string out;
    std::size_t i = start + 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x':
                if (i + 2 < text.size()) {
                    out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    out += c;
                }
                break;
            default: out += c;
        }
    }
    if (end != nullptr) *end = i;
    return out;
}

}  // namespace folvane::test
