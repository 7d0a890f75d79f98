// Starting programs and the signals around them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/result.h"

namespace host::process {

// The directory holding the running program (from /proc/self/exe).
std::string ProgramDir();

// Where a command runs: in the caller's process group, or in a group of its
// own that holds the terminal's foreground while it runs (when the caller
// held it). A signal that ends the caller (host/ending.h) ends a command of
// its own group too, and waits until all of that group is gone; a Ctrl+Z
// that stops it stops the caller as well, and `fg` continues both; one that
// a hangup ends (SIGHUP) ends the caller by SIGHUP too.
enum class Group { Same, Own };

// Runs `path` with `args` (argv[1..]) and the caller's environment and
// standard handles, and waits for it. The child starts with the default
// handling of SIGINT and SIGQUIT whatever the caller set. The value is the
// raw wait status; a start failure (the program cannot be executed) is an
// Error of call "execve" with its errno, reported back from the child.
// `resumed` runs when the caller is continued after a stop, before the
// command is.
Result<int> RunAndWait(const std::string& path, const std::vector<std::string>& args, Group group = Group::Same,
                       const std::function<void()>& resumed = {});

// Ignore, or take back the default for, keyboard breaks (SIGINT, SIGQUIT).
void IgnoreBreaks();
void DefaultBreaks();

// A reader that has gone away must not end the program: writes to a closed
// pipe then fail with EPIPE instead of raising SIGPIPE.
void IgnoreBrokenPipe();

// A file-size limit (`ulimit -f`, RLIMIT_FSIZE) must not end the program
// either: a write that meets it then fails with EFBIG, which the callers
// take for a full disk.
void IgnoreFileSizeLimit();

// True when fd is a terminal.
bool IsTerminal(int fd);

// True when fd is the null device, which never has anything to read.
bool IsNullDevice(int fd);

// False when fd is not open (a standard handle closed with `<&-`).
bool IsOpen(int fd);

// Writes all of bytes to fd; failures are dropped (for stdout text).
void WriteAll(int fd, const std::string& bytes);

// One byte from fd when one is waiting, without waiting for it (keys from a
// redirected standard input); "" when none is, at end of input or on a
// failure. `ended`, when given, is set at the end of the input, and when fd
// is not open or fails.
std::string ReadWaitingByte(int fd, bool* ended = nullptr);

// Returns once fd has something to read (or has ended), or after
// timeout_ms, or on a signal; a negative fd only waits.
void WaitForInput(int fd, int timeout_ms);

enum class StdStream { Input, Output };
enum class RedirectMode { Read, Truncate, Append };

// Opens a host file and puts it in place of standard input or output, for
// this process and every child it starts.
Status RedirectStandard(StdStream stream, const std::string& host_path, RedirectMode mode);

// The arguments of a program that its command line quoted: cmdshell hands
// their numbers (1 for argv[1], ...) to the program it starts in the
// environment, as "1,3"; "" hands none. A program that cares takes them
// (true at the index of each quoted argument, argc entries), which also
// removes them from its environment, so the programs it starts in turn
// never inherit them.
void SetLiteralArguments(const std::string& marks);
std::vector<bool> TakeLiteralArguments(int argc);

// A file this process or a program it starts creates from now on gives
// group and others at most what mode gives them (the umask narrowed).
void NarrowUmaskTo(unsigned mode);

// The permission bits of a host file (a link counts as what it points to),
// or -1 when it cannot be looked at.
int PermissionsOf(const std::string& host_path);

// A folder of this program's own under the temporary folder, readable by
// nobody else, removed with all it holds when it goes.
class PrivateFolder {
public:
    PrivateFolder() = default;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();
    // Makes the folder (again a no-op once made); a failure is the call's.
    Status Make();
    // Puts host_file into the folder under name, as a second link to the
    // same file, and gives its path there.
    Result<std::string> Link(const std::string& host_file, const std::string& name);
    // A path for name in a folder of its own inside this one, where
    // nothing else will ever stand beside it; the file is not made.
    Result<std::string> PlaceFor(const std::string& name);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int places_ = 0;
};

// Program files and folders given as host paths (PATH entries, our own
// folders), which the DOS-name services do not cover.

// True for a regular file (or a link to one) that may be executed.
bool IsProgramFile(const std::string& host_path);

// The names in a directory, in byte order; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& host_dir);

// The first program called name (no separator in it) in PATH's folders, an
// empty entry standing for the working directory as in every shell; ""
// when none is.
std::string FindInPath(const std::string& name);

// The working directory, or "." when it cannot be told.
std::string WorkingDirectory();

// The path with every link resolved, or "" when it does not exist.
std::string RealPath(const std::string& host_path);

}  // namespace host::process
