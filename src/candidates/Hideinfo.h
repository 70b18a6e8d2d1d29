// Texts that the programs carry scrambled (the candidate list, the command templates, the
// About texts) and the routine that turns a stored block back into text.
#pragma once

#include <string>

struct THiddenBlock {
    const unsigned char* Bytes;
    int Count;
};

// One character per stored byte, looked up in the substitution table; count <= 0 gives "".
std::string UnhideText(const unsigned char* bytes, int count);
inline std::string UnhideText(const THiddenBlock& block) { return UnhideText(block.Bytes, block.Count); }

// The built-in candidate list, decoded.
std::string CandidateListText();
