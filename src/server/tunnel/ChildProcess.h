// A program run as a child in a process group of its own, its standard
// output and error read through a pipe. Its stop signals the whole group:
// SIGTERM, then SIGKILL after the grace time, so nothing it started outlives
// it or keeps its output open.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sarv {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(0); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0] (by path, no PATH search) with the server's environment,
    // holding only descriptors 0, 1 and 2, every signal at its default and
    // unblocked. SIGTERM reaches it when the calling thread ends. False when
    // no pipe or no process could be made.
    bool start(const std::vector<std::string>& argv);

    // The pipe's read end (non-blocking); -1 when not running.
    int outputFd() const { return output_; }
    // Readable once the child has ended (it is not reaped until stop); -1
    // when the kernel cannot tell (the run then learns it from the output).
    int exitFd() const { return exitFd_; }
    pid_t pid() const { return pid_; }

    // Closes the output, signals the group with SIGTERM, waits up to graceMs
    // for the child, signals the group with SIGKILL (the child, or what it
    // left behind) and reaps the child. Nothing when not running.
    void stop(int graceMs);

private:
    bool waitExit(int graceMs);

    pid_t pid_ = -1;
    int output_ = -1;
    int exitFd_ = -1;
};

}  // namespace sarv
