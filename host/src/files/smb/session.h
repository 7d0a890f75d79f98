// The library context of the process and what each wrapper needs around
// one library call (session.cpp).
#pragma once

#include <libsmbclient.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/result.h"

namespace host::smb::detail {

// The process's context, made on first use. A failure to make it (a
// credentials file that is missing or too open) comes back on every call
// until one succeeds.
Result<SMBCCTX*> Context();

// NT status codes the wrappers tell apart.
enum NtStatus : std::uint32_t {
    kNtObjectNameInvalid = 0xC0000033,
    kNtObjectPathNotFound = 0xC000003A,
    kNtSharingViolation = 0xC0000043,
    kNtFileLockConflict = 0xC0000054,
    kNtLockNotGranted = 0xC0000055,
    kNtIoTimeout = 0xC00000B5,
    kNtInvalidNetworkResponse = 0xC00000C3,  // the library's own, for an answer it had given up on
    kNtNetworkNameDeleted = 0xC00000C9,
    kNtFileClosed = 0xC0000128,
    kNtUserSessionDeleted = 0xC0000203,
    kNtConnectionDisconnected = 0xC000020C,
    kNtConnectionReset = 0xC000020D,
    kNtConnectionAborted = 0xC0000241,
    kNtNetworkSessionExpired = 0xC000035C,
};

// Where a failed call stood: at work on a connection it had, or making
// one (the library connects inside whatever call first needs a server):
// before it reached an address of the server, after, or with the server
// refusing the login.
enum class Phase { Operation, Connect, Session, Login };

// The Error for a failed library call, from its errno, the last NT status
// the library reported mapping for it (0: none) and its phase.
Error Classify(const char* call, int err, std::uint32_t status, Phase phase);

// Brackets one library call of a wrapper: made just before the call, it
// forgets what earlier calls reported; Failed() turns the call's errno
// into its Error.
class Call {
public:
    explicit Call(const char* name);
    Error Failed(int err) const;
    std::uint32_t Status() const;  // the last NT status reported since, or 0

private:
    const char* name_;
};

// A server that let a call wait out the whole timeout has stopped
// answering: every later call to it fails at once, with the DOS code that
// call gave, as a DOS redirector gave up a session it had lost. Waiting a
// timeout per call would make one copy's write, cut, retry and close take
// a minute. An open held back for another client's oplock is no such sign
// (files.cpp asks the server again). Aim() names the server ("host[:port]")
// the calls that follow go to, and fails when it is one of those.
Status Aim(const std::string& server);

// The timeout for connections made from now on, in milliseconds.
int TimeoutMs();
void SetTimeoutMs(int ms);

// Ends every connection that no open file uses.
void DropIdleConnections();

// Takes the connection to url's share out of the library's cache, and
// ends it if no open file uses it: later calls make a new one.
void RetireConnection(SMBCCTX* ctx, const std::string& url);

// A URL part with its %XX bytes decoded, as the library takes them apart.
std::string Decoded(std::string_view part);

struct Credentials {
    std::string user, password, domain;
};

// The text of a credentials file in the format of smbclient -A and
// mount.cifs credentials=: "username = ...", "password = ...", optional
// "domain = ..." lines; blanks around '=' and before the name allowed; a
// value runs to the end of its line (CR LF or LF); lines whose first
// non-blank is '#' and unknown names are skipped.
Credentials ParseCredentials(std::string_view text);

// Reads the credentials file at path. One that group or others may read or
// write is refused (EACCES), as ssh refuses a key, and so is anything but
// a regular file.
Result<Credentials> ReadCredentials(const std::string& path);

}  // namespace host::smb::detail
