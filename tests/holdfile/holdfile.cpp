// holdfile ACCESS SHARE PATH
// holdfile lock START LEN PATH
//
// Plays another station for the sharing tests. The first form opens PATH
// through the file layer with ACCESS r|w|rw and SHARE compat|all|write|read|
// none (all denies reading and writing, write denies writing, read denies
// reading, none denies nothing) and prints "OPEN" or "ERROR n". The second
// form takes a classic fcntl write lock on a byte range, as a program that
// knows nothing of the file layer would, and prints "LOCKED" or "ERROR n".
// Either way it holds on until standard input gives a line or ends.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/dosfs.h"

namespace {

using host::dosfs::Access;
using host::dosfs::Share;

bool ParseAccess(const std::string& s, Access& out) {
    if (s == "r")
        out = Access::Read;
    else if (s == "w")
        out = Access::Write;
    else if (s == "rw")
        out = Access::ReadWrite;
    else
        return false;
    return true;
}

bool ParseShare(const std::string& s, Share& out) {
    if (s == "compat")
        out = Share::Compat;
    else if (s == "all")
        out = Share::DenyAll;
    else if (s == "write")
        out = Share::DenyWrite;
    else if (s == "read")
        out = Share::DenyRead;
    else if (s == "none")
        out = Share::DenyNone;
    else
        return false;
    return true;
}

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void WaitForLine() {
    char c;
    while (read(0, &c, 1) == 1 && c != '\n') {}
}

int HoldOpen(const char* access_arg, const char* share_arg, const char* path) {
    Access access;
    Share share;
    if (!ParseAccess(access_arg, access) || !ParseShare(share_arg, share)) {
        std::fputs("holdfile: bad access or share\n", stderr);
        return 2;
    }
    host::Result<int> fd = host::dosfs::Open(path, access, share);
    Say(fd.ok() ? "OPEN" : "ERROR " + std::to_string(fd.error.dos));
    WaitForLine();
    if (fd.ok()) (void)host::dosfs::Close(fd.value);
    return 0;
}

int HoldLock(const char* start, const char* len, const char* path) {
    int fd = open(path, O_RDWR);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = std::strtoll(start, nullptr, 10);
    lk.l_len = std::strtoll(len, nullptr, 10);
    if (fd < 0 || fcntl(fd, F_SETLK, &lk) != 0) {
        Say("ERROR " + std::to_string(host::DosCodeForErrno(errno)));
    } else {
        Say("LOCKED");
    }
    WaitForLine();
    if (fd >= 0) close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "lock") return HoldLock(argv[2], argv[3], argv[4]);
    if (argc == 4) return HoldOpen(argv[1], argv[2], argv[3]);
    std::fputs(
        "usage: holdfile r|w|rw compat|all|write|read|none PATH\n"
        "       holdfile lock START LEN PATH\n",
        stderr);
    return 2;
}
