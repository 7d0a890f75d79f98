#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// A program run without a terminal: stdin from the given text, stdout and stderr captured.
struct ToolResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// argv[0] is the program's path. env entries "NAME=value" are added to, or replace,
// the inherited environment. exit_code is -1 when the program did not exit normally.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& stdin_data = "",
                   const std::vector<std::string>& env = {}, const std::string& cwd = "");

// A scratch directory that is removed at destruction.
class ScratchDir {
public:
    ScratchDir();  // mkdtemp under /tmp
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const;
    std::string Path(std::string_view rel) const;                // path() + "/" + rel
    void Write(std::string_view rel, std::string_view content);  // creates parent dirs
    std::string Read(std::string_view rel) const;                // empty when unreadable
    bool Exists(std::string_view rel) const;

private:
    std::string path_;
};

// Environment for a child: the inherited one, minus unset names, with env applied on top.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& env,
                                          const std::vector<std::string>& unset_env = {});

}  // namespace harness
