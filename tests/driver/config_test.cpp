// Command tail, configuration values, the dated name and the archive
// command.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "config.h"

namespace tarnweld {
namespace {

// Reads four values from `data`, delivered in pieces of `piece` bytes so
// that values cross the reader's chunks.
struct Read {
    // Holds the values read before a failure, so it has fewer than four entries when failure is
    // not 0.
    std::vector<std::string> values;
    int failure = 0;
    int failed_read = 0;  // 1-based number of the read that failed
};

// Stops at the first read that fails and keeps its number, so a case can check which of the four
// reads ran out of data.
Read ReadFour(const std::string& data, std::size_t piece = 3) {
    std::size_t at = 0;
    ConfigReader reader([&data, &at, piece](std::string& chunk) {
        // At the end of the data substr gives an empty string, and an empty chunk with result 0 is
        // how the reader learns that nothing follows. The position stops at data.size(), so substr
        // does not throw.
        chunk = data.substr(at, piece);
        at += chunk.size();
        return 0;
    });
    Read read;
    for (int i = 1; i <= 4; ++i) {
        ConfigValue value = reader.ReadConfigValue();
        if (value.failure != 0) {
            read.failure = value.failure;
            read.failed_read = i;
            return read;
        }
        read.values.push_back(value.text);
    }
    return read;
}

// A case sets either values or failed_read; a failed_read of 0 means that all four values are
// compared.
struct ValueCase {
    const char* name;
    std::string data;
    std::vector<std::string> values;  // the four values, when all are read
    int failed_read = 0;              // else the read that gives failure 62
};

class ReadConfigValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ReadConfigValueTest, GivesTheValuesOrStopsAtTheFirstReadWithoutData) {
    const ValueCase& c = GetParam();
    // Pieces of one byte split every CR LF pair and every quoted text between chunks, while 4096
    // delivers each case whole. The outcome must not depend on where the chunks end.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        Read read = ReadFour(c.data, piece);
        if (c.failed_read != 0) {
            EXPECT_EQ(read.failure, 62) << "piece " << piece;
            EXPECT_EQ(read.failed_read, c.failed_read) << "piece " << piece;
        } else {
            EXPECT_EQ(read.failure, 0) << "piece " << piece;
            EXPECT_EQ(read.values, c.values) << "piece " << piece;
        }
    }
}

using std::string_literals::operator""s;

// A plain value ends at a comma or a carriage return, and a line feed ends nothing: "A\nB\nC\nD\n"
// is one value, so the second read fails. A quoted value ends at its closing quote, and what
// follows on that line is dropped: "in"side gives in. Ctrl-Z ends the data, yet text in front of
// it still counts, so b before it is the second value and the third read fails. Case names become
// test names and must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Config, ReadConfigValueTest,
    ::testing::Values(
        ValueCase{"Four_lines",
                  "C:\\BACKUP\\\r\nC:\\DATA\\USERS\r\nUSERS\r\nZIP\r\n",
                  {"C:\\BACKUP\\", "C:\\DATA\\USERS", "USERS", "ZIP"}},
        ValueCase{"Comma_shifts_later_values",
                  "C:\\BACK,UP\\\r\nC:\\DATA\\USERS\r\nUSERS\r\nZIP\r\n",
                  {"C:\\BACK", "UP\\", "C:\\DATA\\USERS", "USERS"}},
        ValueCase{"Quotes_keep_blanks_commas_and_line_ends",
                  "\"  a, b  \"\r\n\"x\r\ny\"  ,\"q\"\r\nlast",
                  {"  a, b  ", "x\r\ny", "q", "last"}},
        ValueCase{
            "Unclosed_quote_takes_the_rest", "a\r\nb\r\nc\r\n\"open, to the end", {"a", "b", "c", "open, to the end"}},
        ValueCase{"Quote_after_leading_tab_is_stripped", "\t\"in\"side \r\nb\r\nc\r\nd", {"in", "b", "c", "d"}},
        ValueCase{"Line_feeds_alone_run_lines_together", "A\nB\nC\nD\n", {}, 2},
        ValueCase{"Carriage_return_after_line_feed_dropped", "A\n\rB\r\nC\r\nD\r\nE", {"AB", "C", "D", "E"}},
        ValueCase{"Empty_line_is_an_empty_value", "dir\r\n\r\ncopy\r\nNONE\r\n", {"dir", "", "copy", "NONE"}},
        ValueCase{"Ctrl_Z_before_fourth_value", "a\r\nb\r\nc\r\n\x1aZIP\r\n", {}, 4},
        ValueCase{"Nothing_after_Ctrl_Z_is_read", "a\r\nb\x1a\r\nc\r\nd\r\n", {}, 3},
        ValueCase{"Trailing_blanks_go_tabs_stay", "a\r\nb\r\nc\r\nZIP   \r\n", {"a", "b", "c", "ZIP"}},
        ValueCase{"Trailing_tab_kept", "a\r\nb\r\nc\r\nZIP\t\r\n", {"a", "b", "c", "ZIP\t"}},
        ValueCase{"Leading_blanks_and_tabs_removed", "  \t a\r\n\t\tb\r\n c \r\n \tZIP\r\n", {"a", "b", "c", "ZIP"}},
        ValueCase{"Fewer_than_four_values", "a\r\nb\r\nc\r\n", {}, 4},
        ValueCase{"Only_blanks_at_the_end", "a\r\nb\r\nc\r\n     ", {}, 4}, ValueCase{"Empty_file", "", {}, 1},
        ValueCase{"Five_lines_only_four_used", "a\r\nb\r\nc\r\nd\r\ne\r\n", {"a", "b", "c", "d"}},
        ValueCase{"Last_value_without_line_end", "a\r\nb\r\nc\r\nNONE", {"a", "b", "c", "NONE"}},
        ValueCase{"Nul_bytes_dropped", "a\0b\r\n\"c\0d\"\r\ne\r\nf"s, {"ab", "cd", "e", "f"}}),
    [](const ::testing::TestParamInfo<ValueCase>& param_info) { return std::string(param_info.param.name); });

