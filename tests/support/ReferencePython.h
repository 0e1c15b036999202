// Reference checks against numpy/scipy, computed by Debian's own python3.
#pragma once

#include <string>
#include <vector>

namespace vs_test {

struct PythonRun {
    bool ok = false;       // the script ran and exited 0
    std::string output;    // bytes the script wrote to sys.argv[2]
    std::string error;     // what went wrong (the script's stderr or the spawn failure)
};

// Runs `script` with the reference python3 (VS_REFERENCE_PYTHON, else /usr/bin/python3).
// The script finds `input` in the file named by sys.argv[1] and writes its result
// to the file named by sys.argv[2].
PythonRun runReferencePython(const std::string& script, const std::string& input = {});

// Packs or unpacks a vector as raw little-endian bytes (numpy's frombuffer/tobytes).
template <typename T>
std::string toBytes(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}
template <typename T>
std::vector<T> fromBytes(const std::string& s) {
    std::vector<T> v(s.size() / sizeof(T));
    if (!v.empty()) {
        __builtin_memcpy(v.data(), s.data(), v.size() * sizeof(T));
    }
    return v;
}

}  // namespace vs_test
