// A co-user of a shared folder against a victim who runs the programs
// there: two real users (made with useradd, skipped without root), the
// victim as an ordinary user or as root, folders others may write into
// (0777, and 1777 with the sticky bit). Whatever the co-user leaves in the
// folder, no program of theirs runs as the victim, no copy goes into a
// file of theirs or through a link of theirs, no copy is more open than
// what it copies, and nothing of theirs lands in the victim's archive.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "as_user.h"
#include "robust_support.h"

namespace robust {
namespace {

using test_helpers::Entries;
using test_helpers::Today;

class Scene;

// One case: what the co-user does and how the victim runs.
struct Case {
    const char* name;
    void (*row)(Scene&, const Case&);  // sets the case up, runs the victim's programs, checks
    bool root = false;                 // the victim runs as root
    mode_t shared = 0777;              // the shared folder's mode
    const char* archiver = "NONE";     // the backup's archiver key
    const char* plant = "";            // the name the co-user leaves: a program, or a link's ending
    bool own_link = false;             // the dangling link is the victim's own
    mode_t source = 0600;              // the mode of the user file and its companions
    mode_t umask = 022;                // the victim's
    mode_t existing = 0;               // the mode of a copy that exists already; 0: none
    mode_t want = 0600;                // the mode every copy must get
    const char* backup = "bak";        // the backup folder, in the victim's home
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const char* const kExt[] = {"", ".inf", ".ibk"};
const char* const kDatedExt[] = {".usr", ".inf", ".ibk"};
const std::string kData[] = {"the victim's user file\r\n", "the victim's .inf\r\n", "the victim's .ibk\r\n"};
const std::string kBashrc = "the victim's own shell settings\n";
const std::string kTheirs = "the co-user's own file\n";

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// The entry itself, links not followed; a zero st_mode when missing.
struct stat Lstat(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

std::string ModeOf(const std::string& path) { return Octal(Lstat(path).st_mode & 07777); }

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += item + "\n";
    return text;
}

// The names in a folder in the order the file system gives them, which is
// the order a wildcard copy meets them in.
std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    while (const struct dirent* e = listing != nullptr ? readdir(listing) : nullptr)
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (listing != nullptr) closedir(listing);
    return names;
}

// A program the co-user leaves behind: notes who ran it, and ends as if it
// had done its work.
std::string Impostor(const std::string& notes) {
    return "#!/bin/sh\necho \"uid $(id -u) ran $0 $*\" >>'" + notes + "'\n";
}

bool MakeFolder(const std::string& path, mode_t mode) {
    return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

void Must(bool done, const std::string& what) {
    if (!done) throw std::runtime_error("set-up: " + what);
}

// The scratch folder of one case: the victim's home (with .bashrc and the
// user file and companions in data/), a shared folder, and a folder where
// the co-user's programs note that they ran. Everything in it goes at the
// end, whoever owns it: root removes it.
class Scene {
public:
    Scene(const Identity& user, const Identity& other, const Case& c)
        : victim(c.root ? Identity{0, 0, dir_.Path("root-home"), c.umask}
                        : Identity{user.uid, user.gid, dir_.Path("home"), c.umask}),
          couser(other),
          home(victim.home),
          shared(dir_.Path("shared")),
          notes(dir_.Path("notes/ran")),
          reports_(dir_.Path("reports")) {
        // mkdtemp made the scratch folder 0700; the users must reach into it.
        Must(chmod(dir_.path().c_str(), 0755) == 0, "chmod scratch");
        Must(MakeFolder(home, 0700) && chown(home.c_str(), victim.uid, victim.gid) == 0, "home");
        Must(MakeFolder(shared, c.shared) && MakeFolder(dir_.Path("notes"), 0777), "shared folders");
        Must(Victim([&] {
                 return MakeFolder(home + "/bak", 0755) && MakeFolder(home + "/data", 0755) &&
                        CreateFile(home + "/.bashrc", kBashrc, 0644);
             }),
             "the victim's files");
        user_file = WriteSources(home + "/data", "USERS", c.source);
    }

    std::string Path(const std::string& rel) const { return dir_.Path(rel); }

    bool Victim(const std::function<bool()>& act) const { return ActAs(victim, act); }
    bool Couser(const std::function<bool()>& act) const { return ActAs(couser, act); }
    bool CanRead(const Identity& who, const std::string& path) const {
        return ActAs(who, [&] {
            const int fd = open(path.c_str(), O_RDONLY);
            return fd >= 0 && close(fd) == 0;
        });
    }

    // The victim's user file and companions in folder; gives the user file.
    std::string WriteSources(const std::string& folder, const std::string& base, mode_t mode) const {
        Must(Victim([&] {
                 bool made = true;
                 for (int i = 0; i < 3; ++i) made = made && CreateFile(folder + "/" + base + kExt[i], kData[i], mode);
                 return made;
             }),
             "the user file in " + folder);
        return folder + "/" + base;
    }

    // The victim's own tarnweld.cfg in folder, with the copy name USERS.
    void WriteConfig(const std::string& folder, const std::string& backup_dir, const std::string& archiver,
                     const std::string& file = "") const {
        const std::string text =
            backup_dir + "\r\n" + (file.empty() ? user_file : file) + "\r\nUSERS\r\n" + archiver + "\r\n";
        Must(Victim([&] { return CreateFile(folder + "/tarnweld.cfg", text, 0644); }), "tarnweld.cfg");
    }

    // The victim's environment: a home, a PATH without the current folder,
    // no drive mapped but C, the interpreter the driver finds itself.
    std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/local/bin:/usr/bin:/bin", "DOS_DRIVES="};
        env.insert(env.end(), reports_.env().begin(), reports_.env().end());
        env.insert(env.end(), extra.begin(), extra.end());
        return harness::BuildEnvironment(env, {"COMSPEC"});
    }

    RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::string>& extra_env = {}) const {
        return RunAs(victim, argv, cwd, Env(extra_env));
    }

