// The substitution table shared by the scrambler (tools/hidegen) and UnhideText: entry i is
// the character that stored byte i stands for. Any permutation of 0..255 works; this one is
// an affine map, a rotation and a mask, each a bijection on bytes.
#pragma once

#include <array>
#include <cstdint>

namespace hideinfo {

constexpr std::array<unsigned char, 256> MakeHideTable() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = (i * 167u + 89u) & 0xFFu;
        v = ((v << 3) | (v >> 5)) & 0xFFu;
        t[i] = static_cast<unsigned char>(v ^ 0x5Au);
    }
    return t;
}

inline constexpr std::array<unsigned char, 256> kHideTable = MakeHideTable();

} // namespace hideinfo
