// The home folder of the user this process runs as (Linux), one rule for every file we keep.
#pragma once

#include <string>

namespace wylib {

// $HOME when it is an absolute path, else the password database's entry when that is one, else
// empty. A relative or empty $HOME is no place to write to (it would follow the working folder).
std::string HomeFolder();

} // namespace wylib