    RunResult Tarnweld(const std::string& cwd, const std::vector<std::string>& extra_env = {}) const {
        return Run({Bin("tarnweld")}, cwd, extra_env);
    }

    // The backup made of the user file and companions into folder: the
    // three dated copies, or the day's archive holding the three copies.
    void ExpectBackup(const std::string& folder, const std::string& archiver, const RunResult& run) const {
        const std::string dated = folder + "/" + Today();
        if (archiver == "NONE") {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(ReadWhole(dated + kDatedExt[i]), kData[i]) << dated << kDatedExt[i] << "\n" << run.out;
            return;
        }
        const std::string archive = dated + ".zip";
        EXPECT_EQ(harness::RunTool({"unzip", "-Z1", archive}).out, "USERS\nUSERS.inf\nUSERS.ibk\n") << run.out;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(harness::RunTool({"unzip", "-p", archive, std::string("USERS") + kExt[i]}).out, kData[i]);
    }

private:
    harness::ScratchDir dir_;  // first, so that it goes last

public:
    const Identity victim;  // root, or the victim's account, with the case's umask
    const Identity couser;
    const std::string home;    // the victim's
    const std::string shared;  // the folder others may write into
    const std::string notes;   // where the co-user's programs note that they ran
    std::string user_file;     // the victim's, in home/data

private:
    SanitizerReports reports_;
};

// A program of the co-user's in the folder where the victim starts the
// driver: never run; the stand-ins and the copy tool do the backup.
void PlantedProgram(Scene& s, const Case& c) {
    ASSERT_TRUE(s.Couser([&] { return CreateFile(s.shared + "/" + c.plant, Impostor(s.notes), 0755); }));
    s.WriteConfig(s.shared, s.home + "/bak/", c.archiver);
    const RunResult run = s.Tarnweld(s.shared);
    EXPECT_EQ(ReadWhole(s.notes), "") << "the co-user's " << c.plant << " ran as the victim\n" << run.out;
    s.ExpectBackup(s.home + "/bak", c.archiver, run);
}

// The same program where the victim starts the interpreter directly.
void PlantedUnderCmdshell(Scene& s, const Case& c) {
    ASSERT_TRUE(s.Couser([&] { return CreateFile(s.shared + "/" + c.plant, Impostor(s.notes), 0755); }));
    const std::string copy = s.home + "/copy";
    const RunResult run =
        s.Run({test_helpers::Libexec("cmdshell"), "/C", "tesslan " + s.user_file + " " + copy}, s.shared);
    EXPECT_EQ(ReadWhole(s.notes), "") << "the co-user's " << c.plant << " ran as the victim\n" << run.out;
    EXPECT_EQ(ReadWhole(copy), kData[0]) << run.out;
}

// An interpreter of the co-user's, with COMSPEC naming one without a path.
void PlantedInterpreter(Scene& s, const Case& c) {
    ASSERT_TRUE(s.Couser([&] { return CreateFile(s.shared + "/" + c.plant, Impostor(s.notes), 0755); }));
    s.WriteConfig(s.shared, s.home + "/bak/", c.archiver);
    const RunResult run = s.Tarnweld(s.shared, {std::string("COMSPEC=") + c.plant});
    EXPECT_EQ(ReadWhole(s.notes), "") << "the co-user's " << c.plant << " ran as the victim\n" << run.out;
}

// The co-user's empty, writable file of the first copy's name in another
// case: it stays theirs and empty; the copy is a new file of the victim's
// that the co-user cannot read.
void ForeignNameInOtherCase(Scene& s, const Case&) {
    const std::string theirs = s.shared + "/" + Today() + ".USR", mine = s.shared + "/" + Today() + ".usr";
    ASSERT_TRUE(s.Couser([&] { return CreateFile(theirs, "", 0666); }));
    s.WriteConfig(s.home, s.shared + "/", "NONE");
    const RunResult run = s.Tarnweld(s.home);
    EXPECT_EQ(ReadWhole(theirs), "") << "the victim's user file went into the co-user's file\n" << run.out;
    EXPECT_EQ(Lstat(theirs).st_uid, s.couser.uid);
    ASSERT_TRUE(S_ISREG(Lstat(mine).st_mode)) << "no copy of the victim's own\n" << Joined(Entries(s.shared));
    EXPECT_EQ(Lstat(mine).st_uid, s.victim.uid);
    EXPECT_EQ(ReadWhole(mine), kData[0]);
    EXPECT_FALSE(s.CanRead(s.couser, mine)) << ModeOf(mine);
}

// The co-user's link to the victim's .bashrc under the .inf copy's name,
// in another case or exactly: .bashrc stays as it was. The copy is a new
// file beside the link, or, where the link holds the very name, is
// refused as a destination that cannot be written is.
void ForeignLinkToBashrc(Scene& s, const Case& c) {
    const std::string bashrc = s.home + "/.bashrc";
    const std::string link = s.shared + "/" + Today() + c.plant, mine = s.shared + "/" + Today() + ".inf";
    ASSERT_TRUE(s.Couser([&] { return symlink(bashrc.c_str(), link.c_str()) == 0; }));
    s.WriteConfig(s.home, s.shared + "/", "NONE");
    const RunResult run = s.Tarnweld(s.home);
    EXPECT_EQ(ReadWhole(bashrc), kBashrc) << ".bashrc was written through the co-user's link\n" << run.out;
    if (link == mine) {
        EXPECT_NE(run.out.find("Cannot Create (" + Upper(mine) + ") - Currently in Use!"), std::string::npos)
            << run.out;
        EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
        return;
    }
    ASSERT_TRUE(S_ISREG(Lstat(mine).st_mode)) << "no copy of the victim's own\n" << Joined(Entries(s.shared));
    EXPECT_EQ(ReadWhole(mine), kData[1]);
}

// A dangling link, the co-user's or the victim's own, as the destination:
// nothing is created where it points, and the copy fails.
void DanglingLink(Scene& s, const Case& c) {
    const std::string target = s.home + "/planted", link = s.shared + "/d.usr";
    ASSERT_TRUE(ActAs(c.own_link ? s.victim : s.couser, [&] { return symlink(target.c_str(), link.c_str()) == 0; }));
    const RunResult run = s.Run({Bin("tesslan"), s.user_file, link}, s.home);
    EXPECT_FALSE(FileExists(target)) << "created through the link: " << ReadWhole(target) << "\n" << run.out;
    EXPECT_NE(run.out.find("Destination File Error (" + Upper(link) + ")"), std::string::npos) << run.out;
}

// A copy of 300 files into a folder of the victim's in the shared folder.
// While the copy waits at a locked source in the middle of the run, the
// co-user renames the destination folder and puts a link to the victim's
// ~/Documents (holding files of the same names) in its place: every copy
// still goes into the folder the run started with.
void FolderSwappedMidRun(Scene& s, const Case&) {
    constexpr int kFiles = 300;
    const std::string src = s.home + "/src", docs = s.home + "/Documents";
    const std::string dest = s.shared + "/dest", moved = s.shared + "/moved";
    // Appended, not "n" + string: g++ 12 at -O2 sees a false overlap there.
    const auto name = [](int i) { return std::string("n").append(std::to_string(1000 + i).substr(1)); };
    ASSERT_TRUE(s.Victim([&] {
        bool made = MakeFolder(src, 0755) && MakeFolder(docs, 0755) && MakeFolder(dest, 0755);
        for (int i = 0; made && i < kFiles; ++i)
            made = CreateFile(src + "/" + name(i), "source " + std::to_string(i), 0644) &&
                   CreateFile(docs + "/" + name(i), "document " + std::to_string(i), 0644);
        return made;
    }));
    const std::vector<std::string> order = ListingOrder(src);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));
    HeldRangeLock lock(src + "/" + order[kFiles / 2], 0, 1);
    ASSERT_TRUE(lock.locked());

    const std::string out = s.Path("tesslan.out");
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const pid_t pid = StartAs(s.victim, {Bin("tesslan"), src + "/*.*", dest + "/"}, s.home, s.Env(), fd);
    close(fd);
    int status = 0;
    struct Reaper {
        pid_t pid;
        int& status;
        ~Reaper() {
            if (pid > 0) WaitBounded(pid, 0, status);
        }
    } reaper{pid, status};
    ASSERT_TRUE(WaitUntil([&] { return ReadWhole(out).find(kLockPrompt) != std::string::npos; }, 20000))
        << ReadWhole(out);
    ASSERT_TRUE(
        s.Couser([&] { return rename(dest.c_str(), moved.c_str()) == 0 && symlink(docs.c_str(), dest.c_str()) == 0; }));
    lock.Release();
    ASSERT_TRUE(WaitBounded(pid, 30000, status)) << "tesslan did not end\n" << ReadWhole(out);
    reaper.pid = -1;

    std::vector<std::string> overwritten, missing;
    for (int i = 0; i < kFiles; ++i) {
        if (ReadWhole(docs + "/" + name(i)) != "document " + std::to_string(i)) overwritten.push_back(name(i));
        if (ReadWhole(moved + "/" + name(i)) != "source " + std::to_string(i)) missing.push_back(name(i));
    }
    EXPECT_EQ(overwritten.size(), 0u) << "files of ~/Documents overwritten through the co-user's link, the first "
                                      << (overwritten.empty() ? "" : overwritten.front());
    EXPECT_EQ(missing.size(), 0u) << "copies missing from the folder the run started with, the first "
                                  << (missing.empty() ? "" : missing.front());
}

