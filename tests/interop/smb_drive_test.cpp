// The programs on drive letters mapped onto the shares of the private Samba
// server, as a station of the office uses them: tesslan onto a share, off
// it, inside one and between two; whole backups into a folder on a share;
// del. With impacket's client as another station: the server's share modes
// and locks, both ways. And the faults of a network drive: a server that
// cannot be reached, a refused login, a missing share, a server stopped or
// killed in the middle of a copy, and a copy ended by a signal.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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
using Clock = std::chrono::steady_clock;
using copytool_test::CopyLine;
using copytool_test::kBanner;
using copytool_test::kLockPrompt;
using copytool_test::Pattern;
using copytool_test::SetOddTime;
using test_helpers::Bin;
using test_helpers::DayName;
using test_helpers::Entries;
using test_helpers::FileExists;
using test_helpers::Libexec;
using test_helpers::ModTime;
using test_helpers::ReadWhole;
using test_helpers::SameTime;
using test_helpers::Today;
using test_helpers::Upper;

// Every run must end within this, whatever the server does.
constexpr auto kRunLimit = std::chrono::seconds(30);

// The server keeps times in steps of 100 ns, and the library sets them in
// microseconds: a copy has its source's time to the microsecond.
bool SameMicrosecond(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec / 1000 == b.tv_nsec / 1000;
}

int Blocks(std::size_t size) { return static_cast<int>((size + 8191) / 8192); }

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines a run printed after its banner, each with its line end,
// sorted: a search finds the files in the order their folder lists them.
std::vector<std::string> LinesAfterBanner(const std::string& out) {
    if (out.rfind(kBanner, 0) != 0) return {"no banner: " + out};
    std::vector<std::string> lines;
    for (std::size_t at = kBanner.size(); at < out.size();) {
        const std::size_t end = out.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(out.substr(at));
            break;
        }
        lines.push_back(out.substr(at, end + 2 - at));
        at = end + 2;
    }
    return Sorted(lines);
}

// The frames after each block written, in turn from the first block.
std::string Frames(int first_block, int last_block) {
    static const char* const frames[] = {" ...", ". ..", ".. .", "... "};
    std::string text;
    for (int block = first_block; block <= last_block; ++block) text += frames[(block - 1) % 4];
    return text;
}

