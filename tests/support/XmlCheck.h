// Reads a file the program wrote as XML, through xmllint (Debian libxml2-utils): is it
// well-formed, and what do XPath expressions say about it.
#pragma once

#include <string>

namespace testsupport {

// True when xmllint reads path as well-formed XML; otherwise false with its complaint in error.
bool XmlWellFormed(const std::string& path, std::string& error);

// The value of an XPath 1.0 expression over the file as xmllint prints it (a count, a string);
// throws std::runtime_error when xmllint cannot evaluate it.
std::string XPathValue(const std::string& path, const std::string& expression);

// XPathValue of a count(...) expression, as a number.
int XPathCount(const std::string& path, const std::string& expression);

} // namespace testsupport
