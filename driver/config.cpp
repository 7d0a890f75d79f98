// Command tail, configuration values and the dated name.
#include "config.h"

#include <cerrno>
#include <cstdio>

#include "failure.h"
#include "host/text.h"

namespace tarnweld {

namespace {

constexpr char kCtrlZ = 26;

}  // namespace

// Arguments come one by one on this host; joined by single blanks they are
// the command tail that a DOS program would find after its name.
std::string TakeCommandTail(const std::vector<std::string>& args) {
    std::string joined;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            joined += ' ';
        }
        joined += args[i];
    }
    std::size_t start = joined.find_first_not_of(' ');
    if (start == std::string::npos) {
        return "";
    }
    return host::text::UpperCase(host::text::CutAtNul(std::string_view(joined).substr(start)));
}

std::string TodayText(const host::clock::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.month % 100, date.day % 100, date.year % 10000);
    return text;
}

std::string DateName(std::string_view today_text) {
    std::string_view left = today_text.substr(0, 5);
    std::string_view right = today_text.size() > 2 ? today_text.substr(today_text.size() - 2) : today_text;
    return std::string(left) + "-" + std::string(right);
}

std::optional<std::string> CommandPath(std::string_view path) {
    if (path.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    if (path.find_first_of(" \t<>|*?") == std::string_view::npos) {
        return std::string(path);
    }
    // Appended piece by piece: "\"" + std::string(...) draws a false
    // -Wrestrict from GCC 12 at -O3.
    std::string quoted;
    quoted.reserve(path.size() + 2);
    quoted += '"';
    quoted += path;
    quoted += '"';
    return quoted;
}

std::string ArchiveCommandFor(std::string_view archiver, std::string_view backup_dir, std::string_view date_name) {
    // A folder that cannot be named stops the driver at the copy line that
    // comes before every archive line, so the path as it stands never runs.
    const std::string path = std::string(backup_dir) + std::string(date_name);
    std::string archive = CommandPath(path).value_or(path) + " ";
    if (archiver == "ZIP") {
        return "pkzip -ex " + archive;
    }
    if (archiver == "ARJ") {
        return "arj a " + archive;
    }
    if (archiver == "PAK") {
        return "pak a " + archive;
    }
    return "";
}

// Another open's sharing mode or a lock refuses the file as the host layer
// says; any other refused access (the system's, or a file that is no regular
// file) is an access error.
namespace {

bool SharingRefusal(const host::Error& error) {
    return error.refusal == host::Refusal::Sharing || error.refusal == host::Refusal::Lock ||
           error.refusal == host::Refusal::Gate || error.refusal == host::Refusal::Lease;
}

}  // namespace

int OpenFailure(const host::Error& error) {
    if (SharingRefusal(error)) {
        return kPermissionDenied;
    }
    if (error.dos == host::kDosAccessDenied) {
        return kPathFileAccessError;
    }
    if (error.dos == host::kDosPathNotFound) {
        return kPathNotFound;
    }
    return kFileNotFound;
}

int ReadFailure(const host::Error& error) {
    if (SharingRefusal(error)) {
        return kPermissionDenied;
    }
    if (error.err == EISDIR) {
        return kPathFileAccessError;
    }
    return kDeviceIoError;
}

// Reads ahead only as far as a value needs, so a Ctrl-Z stops the reading
// itself: nothing behind it is ever read.
bool ConfigReader::AtEnd() {
    while (!ended_ && next_ >= buffer_.size()) {
        buffer_.clear();
        next_ = 0;
        int failure = source_(buffer_);
        if (failure != 0) {
            failure_ = failure;
            ended_ = true;
        } else if (buffer_.empty()) {
            ended_ = true;
        }
    }
    if (!ended_ && buffer_[next_] == kCtrlZ) {
        ended_ = true;
    }
    return ended_;
}

char ConfigReader::Peek() { return AtEnd() ? '\0' : buffer_[next_]; }

char ConfigReader::Get() { return AtEnd() ? '\0' : buffer_[next_++]; }

ConfigValue ConfigReader::ReadConfigValue() {
    while (!AtEnd() && Peek() == ' ') {
        Get();
    }
    if (AtEnd()) {
        return ConfigValue{"", failure_ != 0 ? failure_ : kInputPastEnd};
    }
    ConfigValue value = Peek() == '"' ? Quoted() : Unquoted();
    if (value.failure == 0 && failure_ != 0) {
        value.failure = failure_;
    }
    return value;
}

// Inside quotes everything counts, line ends and commas too; after the
// closing quote one separator (a comma, or a line end) belongs to the value.
ConfigValue ConfigReader::Quoted() {
    ConfigValue value;
    Get();
    while (!AtEnd() && Peek() != '"') {
        char c = Get();
        if (c != '\0') {
            value.text += c;
        }
    }
    if (AtEnd()) {
        return value;
    }
    Get();
    while (!AtEnd() && Peek() == ' ') {
        Get();
    }
    if (Peek() == ',') {
        Get();
    } else if (Peek() == '\r') {
        Get();
        if (Peek() == '\n') {
            Get();
        }
    }
    return value;
}

// A line feed alone does not end a value: only a comma, a carriage return
// or the end of the data do.
ConfigValue ConfigReader::Unquoted() {
    std::string raw;
    while (!AtEnd()) {
        char c = Get();
        if (c == ',') {
            break;
        }
        if (c == '\r') {
            if (Peek() == '\n') {
                Get();
            }
            break;
        }
        if (c == '\n') {
            if (Peek() == '\r') {
                Get();
            }
            continue;
        }
        if (c != '\0') {
            raw += c;
        }
    }
    std::size_t start = raw.find_first_not_of(" \t\n");
    ConfigValue value;
    if (start == std::string::npos) {
        return value;
    }
    std::string_view rest = std::string_view(raw).substr(start);
    if (rest.front() == '"') {
        rest.remove_prefix(1);
        value.text = std::string(rest.substr(0, rest.find('"')));
        return value;
    }
    std::size_t end = rest.find_last_not_of(' ');
    value.text = std::string(rest.substr(0, end + 1));
    return value;
}

}  // namespace tarnweld