// The output of a run whose one copy was cut short: its copy line, the
// frames of the blocks it wrote, whatever their number, and the message.
::testing::AssertionResult CutShort(const std::string& out, const std::string& copy, const std::string& message) {
    const std::string head = kBanner + "Copying " + copy + "....";
    const std::string tail = "\r\n" + message + "\r\n";
    if (out.size() < head.size() + tail.size() || out.rfind(head, 0) != 0 || !out.ends_with(tail))
        return ::testing::AssertionFailure()
               << "the output begins " << out.substr(0, kBanner.size() + 60) << " and ends "
               << out.substr(out.size() - std::min<std::size_t>(out.size(), 80));
    const std::string frames = out.substr(head.size(), out.size() - head.size() - tail.size());
    if (frames != Frames(1, static_cast<int>(frames.size() / 4)))
        return ::testing::AssertionFailure() << "frames: " << frames.substr(0, 200);
    return ::testing::AssertionSuccess();
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The entries of a folder removed, the folder kept: the server holds the
// served folders open.
void Empty(const std::string& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// A file's bytes and time, to show it untouched.
struct Kept {
    std::string bytes;
    struct timespec time {};
};
Kept Keep(const std::string& path) { return {ReadWhole(path), ModTime(path)}; }
::testing::AssertionResult Untouched(const std::string& path, const Kept& kept) {
    if (!SameTime(ModTime(path), kept.time)) return ::testing::AssertionFailure() << path << ": its time changed";
    return Holds(path, kept.bytes);
}

// D the local folder of the station, F and G the two shares of the server
// on port, E the folder IN of F's share.
std::string Drives(const std::string& local, int port) {
    const std::string server = "smb://127.0.0.1:" + std::to_string(port);
    return "DOS_DRIVES=D=" + local + ";F=" + server + "/drive;G=" + server + "/other;E=" + server + "/drive/IN";
}

// The programs on a station whose drives D, E, F and G are as Drives()
// says, logged in to the suite's server through the credentials file,
// started in D:\.
class SmbDrive : public ServedFolder {
protected:
    void SetUp() override {
        ServedFolder::SetUp();
        if (IsSkipped()) return;
        Empty(Local(""));
        fs::remove_all(scratch_->Path("out"));
        fs::create_directories(scratch_->Path("out"));
        creds_ = WriteCredentials();
    }

    static std::string Local(const std::string& rel) { return scratch_->Path("local/" + rel); }
    static std::string Other(const std::string& rel) { return scratch_->Path("other/" + rel); }
    // Where a started program's output goes, outside every drive.
    static std::string Out(std::size_t n) { return scratch_->Path("out/" + std::to_string(n) + ".txt"); }

    std::vector<std::string> Env(int port = server_->port()) const {
        return {Drives(scratch_->Path("local"), port), "TARNWELD_SMB_CREDENTIALS=" + creds_};
    }

    // A program run in D:\ without a terminal, nobody at the keyboard.
    harness::ToolResult Run(const std::vector<std::string>& argv) const {
        return harness::RunTool(argv, "", Env(), Local(""));
    }

    // tesslan started in D:\ on a terminal of its own, for the keys at a
    // prompt; its output goes to out.
    harness::RunOptions Started(const std::vector<std::string>& args, const std::string& out,
                                std::vector<std::string> env = {}) const {
        harness::RunOptions options;
        options.argv = {Bin("tesslan")};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = env.empty() ? Env() : std::move(env);
        options.cwd = Local("");
        options.stdout_path = out;
        return options;
    }

    std::string creds_;
};

// Copies onto the share, off it, inside it (the server's own copy), between
// two shares and from a letter mapped onto a folder of a share, of every
// file of a folder or of one under a new name: each copy line as the run
// decides it, every byte, the source's time to the microsecond, and no name
// in the destination's folder but the copies'.
TEST_F(SmbDrive, TesslanOntoOffInsideAndBetweenShares) {
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {{"EMPTY.TXT", 0}, {"small.txt", 13}, {"BIG.BIN", 9 * 1048576 + 17}};
    for (const char* folder : {"local/IN/", "drive/IN/"}) {
        int n = 0;
        for (const auto& f : files) {
            scratch_->Write(folder + std::string(f.name), Pattern(f.size));
            SetOddTime(scratch_->Path(folder + std::string(f.name)), 1'600'000'123 + 1000 * n++);
        }
    }
    const struct {
        const char* what;
        const char* source;
        const char* dest;
        const char* from;  // the sources' folder, below the scratch folder
        const char* to;    // the copies' folder
        const char* shown_from;
        const char* shown_to;
        const char* renamed;  // BIG.BIN alone, copied under this name; nullptr: every file
    } cases[] = {
        {"onto", "D:\\IN\\*.*", "F:\\OUT\\", "local/IN", "drive/OUT", "D:\\IN\\", "F:\\OUT\\", nullptr},
        {"off", "F:\\IN\\*.*", "D:\\OUT\\", "drive/IN", "local/OUT", "F:\\IN\\", "D:\\OUT\\", nullptr},
        {"inside", "F:\\IN", "F:\\OUT", "drive/IN", "drive/OUT", "F:\\IN\\", "F:\\OUT\\", nullptr},
        {"between", "F:\\IN\\*.*", "G:\\OUT\\", "drive/IN", "other/OUT", "F:\\IN\\", "G:\\OUT\\", nullptr},
        {"folder letter", "E:\\*.*", "G:\\", "drive/IN", "other", "E:\\", "G:\\", nullptr},
        {"renamed", "F:\\IN\\BIG.BIN", "G:\\OUT\\COPY.BIN", "drive/IN", "other/OUT", "F:\\IN\\", "G:\\OUT\\",
         "COPY.BIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string to = scratch_->Path(c.to);
        Empty(to);
        std::vector<std::string> lines, names;
        for (const auto& f : files) {
            if (c.renamed != nullptr && std::string(f.name) != "BIG.BIN") continue;
            const std::string name = c.renamed != nullptr ? c.renamed : f.name;
            lines.push_back(CopyLine(c.shown_from + Upper(f.name), c.shown_to + Upper(name), Blocks(f.size)));
            names.push_back(name);
        }
        const harness::ToolResult run = Run({Bin("tesslan"), c.source, c.dest});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(LinesAfterBanner(run.out), Sorted(lines));
        EXPECT_EQ(Entries(to), Sorted(names));
        for (const auto& f : files) {
            if (c.renamed != nullptr && std::string(f.name) != "BIG.BIN") continue;
            const std::string copy = to + "/" + (c.renamed != nullptr ? c.renamed : f.name);
            const std::string source = scratch_->Path(std::string(c.from) + "/" + f.name);
            EXPECT_TRUE(Holds(copy, Pattern(f.size)));
            EXPECT_TRUE(SameMicrosecond(ModTime(copy), ModTime(source))) << copy;
        }
    }
}

// The files in folder, extracted from an archive by the host's own tool.
std::vector<std::string> Extracted(const std::string& archive, const std::string& folder) {
    Empty(folder);
    const bool zip = archive.ends_with(".zip");
    const harness::ToolResult run = zip ? harness::RunTool({"unzip", "-q", "-o", archive, "-d", folder})
                                        : harness::RunTool({"arj", "e", "-y", archive, folder + "/"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return Entries(folder);
}

// Whole backups into a folder on the share, with each archiver, of a user
// file here or on the share too: the day's archive holds the three files
// with their bytes and their times (in the two-second steps of an archive's
// stamps), or the three dated copies have them to the microsecond; the
// undated copies are gone, and yesterday's archive is as it was.
TEST_F(SmbDrive, BackupsIntoAFolderOnTheShare) {
    const std::string today = Today();
    const std::string yesterday = DayName(24 * 3600);
    const std::string contents[] = {"the user file\r\n", "info of the user file\r\n", Pattern(3 * 8192 + 5)};
    const char* const suffixes[] = {"", ".inf", ".ibk"};
    const char* const dated[] = {".usr", ".inf", ".ibk"};
    const struct {
        const char* archiver;
        const char* data;  // the user file's folder
        const char* user_file;
    } cases[] = {
        {"ZIP", "local/DATA", "D:\\DATA\\USERS"},  {"ARJ", "local/DATA", "D:\\DATA\\USERS"},
        {"NONE", "local/DATA", "D:\\DATA\\USERS"}, {"ARJ", "drive/DATA", "F:\\DATA\\USERS"},
        {"NONE", "drive/DATA", "F:\\DATA\\USERS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archiver) + " of " + c.user_file);
        std::string sources[3];
        for (int i = 0; i < 3; ++i) {
            sources[i] = scratch_->Path(std::string(c.data) + "/USERS" + suffixes[i]);
            scratch_->Write(std::string(c.data) + "/USERS" + suffixes[i], contents[i]);
            SetOddTime(sources[i], 1'600'000'123 + 100 * i);
        }
        Empty(Served("BACKUP"));
        Put("BACKUP/" + yesterday + ".zip", Pattern(5000));
        const Kept old_archive = Keep(Served("BACKUP/" + yesterday + ".zip"));
        scratch_->Write("local/work/tarnweld.cfg",
                        std::string("F:\\BACKUP\\\r\n") + c.user_file + "\r\nUSERS\r\n" + c.archiver + "\r\n");

        harness::RunOptions options;
        options.argv = {Bin("tarnweld")};
        options.env = Env();
        options.unset_env = {"COMSPEC"};
        options.cwd = Local("work");
        harness::PtySession session(options);
        ASSERT_TRUE(session.WaitForExit(30000));
        EXPECT_EQ(session.ExitCode(), 0);

        const std::string archiver = c.archiver;
        const std::string backup = Served("BACKUP/");
        EXPECT_TRUE(Untouched(backup + yesterday + ".zip", old_archive));
        if (archiver == "NONE") {
            EXPECT_EQ(Entries(backup), Sorted({yesterday + ".zip", today + ".usr", today + ".inf", today + ".ibk"}));
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(Holds(backup + today + dated[i], contents[i]));
                EXPECT_TRUE(SameMicrosecond(ModTime(backup + today + dated[i]), ModTime(sources[i]))) << dated[i];
            }
            continue;
        }
        const std::string archive = backup + today + (archiver == "ZIP" ? ".zip" : ".arj");
        EXPECT_EQ(Entries(backup), Sorted({yesterday + ".zip", archive.substr(backup.size())}));
        const std::string unpacked = scratch_->Path("unpacked");
        EXPECT_EQ(Extracted(archive, unpacked), Sorted({"USERS", "USERS.inf", "USERS.ibk"}));
        for (int i = 0; i < 3; ++i) {
            const std::string member = unpacked + "/USERS" + suffixes[i];
            EXPECT_TRUE(Holds(member, contents[i]));
            EXPECT_LE(std::abs(ModTime(member).tv_sec - ModTime(sources[i]).tv_sec), 2)
                << member << " has the time " << ModTime(member).tv_sec << ", its file " << ModTime(sources[i]).tv_sec;
        }
    }
}

// del on the share: a name, a wildcard set, a name that is not there, a
// folder that is not there, a file another client has open (which the
// server does not let go), and F on a port nobody listens on or on a share
// the server does not have.
TEST_F(SmbDrive, DelOnTheShare) {
    const std::vector<std::string> all = {"KEEP.TXT", "NEW.TMP", "OLD.TMP", "OLD.TXT"};
    enum class F { Drive, Nobody, NoShare };
    const struct {
        const char* command;
        const char* client_open;  // on OLD.TXT, or nullptr
        const char* said;
        int status;
        std::vector<std::string> left;
        F f = F::Drive;
    } cases[] = {
        {"del F:\\OLD.TXT", nullptr, "", 0, {"KEEP.TXT", "NEW.TMP", "OLD.TMP"}},
        {"del F:\\*.TMP", nullptr, "", 0, {"KEEP.TXT", "OLD.TXT"}},
        {"del F:\\NONE.TXT", nullptr, "File not found\r\n", 1, all},
        {"del F:\\NODIR\\*.*", nullptr, "Path not found\r\n", 1, all},
        {"del F:\\OLD.TXT", "open r/rw OLD.TXT", "Access denied\r\n", 1, all},
        {"del F:\\OLD.TXT", nullptr, "Network name not found\r\n", 1, all, F::Nobody},
        {"del F:\\*.TXT", nullptr, "Unexpected network error\r\n", 1, all, F::NoShare},
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const std::string& name : all) Put(name, name);
        if (c.client_open != nullptr) {
            ASSERT_EQ(client->Do(c.client_open), "OK OPLOCK 0");
        }
        std::vector<std::string> env = Env(c.f == F::Nobody ? FreeLoopbackPort() : server_->port());
        if (c.f == F::NoShare) env[0] = "DOS_DRIVES=F=smb://127.0.0.1:" + std::to_string(server_->port()) + "/nosuch";
        const harness::ToolResult run = harness::RunTool({Libexec("cmdshell"), "/C", c.command}, "", env, Local(""));
        EXPECT_EQ(run.out, c.said);
        EXPECT_EQ(run.exit_code, c.status);
        EXPECT_EQ(Entries(Served("")), c.left);
        if (c.client_open != nullptr) {
            EXPECT_EQ(client->Do("close"), "OK");
        }
    }
}

// The server's share modes against a client's, both ways. A client's open
// of the destination with data access keeps our open for writing out (in
// use), one that denies everything hides it from the look before the create
// too, so the create is what fails, and one for attributes alone takes no
// part. A client's open of the source that denies reading stops ours at the
// prompt (skipped here); one that denies writing lets ours read.
TEST_F(SmbDrive, ClientOpensAgainstOurs) {
    const std::string in_use = "Cannot Create (F:\\FILE.TXT) - Currently in Use!\r\n";
    const struct {
        const char* open;  // the client's, of FILE.TXT on the share
        const char* source;
        const char* dest;
        std::string said;  // after the banner
        bool copied;
    } cases[] = {
        {"r/r", "D:\\NEW.TXT", "F:\\FILE.TXT", in_use, false},
        {"r/rw", "D:\\NEW.TXT", "F:\\FILE.TXT", in_use, false},
        {"w/rw", "D:\\NEW.TXT", "F:\\FILE.TXT", in_use, false},
        {"rw/none", "D:\\NEW.TXT", "F:\\FILE.TXT", "Destination File Error (F:\\FILE.TXT)\r\n", false},
        {"attr", "D:\\NEW.TXT", "F:\\FILE.TXT", CopyLine("D:\\NEW.TXT", "F:\\FILE.TXT", 1), true},
        {"rw/w", "F:\\FILE.TXT", "D:\\COPY.TXT", "\r\n" + kLockPrompt + "S\r\n", false},
        {"r/r", "F:\\FILE.TXT", "D:\\COPY.TXT", CopyLine("F:\\FILE.TXT", "D:\\COPY.TXT", 1), true},
    };
    auto client = Client();
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.open) + " " + c.source + " " + c.dest);
        scratch_->Write("local/NEW.TXT", "today's copy");
        SetOddTime(Local("NEW.TXT"));
        fs::remove(Local("COPY.TXT"));
        Put("FILE.TXT", "yesterday's copy");
        const Kept file = Keep(Served("FILE.TXT"));
        ASSERT_EQ(client->Do(std::string("open ") + c.open + " FILE.TXT"), "OK OPLOCK 0");

        const std::string out = Out(n++);
        harness::PtySession session(Started({c.source, c.dest}, out));
        if (c.said.find(kLockPrompt) != std::string::npos) {
            ASSERT_TRUE(WaitUntil([&] { return ReadWhole(out).find(kLockPrompt) != std::string::npos; },
                                  std::chrono::seconds(10)));
            session.SendKeys("s");
        }
        ASSERT_TRUE(session.WaitForExit(20000));
        EXPECT_EQ(session.ExitCode(), 0);
        EXPECT_EQ(ReadWhole(out), kBanner + c.said);
        EXPECT_EQ(client->Do("close"), "OK");

        const bool onto = std::string(c.dest) == "F:\\FILE.TXT";
        if (onto && c.copied) {
            EXPECT_TRUE(Holds(Served("FILE.TXT"), "today's copy"));
            EXPECT_TRUE(SameMicrosecond(ModTime(Served("FILE.TXT")), ModTime(Local("NEW.TXT"))));
        } else {
            EXPECT_TRUE(Untouched(Served("FILE.TXT"), file));
        }
        if (!onto) {
            EXPECT_EQ(FileExists(Local("COPY.TXT")), c.copied);
            if (c.copied) {
                EXPECT_TRUE(Holds(Local("COPY.TXT"), "yesterday's copy"));
                EXPECT_TRUE(SameMicrosecond(ModTime(Local("COPY.TXT")), file.time));
            }
        }
    }
}

// Copies held at a block of their source that a client has locked: each
// stops at exactly that block with the prompt, whether the server copies
// (inside the share), the data goes between two shares, or off the share.
// Meanwhile the server keeps everybody out of the destination in progress:
// another client's open is a sharing violation, and a second tesslan's
// create of it fails. Released, every copy completes whole after one
// retry, with the source's time.
TEST_F(SmbDrive, CopiesHeldAtALockedBlock) {
    const std::string source = Pattern(5 * 8192);
    Put("SRC.BIN", source);
    SetOddTime(Served("SRC.BIN"));
    auto locker = Client();
    ASSERT_EQ(locker->Do("open rw SRC.BIN"), "OK OPLOCK 0");
    ASSERT_EQ(locker->Do("lock 16384 8192 excl"), "OK");
    const struct {
        const char* dest;
        std::string copy;  // on this host
    } copies[] = {
        {"F:\\DST.BIN", Served("DST.BIN")}, {"G:\\DST.BIN", Other("DST.BIN")}, {"D:\\DST.BIN", Local("DST.BIN")}};

    std::vector<std::unique_ptr<harness::PtySession>> runs;
    for (std::size_t i = 0; i < std::size(copies); ++i)
        runs.push_back(std::make_unique<harness::PtySession>(Started({"F:\\SRC.BIN", copies[i].dest}, Out(i))));
    for (std::size_t i = 0; i < std::size(copies); ++i) {
        SCOPED_TRACE(copies[i].dest);
        ASSERT_TRUE(WaitUntil([&] { return ReadWhole(Out(i)).find(kLockPrompt) != std::string::npos; },
                              std::chrono::seconds(10)))
            << ReadWhole(Out(i));
        EXPECT_TRUE(Holds(copies[i].copy, source.substr(0, 2 * 8192)));
    }
    auto other = Client();
    EXPECT_EQ(other->Do("open r DST.BIN"), "ERR STATUS_SHARING_VIOLATION");
    scratch_->Write("local/NEW.TXT", "another copy");
    const harness::ToolResult second = Run({Bin("tesslan"), "D:\\NEW.TXT", "F:\\DST.BIN"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, kBanner + "Destination File Error (F:\\DST.BIN)\r\n");

    EXPECT_EQ(locker->Do("unlock 16384 8192"), "OK");
    for (std::size_t i = 0; i < std::size(copies); ++i) {
        SCOPED_TRACE(copies[i].dest);
        ASSERT_TRUE(runs[i]->WaitForExit(20000));
        EXPECT_EQ(runs[i]->ExitCode(), 0);
        EXPECT_EQ(ReadWhole(Out(i)), kBanner + "Copying F:\\SRC.BIN to " + copies[i].dest + "...." + Frames(1, 2) +
                                         "\r\n" + kLockPrompt + Frames(3, 5) + "     \r\n");
        EXPECT_TRUE(Holds(copies[i].copy, source));
        EXPECT_TRUE(SameMicrosecond(ModTime(copies[i].copy), ModTime(Served("SRC.BIN"))));
    }
    EXPECT_EQ(locker->Do("close"), "OK");
}

// A drive whose server cannot be reached (nothing listens, or a server
// that takes the connection and never answers), whose login is refused (a
// wrong password, or a credentials file others may read), or whose share
// is not there: a run from it or onto it says so in its DOS message and
// ends normally within the limit; nothing is made here or on the server.
// The cases run at once.
TEST_F(SmbDrive, ServerUnreachableLoginRefusedShareMissing) {
    SmbServer silent(scratch_->Path("silent/drive"), scratch_->Path("silent/smb"));
    ASSERT_EQ(silent.failure(), "");
    enum class At { Nobody, Server, Silent };
    const struct {
        const char* what;
        At at;
        const char* share;
        const char* password;
        mode_t creds_mode;
        const char* source;
        const char* dest;
        const char* said;  // after the banner
    } cases[] = {
        {"nobody listens", At::Nobody, "drive", SmbServer::kPassword, 0600, "F:\\A.TXT", "D:\\OUT\\",
         "No Source File(s) Found (53)\r\n"},
        {"nobody listens", At::Nobody, "drive", SmbServer::kPassword, 0600, "D:\\A.TXT", "F:\\",
         "Destination File Error (F:\\)\r\n"},
        {"never answers", At::Silent, "drive", SmbServer::kPassword, 0600, "F:\\A.TXT", "D:\\OUT\\",
         "No Source File(s) Found (53)\r\n"},
        {"never answers", At::Silent, "drive", SmbServer::kPassword, 0600, "D:\\A.TXT", "F:\\A.TXT",
         "Destination File Error (F:\\A.TXT)\r\n"},
        {"refused", At::Server, "drive", "wrong password", 0600, "F:\\*.*", "D:\\OUT\\",
         "No Source File(s) Found (65)\r\n"},
        {"refused", At::Server, "drive", "wrong password", 0600, "D:\\A.TXT", "F:\\A.TXT",
         "Destination File Error (F:\\A.TXT)\r\n"},
        {"open credentials", At::Server, "drive", SmbServer::kPassword, 0644, "F:\\A.TXT", "D:\\OUT\\",
         "No Source File(s) Found (65)\r\n"},
        {"no share", At::Server, "nosuch", SmbServer::kPassword, 0600, "F:\\A.TXT", "D:\\OUT\\",
         "No Source File(s) Found (59)\r\n"},
        {"no share", At::Server, "nosuch", SmbServer::kPassword, 0600, "D:\\A.TXT", "F:\\A.TXT",
         "Destination File Error (F:\\A.TXT)\r\n"},
    };
    const std::string served[] = {Served("A.TXT"), scratch_->Path("silent/drive/A.TXT")};
    for (const std::string& path : served) scratch_->Write(path.substr(scratch_->path().size() + 1), "on the server");
    const Kept on_server[] = {Keep(served[0]), Keep(served[1])};
    scratch_->Write("local/A.TXT", "here");
    fs::create_directories(Local("OUT"));
    silent.SignalAll(SIGSTOP);

    const int nobody = FreeLoopbackPort();
    std::vector<std::unique_ptr<harness::PtySession>> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const int port = c.at == At::Nobody ? nobody : c.at == At::Silent ? silent.port() : server_->port();
        const std::string creds = WriteCredentials(c.password, "creds" + std::to_string(i));
        chmod(creds.c_str(), c.creds_mode);
        runs.push_back(std::make_unique<harness::PtySession>(Started(
            {c.source, c.dest}, Out(i),
            {"DOS_DRIVES=D=" + scratch_->Path("local") + ";F=smb://127.0.0.1:" + std::to_string(port) + "/" + c.share,
             "TARNWELD_SMB_CREDENTIALS=" + creds})));
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + " " + c.source + " " + c.dest);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + kRunLimit - Clock::now());
        EXPECT_TRUE(runs[i]->WaitForExit(static_cast<int>(std::max<std::int64_t>(left.count(), 1))))
            << "still running after " << kRunLimit.count() << " s";
        EXPECT_EQ(runs[i]->ExitCode(), 0);
        EXPECT_EQ(ReadWhole(Out(i)), kBanner + c.said);
    }
    silent.SignalAll(SIGCONT);
    EXPECT_EQ(Entries(Local("OUT")), std::vector<std::string>{});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Entries(served[i].substr(0, served[i].size() - 6)), std::vector<std::string>{"A.TXT"});
        EXPECT_TRUE(Untouched(served[i], on_server[i]));
    }
}

