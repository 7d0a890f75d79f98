// File services where whole runs cannot show the result cheaply.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "copytool_fixture.h"
#include "services.h"

namespace copytool_test {
namespace {

using tesslan::Access;
using tesslan::Share;

// Calls the tesslan file services directly on files in a fresh scratch directory and checks what
// they hand back through reference arguments: an error number, a byte count or a DosStamp.
// Failures come back as values, not exceptions: handle 0 with an error number, or -1 in the
// stamp's month or hour. Variables are often seeded with a value that the call should replace, so
// a result that was not written shows up. The find calls form a sequence: FindFirst starts a
// search, and GetFoundName and FindNext take no handle but go on from it.
TEST(ReadBlock, FullThenShortThenNothing) {
    harness::ScratchDir dir;
    dir.Write("ten", Pattern(10000));
    std::int16_t error = 99;
    const int handle = tesslan::OpenShared(dir.Path("ten"), Access::Read, Share::DenyNone, error);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(error, 0);
    const struct {
        std::size_t count;
        std::int16_t error;
    } expected[] = {{8192, 0}, {1808, -1}, {0, -1}};
    std::string got;
    // The same handle moves on through the three reads: 10000 bytes are 8192, then 1808, then
    // nothing. The short read and the empty one both give -1, so the count tells a last partial
    // block from the end.
    for (const auto& step : expected) {
        std::string buffer(8192, '\0');
        std::size_t count = 12345;
        tesslan::ReadBlock(handle, buffer, count, error);
        EXPECT_EQ(count, step.count);
        EXPECT_EQ(error, step.error);
        // Joining just the counted bytes shows that the reads neither overlap nor leave a gap.
        got += buffer.substr(0, count);
    }
    EXPECT_EQ(got, Pattern(10000));

    // An empty buffer reads nothing and leaves both results alone.
    std::string empty;
    std::size_t count = 7;
    error = 3;
    tesslan::ReadBlock(handle, empty, count, error);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(error, 3);
    tesslan::CloseFile(handle);
}

TEST(FileServices, EmptyNamesFailWithoutTheSystem) {
    std::int16_t error = 0;
    EXPECT_EQ(tesslan::OpenShared("", Access::Read, Share::DenyNone, error), 0);
    EXPECT_EQ(error, 2);
    // Without this reset the 2 left by OpenShared would satisfy the next check even if CreateFile
    // did not touch error.
    error = 0;
    EXPECT_EQ(tesslan::CreateFile("", 0, error), 0);
    EXPECT_EQ(error, 2);
    error = 0;
    tesslan::DeleteFile("", error);
    EXPECT_EQ(error, 2);
    tesslan::FindFirst("", 0, error);
    EXPECT_EQ(error, -1);
    EXPECT_FALSE(tesslan::FileExists(""));
    EXPECT_FALSE(tesslan::IsDirectory(""));
    tesslan::DosStamp stamp;
    tesslan::GetFileDate("", stamp);
    tesslan::GetFileTime("", stamp);
    EXPECT_EQ(stamp.month, -1);
    EXPECT_EQ(stamp.hour, -1);
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // With -1 mktime works out itself whether summer time applies; 0 would put June times an hour
    // off in zones that have it.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

TEST(FileStamp, TimeReadsInTwoSecondSteps) {
    harness::ScratchDir dir;
    dir.Write("f", "x");
    // Second 37 is odd on purpose: it must read back as 36, rounded down to the two-second step.
    SetOddTime(dir.Path("f"), LocalTime(1994, 12, 21, 10, 15, 37));
    tesslan::DosStamp stamp;
    tesslan::GetFileDate(dir.Path("f"), stamp);
    tesslan::GetFileTime(dir.Path("f"), stamp);
    EXPECT_EQ(stamp.month, 12);
    EXPECT_EQ(stamp.day, 21);
    EXPECT_EQ(stamp.year, 1994);
    EXPECT_EQ(stamp.hour, 10);
    EXPECT_EQ(stamp.minute, 15);
    EXPECT_EQ(stamp.second, 36);
    // A fresh stamp makes the combined call fill all six fields by itself.
    tesslan::DosStamp both;
    tesslan::GetFileDateTime(dir.Path("f"), both);
    EXPECT_TRUE(both.month == 12 && both.day == 21 && both.year == 1994 && both.hour == 10 && both.minute == 15 &&
                both.second == 36);

    // A missing file marks month and hour and leaves the rest.
    tesslan::GetFileDate(dir.Path("missing"), stamp);
    tesslan::GetFileTime(dir.Path("missing"), stamp);
    EXPECT_EQ(stamp.month, -1);
    EXPECT_EQ(stamp.day, 21);
    EXPECT_EQ(stamp.hour, -1);
    EXPECT_EQ(stamp.second, 36);
    tesslan::GetFileDateTime(dir.Path("missing"), both);
    EXPECT_TRUE(both.month == -1 && both.day == 21 && both.hour == -1 && both.second == 36);
}

TEST(FileStamp, TwoAndFourDigitYearsMeanTheSame) {
    harness::ScratchDir dir;
    for (std::int16_t year : {std::int16_t{89}, std::int16_t{1989}}) {
        dir.Write("f", "x");
        tesslan::DosStamp stamp{6, 15, year, 10, 20, 30};
        tesslan::SetFileStamp(dir.Path("f"), stamp);
        // The month doubles as the failure mark, so an unchanged 6 means that the stamp was set.
        EXPECT_EQ(stamp.month, 6);
        EXPECT_EQ(ModTime(dir.Path("f")).tv_sec, LocalTime(1989, 6, 15, 10, 20, 30)) << year;
    }
}

TEST(FileStamp, ReadOnlyOrMissingFileIsMarked) {
    harness::ScratchDir dir;
    dir.Write("ro", "x");
    ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0444), 0);
    const struct timespec before = ModTime(dir.Path("ro"));
    for (const std::string& name : {dir.Path("ro"), dir.Path("missing")}) {
        // Each name gets a new stamp, so the -1 from the first file cannot pass for a result of
        // the second.
        tesslan::DosStamp stamp{6, 15, 1989, 10, 20, 30};
        tesslan::SetFileStamp(name, stamp);
        EXPECT_EQ(stamp.month, -1) << name;
    }
    // The mark alone would not show that the file's time was left as it was.
    EXPECT_TRUE(SameTime(ModTime(dir.Path("ro")), before));
}

TEST(FoundName, LongNameIsWhole) {
    harness::ScratchDir dir;
    // 200 letters and the ten of ".extension" make 210 characters, far beyond an 8.3 name.
    const std::string name = std::string(200, 'n') + ".extension";
    dir.Write(name, "x");
    std::int16_t error = 99;
    tesslan::FindFirst(dir.path() + "/*.*", 0, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(tesslan::GetFoundName(), name);
    tesslan::FindNext(error);
    // The scratch directory holds one file, so the search is over after it; this also shows that
    // "." and ".." were not matched.
    EXPECT_EQ(error, 18);
}

}  // namespace
}  // namespace copytool_test