TEST(ReadConfigValue, BinaryJunkNeverCrashes) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) {
        // 7919 is odd, so each stretch of 256 steps yields every byte value once, among them
        // quotes, commas, line ends and Ctrl-Z.
        junk += static_cast<char>((i * 7919 + 13) % 256);
    }
    Read read = ReadFour(junk, 1000);
    // Which of the two outcomes comes is left open; any other failure number would be wrong.
    EXPECT_TRUE(read.failure == 0 || read.failure == 62);
}

TEST(ReadConfigValue, ValuesAreNeverCut) {
    std::string big(1 << 20, 'v');
    // 1048576 characters in pieces of 8192 fill exactly 128 chunks, so the carriage return that
    // ends the value is the first byte of the next chunk.
    Read read = ReadFour(big + "\r\nb\r\nc\r\nd", 8192);
    // The checks below index into values, which would be out of range after a failed read.
    ASSERT_EQ(read.failure, 0);
    EXPECT_EQ(read.values[0].size(), big.size());
    // The second value shows that the reader stands right behind the long one.
    EXPECT_EQ(read.values[1], "b");
}

TEST(ReadConfigValue, ReadFailureStopsWithItsNumber) {
    int calls = 0;
    ConfigReader reader([&calls](std::string& chunk) {
        // The first chunk holds one whole value and the start of another; the next call for data
        // fails.
        if (calls++ == 0) {
            chunk = "dir\r\nus";
            return 0;
        }
        return 57;
    });
    EXPECT_EQ(reader.ReadConfigValue().text, "dir");
    // The "us" already received is not passed off as a last value, and the number is the
    // callback's 57, not the 62 for missing data.
    EXPECT_EQ(reader.ReadConfigValue().failure, 57);
}

TEST(ConfigFailures, OpenAndReadErrorsMapOntoFailureNumbers) {
    // The kind of refusal separates errors that share one DOS number: access denied with Sharing,
    // Lock, Gate or Lease gives 70, but with NotRegular or no refusal 75. A read fault on opening
    // falls to 53, the same as a missing file.
    EXPECT_EQ(OpenFailure(host::Error{"open", ENOENT, host::kDosFileNotFound}), 53);
    EXPECT_EQ(OpenFailure(host::Error{"open", ENOTDIR, host::kDosPathNotFound}), 76);
    EXPECT_EQ(OpenFailure(host::Error{"share", 0, host::kDosAccessDenied, host::Refusal::Sharing}), 70);
    EXPECT_EQ(OpenFailure(host::Error{"fcntl(F_SETLEASE)", EAGAIN, host::kDosAccessDenied, host::Refusal::Sharing}),
              70);
    EXPECT_EQ(OpenFailure(host::Error{"fcntl(F_OFD_SETLK)", EAGAIN, host::kDosAccessDenied, host::Refusal::Lock}), 70);
    EXPECT_EQ(OpenFailure(host::Error{"gate", 0, host::kDosAccessDenied, host::Refusal::Gate}), 70);
    EXPECT_EQ(OpenFailure(host::Error{"open", EWOULDBLOCK, host::kDosAccessDenied, host::Refusal::Lease}), 70);
    EXPECT_EQ(OpenFailure(host::Error{"open", EACCES, host::kDosAccessDenied}), 75);
    EXPECT_EQ(OpenFailure(host::Error{"open", EISDIR, host::kDosAccessDenied, host::Refusal::NotRegular}), 75);
    EXPECT_EQ(OpenFailure(host::Error{"file kind", 0, host::kDosAccessDenied, host::Refusal::NotRegular}), 75);
    EXPECT_EQ(OpenFailure(host::Error{"open", EIO, host::kDosReadFault}), 53);
    // In reading, a lock refusal gives 70; access denied without one is 57 like a read fault, not
    // 75 as in opening.
    EXPECT_EQ(ReadFailure(host::Error{"lock", 0, host::kDosAccessDenied, host::Refusal::Lock}), 70);
    EXPECT_EQ(ReadFailure(host::Error{"read", EAGAIN, host::kDosAccessDenied}), 57);
    EXPECT_EQ(ReadFailure(host::Error{"read", EIO, host::kDosReadFault}), 57);
}

