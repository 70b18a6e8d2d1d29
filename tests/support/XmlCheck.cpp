#include "XmlCheck.h"

#include "Subprocess.h"

#include <stdexcept>

namespace testsupport {

namespace {

std::string Xmllint() {
    const std::string path = LUMARO_XMLLINT;
    if (path.empty())
        throw std::runtime_error("xmllint is missing: scripts/setup.sh --test installs libxml2-utils");
    return path;
}

} // namespace

bool XmlWellFormed(const std::string& path, std::string& error) {
    const TProcessResult r = RunProcess({Xmllint(), "--noout", "--nonet", path});
    error = r.Err;
    return r.ExitCode == 0 && r.Err.empty();
}

std::string XPathValue(const std::string& path, const std::string& expression) {
    const TProcessResult r = RunProcess({Xmllint(), "--nonet", "--xpath", expression, path});
    // An empty string result is exit code 10 with "XPath set is empty" in newer versions.
    if (r.ExitCode != 0 && r.Out.empty() && r.Err.find("empty") == std::string::npos)
        throw std::runtime_error("xmllint --xpath " + expression + ": " + r.Err);
    // xmllint ends what it prints with a line end of its own.
    std::string value = r.Out;
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

int XPathCount(const std::string& path, const std::string& expression) {
    return std::stoi(XPathValue(path, expression));
}

} // namespace testsupport
