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
// so "PKZIP.EXE" may stand for "pkzip". Gives "" when there is no such ending.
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

// The exact name first, then the first entry that differs only in the case
// of its letters, as DOS names match.
std::string FindInFolder(const std::string& folder, const std::string& name) {
    std::string exact = folder + "/" + name;
    if (host::process::IsProgramFile(exact)) return exact;
    for (const std::string& entry : host::process::ListDirectory(folder)) {
        if (!EqualsIgnoreCase(entry, name)) continue;
        std::string path = folder + "/" + entry;
        if (host::process::IsProgramFile(path)) return path;
    }
    return "";
}

std::vector<std::string> ProgramFolders() {
    std::string cwd = host::process::WorkingDirectory();
    std::string own = host::process::ProgramDir();
    // The stand-ins' folder lies where the install puts it relative to the
    // programs' own, in the build tree as in the installed one.
    std::vector<std::string> folders = {cwd, own, own + "/" TARNWELD_LIBEXEC_FROM_BIN};
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (path != nullptr) {
        std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // An empty entry stands for the working directory, as in every shell.
        folders.emplace_back(entry.empty() ? std::string_view(cwd) : entry);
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
