// What a signal that ends the program leaves behind.
//
// SIGINT, SIGQUIT, SIGTERM and SIGHUP end the program as they would without
// us, but first the command it runs is ended and waited for, the output it
// held back is written, a file it had not finished is removed and the
// terminal is put back (then the signal is raised again).
#pragma once

#include <cstddef>
#include <string_view>

namespace host::ending {

// Installs the handlers, once; a signal the program ignores (the driver
// ignores keyboard breaks, nohup ignores SIGHUP) stays ignored.
void Install();

// Standard output held in memory so that it goes out in few writes; what is
// held is written too when a signal ends the program.
void HoldOutput(std::string_view bytes);
void WriteHeldOutput();
// How many bytes are held and not yet written.
std::size_t HeldOutputSize();

// The file open on fd is not finished: a signal that ends the program
// removes it, by the name it has then and only while that name stands for
// it, so another file put in its place is never removed. fd must stay open
// until KeepIfEnded.
void RemoveIfEnded(int fd);
// The file noted last is finished or given up: it stays whatever comes.
void KeepIfEnded();

// A file on a server that is not finished. A signal handler cannot reach
// the server, so a signal that would end the program while one is noted
// is taken up where the program can: at the next EndIfPending, which runs
// remove (the file is closed and deleted there) and then ends the program
// as the signal would have. remove must stay callable until KeepIfEnded.
void RemoveLaterIfEnded(void (*remove)(void*), void* context);

// Ends the program now if a signal came while a file on a server was
// noted; the file services and the waits for a key call it.
void EndIfPending();

}  // namespace host::ending
