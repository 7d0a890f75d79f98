// Running commands and ending the driver.
//
// Every copy, archive and delete is one command line handed to the command
// interpreter; the driver waits for it and never learns how it went. The
// driver ends either through EndProgram or, for a run-time failure, through
// FailureStop, which reports the failure and its place. Both end with exit
// code 0.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "host/result.h"

namespace tarnweld {

// The longest command text the interpreter's tail record can carry.
constexpr std::size_t kMaxCommandText = 124;

// The failure's own text, "Unprintable error" for a number without one.
std::string_view FailureText(int number);

// The report line, without the line ends around it.
std::string FailureReport(int number, Place place);

// The interpreter that the first entry beginning exactly with "COMSPEC="
// names, or nothing when the environment has no such entry.
std::optional<std::string> ComspecOf(char** environment);

// The failure for an interpreter that could not be started: 7 when the
// system lacked memory for it, 5 otherwise.
int StartFailure(const host::Error& error);

void RunCommand(Console& con, std::string_view text, Place place = Place::Here());
[[noreturn]] void EndProgram(Console& con);
[[noreturn]] void FailureStop(Console& con, int number, Place place);

}  // namespace tarnweld
