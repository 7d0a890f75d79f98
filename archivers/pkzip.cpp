// pkzip -ex ARCHIVE FILE...
//
// Stands in for PKZIP's one form the backup driver uses: add the files to
// the archive with maximal compression, names without their directories,
// replacing entries of the same name. Info-ZIP zip does the work; its own
// wildcards are off (-nw), since the names come matched already.
#include <string>
#include <string_view>
#include <vector>

#include "host/process.h"
#include "host/text.h"
#include "host_tool.h"

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (host::text::Lower(a[i]) != b[i]) return false;
    }
    return true;
}

// PKZIP gives an archive named without extension the extension ".zip"; a
// dot in a directory name does not count.
std::string ArchiveName(std::string_view dos_path) {
    std::size_t last = dos_path.find_last_of("\\/:");
    std::string_view name = last == std::string_view::npos ? dos_path : dos_path.substr(last + 1);
    std::string archive(dos_path);
    if (name.find('.') == std::string_view::npos) archive += ".zip";
    return archive;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || !SameLetters(argv[1], "-ex")) {
        host::process::WriteAll(2, "usage: pkzip -ex ARCHIVE FILE...\n");
        return 1;
    }
    archivers::Stage stage;
    const std::string archive = stage.Archive(ArchiveName(argv[2]));
    const std::vector<std::string> files = stage.FilesToAdd(argc, argv, 3);
    if (archive.empty()) return stage.Finish(1);
    std::vector<std::string> args = {"-9", "-j", "-q", "-nw", archive};
    args.insert(args.end(), files.begin(), files.end());
    return stage.Finish(archivers::RunHostTool("pkzip", "zip", args, archive, files.front()));
}
