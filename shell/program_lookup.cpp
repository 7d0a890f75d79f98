#include "program_lookup.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "host/drives.h"
#include "host/process.h"

namespace cmdshell {

namespace {

bool IsDosPath(std::string_view word) {
    if (word.find_first_of("\\/") != std::string_view::npos) return true;
    return word.size() >= 2 && word[1] == ':';
}

// DOS names programs with ".EXE" or ".COM"; our programs have no extension,
// so "pkzip.EXE" may stand for "pkzip". Gives "" when there is no such ending.
std::string WithoutProgramExtension(std::string_view word) {
    if (word.size() <= 4) return "";
    std::string_view ext = word.substr(word.size() - 4);
    if (!EqualsIgnoreCase(ext, ".exe") && !EqualsIgnoreCase(ext, ".com")) return "";
    return std::string(word.substr(0, word.size() - 4));
}

std::string FindDosPath(const std::string& dos_path) {
    auto host_path = host::drives::ToHost(dos_path);
    if (host_path.ok() && host::process::IsProgramFile(host_path.value.path)) return host_path.value.path;
    return "";
}

// By the exact name only: a name in another case is no program of ours,
// and in a folder others write into it could be anybody's.
std::string FindInFolder(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    return host::process::IsProgramFile(path) ? path : "";
}

// The stand-ins' folder (this program's own) first, then the programs'
// folder, then PATH. The working directory is never searched unless PATH
// names it: a co-user of a shared folder could leave a program there.
std::vector<std::string> ProgramFolders() {
    const std::string own = host::process::ProgramDir();
    std::vector<std::string> folders = {own, own + "/" TARNWELD_BIN_FROM_LIBEXEC};
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (path != nullptr) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // An empty entry stands for the working directory, as in every shell.
        folders.emplace_back(entry.empty() ? std::string_view(".") : entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace

std::string FindProgram(const std::string& word) {
    std::string stem = WithoutProgramExtension(word);
    if (IsDosPath(word)) {
        std::string found = FindDosPath(word);
        if (found.empty() && !stem.empty()) found = FindDosPath(stem);
        return found;
    }
    for (const std::string& folder : ProgramFolders()) {
        std::string found = FindInFolder(folder, word);
        if (found.empty() && !stem.empty()) found = FindInFolder(folder, stem);
        if (!found.empty()) return found;
    }
    return "";
}

}  // namespace cmdshell
