// Where the sharing layer keeps its locks in a file: single bytes far
// beyond any data, everything below kBase being data (share_locks.cpp says
// what each byte means and how the locks on them are taken). The tests that
// play another opener include it too.
#pragma once

#include <sys/types.h>

namespace host::share {

constexpr off_t kBase = off_t{1} << 62;
constexpr off_t kReadsByte = kBase + 0;
constexpr off_t kWritesByte = kBase + 1;
constexpr off_t kDeniesReadByte = kBase + 2;
constexpr off_t kDeniesWriteByte = kBase + 3;
constexpr off_t kGateByte = kBase + 4;

constexpr off_t kAccessBytes = 2;  // reads and writes: every open claims one
constexpr off_t kClaimBytes = 4;   // the access bytes and the two deny bytes

}  // namespace host::share
