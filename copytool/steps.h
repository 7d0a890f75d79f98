// The steps of a tesslan run, in the order a run takes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/text.h"
#include "state.h"

namespace tesslan {

// Start-up: frames, banner, cursor, command tail and its split.
void FillProgressFrames(State& s);
std::string MakeArgumentTail(const std::vector<std::string>& args);
void SplitArguments(State& s, const std::vector<std::string>& args);
Flow StartUp(State& s, const std::vector<std::string>& args);

// Path resolution and the floppy check.
using host::text::UpperCase;
bool WaitForDrive(std::string_view drive);
Flow ResolveSource(State& s);
Flow ResolveDest(State& s);

// The search loop, which hands every found file to CopyOneFile.
std::string FindErrorText(std::int16_t code);
Flow RunLoop(State& s);

// One file: open, chunked copy, locked-file wait, completion.
Flow CopyOneFile(State& s);
Flow CopyBlocks(State& s);
LockAnswer LockedFileWait(State& s, WaitFrom from);
void CompleteFile(State& s);
// Closes a handle when it is open and marks it closed with 0.
void CloseHandle(int& handle);
[[noreturn]] void FinishRun(State& s);

// The whole run up to FinishRun.
void RunCopyTool(State& s, const std::vector<std::string>& args);

}  // namespace tesslan
