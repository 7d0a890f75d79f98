// cmdshell /C TEXT
//
// Runs one command line as the DOS interpreter would: redirections anywhere
// in the line, "del" and "erase" built in, every other command a program
// found in our own folders or PATH. The line is never handed to a host
// shell: quoting, globbing and variables there would change what runs, so
// the program is started directly with the words as argv.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "delete_command.h"
#include "host/drives.h"
#include "host/process.h"
#include "program_lookup.h"
#include "say.h"

namespace cmdshell {

namespace {

bool IsRunOption(const std::string& arg) { return arg == "/C" || arg == "/c"; }

bool HasEmptyTarget(const std::vector<Redirection>& redirections) {
    for (const Redirection& r : redirections) {
        if (r.target.empty()) return true;
    }
    return false;
}

host::process::RedirectMode ModeFor(RedirectKind kind) {
    switch (kind) {
    case RedirectKind::Input: return host::process::RedirectMode::Read;
    case RedirectKind::Output: return host::process::RedirectMode::Truncate;
    case RedirectKind::Append: return host::process::RedirectMode::Append;
    }
    return host::process::RedirectMode::Read;
}

bool ApplyRedirection(const Redirection& r) {
    host::process::StdStream stream =
        r.kind == RedirectKind::Input ? host::process::StdStream::Input : host::process::StdStream::Output;
    std::string host_path = "/dev/null";
    if (!IsNullDevice(r.target)) {
        auto translated = host::drives::ToHost(r.target);
        host_path = translated.ok() ? translated.value.path : "";
    }
    if (!host_path.empty() && host::process::RedirectStandard(stream, host_path, ModeFor(r.kind)).ok()) return true;
    Say(stream == host::process::StdStream::Input ? "File not found" : "File creation error");
    return false;
}

// Later redirections of the same stream win, as each one replaces the
// handle the earlier one set.
bool ApplyRedirections(const std::vector<Redirection>& redirections) {
    for (const Redirection& r : redirections) {
        if (!ApplyRedirection(r)) return false;
    }
    return true;
}

int ExitStatusOf(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

// A DOS program sees the quotes of its command tail and takes a quoted name
// as it stands; here the quotes are gone, so the numbers of the arguments
// that held them go with the program, for the archiver stand-ins.
void MarkLiteralArguments(const std::vector<bool>& quoted) {
    std::string marks;
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        if (!quoted[i]) continue;
        if (!marks.empty()) marks += ',';
        marks += std::to_string(i);
    }
    host::process::SetLiteralArguments(marks);
}

int RunProgram(const std::vector<std::string>& words, const std::vector<bool>& quoted,
               const std::vector<Redirection>& redirections) {
    std::string path = FindProgram(words[0]);
    // The message goes to our own output, not to the redirection: the
    // redirections belong to the program that was not found.
    if (path.empty()) {
        Say("Bad command or file name");
        return 1;
    }
    if (!ApplyRedirections(redirections)) return 1;
    MarkLiteralArguments(quoted);
    std::vector<std::string> args(words.begin() + 1, words.end());
    host::Result<int> run = host::process::RunAndWait(path, args);
    if (!run.ok()) {
        Say("Bad command or file name");
        return 1;
    }
    return ExitStatusOf(run.value);
}

int RunLine(const std::string& text) {
    CommandLine line = ParseCommandLine(text);
    if (HasEmptyTarget(line.redirections)) {
        Say("Syntax error");
        return 1;
    }
    if (line.words.empty()) return ApplyRedirections(line.redirections) ? 0 : 1;
    if (!IsDeleteCommand(line.words[0])) return RunProgram(line.words, line.quoted, line.redirections);
    if (!ApplyRedirections(line.redirections)) return 1;
    return RunDelete(std::vector<std::string>(line.words.begin() + 1, line.words.end()),
                     std::vector<bool>(line.quoted.begin() + 1, line.quoted.end()));
}

}  // namespace

}  // namespace cmdshell

int main(int argc, char** argv) {
    if (argc != 3 || !cmdshell::IsRunOption(argv[1])) return 0;
    return cmdshell::RunLine(argv[2]);
}
