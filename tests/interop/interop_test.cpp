// A real file server as the other station: Samba serves a scratch folder
// on the loopback address, impacket's SMB client uses it from the network
// side, and tesslan and tarnweld work on the same folder on the server's
// host. Each side must see the other's locks and opens as the README says.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "copytool_fixture.h"
#include "pty_harness.h"
#include "served_folder.h"
#include "smb_server.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace interop {
namespace {

namespace fs = std::filesystem;
using copytool_test::CopyLine;
using copytool_test::kBanner;
using copytool_test::kLockPrompt;
using copytool_test::Pattern;
using test_helpers::Bin;
using test_helpers::CountOf;
using test_helpers::DayName;
using test_helpers::Entries;
using test_helpers::ModTime;
using test_helpers::ReadWhole;
using test_helpers::SameTime;
using test_helpers::Today;
using test_helpers::Upper;

std::string Hex(const std::string& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// tesslan and tarnweld on the server's host, in the served folder.
class Interop : public ServedFolder {
protected:
    // tesslan on the server's host, in the served folder.
    static harness::RunOptions Tesslan(const std::string& source, const std::string& dest) {
        harness::RunOptions options;
        options.argv = {Bin("tesslan"), source, dest};
        options.env = {"DOS_DRIVES="};
        options.cwd = Served("");
        return options;
    }

    static harness::ToolResult RunTesslan(const std::string& source, const std::string& dest) {
        return harness::RunTool({Bin("tesslan"), source, dest}, "", {"DOS_DRIVES="}, Served(""));
    }
};

constexpr std::size_t kSourceSize = 5 * 8192;
constexpr std::size_t kLockedAt = 2 * 8192;  // the third block

// A client's byte-range lock on the third block of the source. An
// exclusive one stops tesslan at exactly that block with the prompt; a
// shared one stops nobody's read. Samba can take only a read lock through
// a handle opened for reading alone, so a client's exclusive lock through
// one is not seen on the host.
TEST_F(Interop, ClientLockOnASourceBlock) {
    enum class Then { LiftLock, AnswerS, NoWait };
    const struct {
        const char* what;
        const char* handle;
        const char* kind;
        Then then;
    } cases[] = {
        {"exclusive, lifted at the prompt", "rw", "excl", Then::LiftLock},
        {"exclusive, S at the prompt", "rw", "excl", Then::AnswerS},
        {"shared", "rw", "shared", Then::NoWait},
        {"exclusive through a handle for reading", "r", "excl", Then::NoWait},
    };
    const std::string source = Pattern(kSourceSize);
    const std::string lock_range = std::to_string(kLockedAt) + " 8192";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put("SRC.BIN", source);
        fs::remove(Served("DST.BIN"));
        auto client = Client();
        ASSERT_EQ(client->Do(std::string("open ") + c.handle + " SRC.BIN"), "OK OPLOCK 0");
        ASSERT_EQ(client->Do("lock " + lock_range + " " + c.kind), "OK");

        harness::PtySession session(Tesslan("SRC.BIN", "DST.BIN"));
        if (c.then != Then::NoWait) {
            ASSERT_TRUE(session.WaitForText(kLockPrompt, 10000)) << session.GetScreen().Dump();
            // Two blocks written, the indicator at their frame, no more.
            EXPECT_TRUE(session.GetScreen().Contains("Copying SRC.BIN to DST.BIN . ..")) << session.GetScreen().Dump();
            EXPECT_TRUE(Holds(Served("DST.BIN"), source.substr(0, kLockedAt)));
            if (c.then == Then::AnswerS) session.SendKeys("s");
            if (c.then == Then::LiftLock) {
                EXPECT_EQ(client->Do("unlock " + lock_range), "OK");
            }
        }
        ASSERT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        const std::string out = session.RawOutput();
        EXPECT_EQ(CountOf(out, kLockPrompt), c.then == Then::NoWait ? 0u : 1u) << out;
        if (c.then == Then::AnswerS) {
            EXPECT_FALSE(fs::exists(Served("DST.BIN"))) << "a partial copy stayed";
        } else {
            EXPECT_TRUE(Holds(Served("DST.BIN"), source));
            EXPECT_TRUE(SameTime(ModTime(Served("DST.BIN")), ModTime(Served("SRC.BIN"))));
        }
        EXPECT_EQ(client->Do("close"), "OK");
    }
}

// A client that holds the destination: a handle with data access is a
// descriptor on the host, so the destination is in use; so is one whose
// batch oplock the client never gives back when Samba breaks it (its kernel
// lease keeps every open out while Samba waits for the answer). A handle
// for attributes only takes no part in sharing and is not seen.
TEST_F(Interop, ClientHoldingTheDestination) {
    const struct {
        const char* dest;
        const char* open;
        const char* granted;
        bool in_use;
    } cases[] = {
        {"WRITING.TXT", "w", "OK OPLOCK 0", true},
        {"OPLOCK.TXT", "r+batch", "OK OPLOCK 9", true},
        {"ATTR.TXT", "attr", "OK OPLOCK 0", false},
    };
    Put("SRC.TXT", "today's copy");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        Put(c.dest, "yesterday's copy");
        auto client = Client();
        ASSERT_EQ(client->Do(std::string("open ") + c.open + " " + c.dest), c.granted);
        const harness::ToolResult run = RunTesslan("SRC.TXT", c.dest);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, kBanner + (c.in_use ? "Cannot Create (" + std::string(c.dest) + ") - Currently in Use!\r\n"
                                               : CopyLine("SRC.TXT", c.dest, 1)));
        // PriorLstat at after the close, which ends the lease that would hold
        // up an open here until Samba gives up waiting for the answer.
        EXPECT_EQ(client->Do("close"), "OK");
        EXPECT_EQ(Get(c.dest), c.in_use ? "yesterday's copy" : "today's copy");
    }
}

