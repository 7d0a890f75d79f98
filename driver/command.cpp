// Running commands and ending the driver.
#include "command.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/drives.h"
#include "host/process.h"
#include "host/term.h"
#include "host/text.h"

extern char** environ;

namespace tarnweld {

namespace {

constexpr std::string_view kComspec = "COMSPEC=";

struct FailureEntry {
    int number;
    std::string_view text;
};

constexpr FailureEntry kFailureTexts[] = {
    {5, "Illegal function call"},   {7, "Out of memory"},      {24, "Device timeout"},   {25, "Device fault"},
    {27, "Out of paper"},           {53, "File not found"},    {57, "Device I/O error"}, {62, "Input past end of file"},
    {68, "Device unavailable"},     {70, "Permission denied"}, {71, "Disk not ready"},   {72, "Disk-media error"},
    {75, "Path/File access error"}, {76, "Path not found"},
};

// Without COMSPEC the bundled interpreter stands in for the system's own,
// in the stand-ins' folder beside the driver's.
std::string DefaultInterpreter() { return host::process::ProgramDir() + "/" TARNWELD_LIBEXEC_FROM_BIN "/cmdshell"; }

bool NamesARoot(std::string_view dos_path) {
    if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
    return !dos_path.empty() && host::text::IsSeparator(dos_path.front());
}

// COMSPEC may hold a host path or a DOS one; an untranslatable DOS path
// cannot be started, like a missing file. A relative one never means the
// working directory, where a co-user of a shared folder could leave a
// program: a bare name is looked for in PATH, anything else is refused.
std::optional<std::string> InterpreterPath() {
    std::optional<std::string> comspec = ComspecOf(environ);
    if (!comspec) {
        return DefaultInterpreter();
    }
    if (!comspec->empty() && comspec->front() == '/') {
        return comspec;
    }
    if (!NamesARoot(*comspec)) {
        if (comspec->empty() || comspec->find_first_of("\\/:") != std::string::npos) {
            return std::nullopt;
        }
        std::string found = host::process::FindInPath(*comspec);
        if (found.empty()) {
            return std::nullopt;
        }
        return found;
    }
    host::Result<host::drives::HostPath> translated = host::drives::ToHost(*comspec);
    if (!translated.ok()) {
        return std::nullopt;
    }
    return translated.value.path;
}

// The report and the key wait belong to an operator at the console; a
// batch run with redirected handles ends at once.
bool ConsoleIsInteractive(const Console& con) {
    return con.OutputTarget() == Target::Screen && host::process::IsTerminal(0);
}

void WaitForKey(Console& con) {
    con.LineEnd();
    con.PrintText("Hit any key to return to system");
    host::term::Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host::term::DiscardTypeAhead();
    host::term::ReadKey(host::term::KeyWait::Wait);
    con.LineEnd();
}

}  // namespace

std::string_view FailureText(int number) {
    for (const FailureEntry& entry : kFailureTexts) {
        if (entry.number == number) {
            return entry.text;
        }
    }
    return "Unprintable error";
}

std::string FailureReport(int number, Place place) {
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(place.segment),
                  static_cast<unsigned>(place.offset));
    return std::string(FailureText(number)) + " in " + "module TARNWELD" + " at address " + address;
}

std::optional<std::string> ComspecOf(char** environment) {
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kComspec.data(), kComspec.size()) == 0) {
            return std::string(*entry + kComspec.size());
        }
    }
    return std::nullopt;
}

int StartFailure(const host::Error& error) {
    std::string_view call = error.call != nullptr ? error.call : "";
    bool fork_short = call == "fork" && (error.err == EAGAIN || error.err == ENOMEM);
    bool exec_short = call == "execve" && (error.err == ENOMEM || error.err == E2BIG);
    return (fork_short || exec_short || error.dos == host::kDosNotEnoughMemory) ? kOutOfMemory : kIllegalFunctionCall;
}

void RunCommand(Console& con, std::string_view text, Place place) {
    if (text.size() > kMaxCommandText) {
        FailureStop(con, kIllegalFunctionCall, place);
    }
    std::vector<std::string> tail;
    if (!text.empty()) {
        tail = {"/C", std::string(text)};
    }
    std::optional<std::string> interpreter = InterpreterPath();

    con.BeforeCommand();
    int failure = kIllegalFunctionCall;
    if (interpreter) {
        // In a group of its own, so that a signal that ends the driver ends
        // the whole command too; after a stop the driver's screen comes back.
        host::Result<int> run =
            host::process::RunAndWait(*interpreter, tail, host::process::Group::Own, [&con] { con.Redraw(); });
        failure = run.ok() ? 0 : StartFailure(run.error);
    }
    con.AfterCommand();

    if (failure != 0) {
        FailureStop(con, failure, place);
    }
}

void EndProgram(Console& con) {
    con.Finish();
    std::exit(0);
}

void FailureStop(Console& con, int number, Place place) {
    con.LineEnd();
    con.PrintText(FailureReport(number, place));
    con.LineEnd();
    if (ConsoleIsInteractive(con)) {
        WaitForKey(con);
    }
    EndProgram(con);
}

}  // namespace tarnweld
