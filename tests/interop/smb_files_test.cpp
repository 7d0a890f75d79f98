// The SMB wrappers (host/src/files/smb) against a private Samba server on
// the loopback address, with impacket's client as the other station: share
// modes, locks, times, the server's own copy, and the faults a network
// drive meets, each ending with its DOS code.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/smb/session.h"
#include "files/smb/smb.h"
#include "served_folder.h"
#include "smb_server.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace interop {
namespace {

namespace fs = std::filesystem;
namespace smb = host::smb;
using host::Refusal;
using host::dosfs::Access;
using host::dosfs::Share;
using Clock = std::chrono::steady_clock;

// Every call must end within this, whatever the server does.
constexpr auto kCallLimit = std::chrono::seconds(30);

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// What a failed call gave, in one line, for a table's expectations.
std::string Said(const host::Error& e) {
    const char* refusal = e.refusal == Refusal::Sharing ? " sharing"
                          : e.refusal == Refusal::Lock  ? " lock"
                          : e.refusal == Refusal::Lease ? " lease"
                                                        : "";
    return "dos " + std::to_string(e.dos) + refusal;
}

TEST(SmbUrl, PartsAreEncoded) {
    EXPECT_EQ(smb::Url("srv", 0, "drive", ""), "smb://srv/drive");
    EXPECT_EQ(smb::Url("srv", 4445, "my share", "a b/c#d%e?f;g@h/\xE9t\xC3\xA9.txt"),
              "smb://srv:4445/my%20share/a%20b/c%23d%25e%3Ff%3Bg%40h/%E9t%C3%A9.txt");
    EXPECT_EQ(smb::Url("srv", 0, "d", "/x//y/"), "smb://srv/d/x/y");
}

TEST(SmbCredentials, FileFormat) {
    const struct {
        const char* text;
        const char* user;
        const char* password;
        const char* domain;
    } cases[] = {
        {"username=ann\npassword=secret\n", "ann", "secret", ""},
        {"  username =  ann \r\npassword = s#c=r t \r\ndomain = OFFICE\r\n", "ann", "s#c=r t ", "OFFICE"},
        {"# password = commented\npassword = real\nusername = bo", "bo", "real", ""},
        {"realm = X\nno equals sign\n=\nusername = cy\n", "cy", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const smb::detail::Credentials got = smb::detail::ParseCredentials(c.text);
        EXPECT_EQ(got.user, c.user);
        EXPECT_EQ(got.password, c.password);
        EXPECT_EQ(got.domain, c.domain);
    }
}

// A credentials file that group or others may read or write is refused,
// as ssh refuses a key; so is a missing one.
TEST(SmbCredentials, OpenFilesAreRefused) {
    harness::ScratchDir scratch;
    scratch.Write("creds", "username = ann\npassword = secret\n");
    const std::string path = scratch.Path("creds");
    for (const mode_t mode : {0600, 0400, 0640, 0604, 0620, 0602}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        const auto read = smb::detail::ReadCredentials(path);
        if ((mode & 077) == 0) {
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(read.value.password, "secret");
        } else {
            EXPECT_EQ(read.error.err, EACCES);
            EXPECT_EQ(read.error.dos, host::kDosNetworkAccessDenied);
        }
    }
    EXPECT_EQ(smb::detail::ReadCredentials(scratch.Path("none")).error.err, ENOENT);
}

TEST(SmbErrors, Classify) {
    using smb::detail::Phase;
    const struct {
        int err;
        std::uint32_t status;
        Phase phase;
        const char* call;
        const char* said;
    } cases[] = {
        {EBUSY, smb::detail::kNtSharingViolation, Phase::Operation, "smbc_open", "dos 5 sharing"},
        {EINVAL, smb::detail::kNtFileLockConflict, Phase::Operation, "smbc_read", "dos 5 lock"},
        {EINVAL, 0xC0000010, Phase::Operation, "smbc_read", "dos 59"},  // INVALID_DEVICE_REQUEST
        {EINVAL, smb::detail::kNtNetworkNameDeleted, Phase::Operation, "smbc_read", "dos 64"},
        {ETIMEDOUT, smb::detail::kNtIoTimeout, Phase::Operation, "smbc_read", "dos 64"},
        {ENOENT, 0xC0000034, Phase::Operation, "smbc_stat", "dos 2"},
        {ENOENT, smb::detail::kNtObjectPathNotFound, Phase::Operation, "smbc_stat", "dos 3"},
        {EACCES, 0xC0000022, Phase::Operation, "smbc_open", "dos 5"},
        {ECONNREFUSED, 0, Phase::Connect, "smb connect", "dos 53"},
        {ETIMEDOUT, 0, Phase::Session, "smb connect", "dos 53"},  // a server that never answers
        {EINVAL, 0, Phase::Connect, "smb connect", "dos 53"},     // a name that does not resolve
        {EINVAL, 0, Phase::Session, "smb connect", "dos 59"},     // an answer that is no SMB
        {EINVAL, 0, Phase::Login, "smb login", "dos 65"},         // a Kerberos login without a ticket
        {EACCES, 0, Phase::Session, "smb login", "dos 65"},
        {ENOENT, 0, Phase::Session, "smb share", "dos 59"},
    };
    for (const auto& c : cases) {
        const host::Error e = smb::detail::Classify("smbc_x", c.err, c.status, c.phase);
        EXPECT_EQ(Said(e), c.said) << c.err << " " << std::hex << c.status;
        if (c.phase != Phase::Operation) {
            EXPECT_STREQ(e.call, c.call);
        }
    }
}

// What a host's or user's smb.conf could say that must not change what the
// wrappers do: none of it reaches the server or the screen.
constexpr const char* kHostileConfig =
    "[global]\n"
    "client min protocol = NT1\n"
    "client max protocol = NT1\n"
    "client signing = disabled\n"
    "client ntlmv2 auth = no\n"
    "client lanman auth = yes\n"
    "client use kerberos = required\n"
    "client smb encrypt = required\n"
    "log level = 10\n"
    "no such parameter = 1\n";

// One server for the tests of this process, serving scratch/drive, and the
// wrappers logged in to it through a credentials file, under a user's
// smb.conf that says otherwise.
class SmbFiles : public ServedFolder {
protected:
    static void SetUpTestSuite() {
        ServedFolder::SetUpTestSuite();
        setenv("TARNWELD_SMB_CREDENTIALS", WriteCredentials().c_str(), 1);
        // A user's smb.conf that would change how we log in, and talk.
        scratch_->Write("home/.smb/smb.conf", kHostileConfig);
        setenv("HOME", scratch_->Path("home").c_str(), 1);
    }
    static void TearDownTestSuite() {
        smb::Disconnect();
        ServedFolder::TearDownTestSuite();
    }
    void TearDown() override {
        WriteCredentials();
        smb::SetTimeout(kDefaultTimeout);
    }

    static std::string Url(const std::string& rel) { return smb::Url("127.0.0.1", server_->port(), "drive", rel); }

    static inline const int kDefaultTimeout = smb::Timeout();
};

// Our open against impacket's, in both orders, for every access and
// sharing mode of ours and every access and share set of theirs: the
// second open is refused exactly when its access meets the first's
// denials or its denials meet the first's access. Compatibility mode is
// deny-write for reading and deny-all otherwise, .EXE names too.
TEST_F(SmbFiles, ShareModesAgainstAnotherClient) {
    enum Bits { R = 1, W = 2 };
    const struct {
        Access access;
        int bits;
    } ours[] = {{Access::Read, R}, {Access::Write, W}, {Access::ReadWrite, R | W}};
    const struct {
        Share mode;
        int denied_for_read, denied_otherwise;
    } modes[] = {{Share::Compat, W, R | W},
                 {Share::DenyAll, R | W, R | W},
                 {Share::DenyWrite, W, W},
                 {Share::DenyRead, R, R},
                 {Share::DenyNone, 0, 0}};
    const struct {
        const char* access;
        int bits;
    } theirs[] = {{"r", R}, {"w", W}, {"rw", R | W}};
    const struct {
        const char* share;
        int denied;
    } shares[] = {{"rw", 0}, {"r", W}, {"w", R}, {"none", R | W}};
    Put("DATA.TXT", "data");
    Put("PROG.EXE", "prog");
    auto client = Client();
    int cells = 0;
    for (const char* name : {"DATA.TXT", "PROG.EXE"}) {
        for (const auto& o : ours) {
            for (const auto& m : modes) {
                if (std::string(name) == "PROG.EXE" && m.mode != Share::Compat) continue;
                const int our_denied = o.access == Access::Read ? m.denied_for_read : m.denied_otherwise;
                for (const auto& t : theirs) {
                    for (const auto& s : shares) {
                        const bool clash = (o.bits & s.denied) != 0 || (t.bits & our_denied) != 0;
                        const std::string their_open = std::string("open ") + t.access + "/" + s.share + " " + name;
                        SCOPED_TRACE(std::string(name) + " ours " + std::to_string(o.bits) + " mode " +
                                     std::to_string(static_cast<int>(m.mode)) + ", " + their_open);
                        // Ours first.
                        auto mine = smb::Open(Url(name), o.access, m.mode);
                        ASSERT_TRUE(mine.ok()) << Said(mine.error);
                        const std::string answer = client->Do(their_open);
                        EXPECT_EQ(answer, clash ? "ERR STATUS_SHARING_VIOLATION" : "OK OPLOCK 0");
                        if (answer.rfind("OK", 0) == 0) {
                            EXPECT_EQ(client->Do("close"), "OK");
                        }
                        EXPECT_TRUE(smb::Close(mine.value).ok());
                        // Theirs first.
                        ASSERT_EQ(client->Do(their_open), "OK OPLOCK 0");
                        auto second = smb::Open(Url(name), o.access, m.mode);
                        EXPECT_EQ(second.ok() ? "ok" : Said(second.error), clash ? "dos 5 sharing" : "ok");
                        if (second.ok()) {
                            EXPECT_TRUE(smb::Close(second.value).ok());
                        }
                        EXPECT_EQ(client->Do("close"), "OK");
                        cells += 2;
                    }
                }
            }
        }
    }
    EXPECT_EQ(cells, 2 * (15 + 3) * 12);
}

// Another client's exclusive lock on the second block: a read of it is a
// lock refusal, told from the server's other EINVALs (a range it finds
// invalid); a write into it, or a write into a shared lock (which stops no
// read), is one too, and so is the server's own copy across it, which
// says how far it got.
TEST_F(SmbFiles, LocksOfAnotherClient) {
    const std::string data = Pattern(3 * 65536);
    Put("LOCKED.BIN", data);
    auto client = Client();
    ASSERT_EQ(client->Do("open rw LOCKED.BIN"), "OK OPLOCK 0");
    ASSERT_EQ(client->Do("lock 65536 65536 excl"), "OK");
    ASSERT_EQ(client->Do("lock 131072 8192 shared"), "OK");

    auto file = smb::Open(Url("LOCKED.BIN"), Access::ReadWrite, Share::DenyNone);
    ASSERT_TRUE(file.ok()) << Said(file.error);
    std::string buf(65536, '\0');
    auto read = smb::ReadAt(file.value, 0, buf.data(), buf.size());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(buf, data.substr(0, 65536));
    read = smb::ReadAt(file.value, 65536 + 100, buf.data(), 10);
    EXPECT_EQ(Said(read.error), "dos 5 lock");
    EXPECT_EQ(smb::ReadAt(file.value, 131072, buf.data(), 8192).value, 8192u) << "a shared lock stops no read";
    EXPECT_EQ(Said(smb::WriteAt(file.value, 65536, "x", 1).error), "dos 5 lock");
    EXPECT_EQ(Said(smb::WriteAt(file.value, 131072 + 10, "x", 1).error), "dos 5 lock");
    EXPECT_TRUE(smb::WriteAt(file.value, 140000, "x", 1).ok());
    auto writing = smb::Open(Url("LOCKED.BIN"), Access::Write, Share::DenyNone);
    ASSERT_TRUE(writing.ok());
    EXPECT_EQ(Said(smb::WriteAt(writing.value, 65536, "x", 1).error), "dos 5 lock") << "a handle that may not read";
    EXPECT_TRUE(smb::Close(writing.value).ok());

    auto copy = smb::Create(Url("COPY.BIN"));
    ASSERT_TRUE(copy.ok());
    std::uint64_t copied = 99;
    EXPECT_EQ(Said(smb::CopyRange(file.value, 0, copy.value, 0, data.size(), &copied).error), "dos 5 lock");
    EXPECT_LT(copied, 65536u + 1);
    EXPECT_TRUE(smb::Close(copy.value).ok());
    EXPECT_TRUE(smb::Close(file.value).ok());
    EXPECT_EQ(client->Do("close"), "OK");

    // EINVAL for another reason: a range the server finds invalid.
    auto again = smb::Open(Url("LOCKED.BIN"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(again.ok());
    const auto invalid = smb::ReadAt(again.value, 0x7FFFFFFFFFFFFFF0, buf.data(), 4096);
    EXPECT_EQ(invalid.error.err, EINVAL);
    EXPECT_EQ(Said(invalid.error), "dos 59");
    EXPECT_TRUE(smb::Close(again.value).ok());
    // A folder is no file.
    fs::create_directory(Served("FOLDER"));
    const auto folder = smb::Open(Url("FOLDER"), Access::Read, Share::DenyNone);
    EXPECT_EQ(folder.error.err, EISDIR);
    EXPECT_EQ(folder.error.refusal, Refusal::NotRegular);
}

// Files made, written, copied by the server, stamped, listed and deleted
// under names with blanks, '#', '%', '?' and bytes that are not ASCII;
// the time keeps its microseconds.
TEST_F(SmbFiles, FilesAndNames) {
    const std::string data = Pattern(3 * 1048576 + 17);
    const struct timespec when = {1700000000, 123456789};
    const std::vector<std::string> names = {"plain.txt", "with blank #1.txt", "100% sure;@.txt", "caf\xC3\xA9.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto made = smb::Create(Url(name), smb::Make::NewOnly);
        ASSERT_TRUE(made.ok()) << Said(made.error) << " " << made.error.err;
        ASSERT_TRUE(smb::WriteAt(made.value, 0, data.data(), data.size()).ok());
        auto info = smb::Stat(made.value);
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info.value.size, data.size());
        EXPECT_TRUE(smb::Close(made.value).ok());
        EXPECT_EQ(test_helpers::ReadWhole(Served(name)), data);
        EXPECT_EQ(Said(smb::Create(Url(name), smb::Make::NewOnly).error), "dos 5");

        ASSERT_TRUE(smb::SetModified(Url(name), when).ok());
        info = smb::Stat(Url(name));
        ASSERT_TRUE(info.ok());
        EXPECT_EQ(info.value.kind, smb::Kind::Regular);
        EXPECT_EQ(info.value.modified.tv_sec, when.tv_sec);
        EXPECT_EQ(info.value.modified.tv_nsec, 123456000);
        struct stat st {};
        ASSERT_EQ(stat(Served(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456000);
    }
    // The server's own copy within the share.
    auto from = smb::Open(Url(names[1]), Access::Read, Share::DenyWrite);
    auto to = smb::Create(Url("copy of it"));
    ASSERT_TRUE(from.ok() && to.ok());
    std::uint64_t copied = 0;
    EXPECT_TRUE(smb::CopyRange(from.value, 5, to.value, 0, data.size() - 5, &copied).ok());
    EXPECT_EQ(copied, data.size() - 5);
    EXPECT_TRUE(smb::Close(from.value).ok());
    EXPECT_TRUE(smb::Close(to.value).ok());
    EXPECT_EQ(test_helpers::ReadWhole(Served("copy of it")), data.substr(5));

    fs::create_directory(Served("sub dir"));
    auto listed = smb::List(Url(""));
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> seen;
    for (const auto& e : listed.value)
        seen.push_back(e.name + (e.kind == smb::Kind::Directory ? "/" : e.kind == smb::Kind::Regular ? "" : "?"));
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> want = names;
    want.push_back("copy of it");
    want.push_back("sub dir/");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
    EXPECT_EQ(smb::Stat(Url("sub dir")).value.kind, smb::Kind::Directory);

    for (const std::string& name : names) EXPECT_TRUE(smb::Unlink(Url(name)).ok()) << name;
    EXPECT_FALSE(fs::exists(Served(names[0])));
}

// Missing names, a file another client holds, and a share that answers.
TEST_F(SmbFiles, AnswersOfTheServer) {
    Put("HELD.TXT", "held");
    auto client = Client();
    ASSERT_EQ(client->Do("open r/rw HELD.TXT"), "OK OPLOCK 0");
    EXPECT_EQ(Said(smb::Unlink(Url("HELD.TXT")).error), "dos 5 sharing");
    EXPECT_EQ(client->Do("close"), "OK");
    EXPECT_TRUE(smb::Unlink(Url("HELD.TXT")).ok());

    EXPECT_EQ(Said(smb::Stat(Url("NONE.TXT")).error), "dos 2");
    EXPECT_EQ(Said(smb::Open(Url("NONE.TXT"), Access::Read, Share::DenyNone).error), "dos 2");
    EXPECT_EQ(Said(smb::Stat(Url("NODIR/NONE.TXT")).error), "dos 3");
    EXPECT_EQ(Said(smb::Create(Url("NODIR/NEW.TXT")).error), "dos 3");
    // SMB names cannot hold ? * : < > | " or a backslash, nor bytes that
    // are not UTF-8 (they travel as UTF-16).
    EXPECT_EQ(Said(smb::Create(Url("WHAT?.TXT")).error), "dos 3");
    EXPECT_EQ(Said(smb::Create(Url("latin\xE9.txt")).error), "dos 3");
    EXPECT_EQ(Said(smb::Stat(Url("bad\xC0\xAF.txt")).error), "dos 3");
    EXPECT_TRUE(smb::Ready(Url("")).ok());
}

// The faults of a network drive, each ending with its code well within the
// time any call may take.
TEST_F(SmbFiles, ServerUnreachableLoginRefusedShareMissing) {
    const auto start = Clock::now();
    const auto unreachable = smb::Ready(smb::Url("127.0.0.1", FreeLoopbackPort(), "drive"));
    EXPECT_EQ(Said(unreachable.error), "dos 53");
    EXPECT_STREQ(unreachable.error.call, "smb connect");

    const auto missing = smb::Ready(smb::Url("127.0.0.1", server_->port(), "nosuchshare"));
    EXPECT_EQ(Said(missing.error), "dos 59");
    EXPECT_STREQ(missing.error.call, "smb share");

    smb::Disconnect();
    WriteCredentials("wrong password");
    const auto refused = smb::Stat(Url("ANY.TXT"));
    EXPECT_EQ(Said(refused.error), "dos 65");
    EXPECT_STREQ(refused.error.call, "smb login");
    chmod(scratch_->Path("creds").c_str(), 0644);
    EXPECT_STREQ(smb::Stat(Url("ANY.TXT")).error.call, "credentials");
    EXPECT_LT(Clock::now() - start, kCallLimit);
}

// The library writes nothing to standard output or error, from the first
// call on (when it loads its configuration) to a failed login.
TEST_F(SmbFiles, LibraryStaysOffTheScreen) {
    const std::string log = scratch_->Path("screen.txt");
    fflush(stdout);
    fflush(stderr);
    const int saved_out = dup(1), saved_err = dup(2);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    dup2(file, 2);
    const bool ready = smb::Ready(Url("")).ok();
    const bool missing = !smb::Stat(Url("NONE/NONE.TXT")).ok();
    smb::Disconnect();
    WriteCredentials("wrong password");
    const bool refused = !smb::Ready(Url("")).ok();
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(file);
    close(saved_out);
    close(saved_err);
    EXPECT_TRUE(ready && missing && refused);
    EXPECT_EQ(test_helpers::ReadWhole(log), "");
}

// A client that keeps a batch oplock and never answers its break holds
// every other open of the file for 35 s, longer than a call may take: the
// open gives up and says the file is in use, and later opens go on over a
// new connection.
TEST_F(SmbFiles, OpenHeldByAnUnansweredOplockBreak) {
    smb::SetTimeout(2000);
    Put("OPLOCK.TXT", "theirs");
    Put("OTHER.TXT", "other");
    auto client = Client();
    ASSERT_EQ(client->Do("open r+batch OPLOCK.TXT"), "OK OPLOCK 9");
    const auto start = Clock::now();
    const auto held = smb::Open(Url("OPLOCK.TXT"), Access::Read, Share::DenyNone);
    EXPECT_EQ(Said(held.error), "dos 5 lease");
    EXPECT_LT(Clock::now() - start, kCallLimit);
    auto other = smb::Open(Url("OTHER.TXT"), Access::Read, Share::DenyNone);
    ASSERT_TRUE(other.ok()) << Said(other.error);
    EXPECT_TRUE(smb::Close(other.value).ok());
}

// A second server for the tests that stop it.
class StoppedServer : public SmbFiles {
protected:
    void SetUp() override {
        SmbFiles::SetUp();
        if (IsSkipped()) return;
        own_ = std::make_unique<SmbServer>(scratch_->Path("drive"), scratch_->Path("smb2"));
        ASSERT_EQ(own_->failure(), "");
    }
    void TearDown() override {
        own_->SignalAll(SIGCONT);
        own_.reset();
        SmbFiles::TearDown();
    }
    std::string OwnUrl(const std::string& rel) { return smb::Url("127.0.0.1", own_->port(), "drive", rel); }
    std::unique_ptr<SmbServer> own_;
};

// Stopped in the middle of a read: the read ends as a lost connection
// after one timeout, and the close after it after two (the close, then the
// logoff of the connection the library gives up), which the timeout the
// wrappers keep fits into the time a call may take.
TEST_F(StoppedServer, MidRead) {
    EXPECT_LT(std::chrono::milliseconds(2 * kDefaultTimeout + 2000), kCallLimit);
    const int timeout = 2000;
    smb::SetTimeout(timeout);
    Put("BIG.BIN", Pattern(4 * 1048576));
    auto file = smb::Open(OwnUrl("BIG.BIN"), Access::Read, Share::DenyWrite);
    ASSERT_TRUE(file.ok()) << Said(file.error);
    std::string buf(1048576, '\0');
    ASSERT_TRUE(smb::ReadAt(file.value, 0, buf.data(), buf.size()).ok());
    own_->SignalAll(SIGSTOP);
    auto start = Clock::now();
    EXPECT_EQ(Said(smb::ReadAt(file.value, 1048576, buf.data(), buf.size()).error), "dos 64");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(timeout + 2000));
    start = Clock::now();
    EXPECT_EQ(Said(smb::Close(file.value).error), "dos 64");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * timeout + 2000));
}

// Stopped before the first connection: TCP connects, the server never
// answers, and the call ends as a server that cannot be reached.
TEST_F(StoppedServer, BeforeConnecting) {
    smb::SetTimeout(2000);
    own_->SignalAll(SIGSTOP);
    const auto start = Clock::now();
    EXPECT_EQ(Said(smb::Ready(OwnUrl("")).error), "dos 53");
    EXPECT_LT(Clock::now() - start, kCallLimit);
}

}  // namespace
}  // namespace interop
