// Start-up: banner, command tail, configuration, date, mode and archive
// command, then the hand-over to one of the two sequences.

#include "command.h"
#include "driver.h"
#include "host/clock.h"

namespace tarnweld {

namespace {

constexpr const char* kBannerTitle = "                             Tarnweld Utility";
constexpr const char* kBannerVersion = "                                   v1.1";
constexpr const char* kBannerAuthor = "                                 by Velmor";
constexpr const char* kMissingArchiver = "  No entry on archiver to use in config file: none, PAK,ZIP";

// One value of the configuration file. The file is closed before the
// failure is reported, so no file is left open when the driver ends.
std::string TakeValue(Console& con, ConfigReader& reader, int fd, Place loc = Place::Here()) {
    ConfigValue value = reader.ReadConfigValue();
    if (value.failure != 0) {
        CloseConfigFile(fd);
        FailureStop(con, value.failure, loc);
    }
    return value.text;
}

void ReadConfiguration(Console& con, DriverState& s) {
    ConfigFile file = OpenConfigFile();
    if (file.failure != 0) {
        FailureStop(con, file.failure, Place::Here());
    }
    ConfigReader reader(ConfigFileSource(file.fd));
    s.BackupDir = TakeValue(con, reader, file.fd);
    s.UserFile = TakeValue(con, reader, file.fd);
    s.CopyName = TakeValue(con, reader, file.fd);
    s.Archiver = TakeValue(con, reader, file.fd);
    CloseConfigFile(file.fd);
}

}  // namespace

void StartUp(Console& con, DriverState& s, const std::vector<std::string>& args) {
    con.ClearScreen();
    con.SetCursor(4, 1);
    con.SetColour(13, 0);
    con.PrintLine(kBannerTitle);
    con.SetColour(7, 0);
    con.PrintLine(kBannerVersion);
    con.SetColour(3, 0);
    con.PrintLine(kBannerAuthor);
    con.PrintLine("");
    con.PrintLine("");
    con.PrintLine("");

    s.CommandTail = TakeCommandTail(args);
    ReadConfiguration(con, s);
    s.DateName = DateName(TodayText(host::clock::LocalDate()));
    if (QuietMode(s)) {
        s.Redirect = " > nul ";
    }
    s.ArchiveCommand = ArchiveCommandFor(s.Archiver, s.BackupDir, s.DateName);
    if (s.Archiver.empty()) {
        con.PrintLine(kMissingArchiver);
    }
}

}  // namespace tarnweld
