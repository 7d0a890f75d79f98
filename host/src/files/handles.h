// The open files the services have handed out, by the numbers the
// programs hold them by (a program keeps 0 for "none", so every number is
// above the standard handles). Each entry is the file and where its handle
// stands; nothing else about a handle is kept anywhere.
#pragma once

#include <cstdint>
#include <memory>

#include "files/kinds.h"

namespace host::files::handles {

struct Handle {
    std::unique_ptr<File> file;
    std::uint64_t position = 0;
};

// Takes the file into the table at its number, standing at 0.
int Add(std::unique_ptr<File> file);

// The handle of fd, or nullptr when no file of ours goes by it.
Handle* Find(int fd);

// Takes the file out of the table (for its close); nullptr when none.
std::unique_ptr<File> Take(int fd);

}  // namespace host::files::handles
