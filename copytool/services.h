// The file services of the copy tool. A copy opens, creates, reads, writes,
// positions and closes through the handle services below and deletes by
// name (DeleteFile); moves whole runs of blocks with ProbeRun, CopyRun
// (copy_file_range), OnOneDevice and CutAtBlock; tests names with
// FileExists, HasCaseTwin, IsDirectory and DriveReady; searches with
// FindFirst, FindNext and GetFoundName; and carries the source's date and
// time over through the two handles (GetFileDateTime, SetFileStamp and
// CloseStampedFile on a handle). The date services by name (GetFileDate,
// GetFileTime, and GetFileDateTime and SetFileStamp on a name) are for a
// caller that holds no handle; a copy takes the handle forms, which stay
// with the very files it opened whatever their names lead to meanwhile.
// RemoveIfEnded and KeepIfEnded mark a copy not yet whole for the signal
// handlers.
//
// Each one is a thin wrapper over the host's DOS file layer. Errors come
// back as DOS codes in the variable the caller names (always LastError):
// 0 success, a positive DOS code, or kShortCount when fewer bytes moved
// than asked. No service prints, asks or stops the run. A name is cut only
// at a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/dosfs.h"
#include "host/drives.h"
#include "state.h"

namespace tesslan {

// The two marks in LastError that are no DOS code. Both are -1, as DOS
// gives them: a read or write that moved fewer bytes than asked (the
// source ended, the disk filled up), and FindFirst of an empty
// specification, which the run never asks for (start-up ends a command
// tail of blanks alone).
constexpr std::int16_t kShortCount = -1;
constexpr std::int16_t kEmptySearch = -1;

using host::dosfs::Access;
using host::dosfs::Share;
// How a name's last part is found: exactly, else in another case (Any),
// or only as spelled (Exact).
using host::drives::NameCase;

// Gives the handle, or 0 on failure.
int OpenShared(const FileName& name, Access access, Share share, std::int16_t& error, NameCase last = NameCase::Any);
// A new file gets its source's permission bits for group and others, less
// the umask (mode; the owner always reads and writes it), as a copy does.
int CreateFile(const FileName& name, int attribute, std::int16_t& error, NameCase last = NameCase::Any,
               unsigned mode = 0666);
void CloseFile(int handle);
// The same, giving the close's error: the file system may report there
// that the last writes did not reach the disk.
void CloseFile(int handle, std::int16_t& error);

// Reads buffer.size() bytes into the buffer's first bytes. An empty buffer
// reads nothing and leaves count and error as they were.
void ReadBlock(int handle, std::string& buffer, std::size_t& count, std::int16_t& error);
void WriteBlock(int handle, const std::string& buffer, std::size_t& count, std::int16_t& error);
// Moves to (block_number - 1) * block_size from the start.
void SeekBlock(int handle, std::uint64_t block_size, std::uint64_t block_number);

// A run of blocks: the lock probe of ReadBlock over the next length bytes
// of the file (5 when another holder has locked one of them), the move of
// up to length bytes from the source's position to the destination's inside
// the system, and the cut of a file back to a block's start.
void ProbeRun(int handle, std::uint64_t length, std::int16_t& error);
// count is what moved; error is 0 for the whole length, kShortCount when the source
// ended first, or the DOS code of the call that failed (count then holds
// what moved before it).
void CopyRun(int from, int to, std::uint64_t length, std::uint64_t& count, std::int16_t& error);
// True when both open files lie on one device, where a move inside the
// system can go between them (or in one share, which the server copies).
bool OnOneDevice(int from, int to);
// True when the open file is on a server, where each call is a round trip.
bool OnServer(int handle);
// Cuts the file at (block_number - 1) * block_size and moves there.
void CutAtBlock(int handle, std::uint64_t block_size, std::uint64_t block_number);

// Holes: whether the open file may hold any, and where its data lies
// from its position on (a hole or data, and for how long, up to its
// length when it was opened: 0 from there on). Holes read as zeros and
// need not be copied.
bool MayHoldHoles(int handle);
void ExtentAt(int handle, bool& hole, std::uint64_t& length);
// Moves to pos bytes from the start.
void SeekTo(int handle, std::uint64_t pos);
// Ends the file at length bytes (a copy whose source ended in a hole).
void EndFileAt(int handle, std::uint64_t length, std::int16_t& error);

// The mode a copy of the open file is made with: its permission bits, the
// owner's reading and writing added (CreateFile takes away the umask).
unsigned CopyMode(int handle);

void DeleteFile(const FileName& name, std::int16_t& error);
// The file open on handle is a copy not yet whole: a signal that ends the
// run removes it. KeepIfEnded: it stays whatever comes.
void RemoveIfEnded(int handle);
void KeepIfEnded();
// True when the file opens for reading without denying anything, or when
// the open kept meeting another opener's lease.
bool FileExists(const FileName& name, NameCase last = NameCase::Any);
// True when the file's directory holds it in another case too.
bool HasCaseTwin(const FileName& name);
bool IsDirectory(std::string_view path);

// One search at a time; attribute 0 finds ordinary files only. An empty
// specification gives kEmptySearch.
void FindFirst(std::string_view pattern, int attribute, std::int16_t& error);
void FindNext(std::int16_t& error);
// The found entry's whole name, and the folder the search holds it in
// (not held before a search found anything).
std::string GetFoundName();
const host::dosfs::Folder& SearchFolder();
// True when the folder's listing gave the found entry as a regular file.
bool FoundListed();

// Date and time of the last write; -1 in month (hour) when the file cannot
// be opened, the other fields then unchanged.
void GetFileDate(const FileName& name, DosStamp& stamp);
void GetFileTime(const FileName& name, DosStamp& stamp);
// Both from one read of the file: -1 in month and hour when it cannot be
// opened.
void GetFileDateTime(const FileName& name, DosStamp& stamp);
// Gives the file the stamp's date and time; month -1 on failure. A year
// below 1980 counts as two digits (89 is 1989).
void SetFileStamp(const FileName& name, DosStamp& stamp);

// The same two through the handle of an open file, which stays open: the
// date and time the file had when the handle was opened (the data read
// through it is at least that new), and the stamp set on that very file,
// whatever its name leads to meanwhile.
void GetFileDateTime(int handle, DosStamp& stamp);
void SetFileStamp(int handle, DosStamp& stamp);
// Closes a file stamped through its handle; error is 0, or the DOS code of
// the failed close, and the file then gets the time of the failure instead.
void CloseStampedFile(int handle, const FileName& name, std::int16_t& error);

// 0 ready, 1 unreadable, 2 no disk, 3 no such drive.
int DriveReady(std::string_view drive);

}  // namespace tesslan
