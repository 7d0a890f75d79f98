// The file services the programs use, on DOS names.
//
// Each call translates its DOS name (drives.h), does one job through the
// sharing layer (share.h) and gives its result with the call's name, errno
// and DOS code. Nothing here prints or asks the user.
#pragma once

#include <dirent.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/drives.h"
#include "host/result.h"
#include "host/share.h"

namespace host::dosfs {

using share::Access;
using share::Share;

// Open, create, close, as share.h does, on a DOS name. last says how the
// name's last part is found, expect which look comes first (drives.h).
using drives::Expect;
using drives::NameCase;
Result<int> Open(std::string_view dos_name, Access access, Share share, NameCase last = NameCase::Any,
                 Expect expect = Expect::Either);
Result<int> Create(std::string_view dos_name, NameCase last = NameCase::Any);
Status Close(int fd);

// True when the directory of an existing file holds another entry whose
// name differs from the file's only in the case of a-z.
bool HasCaseTwin(std::string_view dos_name);

// Reads up to len bytes at the descriptor's position after probing the byte
// range [position, position + len) for write locks of other holders (dos 5).
// The value is the count read; a short count is not an error here.
Result<std::size_t> Read(int fd, char* buf, std::size_t len);

// Writes the buffer at the descriptor's position. A short write (the disk
// filled) gives the count written; a full disk before anything moved is an
// Error with dos 39 (count 0).
Result<std::size_t> Write(int fd, const char* buf, std::size_t len);

// Moves the descriptor's position to pos bytes from the start.
Status Seek(int fd, std::uint64_t pos);

// The lock probe of Read alone: dos 5 when another holder has write-locked
// any byte of [position, position + len), the descriptor's position
// unchanged.
Status Probe(int fd, std::uint64_t len);

// Moves up to len bytes from the position of `from` to the position of `to`
// inside the kernel (copy_file_range), both positions advancing. The value
// is the count moved by this one call: 0 at the end of the source, and a
// short count is no error. No lock probe: the caller probes first.
Result<std::size_t> CopyRange(int from, int to, std::size_t len);

// True when both descriptors, opened here, are files of one device: a
// move inside the kernel between files of two devices is mostly refused
// (EXDEV), a call spent for nothing.
bool OnOneDevice(int a, int b);

// True when fd, opened here, stands where its file ended when it was
// opened. A move that comes short of its length there has met the end, so
// no further call is needed to find that nothing follows.
bool AtLengthWhenOpened(int fd);

// Cuts (or extends) the file to len bytes; the position stays.
Status Truncate(int fd, std::uint64_t len);

// Deletes a file: dos 2 when missing, 5 when read-only or held by others.
Status Delete(std::string_view dos_name);

// Modification time of a file, opened for reading without denying anything
// (a file that another open denies reading to cannot be dated).
Result<struct timespec> GetModTime(std::string_view dos_name);

// Gives a file this modification time, opened for writing in compatibility
// mode; read-only files give dos 5.
Status SetModTime(std::string_view dos_name, struct timespec mtime);

// The modification time of the file open on fd as it was when fd was opened
// here (a fresh fstat for a descriptor opened elsewhere). Data read through
// fd afterwards is at least as new as this time, so a copy that carries it
// never claims to be newer than what it holds.
Result<struct timespec> GetModTimeOf(int fd);

// Gives the file open on fd this modification time, through fd: the very
// file, whatever its name leads to meanwhile.
Status SetModTimeOf(int fd, struct timespec mtime);

// Closes fd, whose file was given a time through it. A failed close fails
// the call and takes that time back: the file gets the time of the failure,
// set by name while dos_name still leads to that file.
Status CloseStamped(int fd, std::string_view dos_name);

// True when the DOS path names an existing directory. A drive alone ("C:")
// is not a directory; roots and paths ending in a separator are. Nothing
// changes the working directory.
bool IsDirectory(std::string_view dos_path);

// Readiness of a floppy drive letter: 3 unmapped, 2 its directory does not
// exist, 1 it exists but cannot be read, 0 ready.
int DriveReady(char letter);

// A directory search for ordinary files (regular files, or links to them,
// whose names do not start with "."), in directory order. It owns its
// directory stream, so other services between the calls do not disturb it.
class Search {
public:
    Search() = default;
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search();

    // A name without wildcards finds one file at most: the entry spelled
    // as typed, else the first matching in byte order.
    // dos 2 for a name without wildcards that does not exist, 18 for a
    // wildcard that matches nothing, 3 for a missing directory, 15 for an
    // unmapped drive. A literal spec is a name even where it holds "*" or
    // "?" (a Linux name may), found as a name without wildcards is.
    enum class Spec { Pattern, Literal };
    Status First(std::string_view dos_spec, Spec spec = Spec::Pattern);
    // dos 18 at the end.
    Status Next();
    // The found entry's whole host name, and its host path.
    const std::string& Name() const { return name_; }
    const std::string& HostPath() const { return host_path_; }

private:
    Status Scan();
    Status ScanForOne();
    DIR* dir_ = nullptr;
    std::string dir_path_;
    std::string pattern_;
    bool literal_ = false;
    std::string name_;
    std::string host_path_;
};

}  // namespace host::dosfs
