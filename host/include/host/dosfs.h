// The file services the programs use, on DOS names.
//
// A DOS name leads to a drive (drives.h), a local folder of this host or a
// folder on an SMB server; every service works the same on both and gives
// its result with the call's name, errno and DOS code. Nothing here prints
// or asks the user.
//
// A program that opens many files in one folder holds the folder once
// (Folder) and opens each name in it: the names are then found in that
// very folder, whatever its path comes to lead to meanwhile (a folder
// renamed and a link put in its place), and a name found by a search is
// always that one entry, never a path (a Linux name may hold "\" or "..").
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/drives.h"
#include "host/result.h"

namespace host::files {
class Folder;
class Listing;
}  // namespace host::files

namespace host::dosfs {

enum class Access { Read = 0, Write = 1, ReadWrite = 2 };
enum class Share { Compat = 0, DenyAll = 1, DenyWrite = 2, DenyRead = 3, DenyNone = 4 };

// How a name's last part is found (exactly, else in another case; or only
// as spelled), and which look comes first (drives.h).
using drives::Expect;
using drives::NameCase;

// True when an open failed because another opener's lease kept it out for
// all of the wait (a file server's client that holds an oplock and does
// not answer its break): the file is there and in use.
bool KeptOutByLease(const Error& error);

// A DOS name as its folder and its last part (blanks at its end dropped).
// A name whose last part is "." or "..", or that has none (it ends in a
// separator, or is a drive alone), names a folder: name is "" and folder
// all of it.
struct NameParts {
    std::string_view folder;
    std::string_view name;
};
NameParts SplitName(std::string_view dos_name);

// A folder held for the names opened in it.
class Folder {
public:
    Folder();
    ~Folder();
    Folder(Folder&&) noexcept;
    Folder& operator=(Folder&&) noexcept;

    // Holds the folder a DOS path names: "" for the current directory of
    // the current drive, "X:" for that drive's. A folder that is not there
    // gives its error (dos 3, or 15 for an unmapped drive), and so does
    // every name opened in it afterwards.
    Status Hold(std::string_view dos_folder);
    bool held() const { return held_ != nullptr; }
    // The host path of the folder, where it has one (a local folder).
    std::string HostPath() const;

