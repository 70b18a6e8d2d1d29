// General text helpers on 8-bit strings (UTF-8 in this program); no state, no knowledge of
// candidates or DNS.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Length of the well-formed UTF-8 sequence at i (1 for an ASCII byte) with its code point; 0 when
// the bytes there are none (overlong, a surrogate, past U+10FFFF, cut short, a stray byte).
size_t Utf8SequenceAt(const std::string& text, size_t i, std::uint32_t& codePoint);

// True when text is well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsValidUtf8(const std::string& text);

// The bytes of a text file as UTF-8, whatever a user's editor saved: UTF-16 with its byte-order
// mark is decoded; valid UTF-8 stays as it is; a file that is not is read as GB18030 (which
// holds GBK and GB2312, the encodings of Chinese Windows) — after a UTF-8 byte-order mark only
// the lines that are no UTF-8. A UTF-8 mark is dropped. The result is always valid UTF-8: bytes
// that no encoding reads become U+FFFD.
std::string TextFileToUtf8(const std::string& bytes);

// GB18030 bytes to UTF-8, each byte that starts no GB18030 character as U+FFFD. One platform file
// implements it (Wystring_linux.cpp, Wystring_win.cpp).
std::string Gb18030ToUtf8(const std::string& bytes);

// A text safe to print on a terminal, in the DNS presentation style (RFC 1035, as dig prints
// names): control characters (C0, DEL and the C1 range) and bytes that are no UTF-8 become \DDD
// with the byte's decimal value, a backslash becomes two. Other UTF-8 stays readable.
std::string EscapeControl(const std::string& text);
// EscapeControl undone: \DDD (a value up to 255) is that byte, two backslashes are one; any other
// backslash stays as it is.
std::string UnescapeControl(const std::string& text);

} // namespace wylib
