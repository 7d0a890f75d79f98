// Records how it was started, for the cmdshell tests: each argument on a
// line of its own in brackets, so blanks and empty words show. With
// ARGREC_CAT set it then copies standard input to standard output; with
// ARGREC_EXIT set it ends with that status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    std::fflush(stdout);
    if (std::getenv("ARGREC_CAT") != nullptr) {
        char buf[512];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) {
            if (write(1, buf, static_cast<size_t>(n)) != n) return 2;
        }
    }
    const char* status = std::getenv("ARGREC_EXIT");
    return status != nullptr ? std::atoi(status) : 0;
}
