// The documents and the profile folder on Windows, as the shell names them.
#include "SaveDialogs.h"

#include "wylib/Wytext_win.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR known = nullptr;
    std::string path;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &known)) && known)
        path = wylib::WideToUtf8(known);
    ::CoTaskMemFree(known);
    return path;
}

} // namespace

namespace save_platform {

std::string DocumentsFolder() {
    return KnownFolder(FOLDERID_Documents);
}

std::string HomeFolder() {
    return KnownFolder(FOLDERID_Profile);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(wylib::Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace save_platform
