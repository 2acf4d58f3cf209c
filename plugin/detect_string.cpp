/*
 * Copies the detect string into a caller's buffer, cut to fit.
 */
#include "plugin/detect_string.h"

#include <cstring>

namespace folvane {

void CopyDetectString(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t length = std::strlen(kDetectString);
    // A size of 4 leaves room for EXT and the terminator.
    const std::size_t count = length < room ? length : room;
    std::memcpy(buffer, kDetectString, count);
    buffer[count] = '\0';
}

}  // namespace folvane
