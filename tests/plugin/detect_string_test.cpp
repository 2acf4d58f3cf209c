/*
 * Checks that CopyDetectString cuts its text to the given size, terminator included, and leaves
 * the buffer alone when that size is zero or negative.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "plugin/detect_string.h"

using folvane::CopyDetectString;

TEST(DetectString, OffersEveryFileCutToTheBuffer) {
    struct Case {
        int size;
        const char* expected;  // null: nothing written
    } cases[] = {{4, "EXT"},       {1, ""},           {2, "E"},     {7, "EXT=\"*"},
                 {8, "EXT=\"*\""}, {64, "EXT=\"*\""}, {0, nullptr}, {-5, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[80];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        CopyDetectString(buffer, c.size);
        if (c.expected == nullptr) {
            EXPECT_EQ('#', buffer[0]);
        } else {
            EXPECT_STREQ(c.expected, buffer);
            // Size 4 fills indexes 0 to 3, so the '#' at 4 must survive; at size 64 this also
            // rules out zero padding.
            EXPECT_EQ('#', buffer[std::strlen(c.expected) + 1]);
        }
    }
}

TEST(DetectString, NullBufferIsIgnored) { CopyDetectString(nullptr, 10); }