// The server stopped (it answers nothing) or killed (the connection
// resets) in the middle of a copy onto it or off it: the run ends within
// the limit with the DOS message for the file, leaves no destination that
// looks complete (a partial one has not the source's time), and the
// server's other files are as they were. The cases run at once, each
// against a server of its own.
TEST_F(SmbDrive, ServerStoppedOrKilledMidCopy) {
    const struct {
        const char* what;
        int sig;
        bool onto;
    } cases[] = {
        {"killed, onto", SIGKILL, true},
        {"killed, off", SIGKILL, false},
        {"stopped, onto", SIGSTOP, true},
        {"stopped, off", SIGSTOP, false},
    };
    constexpr std::size_t kSize = 64 << 20;
    constexpr std::uintmax_t kCaughtAt = 4 << 20;
    const std::string big = Pattern(kSize);
    struct Copy {
        std::unique_ptr<SmbServer> server;
        std::unique_ptr<harness::PtySession> run;
        std::string served, source, dest;
        std::uintmax_t caught_at = 0;
        Clock::time_point signalled;
        bool ended = false;
        Kept other, from;
    };
    std::vector<Copy> copies(std::size(cases));
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Copy& copy = copies[i];
        const std::string own = "own" + std::to_string(i);
        copy.served = scratch_->Path(own + "/drive");
        fs::create_directories(copy.served);
        copy.server = std::make_unique<SmbServer>(copy.served, scratch_->Path(own + "/smb"));
        ASSERT_EQ(copy.server->failure(), "");
        scratch_->Write(own + "/drive/OTHER.TXT", "another file on the server");
        copy.other = Keep(copy.served + "/OTHER.TXT");
        const std::string here = Local("BIG" + std::to_string(i) + ".BIN");
        copy.source = cases[i].onto ? here : copy.served + "/BIG.BIN";
        copy.dest = cases[i].onto ? copy.served + "/BIG.BIN" : here;
        scratch_->Write(copy.source.substr(scratch_->path().size() + 1), big);
        SetOddTime(copy.source);
        copy.from = Keep(copy.source);
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string here = "D:\\BIG" + std::to_string(i) + ".BIN";
        std::vector<std::string> args = {"F:\\BIG.BIN", here};
        if (cases[i].onto) std::swap(args[0], args[1]);
        copies[i].run = std::make_unique<harness::PtySession>(
            Started(args, Out(i),
                    {"DOS_DRIVES=D=" + scratch_->Path("local") +
                         ";F=smb://127.0.0.1:" + std::to_string(copies[i].server->port()) + "/drive",
                     "TARNWELD_SMB_CREDENTIALS=" + creds_}));
    }
    // Each server is signalled once its copy has a few megabytes.
    const auto start = Clock::now();
    for (std::size_t left = copies.size(); left > 0 && Clock::now() - start < kRunLimit;) {
        for (std::size_t i = 0; i < copies.size(); ++i) {
            Copy& copy = copies[i];
            if (copy.caught_at != 0 || copy.ended) continue;
            const std::uintmax_t size = SizeOf(copy.dest);
            if (size < kCaughtAt) {
                // A run that ended before it got so far is not waited for.
                if (copy.run->WaitForExit(0)) {
                    copy.ended = true;
                    --left;
                }
                continue;
            }
            copy.server->SignalAll(cases[i].sig);
            copy.signalled = Clock::now();
            copy.caught_at = size;
            --left;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Each run must end within the limit of its server's signal; one that
    // does not is killed then.
    for (bool waiting = true; waiting;) {
        waiting = false;
        for (Copy& copy : copies) {
            if (copy.ended || copy.caught_at == 0) continue;
            copy.ended = copy.run->WaitForExit(10);
            waiting |= !copy.ended && Clock::now() - copy.signalled < kRunLimit;
        }
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        Copy& copy = copies[i];
        SCOPED_TRACE(cases[i].what);
        EXPECT_GT(copy.caught_at, 0u) << "the copy never got under way";
        EXPECT_LT(copy.caught_at, kSize) << "the copy was done before the signal";
        EXPECT_TRUE(copy.ended) << "still running " << kRunLimit.count() << " s after the signal";
        copy.run.reset();
        copy.server.reset();  // let go on, then ended: what it still had to write is written
        const std::string here = "D:\\BIG" + std::to_string(i) + ".BIN";
        const std::string out = ReadWhole(Out(i));
        if (cases[i].onto)
            EXPECT_TRUE(CutShort(out, here + " to F:\\BIG.BIN", "Error Writing Destination (F:\\BIG.BIN)"));
        else
            EXPECT_TRUE(CutShort(out, "F:\\BIG.BIN to " + here, "Error Reading Source (F:\\BIG.BIN)"));
        EXPECT_TRUE(Untouched(copy.served + "/OTHER.TXT", copy.other));
        EXPECT_TRUE(Untouched(copy.source, copy.from));
        if (FileExists(copy.dest)) {
            EXPECT_LT(SizeOf(copy.dest), kSize);
            EXPECT_FALSE(SameMicrosecond(ModTime(copy.dest), copy.from.time)) << "a cut copy with its source's time";
        }
        for (const std::string& name : Entries(copy.served))
            EXPECT_TRUE(name == "OTHER.TXT" || name == "BIG.BIN") << name;
    }
}

// SIGTERM while tesslan copies onto a share, in the middle of a run (from
// here, from another share, inside the share by the server's own copy) or
// at the prompt of a locked block: it ends by that signal, and the
// unfinished destination is gone from the server (which the signal's
// handler cannot reach: the next call removes it); the source and the
// server's other files are as they were.
TEST_F(SmbDrive, SignalEndsACopyOntoTheShare) {
    constexpr std::size_t kSize = 64 << 20;
    const std::string big = Pattern(kSize);
    scratch_->Write("local/BIG.BIN", big);
    Put("BIG.BIN", big);
    Put("LOCKED.BIN", Pattern(5 * 8192));
    Put("OTHER.TXT", "another file on the server");
    for (const std::string& path : {Local("BIG.BIN"), Served("BIG.BIN"), Served("LOCKED.BIN"), Served("OTHER.TXT")})
        SetOddTime(path);
    const Kept kept[] = {Keep(Served("BIG.BIN")), Keep(Served("LOCKED.BIN")), Keep(Served("OTHER.TXT"))};
    auto locker = Client();
    ASSERT_EQ(locker->Do("open rw LOCKED.BIN"), "OK OPLOCK 0");
    ASSERT_EQ(locker->Do("lock 16384 8192 excl"), "OK");
    const struct {
        const char* what;
        const char* source;
        const char* dest;
        std::string copy;  // on this host
        bool at_prompt;
    } cases[] = {
        {"from here", "D:\\BIG.BIN", "F:\\COPY.BIN", Served("COPY.BIN"), false},
        {"from another share", "F:\\BIG.BIN", "G:\\COPY.BIN", Other("COPY.BIN"), false},
        {"inside the share", "F:\\BIG.BIN", "F:\\COPY.BIN", Served("COPY.BIN"), false},
        {"at the prompt", "F:\\LOCKED.BIN", "F:\\COPY.BIN", Served("COPY.BIN"), true},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Out(n++);
        harness::PtySession session(Started({c.source, c.dest}, out));
        if (c.at_prompt) {
            ASSERT_TRUE(WaitUntil([&] { return ReadWhole(out).find(kLockPrompt) != std::string::npos; },
                                  std::chrono::seconds(10)));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return SizeOf(c.copy) >= 1048576; }, std::chrono::seconds(10)));
        }
        const std::uintmax_t caught_at = SizeOf(c.copy);
        ASSERT_EQ(kill(session.Pid(), SIGTERM), 0);
        ASSERT_TRUE(session.WaitForExit(30000));
        EXPECT_EQ(session.TermSignal(), SIGTERM) << "caught at " << caught_at << " bytes: " << ReadWhole(out);
        EXPECT_FALSE(FileExists(c.copy)) << "an unfinished copy stayed";
        EXPECT_EQ(Entries(Served("")), Sorted({"BIG.BIN", "LOCKED.BIN", "OTHER.TXT"}));
        EXPECT_EQ(Entries(Other("")), std::vector<std::string>{});
        EXPECT_TRUE(Untouched(Served("BIG.BIN"), kept[0]));
        EXPECT_TRUE(Untouched(Served("LOCKED.BIN"), kept[1]));
        EXPECT_TRUE(Untouched(Served("OTHER.TXT"), kept[2]));
    }
    EXPECT_EQ(locker->Do("close"), "OK");
}

}  // namespace
}  // namespace interop
