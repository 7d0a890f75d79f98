#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// Another station: the holdfile program, started with its arguments, holds a
// file open or a byte range locked, says so in one line ("OPEN", "ERROR n",
// "LOCKED") and keeps it until a line on its standard input releases it.
// The caller passes holdfile's path, so the harness assumes no build layout.
class Station {
public:
    Station(const std::string& holdfile_path, const std::vector<std::string>& args);
    ~Station();  // releases
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The answer line without its line end; empty when none came in time.
    const std::string& answer() const { return answer_; }
    // Lets go and reaps the program (killed if it does not end in time).
    void Release();

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    std::string answer_;
};

}  // namespace harness
