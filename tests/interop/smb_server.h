// A private Samba server on the loopback address, and SMB clients of it
// that play other stations.
#pragma once
#include <sys/types.h>

#include <string>

namespace interop {

// smbd serving one folder as the share "drive" (and another as "other",
// when given): its configuration, its
// lock, state, cache, private and pid folders and its log all live under
// a folder of its own, and it listens only on the loopback interface, on
// a port that nothing else on the host uses. One user, whose password
// smbpasswd sets, may log in. It runs in the foreground as a child and is
// ended by its pid.
class SmbServer {
public:
    // served: the folder to share; home: where the server keeps its files;
    // other: a folder served as a second share, or "".
    SmbServer(const std::string& served, const std::string& home, const std::string& other = "");
    ~SmbServer();  // stops the server
    SmbServer(const SmbServer&) = delete;
    SmbServer& operator=(const SmbServer&) = delete;

    // Empty when the server runs; else why it could not start.
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }
    static constexpr const char* kShare = "drive";
    static constexpr const char* kOtherShare = "other";
    static constexpr const char* kPassword = "interop-pw";
    // The user that logs in: the one the tests run as.
    const std::string& user() const { return user_; }

    void Stop();
    // Sends sig to smbd and every child it forked for a client (its
    // process group): SIGSTOP and SIGCONT make a server that stops
    // answering and takes up again.
    void SignalAll(int sig);

private:
    bool StartOn(int port);
    std::string home_, served_, other_, user_, failure_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// An SMB client (impacket, in Python) logged in to the server with signing,
// as another station. It takes one command line at a time and answers one
// line (see smb_station.py): "OK ..." or "ERR <NT status name>".
class SmbClient {
public:
    explicit SmbClient(const SmbServer& server);
    ~SmbClient();  // logs off
    SmbClient(const SmbClient&) = delete;
    SmbClient& operator=(const SmbClient&) = delete;

    // Empty once logged in; else what went wrong.
    const std::string& failure() const { return failure_; }
    // The answer line to one command, without its line end; "" when none
    // came in time.
    std::string Do(const std::string& command);
    void End();

private:
    std::string ReadLine();
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string failure_, pending_;
};

// A port on the loopback address that nothing listens on now.
int FreeLoopbackPort();

// Why these tests cannot run here, or empty when smbd, smbpasswd and the
// impacket client are all there.
std::string MissingTools();

}  // namespace interop
