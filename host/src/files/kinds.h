// The kinds of drive behind the file services, as tables of operations:
// a drive (a folder of this host, or one on an SMB server) holds folders,
// a held folder opens, creates and deletes the names in it, and an open
// file reads, writes and probes at offsets. dosfs.cpp works on these
// alone and never knows which kind it has; each kind keeps its own state
// in its objects (SQLite's VFS, with sqlite3_vfs and sqlite3_io_methods,
// is the model).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dosfs.h"
#include "host/result.h"

namespace host::files {

using dosfs::Access;
using dosfs::Share;
using drives::Expect;
using drives::NameCase;

// A stretch of a file: a hole or data, and how long.
using dosfs::Extent;

// One open file. Every call says where it works, so the file keeps no
// position; its handle does (handles.h).
class File {
public:
    virtual ~File() = default;

    // Up to len bytes at pos; a short count is the end of the file, no error.
    virtual Result<std::size_t> ReadAt(std::uint64_t pos, char* buf, std::size_t len) = 0;
    // All of len bytes at pos. A full disk after some bytes gives the count
    // written; before any byte, an Error with dos 39.
    virtual Result<std::size_t> WriteAt(std::uint64_t pos, const char* buf, std::size_t len) = 0;
    // dos 5 (Refusal::Lock) when another holder has locked any byte of
    // [pos, pos + len) against reading. A kind whose reads meet the locks
    // themselves may answer Ok and let ReadAt refuse.
    virtual Status ProbeAt(std::uint64_t pos, std::uint64_t len) = 0;
    virtual Status Truncate(std::uint64_t len) = 0;
    // What the file was when it was opened: its modification time and its
    // length. Data read afterwards is at least as new as that time.
    virtual struct timespec ModifiedAtOpen() const = 0;
    virtual std::uint64_t LengthAtOpen() const = 0;
    // Its permission bits then (rwx for owner, group, others).
    virtual unsigned ModeAtOpen() const = 0;
    virtual Status SetModTime(struct timespec mtime) = 0;
    // The close is the last write: a file system may report there that
    // data did not arrive. The file is closed whatever it gives.
    virtual Status Close() = 0;

    // Up to len bytes from this file at from_pos to `to` at to_pos, moved
    // by the drive itself without passing through here (copy_file_range,
    // a server's own copy). The count moved; 0 at the end of the source. A
    // kind or pair of files that cannot do it gives an Error with EXDEV.
    virtual Result<std::size_t> CopyTo(File& to, std::uint64_t from_pos, std::uint64_t to_pos, std::size_t len);
    // Where the file's data lies: from pos on, whether it is a hole (no
    // data, reading as zeros) or data, and for how many bytes, up to where
    // the file ended when it was opened (length 0 from there on). A kind
    // that cannot tell has data everywhere.
    virtual Extent ExtentAt(std::uint64_t pos);
    // True when the file may hold holes at all (fewer blocks taken than its
    // length needs), so that asking for them is worth it.
    virtual bool MayHoldHoles() const { return false; }

    // True when a CopyTo between the two is worth asking for.
    virtual bool CanCopyTo(const File& to) const;
    // True when the file is the one that entry names now (its device and
    // inode, say): a name that leads to another file by now is not it.
    virtual bool IsNamedBy(const struct stat& entry) const;
    // The descriptor the handle goes by: a kernel descriptor for a local
    // file, a reserved one for a file on a server.
    virtual int Number() const = 0;
    // True for a file on a server, where every call is a round trip.
    virtual bool OnServer() const { return false; }
    // The file is a copy not yet whole: a signal that ends the program
    // removes it (host/ending.h says how, and what ends that).
    virtual void RemoveIfEnded() = 0;
};

// A kind of entry in a folder listing.
enum class EntryKind { Regular, Directory, Other, Unknown };

struct ListedEntry {
    std::string name;
    EntryKind kind = EntryKind::Unknown;
};

// A folder's entries, read one at a time in the folder's order.
class Listing {
public:
    virtual ~Listing() = default;
    // The next entry; false at the end.
    virtual bool Next(ListedEntry& entry) = 0;
};

// A folder held for the names opened in it: they are found in this very
// folder, whatever its path comes to lead to meanwhile.
class Folder {
public:
    virtual ~Folder() = default;

    // Opens an existing file under a sharing mode; never creates one. how
    // says how the name is found (exactly, or in another case too) and
    // which look comes first.
    virtual Result<std::unique_ptr<File>> Open(std::string_view name, Access access, Share share, NameCase last,
                                               Expect expect) = 0;
    // Creates the file, or cuts an existing one to length 0 once its
    // sharing check has passed; held in compatibility mode for reading and
    // writing. A new file gets mode less the umask; made_new tells whether
    // the create made the entry.
    virtual Result<std::unique_ptr<File>> Create(std::string_view name, NameCase last, unsigned mode,
                                                 bool* made_new) = 0;
    virtual Status Delete(std::string_view name) = 0;
    // True when the folder holds another ordinary file whose name differs
    // from the one name finds only in the case of a-z.
    virtual bool HasCaseTwin(std::string_view name) = 0;
    // The entries; dos 3 when the folder is gone, or the error of the read.
    virtual Result<std::unique_ptr<Listing>> List() = 0;
    // True when the entry (as the listing gave it) is an ordinary file: a
    // regular file or a link to one.
    virtual bool IsRegularEntry(const ListedEntry& entry) = 0;
    // True when a name that differs from the one asked for only in case may
    // stand for it: in a folder others write into, only an entry of the
    // user's own does, since anybody could have put it there.
    virtual bool TakesOtherCase(std::string_view entry) = 0;
    // The host path of the folder, or of a name in it, where the kind has
    // one (a folder of this host); "" otherwise.
    virtual std::string HostPath(std::string_view name = {}) const = 0;
    // Gives the file the name leads to now the time of now, if it is still
    // `was`, through an open that makes its sharing checks.
    virtual void StampNowIfStill(std::string_view name, const File& was) = 0;
};

// Where a DOS path leads on a drive: the folder it may not climb above
// (the drive's root, or the working directory's floor on the current
// drive) and the parts below it, "." and ".." applied but in any case.
struct Located {
    std::string floor;
    std::vector<std::string_view> parts;
};

// A drive: where its folders are.
class Drive {
public:
    virtual ~Drive() = default;
    // The folder the path names; dos 3 when it is missing or is no folder.
    virtual Result<std::unique_ptr<Folder>> Hold(const Located& path) = 0;
    virtual bool IsDirectory(const Located& path) = 0;
    // 0 ready, 1 there but unreadable, 2 not there.
    virtual int Readiness() = 0;
    // True for a folder of this host, whose paths are host paths.
    virtual bool IsLocal() const { return false; }
};

// The two kinds (files/local, files/smb).
std::unique_ptr<Drive> MakeLocalDrive(const std::string& root);
std::unique_ptr<Drive> MakeSmbDrive(std::string_view root);

}  // namespace host::files