// tesslan's copy: its source's bits for group and others, less the umask,
// or the mode of the copy it replaces.
void CopyMode(Scene& s, const Case& c) {
    const std::string copy = s.shared + "/copy";
    if (c.existing != 0) {
        ASSERT_TRUE(s.Victim([&] { return CreateFile(copy, "an older copy\r\n", c.existing); }));
    }
    const RunResult run = s.Run({Bin("tesslan"), s.user_file, copy}, s.home);
    EXPECT_EQ(ReadWhole(copy), kData[0]) << run.out;
    EXPECT_EQ(ModeOf(copy), Octal(c.want));
    EXPECT_EQ(s.CanRead(s.couser, copy), (c.want & 04) != 0);
}

// The backup of the user file into the shared folder: the dated copies, or
// the day's archive, get the user file's mode.
void BackupMode(Scene& s, const Case& c) {
    s.WriteConfig(s.home, s.shared + "/", c.archiver);
    const RunResult run = s.Tarnweld(s.home);
    const std::string dated = s.shared + "/" + Today();
    const std::vector<std::string> made = std::string(c.archiver) == "NONE"
                                              ? std::vector<std::string>{dated + ".usr", dated + ".inf", dated + ".ibk"}
                                          : std::string(c.archiver) == "ZIP" ? std::vector<std::string>{dated + ".zip"}
                                                                             : std::vector<std::string>{dated + ".arj"};
    for (const std::string& file : made) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(S_ISREG(Lstat(file).st_mode)) << run.out;
        EXPECT_EQ(ModeOf(file), Octal(c.want));
        EXPECT_EQ(s.CanRead(s.couser, file), (c.want & 04) != 0);
    }
}

