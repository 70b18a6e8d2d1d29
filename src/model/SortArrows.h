// The two sort-marker pictures of the table's header, 16 x 16 pixels each, as every front end
// draws them: 'r' is the pure red left out when they are drawn (255 with red in the lowest
// byte), 'd' dark grey, 'l' light grey, 'w' white.
#pragma once

#include <cstdint>

inline constexpr int kArrowSize = 16;

inline constexpr const char* kArrowUp[kArrowSize] = {
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrrrrdlrrrrrrr", "rrrrrrrdlrrrrrrr", "rrrrrrdwwlrrrrrr",
    "rrrrrrdwwlrrrrrr", "rrrrrdwwwwlrrrrr", "rrrrrdwwwwlrrrrr", "rrrrdlwlwlwlrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
};
inline constexpr const char* kArrowDown[kArrowSize] = {
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrddddddddrrrr", "rrrrrdwwwwlrrrrr", "rrrrrdwwwwlrrrrr",
    "rrrrrrdwwlrrrrrr", "rrrrrrdwwlrrrrrr", "rrrrrrrdlrrrrrrr", "rrrrrrrdlrrrrrrr",
    "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr", "rrrrrrrrrrrrrrrr",
};

// The colour the pictures leave out: 255 is pure red, red in the lowest byte (0x00BBGGRR).
inline constexpr std::uint32_t kArrowTransparent = 255;

// A picture's pixel as 0x00RRGGBB.
constexpr std::uint32_t ArrowPixel(char code) {
    switch (code) {
    case 'd':
        return 0x333333;
    case 'l':
        return 0xCCCCCC;
    case 'w':
        return 0xFFFFFF;
    default:
        return 0xFF0000;
    }
}
