// Several stations on one shared drive at the same time: tesslan processes
// started together on one source and one destination, copies of a source
// that another station keeps appending to, and two opens that deny all to
// each other at the same instant.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/dosfs.h"
#include "robust_support.h"

namespace robust {
namespace {

using host::dosfs::Access;
using host::dosfs::Share;

// What one tesslan run reported.
enum class Outcome { Full, InUse, DestError, Other };

Outcome Classify(const std::string& out, const std::string& copy_line) {
    const bool in_use = out.find("Cannot Create (") != std::string::npos;
    const bool dest_error = out.find("Destination File Error (") != std::string::npos;
    const bool copied = out.find(copy_line + "....") != std::string::npos && out.ends_with("     \r\n");
    if (in_use + dest_error + copied != 1 || out.find("Error") != out.rfind("Error")) return Outcome::Other;
    if (copied) return out.find("Error") == std::string::npos ? Outcome::Full : Outcome::Other;
    return in_use ? Outcome::InUse : Outcome::DestError;
}

struct Tally {
    int full = 0, in_use = 0, dest_error = 0, other = 0;
    int hung = 0;  // still running at the deadline, or ended other than with exit code 0
};

class StationsTest : public RobustTest {
protected:
    // Starts one tesslan per argument pair at the same moment and waits for
    // all of them, up to timeout_ms in all; gives each one's output. A gate
    // passed in has one more reader (another station), released with them.
    std::vector<std::string> RunTogether(const std::vector<std::vector<std::string>>& runs, Tally& tally,
                                         int timeout_ms, int gate[2] = nullptr) {
        int own_gate[2];
        if (gate == nullptr) {
            EXPECT_EQ(pipe(own_gate), 0);
            gate = own_gate;
        }
        std::vector<pid_t> pids;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SpawnOptions options;
            options.argv = {Bin("tesslan")};
            options.argv.insert(options.argv.end(), runs[i].begin(), runs[i].end());
            options.cwd = dir.path();
            options.out_path = dir.Path("station" + std::to_string(i) + ".out");
            options.gate = gate[0];
            pids.push_back(Spawn(options));
        }
        // One byte for each waiting child (and any other reader of the gate).
        const std::string bytes(runs.size() + (gate == own_gate ? 0 : 1), 'g');
        EXPECT_EQ(write(gate[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<std::string> outs;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            int status = 0;
            if (!WaitBounded(pids[i], static_cast<int>(std::max<long>(left.count(), 1)), status) ||
                !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++tally.hung;
            outs.push_back(ReadWhole(dir.Path("station" + std::to_string(i) + ".out")));
        }
        if (gate == own_gate) {
            close(own_gate[0]);
            close(own_gate[1]);
        }
        return outs;
    }

    void OneDestinationRounds(std::size_t size, int rounds);
};

// Eight stations copy one source onto one destination at once, round after
// round. Each copies in full or is turned away at the destination, and
// whoever wrote last wrote all of it.
void StationsTest::OneDestinationRounds(std::size_t size, int rounds) {
    const std::string source = Pattern(size);
    dir.Write("SRC.BIN", source);
    Tally tally;
    for (int round = 0; round < rounds; ++round) {
        // Every other round finds an older destination to replace.
        if (round % 2 == 1)
            dir.Write("DST.BIN", "an older copy");
        else
            std::remove(dir.Path("DST.BIN").c_str());
        const std::vector<std::vector<std::string>> runs(8, {"SRC.BIN", "DST.BIN"});
        const std::vector<std::string> outs = RunTogether(runs, tally, 60000);
        int full_this_round = 0;
        std::string reports;
        for (const std::string& out : outs) {
            reports += out.substr(std::min(out.find("\r\n\r\n") + 4, out.size()));
            switch (Classify(out, "Copying SRC.BIN to DST.BIN")) {
            case Outcome::Full:
                ++tally.full;
                ++full_this_round;
                break;
            case Outcome::InUse: ++tally.in_use; break;
            case Outcome::DestError: ++tally.dest_error; break;
            case Outcome::Other:
                ++tally.other;
                ADD_FAILURE() << "round " << round << ":\n" << out;
                break;
            }
        }
        const std::string copy = dir.Read("DST.BIN");
        EXPECT_GE(full_this_round, 1) << "round " << round << ":\n" << reports;
        EXPECT_EQ(copy.size(), source.size()) << "round " << round << ":\n" << reports;
        EXPECT_TRUE(copy == source) << "round " << round << ": destination differs from the source";
    }
    EXPECT_EQ(tally.hung, 0);
    EXPECT_EQ(tally.other, 0);
    std::printf(
        "[ robust ] %zu bytes, %d rounds x 8 stations: %d full, %d in use, %d destination error, "
        "%d hung\n",
        size, rounds, tally.full, tally.in_use, tally.dest_error, tally.hung);
}

TEST_F(StationsTest, EightStationsOneLargeDestinationLeaveAWholeCopy) { OneDestinationRounds(64u << 20, 1); }

// A small source over many rounds meets the moments between the
// destination's test, its creation and the copy often. A station that cut
// the destination after another had finished it, and then lost the file to
// a third, used to leave it empty although others reported a full copy
// (about one round in 150 on two cores).
TEST_F(StationsTest, EightStationsOneSmallDestinationManyRounds) { OneDestinationRounds(3 * 8192 + 100, 40); }

// Another station appends to the source (open for writing, denying
// nothing) while eight stations copy it. Every copy is some moment's
// beginning of the source: its bytes are the source's first bytes.
TEST_F(StationsTest, CopiesOfAGrowingSourceAreItsFirstBytes) {
    const std::size_t initial = 4u << 20, chunk = 5000, most = 12u << 20;
    dir.Write("SRC.BIN", Pattern(initial));
    const std::string path = dir.Path("SRC.BIN");
    int gate[2], stop[2], ready[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const auto opened = host::dosfs::Open(path, Access::Write, Share::DenyNone);
        const char said = opened.ok() ? 'y' : 'n';
        (void)!write(ready[1], &said, 1);
        if (!opened.ok()) _exit(1);
        char byte;
        (void)!read(gate[0], &byte, 1);
        std::uint64_t size = initial;
        struct pollfd stopped = {stop[0], POLLIN, 0};
        while (size < initial + most && poll(&stopped, 1, 0) == 0) {
            const std::string data = Pattern(chunk, size);
            if (lseek(opened.value, static_cast<off_t>(size), SEEK_SET) < 0 ||
                write(opened.value, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
                _exit(2);
            size += chunk;
        }
        (void)host::dosfs::Close(opened.value);
        _exit(0);
    }
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    ASSERT_EQ(said, 'y') << "the writer's deny-none open failed";

    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < 8; ++i) runs.push_back({"SRC.BIN", "COPY" + std::to_string(i) + ".BIN"});
    Tally tally;
    const std::vector<std::string> outs = RunTogether(runs, tally, 60000, gate);
    (void)!write(stop[1], "s", 1);
    int status = 0;
    EXPECT_TRUE(WaitBounded(writer, 10000, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(tally.hung, 0);

    const std::string source = ReadWhole(path);
    ASSERT_EQ(source, Pattern(source.size())) << "the writer's appends";
    std::size_t shortest = source.size(), longest = 0;
    int grown = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Classify(outs[static_cast<std::size_t>(i)], "Copying SRC.BIN to COPY" + std::to_string(i) + ".BIN"),
                  Outcome::Full)
            << outs[static_cast<std::size_t>(i)];
        const std::string copy = ReadWhole(dir.Path("COPY" + std::to_string(i) + ".BIN"));
        EXPECT_GE(copy.size(), initial);
        EXPECT_TRUE(copy == source.substr(0, copy.size())) << "copy of " << copy.size() << " bytes";
        shortest = std::min(shortest, copy.size());
        longest = std::max(longest, copy.size());
        grown += copy.size() > initial;
    }
    std::printf("[ robust ] source grew from %zu to %zu bytes; 8 copies of %zu to %zu bytes, %d grown\n", initial,
                source.size(), shortest, longest, grown);
    for (int fd : {gate[0], gate[1], stop[0], stop[1], ready[0], ready[1]}) close(fd);
}

struct Open {
    Access access;
    Share share;
};

struct RaceCount {
    int both = 0, one = 0, none = 0, lost = 0;
};

// Two children open the file at one instant, released together through a
// pipe; each holds its open until both have tried.
RaceCount RaceTwoOpens(const std::string& path, const Open& first, const Open& second, int loops) {
    RaceCount count;
    for (int loop = 0; loop < loops; ++loop) {
        int gate[2], release[2], result[2];
        if (pipe(gate) != 0 || pipe(release) != 0 || pipe(result) != 0) {
            ADD_FAILURE() << "pipe";
            return count;
        }
        pid_t kids[2];
        for (int k = 0; k < 2; ++k) {
            const Open open = k == 0 ? first : second;
            kids[k] = fork();
            if (kids[k] == 0) {
                char byte;
                (void)!read(gate[0], &byte, 1);
                const auto opened = host::dosfs::Open(path, open.access, open.share);
                const char said = opened.ok() ? '1' : '0';
                (void)!write(result[1], &said, 1);
                (void)!read(release[0], &byte, 1);
                if (opened.ok()) (void)host::dosfs::Close(opened.value);
                _exit(0);
            }
        }
        EXPECT_EQ(write(gate[1], "gg", 2), 2);
        char said[2] = {0, 0};
        int got = 0;
        for (int k = 0; k < 2; ++k) got += read(result[0], &said[k], 1) == 1;
        EXPECT_EQ(write(release[1], "rr", 2), 2);
        for (pid_t kid : kids) {
            int status = 0;
            if (!WaitBounded(kid, 10000, status)) ++count.lost;
        }
        for (int fd : {gate[0], gate[1], release[0], release[1], result[0], result[1]}) close(fd);
        if (got != 2) ++count.lost;
        const int successes = (said[0] == '1') + (said[1] == '1');
        (successes == 2 ? count.both : successes == 1 ? count.one : count.none)++;
    }
    return count;
}

// Two stations open one file denying each other at the same instant: at
// most one of them ever gets it.
TEST_F(StationsTest, ConflictingOpensAtOneInstantNeverBothSucceed) {
    const struct {
        const char* name;
        Open first, second;
        int loops;
    } cases[] = {
        {"read-write deny-all twice", {Access::ReadWrite, Share::DenyAll}, {Access::ReadWrite, Share::DenyAll}, 300},
        {"write deny-all against read deny-none",
         {Access::Write, Share::DenyAll},
         {Access::Read, Share::DenyNone},
         100},
        {"read deny-write against write deny-none",
         {Access::Read, Share::DenyWrite},
         {Access::Write, Share::DenyNone},
         100},
        {"read-write compatibility against read deny-none",
         {Access::ReadWrite, Share::Compat},
         {Access::Read, Share::DenyNone},
         100},
    };
    dir.Write("SHARED.DAT", "data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RaceCount count = RaceTwoOpens(dir.Path("SHARED.DAT"), c.first, c.second, c.loops);
        EXPECT_EQ(count.both, 0);
        EXPECT_EQ(count.lost, 0);
        std::printf("[ robust ] %s, %d loops: both %d, one %d, none %d\n", c.name, c.loops, count.both, count.one,
                    count.none);
    }
}

// Of two exclusive opens at one instant of a file nobody else holds, one
// gets it. A lease check made before the gate would have each see the
// other's descriptor, and now and then both would be refused.
TEST_F(StationsTest, SimultaneousExclusiveOpensOneOfThemGetsTheFile) {
    dir.Write("SHARED.DAT", "data");
    const Open exclusive = {Access::ReadWrite, Share::DenyAll};
    const Open reader = {Access::Read, Share::DenyNone};
    const struct {
        const char* name;
        Open first, second;
    } cases[] = {
        {"two exclusive opens", exclusive, exclusive},
        // A reader claims before it checks; its passing claim must not
        // leave an exclusive open refused as well as itself.
        {"an exclusive open and a reader", exclusive, reader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RaceCount count = RaceTwoOpens(dir.Path("SHARED.DAT"), c.first, c.second, 300);
        EXPECT_EQ(count.one, 300) << "both refused " << count.none << " times, both admitted " << count.both;
    }
}

}  // namespace
}  // namespace robust