    // For the file services.
    files::Folder* kind() const { return held_.get(); }
    const Error& error() const { return error_; }

private:
    std::unique_ptr<files::Folder> held_;
    Error error_{"folder", 0, kDosPathNotFound};
};

// Open, create, delete and date a name in a held folder. Open opens an
// existing file under a sharing mode; a conflict with another open, or
// write access to a read-only file (also as root), gives dos 5. Create
// makes a regular file (mode less the umask) or cuts an existing one to
// length 0, only after its sharing check has passed; it is open for
// reading and writing in compatibility mode. An empty name gives dos 2.
Result<int> Open(const Folder& folder, std::string_view name, Access access, Share share, NameCase last = NameCase::Any,
                 Expect expect = Expect::Either);
Result<int> Create(const Folder& folder, std::string_view name, NameCase last = NameCase::Any, unsigned mode = 0666);
// dos 2 when missing, 5 when read-only or held by others.
Status Delete(const Folder& folder, std::string_view name);
// True when the folder holds another ordinary file whose name differs from
// the one name finds only in the case of a-z.
bool HasCaseTwin(const Folder& folder, std::string_view name);
// The modification time, read through an open for reading that denies
// nothing (a file that another open denies reading to cannot be dated);
// and one set through an open for writing in compatibility mode
// (read-only files give dos 5).
Result<struct timespec> GetModTime(const Folder& folder, std::string_view name);
Status SetModTime(const Folder& folder, std::string_view name, struct timespec mtime);

// The same on a whole DOS name, for a caller that opens one file there.
Result<int> Open(std::string_view dos_name, Access access, Share share, NameCase last = NameCase::Any,
                 Expect expect = Expect::Either);
Result<int> Create(std::string_view dos_name, NameCase last = NameCase::Any, unsigned mode = 0666);
Status Delete(std::string_view dos_name);
bool HasCaseTwin(std::string_view dos_name);
Result<struct timespec> GetModTime(std::string_view dos_name);
Status SetModTime(std::string_view dos_name, struct timespec mtime);

// Closes a handle. A failed close (the file system reports only now that
// the last writes did not reach the disk) comes back; the handle is gone
// all the same.
Status Close(int fd);

// Reads up to len bytes at the handle's position after probing the byte
// range [position, position + len) for locks of other holders (dos 5).
// The value is the count read; a short count is not an error here.
Result<std::size_t> Read(int fd, char* buf, std::size_t len);

// Writes the buffer at the handle's position. A short write (the disk
// filled) gives the count written; a full disk before anything moved is an
// Error with dos 39 (count 0).
Result<std::size_t> Write(int fd, const char* buf, std::size_t len);

// Moves the handle's position to pos bytes from the start.
Status Seek(int fd, std::uint64_t pos);

// The lock probe of Read alone: dos 5 when another holder has locked any
// byte of [position, position + len) against reading, the position
// unchanged.
Status Probe(int fd, std::uint64_t len);

// Moves up to len bytes from the position of `from` to the position of `to`
// by the drive itself (copy_file_range locally), both positions advancing.
// The value is the count moved by this one call: 0 at the end of the
// source, and a short count is no error. No lock probe: the caller probes
// first.
Result<std::size_t> CopyRange(int from, int to, std::size_t len);

// True when the drive can move data between the two open files itself (a
// move inside the kernel between files of two devices is mostly refused,
// a call spent for nothing).
bool OnOneDevice(int a, int b);

// True when the handle stands where its file ended when it was opened. A
// move that comes short of its length there has met the end, so no further
// call is needed to find that nothing follows.
bool AtLengthWhenOpened(int fd);

// Where the open file's data lies from the handle's position on: a hole
// (no data; it reads as zeros) or data, and how many bytes long, up to
// where the file ended when it was opened (length 0 from there on). And
// whether the file may hold holes at all, so that asking is worth it.
struct Extent {
    bool hole = false;
    std::uint64_t length = 0;
};
Result<Extent> ExtentAt(int fd);
bool MayHoldHoles(int fd);

// True when the open file is on a server, where every call is a round
// trip: data is best moved in long runs.
bool OnServer(int fd);

// The open file is a copy not yet whole: a signal that ends the program
// removes it (host/ending.h). KeepIfEnded: it stays whatever comes.
void RemoveIfEnded(int fd);
void KeepIfEnded();

// Cuts (or extends) the file to len bytes; the position stays.
Status Truncate(int fd, std::uint64_t len);

// The modification time of the open file as it was when it was opened.
// Data read through it afterwards is at least as new as this time, so a
// copy that carries it never claims to be newer than what it holds.
Result<struct timespec> GetModTimeOf(int fd);

// The permission bits (rwx of owner, group, others) of the open file as
// they were when it was opened.
Result<unsigned> GetModeOf(int fd);

// Gives the open file this modification time, through its handle: the very
// file, whatever its name leads to meanwhile.
Status SetModTimeOf(int fd, struct timespec mtime);

// Closes fd, whose file was given a time through it. A failed close fails
// the call and takes that time back: the file gets the time of the failure,
// set by name while the name still leads to that file.
Status CloseStamped(int fd, const Folder& folder, std::string_view name);
Status CloseStamped(int fd, std::string_view dos_name);

// For a program that hands files to a host program (the archiver
// stand-ins) where a drive has no host paths (a drive on a server): the
// whole of an open file copied into a new host file (mode 0600, which must
// not exist yet, dated as the file), and a host file's bytes put into an
// open file, which is cut to their length.
Status CopyOut(int fd, const std::string& host_path);
Status CopyIn(const std::string& host_path, int fd);

// True when the DOS path's drive is a folder of this host, where its names
// have host paths (drives::ToHost).
bool IsLocal(std::string_view dos_path);

// True when the DOS path names an existing directory. A drive alone ("C:")
// is not a directory; roots and paths ending in a separator are. Nothing
// changes the working directory.
bool IsDirectory(std::string_view dos_path);

// Readiness of a floppy drive letter: 3 unmapped, 2 its directory does not
// exist, 1 it exists but cannot be read, 0 ready.
int DriveReady(char letter);

// A directory search for ordinary files (regular files, or links to them,
// whose names do not start with "."), in directory order. It holds its
// folder, so other services between the calls do not disturb it, and the
// files it finds can be opened in that very folder.
class Search {
public:
    Search();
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
    // The found entry's whole name, the folder it is in, and its host path
    // where it has one ("" on a server).
    const std::string& Name() const { return name_; }
    const Folder& InFolder() const { return folder_; }
    std::string HostPath() const;
    // True when the folder's listing gave the found entry as a regular file
    // (not a link to one): it may be opened with Expect::Listed.
    bool FoundListed() const { return listed_; }

private:
    Status Scan();
    Status ScanForOne();
    Folder folder_;
    std::unique_ptr<files::Listing> listing_;
    std::string pattern_;
    bool literal_ = false;
    std::string name_;
    bool listed_ = false;
};

}  // namespace host::dosfs