// A client that opens a destination tesslan is still writing (held at a
// lock prompt by another client's lock on the source) gets its open, as
// Samba keeps its share modes to itself, but its reads, writes and locks
// are refused until the copy is done. The copy ends byte-identical.
TEST_F(Interop, ClientWritingIntoACopyInProgressIsRefused) {
    const std::string source = Pattern(kSourceSize);
    Put("SRC.BIN", source);
    auto locker = Client();
    ASSERT_EQ(locker->Do("open rw SRC.BIN"), "OK OPLOCK 0");
    ASSERT_EQ(locker->Do("lock " + std::to_string(kLockedAt) + " 8192 excl"), "OK");
    harness::PtySession session(Tesslan("SRC.BIN", "DST.BIN"));
    ASSERT_TRUE(session.WaitForText(kLockPrompt, 10000)) << session.GetScreen().Dump();

    auto intruder = Client();
    ASSERT_EQ(intruder->Do("open rw DST.BIN"), "OK OPLOCK 0");
    const struct {
        const char* request;
        const char* answer;
    } requests[] = {
        {"write 0 intruder", "ERR STATUS_FILE_LOCK_CONFLICT"},
        {"write 30000 beyond", "ERR STATUS_FILE_LOCK_CONFLICT"},
        {"read 0 8", "ERR STATUS_FILE_LOCK_CONFLICT"},
        {"lock 0 8 shared", "ERR STATUS_LOCK_NOT_GRANTED"},
    };
    for (const auto& r : requests) EXPECT_EQ(intruder->Do(r.request), r.answer) << r.request;
    EXPECT_EQ(intruder->Do("close"), "OK");

    EXPECT_EQ(locker->Do("unlock " + std::to_string(kLockedAt) + " 8192"), "OK");
    ASSERT_TRUE(session.WaitForExit(20000));
    EXPECT_EQ(session.ExitCode(), 0);
    EXPECT_TRUE(Holds(Served("DST.BIN"), source));
    EXPECT_TRUE(SameTime(ModTime(Served("DST.BIN")), ModTime(Served("SRC.BIN"))));
}

// Names in upper case, sorted.
std::vector<std::string> UpperAll(std::vector<std::string> names) {
    for (auto& name : names) name = Upper(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The path of the entry of folder whose name is name in any case. The
// backup's names are compared without case here: what case they are made
// in is no matter of the file server.
std::string Found(const std::string& folder, const std::string& name) {
    for (const std::string& entry : Entries(folder))
        if (Upper(entry) == Upper(name)) return folder + "/" + entry;
    return folder + "/" + name;
}

// The lines of unzip -Z1: the members of a zip archive.
std::vector<std::string> ZipMembers(const std::string& archive) {
    const harness::ToolResult listing = harness::RunTool({"unzip", "-Z1", archive});
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// A whole backup into the served folder while a client reads yesterday's
// archive there, in two halves around the backup: the backup is complete
// and yesterday's archive reads as it was.
TEST_F(Interop, BackupWhileAClientReadsYesterdaysArchive) {
    const std::string today = Today();
    const std::string yesterday = DayName(24 * 3600);
    const std::string archive = Pattern(100000);
    const std::string sources[] = {"the user file\r\n", "info of the user file\r\n", Pattern(20000)};
    const char* const exts[] = {"", ".inf", ".ibk"};
    for (int i = 0; i < 3; ++i) scratch_->Write("data/USERS" + std::string(exts[i]), sources[i]);
    for (const char* archiver : {"ZIP", "NONE"}) {
        SCOPED_TRACE(archiver);
        fs::remove_all(Served("backup"));
        Put("backup/" + yesterday + ".zip", archive);
        scratch_->Write("work/tarnweld.cfg", Served("backup") + "/\r\n" + scratch_->Path("data/USERS") +
                                                 "\r\nUSERS\r\n" + archiver + "\r\n");
        auto reader = Client();
        ASSERT_EQ(reader->Do("open r backup/" + yesterday + ".zip"), "OK OPLOCK 0");
        EXPECT_EQ(reader->Do("read 0 50000"), "OK " + Hex(archive.substr(0, 50000)));

        harness::RunOptions options;
        options.argv = {Bin("tarnweld")};
        options.unset_env = {"COMSPEC", "DOS_DRIVES"};
        options.cwd = scratch_->Path("work");
        harness::PtySession session(options);
        ASSERT_TRUE(session.WaitForExit(30000));
        EXPECT_EQ(session.ExitCode(), 0);

        EXPECT_EQ(reader->Do("read 50000 50000"), "OK " + Hex(archive.substr(50000)));
        EXPECT_EQ(reader->Do("close"), "OK");
        EXPECT_TRUE(Holds(Served("backup/" + yesterday + ".zip"), archive));
        if (std::string(archiver) == "ZIP") {
            EXPECT_EQ(UpperAll(ZipMembers(Served("backup/" + today + ".zip"))),
                      UpperAll({"USERS", "USERS.INF", "USERS.IBK"}));
            EXPECT_EQ(UpperAll(Entries(Served("backup"))), UpperAll({yesterday + ".zip", today + ".zip"}));
        } else {
            EXPECT_EQ(UpperAll(Entries(Served("backup"))),
                      UpperAll({yesterday + ".zip", today + ".usr", today + ".inf", today + ".ibk"}));
            const char* const dated[] = {".usr", ".inf", ".ibk"};
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(Holds(Found(Served("backup"), today + dated[i]), sources[i]));
        }
    }
}

}  // namespace
}  // namespace interop
