#include "delete_command.h"

#include <string_view>

#include "command_line.h"
#include "host/dosfs.h"
#include "say.h"

namespace cmdshell {

namespace {

std::string_view MessageFor(int dos) {
    switch (dos) {
    case host::kDosPathNotFound: return "Path not found";
    case host::kDosAccessDenied: return "Access denied";
    case host::kDosInvalidDrive: return "Invalid drive specification";
    // A drive on a server that cannot be reached or lost its connection:
    // DOS's own words for these codes, not "File not found".
    case host::kDosBadNetworkPath: return "Network name not found";
    case host::kDosUnexpectedNetworkError: return "Unexpected network error";
    case host::kDosNetworkConnectionLost: return "Network name deleted";
    case host::kDosNetworkAccessDenied: return "Network access denied";
    default: return "File not found";
    }
}

// The drive and directory of a DOS name pattern, "" when it has neither, so that a
// found name can be addressed the way the pattern addressed its folder.
std::string_view FolderPart(std::string_view pattern) {
    std::size_t sep = pattern.find_last_of("\\/");
    if (sep != std::string_view::npos) return pattern.substr(0, sep + 1);
    if (pattern.size() >= 2 && pattern[1] == ':') return pattern.substr(0, 2);
    return "";
}

// The whole match list is taken before anything goes, so deleting never
// disturbs the directory read.
int DeleteMatches(const std::string& pattern, host::dosfs::Search::Spec spec) {
    host::dosfs::Search search;
    host::Status found = search.First(pattern, spec);
    if (!found.ok()) {
        Say(MessageFor(found.error.dos));
        return 1;
    }
    std::vector<std::string> names;
    for (; found.ok(); found = search.Next()) {
        names.push_back(std::string(FolderPart(pattern)) + search.Name());
    }
    int status = 0;
    for (const std::string& name : names) {
        host::Status gone = host::dosfs::Delete(name);
        if (gone.ok()) continue;
        Say(MessageFor(gone.error.dos));
        status = 1;
    }
    return status;
}

}  // namespace

bool IsDeleteCommand(const std::string& word) {
    return EqualsIgnoreCase(word, "del") || EqualsIgnoreCase(word, "erase");
}

int RunDelete(const std::vector<std::string>& args, const std::vector<bool>& literal) {
    if (args.empty()) {
        Say("Required parameter missing");
        return 1;
    }
    int status = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool named = i < literal.size() && literal[i];
        status |=
            DeleteMatches(args[i], named ? host::dosfs::Search::Spec::Literal : host::dosfs::Search::Spec::Pattern);
    }
    return status;
}

}  // namespace cmdshell