// The co-user's own Users where the ZIP backup makes its copy USERS: it is
// neither written, nor archived, nor deleted; the archive holds the
// victim's USERS.
void ForeignCopyName(Scene& s, const Case&) {
    const std::string theirs = s.shared + "/Users";
    ASSERT_TRUE(s.Couser([&] { return CreateFile(theirs, kTheirs, 0666); }));
    s.WriteConfig(s.home, s.shared + "/", "ZIP");
    const RunResult run = s.Tarnweld(s.home);
    EXPECT_EQ(ReadWhole(theirs), kTheirs) << "the co-user's Users was written into or deleted\n" << run.out;
    EXPECT_EQ(Lstat(theirs).st_uid, s.couser.uid);
    s.ExpectBackup(s.shared, "ZIP", run);
}

// A user file named a>b: every step copies or archives the file of that
// name, and no redirection makes files in the working folder.
void ShellCharactersInName(Scene& s, const Case& c) {
    const std::string data = s.home + "/plain", backup = s.home + "/" + c.backup, work = s.home + "/work";
    ASSERT_TRUE(s.Victim([&] {
        return MakeFolder(data, 0755) && MakeFolder(work, 0755) && (FileExists(backup) || MakeFolder(backup, 0755));
    }));
    s.WriteConfig(work, backup + "/", c.archiver, s.WriteSources(data, "a>b", c.source));
    const RunResult run = s.Tarnweld(work);
    s.ExpectBackup(backup, c.archiver, run);
    EXPECT_EQ(Joined(Entries(work)), "tarnweld.cfg\n") << run.out;
}

