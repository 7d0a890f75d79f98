/*
 * Starts cmdshell for the tests: RunShell puts a command text into the /C form and passes it
 * through Run to the harness, while RunShellWithoutHandles forks on its own so that it can close
 * descriptors 0 and 1 before the exec.
 */
#include "shell_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace shelltest {

namespace fs = std::filesystem;

harness::ToolResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& cwd) {
    // Goes first so that a DOS_DRIVES in env comes later and replaces it.
    std::vector<std::string> full_env = {"DOS_DRIVES="};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return harness::RunTool(argv, "", full_env, cwd);
}

harness::ToolResult RunShell(const std::string& text, const std::vector<std::string>& env, const std::string& cwd) {
    return Run({TARNWELD_LIBEXEC_DIR "/cmdshell", "/C", text}, env, cwd);
}

int RunShellWithoutHandles(const std::string& text, const std::string& cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        close(0);
        close(1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execl(TARNWELD_LIBEXEC_DIR "/cmdshell", "cmdshell", "/C", text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A shell ended by a signal gives -1, which no exit status can equal; 126 and 127 mark a
    // failed chdir or exec.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void InstallRecorder(const harness::ScratchDir& dir, const std::string& rel) {
    fs::path to = dir.Path(rel);
    fs::create_directories(to.parent_path());
    fs::copy_file(ARGREC_PATH, to, fs::copy_options::overwrite_existing);
}

}  // namespace shelltest
