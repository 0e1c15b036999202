/*
 * Runs a Python script in a child process and passes data through files in a temporary directory:
 * script and input are written before the fork, output or error text is read after the wait. The
 * directory goes away on return, so results are copied into strings.
 */
#include "support/ReferencePython.h"

#include "support/TempDir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vs_test {
namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

PythonRun runReferencePython(const std::string& script, const std::string& input) {
    PythonRun run;
    TempDir dir;
    const std::string scriptPath = dir.path() + "/ref.py";
    const std::string inPath = dir.path() + "/in.bin";
    const std::string outPath = dir.path() + "/out.bin";
    const std::string errPath = dir.path() + "/err.txt";
    if (!writeFile(scriptPath, script) || !writeFile(inPath, input)) {
        run.error = "cannot write the script or its input under " + dir.path();
        return run;
    }
    const char* env = std::getenv("VS_REFERENCE_PYTHON");
    const std::string python = (env && *env) ? env : "/usr/bin/python3";

    pid_t pid = fork();
    if (pid < 0) {
        run.error = "fork failed";
        return run;
    }
    if (pid == 0) {
        FILE* err = std::freopen(errPath.c_str(), "w", stderr);
        (void)err;
        // numpy's OpenBLAS threads only slow these small checks down.
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        // The interpreter consumes -I (isolated mode, which ignores PYTHON* variables and the
        // user's site-packages), so the input path is still sys.argv[1].
        execl(python.c_str(), python.c_str(), "-I", scriptPath.c_str(), inPath.c_str(), outPath.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, not the exit code: on Linux, exit code 1 shows as 256.
        run.error = python + " failed (status " + std::to_string(status) + "): " + readFile(errPath);
        return run;
    }
    run.ok = true;
    run.output = readFile(outPath);
    return run;
}

}  // namespace vs_test
