// The fixture of the tests against a private Samba server: one server for
// the tests of a process, serving scratch/drive and scratch/other, both
// emptied before each test, a credentials file to log in with, and clients
// of it as other stations.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "smb_server.h"
#include "test_helpers.h"
#include "tool_run.h"

namespace interop {

class ServedFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new harness::ScratchDir;
        std::filesystem::create_directories(scratch_->Path("drive"));
        std::filesystem::create_directories(scratch_->Path("other"));
        server_ = new SmbServer(scratch_->Path("drive"), scratch_->Path("smb"), scratch_->Path("other"));
    }
    static void TearDownTestSuite() {
        delete server_;
        delete scratch_;
        server_ = nullptr;
        scratch_ = nullptr;
    }

    void SetUp() override {
        if (!server_->failure().empty())
            GTEST_SKIP() << "no Samba server here (these tests need root and the packages samba and "
                            "python3-impacket, which scripts/deps.sh installs): "
                         << server_->failure();
        for (const char* share : {"drive", "other"})
            for (const auto& entry : std::filesystem::directory_iterator(scratch_->Path(share)))
                std::filesystem::remove_all(entry.path());
    }

    // A client logged in to the share, as another station.
    std::unique_ptr<SmbClient> Client() {
        auto client = std::make_unique<SmbClient>(*server_);
        EXPECT_EQ(client->failure(), "");
        return client;
    }

    static std::string Served(const std::string& rel) { return scratch_->Path("drive/" + rel); }
    static void Put(const std::string& rel, const std::string& content) { scratch_->Write("drive/" + rel, content); }
    static std::string Get(const std::string& rel) { return scratch_->Read("drive/" + rel); }

    // A credentials file of the server's user, with this password, in the
    // scratch folder under name, as only its owner may read it; gives its
    // path.
    static std::string WriteCredentials(const std::string& password = SmbServer::kPassword,
                                        const std::string& name = "creds") {
        scratch_->Write(name, "username = " + server_->user() + "\npassword = " + password + "\n");
        chmod(scratch_->Path(name).c_str(), 0600);
        return scratch_->Path(name);
    }

    static inline harness::ScratchDir* scratch_ = nullptr;
    static inline SmbServer* server_ = nullptr;
};

// Whether a file holds exactly these bytes; on failure, where it differs
// (the bytes themselves would flood the log).
inline ::testing::AssertionResult Holds(const std::string& path, const std::string& want) {
    const std::string got = test_helpers::ReadWhole(path);
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes, " << want.size()
                                         << " wanted, first difference at " << at;
}

}  // namespace interop
