// The fixture of the tests against a private Samba server: one server for
// the tests of a process, serving scratch/drive, emptied before each test,
// and clients of it as other stations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "smb_server.h"
#include "tool_run.h"

namespace interop {

class ServedFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new harness::ScratchDir;
        std::filesystem::create_directories(scratch_->Path("drive"));
        server_ = new SmbServer(scratch_->Path("drive"), scratch_->Path("smb"));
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
        for (const auto& entry : std::filesystem::directory_iterator(Served("")))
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

    static inline harness::ScratchDir* scratch_ = nullptr;
    static inline SmbServer* server_ = nullptr;
};

}  // namespace interop
