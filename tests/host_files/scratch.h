// A scratch directory per test, and a second station to share files with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dosfs.h"
#include "host/result.h"
#include "station.h"
#include "test_helpers.h"
#include "tool_run.h"

// Owns a fresh directory (dir_ is its real path, so it can be compared with
// what getcwd gives), starts each test with DOS_DRIVES unset and the live
// system calls, and puts the working directory, the environment and the
// system call table back afterwards.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& content) const;
    std::string Get(const std::string& name) const;
    bool Exists(const std::string& name) const;
    // Sets DOS_DRIVES ("" unsets it) and re-reads the drive table.
    void MapDrives(const std::string& value) const;
    // Changes the working directory (for the current-drive cases).
    void ChangeDir(const std::string& dir) const;

    std::string dir_;

private:
    harness::ScratchDir scratch_;  // removed when the test is done
    std::string saved_cwd_;
    bool had_drives_ = false;
    std::string saved_drives_;
};

// holdfile from this build as another station.
class Station : public harness::Station {
public:
    explicit Station(const std::vector<std::string>& args) : harness::Station(test_helpers::Bin("holdfile"), args) {}
};

// holdfile's words for an access and a sharing mode.
std::string AccessWord(host::dosfs::Access access);
std::string ShareWord(host::dosfs::Share share);

// Holds a file open the way another station does.
std::vector<std::string> HoldArgs(host::dosfs::Access access, host::dosfs::Share share, const std::string& path);

// The DOS code of a failed call, 0 for one that succeeded.
inline int DosOf(const host::Result<int>& r) { return r.ok() ? 0 : r.error.dos; }
