#include "Hideinfo.h"

#include "HideTable.h"
#include "candidate_texts.h"

std::string UnhideText(const unsigned char* bytes, int count) {
    std::string text;
    if (count <= 0)
        return text;
    text.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        text += static_cast<char>(hideinfo::kHideTable[bytes[i]]);
    return text;
}

std::string CandidateListText() { return UnhideText(hidden::CandidateList); }