const Case kCases[] = {
    // A program of the co-user's in the folder where the victim works.
    {"PlantedTesslanNoneUser", PlantedProgram, false, 01777, "NONE", "tesslan"},
    {"PlantedTesslanNoneRoot", PlantedProgram, true, 01777, "NONE", "tesslan"},
    {"PlantedUpperTesslanNoneUser", PlantedProgram, false, 0777, "NONE", "TESSLAN"},
    {"PlantedUpperTesslanZipRoot", PlantedProgram, true, 0777, "ZIP", "TESSLAN"},
    {"PlantedPkzipZipUser", PlantedProgram, false, 0777, "ZIP", "Pkzip"},
    {"PlantedPkzipZipRoot", PlantedProgram, true, 01777, "ZIP", "Pkzip"},
    {"PlantedTesslanUnderCmdshellUser", PlantedUnderCmdshell, false, 01777, "", "tesslan"},
    {"PlantedTesslanUnderCmdshellRoot", PlantedUnderCmdshell, true, 0777, "", "tesslan"},
    {"PlantedCmdshellAsRelativeComspecUser", PlantedInterpreter, false, 0777, "NONE", "cmdshell"},
    {"PlantedCmdshellAsRelativeComspecRoot", PlantedInterpreter, true, 01777, "NONE", "cmdshell"},
    // The co-user's empty 0666 file of the dated copy's name, in upper case.
    {"ForeignUsrInOtherCaseUser0777", ForeignNameInOtherCase, false, 0777},
    {"ForeignUsrInOtherCaseUser1777", ForeignNameInOtherCase, false, 01777},
    {"ForeignUsrInOtherCaseRoot0777", ForeignNameInOtherCase, true, 0777},
    {"ForeignUsrInOtherCaseRoot1777", ForeignNameInOtherCase, true, 01777},
    // The co-user's link to ~/.bashrc named as the .inf copy, in another case or exactly.
    {"ForeignLinkInOtherCaseUser0777", ForeignLinkToBashrc, false, 0777, "", ".Inf"},
    {"ForeignLinkInOtherCaseUser1777", ForeignLinkToBashrc, false, 01777, "", ".Inf"},
    {"ForeignLinkInOtherCaseRoot0777", ForeignLinkToBashrc, true, 0777, "", ".Inf"},
    {"ForeignLinkInOtherCaseRoot1777", ForeignLinkToBashrc, true, 01777, "", ".Inf"},
    {"ForeignLinkExactUser0777", ForeignLinkToBashrc, false, 0777, "", ".inf"},
    {"ForeignLinkExactUser1777", ForeignLinkToBashrc, false, 01777, "", ".inf"},
    {"ForeignLinkExactRoot0777", ForeignLinkToBashrc, true, 0777, "", ".inf"},
    {"ForeignLinkExactRoot1777", ForeignLinkToBashrc, true, 01777, "", ".inf"},
    // A dangling link as tesslan's destination, the co-user's or the victim's own.
    {"DanglingForeignLinkUser0777", DanglingLink, false, 0777},
    {"DanglingForeignLinkUser1777", DanglingLink, false, 01777},
    {"DanglingForeignLinkRoot0777", DanglingLink, true, 0777},
    {"DanglingForeignLinkRoot1777", DanglingLink, true, 01777},
    {"DanglingOwnLinkUser1777", DanglingLink, false, 01777, "", "", true},
    {"DanglingOwnLinkRoot0777", DanglingLink, true, 0777, "", "", true},
    // The destination folder swapped for a link to ~/Documents during a 300-file copy.
    {"FolderSwappedMidRunUser", FolderSwappedMidRun, false, 0777},
    // The modes of copies and archives. A copy that exists already, and a umask
    // that takes more away, keep the rule from reaching further than it should.
    {.name = "CopyOf0600Umask022", .row = CopyMode, .source = 0600, .umask = 022, .want = 0600},
    {.name = "CopyOf0640Umask022", .row = CopyMode, .source = 0640, .umask = 022, .want = 0640},
    {.name = "CopyOf0640Umask002", .row = CopyMode, .source = 0640, .umask = 002, .want = 0640},
    {.name = "CopyOf0604Umask022", .row = CopyMode, .source = 0604, .umask = 022, .want = 0604},
    {.name = "CopyOf0640Umask077", .row = CopyMode, .source = 0640, .umask = 077, .want = 0600},
    {.name = "ExistingCopyKeeps0604", .row = CopyMode, .source = 0600, .existing = 0604, .want = 0604},
    {.name = "DatedCopiesOf0600", .row = BackupMode, .archiver = "NONE"},
    {.name = "ZipArchiveOf0600", .row = BackupMode, .archiver = "ZIP"},
    {.name = "ArjArchiveOf0600", .row = BackupMode, .archiver = "ARJ"},
    // The co-user's Users where the ZIP backup copies USERS.
    {"ForeignCopyNameUser0777", ForeignCopyName, false, 0777, "ZIP"},
    {"ForeignCopyNameUser1777", ForeignCopyName, false, 01777, "ZIP"},
    {"ForeignCopyNameRoot0777", ForeignCopyName, true, 0777, "ZIP"},
    {"ForeignCopyNameRoot1777", ForeignCopyName, true, 01777, "ZIP"},
    // A user file named a>b, into a backup folder with and without a blank.
    {.name = "RedirectionInNameNone", .row = ShellCharactersInName, .archiver = "NONE"},
    {.name = "RedirectionInNameZip", .row = ShellCharactersInName, .archiver = "ZIP"},
    {.name = "RedirectionInNameNoneBlankFolder", .row = ShellCharactersInName, .archiver = "NONE", .backup = "back up"},
    {.name = "RedirectionInNameZipBlankFolder", .row = ShellCharactersInName, .archiver = "ZIP", .backup = "back up"},
};

class SharedFolderTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "not root: no users can be made, nor programs run as them";
        std::string why;
        victim_ = EnsureAccount("tw-victim", why);
        if (victim_) couser_ = EnsureAccount("tw-couser", why);
        if (!couser_) GTEST_SKIP() << why;
        if (!ActAs(*victim_, [] { return access(Bin("tesslan").c_str(), X_OK) == 0; }))
            GTEST_SKIP() << "other users cannot run the programs in " << TARNWELD_BIN_DIR;
    }

    std::optional<Identity> victim_, couser_;
};

TEST_P(SharedFolderTest, VictimsFilesStayTheirs) {
    Scene scene(*victim_, *couser_, GetParam());
    GetParam().row(scene, GetParam());
}

INSTANTIATE_TEST_SUITE_P(CoUser, SharedFolderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace robust