struct TailCase {
    std::vector<std::string> args;
    std::string tail;
    bool quiet;
};

TEST(CommandTail, OnlyTheWordNodisplayInAnyCaseIsQuiet) {
    const TailCase cases[] = {
        {{"NODISPLAY"}, "NODISPLAY", true},
        {{"nodisplay"}, "NODISPLAY", true},
        {{"NoDisPlay"}, "NODISPLAY", true},
        {{"   nodisplay"}, "NODISPLAY", true},
        {{"", "nodisplay"}, "NODISPLAY", true},
        {{"nodisplay "}, "NODISPLAY ", false},
        {{"nodisplay", "now"}, "NODISPLAY NOW", false},
        {{"/nodisplay"}, "/NODISPLAY", false},
        {{}, "", false},
        {{"ümlaut-x"}, "üMLAUT-X", false},
    };
    for (const TailCase& c : cases) {
        // Arguments are joined with one blank, then leading blanks go and letters are upper-cased.
        // So "" and "nodisplay" give NODISPLAY, while a trailing blank stays and spoils the match.
        // The bytes of ü are left as they are.
        std::string tail = TakeCommandTail(c.args);
        EXPECT_EQ(tail, c.tail);
        EXPECT_EQ(tail == "NODISPLAY", c.quiet) << tail;
    }
}

TEST(DateName, IsMonthDayAndTwoDigitYear) {
    struct DateCase {
        // The fields run year, month, day, while the text puts the month first.
        host::clock::Date date;
        const char* today;
        const char* name;
    };
    const DateCase cases[] = {
        {{1999, 12, 31}, "12-31-1999", "12-31-99"}, {{2000, 1, 1}, "01-01-2000", "01-01-00"},
        {{1994, 3, 7}, "03-07-1994", "03-07-94"},   {{1994, 12, 21}, "12-21-1994", "12-21-94"},
        {{2001, 1, 5}, "01-05-2001", "01-05-01"},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(TodayText(c.date), c.today);
        // DateName works on the text from TodayText and drops the century: 12-31-1999 becomes
        // 12-31-99, and 2000 becomes 00.
        EXPECT_EQ(DateName(TodayText(c.date)), c.name);
    }
}

TEST(ArchiveCommand, KnownKeysOnlyAndExactly) {
    // Directory and date are joined as they stand, so the directory must bring its own backslash.
    // The command ends in a blank, ready for something to be added behind it.
    EXPECT_EQ(ArchiveCommandFor("ZIP", "C:\\BACKUP\\", "12-21-94"), "pkzip -ex C:\\BACKUP\\12-21-94 ");
    EXPECT_EQ(ArchiveCommandFor("ARJ", "C:\\BACKUP\\", "12-21-94"), "arj a C:\\BACKUP\\12-21-94 ");
    EXPECT_EQ(ArchiveCommandFor("PAK", "C:\\BACKUP\\", "12-21-94"), "pak a C:\\BACKUP\\12-21-94 ");
    // The match is exact. "ZIP\t" matters because ReadConfigValue keeps a trailing tab, so such a
    // line gives no command; NONE has the same empty result as an unknown key.
    for (const char* key : {"", "zip", "ZIP\t", "NONE", "ZIPX"}) {
        EXPECT_EQ(ArchiveCommandFor(key, "C:\\BACKUP\\", "12-21-94"), "") << key;
    }
}

}  // namespace
}  // namespace tarnweld
