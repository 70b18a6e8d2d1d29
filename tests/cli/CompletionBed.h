// The shipped bash completion of lumarodns-cli, run in bash with bash-completion loaded and a
// fake lumarodns-cli first on PATH that lists the given connection names and writes down the
// words of every other call.
#pragma once

#include "support/TempDir.h"

#include <string>
#include <vector>

class TCompletionBed {
public:
    // What one offered word is: as COMPREPLY holds it, and the words the shell reads from it
    // when it stands on a command line.
    struct TOffer {
        std::string Text;
        std::vector<std::string> Read;
    };

    explicit TCompletionBed(const std::vector<std::string>& connectionNames);

    // The offers for a command line whose last word is the one being completed, as the
    // completion function leaves them (its cwd is Folder()).
    std::vector<TOffer> Complete(const std::vector<std::string>& words) const;
    // Only the texts offered.
    std::vector<std::string> Texts(const std::vector<std::string>& words) const;

    // Types input into an interactive bash on a terminal (TAB completes through readline), then
    // "exit". The calls of the fake lumarodns-cli other than `connections`, one word list each.
    std::vector<std::vector<std::string>> Type(const std::string& input) const;

    const std::string& Folder() const { return FDir.Path(); }

private:
    TTempDir FDir;
    std::string FBin;
};
