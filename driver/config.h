// What start-up takes from outside: the command tail, the configuration
// values and today's date.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/clock.h"
#include "host/result.h"

namespace tarnweld {

// The words after the program name joined by one blank, leading blanks
// skipped, a-z raised; trailing blanks stay.
std::string TakeCommandTail(const std::vector<std::string>& args);

// Today as mm-dd-yyyy, and the eight-character mm-dd-yy made from it.
std::string TodayText(const host::clock::Date& date);
std::string DateName(std::string_view today_text);

// A path as the command lines name it: between double quotes when it holds
// a blank, a tab or one of < > | * ?, so that the interpreter takes it as
// one argument, literally; as it is otherwise. Nothing for a path that
// holds a double quote: the interpreter has no way to name it.
std::optional<std::string> CommandPath(std::string_view path);

// The front part of the archive command lines, empty for an unknown key.
std::string ArchiveCommandFor(std::string_view archiver, std::string_view backup_dir, std::string_view date_name);

// The failure for a configuration file that cannot be opened or read.
int OpenFailure(const host::Error& error);
int ReadFailure(const host::Error& error);

// Delivers the configuration file in pieces: puts the next bytes into
// `chunk` (none at the physical end) and gives 0, or a failure number when
// reading fails.
using ByteSource = std::function<int(std::string& chunk)>;

struct ConfigValue {
    std::string text;
    int failure = 0;  // 62 when no data was left, or the source's failure
};

// Reads the configuration stream value by value, each call continuing
// where the last one stopped. The data ends at the first Ctrl-Z or at the
// end of the file, and stays ended.
class ConfigReader {
public:
    explicit ConfigReader(ByteSource source) : source_(std::move(source)) {}
    ConfigValue ReadConfigValue();

private:
    bool AtEnd();  // fills the buffer as needed
    char Peek();
    char Get();
    ConfigValue Quoted();
    ConfigValue Unquoted();

    ByteSource source_;
    std::string buffer_;
    std::size_t next_ = 0;
    bool ended_ = false;
    int failure_ = 0;
};

}  // namespace tarnweld
