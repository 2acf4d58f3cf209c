// The detect string the plug-in hands to the file manager. No Windows API, so
// it is tested on every platform.
#pragma once

namespace folvane {

// Offer every file: the plug-in filters by preview handler itself.
inline constexpr const char* kDetectString = "EXT=\"*\"";

// Copies kDetectString into `buffer` of `size` characters, cut to size - 1 and
// always terminated. A size of zero or less writes nothing.
void CopyDetectString(char* buffer, int size);

}  // namespace folvane
