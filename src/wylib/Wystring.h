// General text helpers on 8-bit strings (UTF-8 in this program); no state, no knowledge of
// candidates or DNS.
#pragma once

#include <string>
#include <vector>

namespace wylib {

// Length of the first separator (in vector order) that the text holds at pos, or 0.
int MatchSeparator(const std::string& text, int pos, const std::vector<std::string>& separators);

// Splits text at every separator; always yields separators found + 1 fields.
void SplitText(const std::string& text, const std::vector<std::string>& separators, std::vector<std::string>& fields);

// Position of the n-th ch at or after start; start - 1 when n <= 0, length + 1 when not found.
int FindNthChar(const std::string& text, int start, int n, char ch);

// Field number index (from 0) of a text whose fields are separated by delimiter.
std::string GetField(const std::string& text, int index, char delimiter);

// Strips leading and trailing characters of code 32 or below.
std::string TrimControl(const std::string& text);

// printf-style number texts with "." as decimal point whatever the C locale says.
std::string FormatFixed(double value, int decimals, int minWidth = 0);

// Reads a whole floating-point number with "." as decimal point; blanks and control characters
// around it are allowed. False when the text is anything else.
bool ParseDouble(const std::string& text, double& value);

// Reads a whole decimal integer (an optional sign, digits), blanks around it allowed.
bool ParseInt(const std::string& text, long long& value);

} // namespace wylib
