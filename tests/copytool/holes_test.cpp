// Sources with holes: the copy takes no more room than its data needs, reads
// as the source does, and shows the same indicator as a copy of the same
// bytes written out; a lock another station holds over a hole stops the
// copy there as one over data does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "copytool_fixture.h"
#include "lock_helpers.h"

namespace copytool_test {
namespace {

struct Layout {
    const char* what;
    off_t size;
    std::vector<std::pair<off_t, off_t>> data;  // offset, length
};

// A file of that size whose only data are the extents given; the rest are
// holes. Gives false where the file system keeps no holes.
bool MakeSparse(const std::string& path, const Layout& layout) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, layout.size) != 0) return false;
    for (const auto& [at, length] : layout.data) {
        const std::string bytes = Pattern(static_cast<std::size_t>(length));
        if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) return false;
    }
    close(fd);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_blocks * 512 < layout.size;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

int BlocksOf(off_t size) { return static_cast<int>((size + 8191) / 8192); }

TEST_F(CopyToolTest, HolesStayHoles) {
    const Layout layouts[] = {
        {"ends in a hole", 1 << 20, {{0, 8192}}},
        {"starts with a hole", 1 << 20, {{512 * 1024, 8192}}},
        {"extents off the blocks", 100000, {{10000, 10000}, {70001, 3}}},
        {"holes alone", 256 * 1024, {}},
        {"many extents", 8 << 20, {{0, 65536}, {1 << 20, 65536}, {3 << 20, 4096}, {(8 << 20) - 100, 100}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        ASSERT_TRUE(MakeSparse(dir.Path("SRC.BIN"), layout)) << "this file system keeps no holes";
        std::remove(dir.Path("DST.BIN").c_str());
        ExpectRun({"SRC.BIN", "DST.BIN"}, CopyLine("SRC.BIN", "DST.BIN", BlocksOf(layout.size)));
        const struct stat src = StatOf(dir.Path("SRC.BIN")), dst = StatOf(dir.Path("DST.BIN"));
        EXPECT_EQ(dst.st_size, src.st_size);
        EXPECT_TRUE(dir.Read("DST.BIN") == dir.Read("SRC.BIN"));
        // A file system may round an extent up to its own block.
        EXPECT_LE(dst.st_blocks, src.st_blocks + 8 * static_cast<blkcnt_t>(layout.data.size() + 1));
    }
}

// The lock lies inside a hole, in the file's 20th block: the copy stops at
// that very block with the prompt, as it would over data, and a skip
// removes the partial copy.
TEST_F(CopyToolTest, ALockOverAHoleIsWaitedFor) {
    ASSERT_TRUE(MakeSparse(dir.Path("SRC.BIN"), Layout{"", 40 * 8192, {{0, 100}}}));
    RangeLock lock(dir.Path("SRC.BIN"), 19 * 8192 + 100, 10);
    std::string frames = CopyLine("SRC.BIN", "DST.BIN", 19);
    frames.resize(frames.size() - 7);  // no erasing blanks, no line end
    ExpectRun({"SRC.BIN", "DST.BIN"}, frames + "\r\n" + kLockPrompt + "S\r\n", "s");
    EXPECT_FALSE(dir.Exists("DST.BIN"));
}

}  // namespace
}  // namespace copytool_test
