// Files on an SMB share, through Samba's client library (libsmbclient).
//
// Thin wrappers, one per job, each returning what the server answered as a
// Result or Status with the library call's name and errno and the DOS code
// a network redirector gave for it. Every file service goes to the server:
// share modes and byte-range locks are the server's, so every SMB client
// of it (Windows, Samba's tools, another station running these programs)
// and these wrappers see each other's. Which share mode to ask for, when
// to wait and what to print are the callers' decisions.
//
// Names are URLs, smb://server[:port]/share/path, with every part
// percent-encoded as the library expects (Url() builds them). One library
// context serves the whole process; it is made on first use (session.cpp
// says how, and where the credentials come from).
//
// Errors:
//   a sharing violation                          dos 5, Refusal::Sharing
//   a read, write or copy that meets a lock      dos 5, Refusal::Lock
//   an open the server holds back past the
//     timeout for another client's oplock        dos 5, Refusal::Lease
//   server unreachable (refused, no answer,
//     name not found)                            dos 53
//   login refused, or the share refused to us    dos 65
//   connection lost (reset, timed out, session
//     or share gone under an open handle)        dos 64
//   a missing share, anything else the server
//     says that has no file meaning              dos 59
//   a folder opened as a file                    dos 5, Refusal::NotRegular
//   a missing folder on the way, a name SMB
//     cannot carry (? * : < > | " \, or bytes
//     that are not UTF-8)                        dos 3
//   ENOENT 2, EACCES/EEXIST 5 ...                as DosCodeForErrno
// A failure while the library made its connection names the step in
// `call` ("smb connect", "smb login", "smb share") rather than the call
// the caller made.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/dosfs.h"
#include "host/result.h"

struct _SMBCFILE;

namespace host::smb {

// An open file of the library; nullptr is none. It belongs to the one
// context of the process and is ended only by Close.
using File = _SMBCFILE*;

// smb://server[:port]/share/path with share and every part of path (split
// at '/') percent-encoded: bytes outside A-Z a-z 0-9 - . _ ~ become %XX, so
// blanks, '#', '%', '?', ';', '@' and bytes above 127 reach the server as
// they are. port 0 leaves the port out (the library tries 445 and 139).
std::string Url(std::string_view server, int port, std::string_view share, std::string_view path = "");

// One part of a URL, percent-encoded as Url() does.
std::string EncodePart(std::string_view part);

// Opens an existing file for access under a DOS sharing mode, which the
// server applies against every other opener. Compatibility mode goes to
// the server as deny-write for read access and as deny-all otherwise (the
// library's own DOS mode would treat .EXE, .COM, .DLL and .SYM names as
// deny-none). Never creates a file; a folder is refused.
Result<File> Open(const std::string& url, dosfs::Access access, dosfs::Share mode);

// Creates a file for reading and writing under deny-all. NewOrCut cuts an
// existing one to length 0, which the server does only once its sharing
// check passed, so a refused create never destroys another's file; NewOnly
// fails with EEXIST (dos 5) when the name exists.
enum class Make { NewOrCut, NewOnly };
Result<File> Create(const std::string& url, Make make = Make::NewOrCut);

// Reads up to len bytes at pos; fewer only at the end of the file.
Result<std::size_t> ReadAt(File file, std::uint64_t pos, void* buf, std::size_t len);

// Writes all of len bytes at pos.
Status WriteAt(File file, std::uint64_t pos, const void* buf, std::size_t len);

// Cuts (or extends) the file to len bytes.
Status Truncate(File file, std::uint64_t len);

// Closes a file; the server's answer to the close (a write it failed to
// keep, a connection gone) comes back. The handle is gone all the same.
Status Close(File file);

enum class Kind { Regular, Directory, Other };

struct Info {
    std::uint64_t size = 0;
    struct timespec modified {};  // as the server keeps it, in steps of 100 ns
    Kind kind = Kind::Other;
};

Result<Info> Stat(const std::string& url);
// A handle opened for writing only cannot be asked (the server refuses its
// attributes to it: dos 59).
Result<Info> Stat(File file);

// Deletes a file; one another client has open gives dos 5.
Status Unlink(const std::string& url);

// Sets the modification time (the access time with it) by name. The server
// keeps microseconds; a time set through an open handle would be replaced
// at its close, so callers set it after the close.
Status SetModified(const std::string& url, const struct timespec& modified);

struct Entry {
    std::string name;  // as the server has it, not encoded
    Kind kind = Kind::Other;
};

// The entries of a folder, without "." and "..", in the server's order.
Result<std::vector<Entry>> List(const std::string& folder_url);

// Copies count bytes from from_pos of one open file to to_pos of another.
// Within one share the server copies (SMB2 copy-chunk) and no data crosses
// the network; between shares the library reads and writes 1 MiB blocks
// itself. A run that meets a lock fails with Refusal::Lock. *copied (when
// given) tells how far the copy got, success or not: the destination holds
// at least that much of it (the server may have written part of the run
// that failed).
Status CopyRange(File from, std::uint64_t from_pos, File to, std::uint64_t to_pos, std::uint64_t count,
                 std::uint64_t* copied = nullptr);

// Whether the share of url answers: connects and logs in if nothing has
// yet, and asks the server about the share's file system.
Status Ready(const std::string& share_url);

// How long the library waits for any one answer of the server, in
// milliseconds (session.cpp says why this value; a TCP connect waits 5 s
// at most, the library's own limit). A change reaches connections made
// after it: SetTimeout ends every connection no open file uses.
int Timeout();
void SetTimeout(int ms);

// Ends every connection that no open file uses; the next call connects
// anew (and reads the credentials file again).
void Disconnect();

}  // namespace host::smb
