// Named memory regions shared by the service half and the client half of the
// receiver API, which run in one process. Names live only in a process-wide
// registry; nothing is created in the file system.
//
// Failures are returned as errno values through an optional int*: 2 unknown
// name, 22 bad size or kind, 12 (or mmap's errno) no memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zovizid::platform::web_shm {

// One anonymous private mapping; unmapped when the last reference goes.
struct Region {
    Region(void* address, size_t size, size_t mappedLength);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    void* const address;        // null when mapping failed
    const size_t size;          // as asked at creation
    const size_t mappedLength;  // size rounded up to whole pages
};

// A user's view of a named region, as handed out by create() and open().
// Not thread-safe itself; the memory it points to is shared.
class Mapping {
public:
    Mapping(std::string name, std::shared_ptr<Region> region, size_t size, bool created);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    void* data() const;
    int fd() const { return -1; }  // no file behind a region
    size_t size() const { return size_; }
    const std::string& name() const { return name_; }
    bool created() const { return created_; }

    // false keeps the region mapped for the rest of the process after release.
    void setUnmapOnRelease(bool unmap) { unmapOnRelease_ = unmap; }
    // Whether releasing a created Mapping takes its name out of the registry.
    void setRemoveOnRelease(bool remove) { removeOnRelease_ = remove; }

    // The work of the destructor; a second call does nothing.
    void release();

private:
    std::string name_;
    std::shared_ptr<Region> region_;
    size_t size_;
    bool created_;
    bool removeOnRelease_;
    bool unmapOnRelease_;
};

// Makes a new zero-filled region under name. A name already registered is
// taken over by the new region; holders of the old one keep it.
std::unique_ptr<Mapping> create(const std::string& name, size_t size, int* error);

// Maps the region registered under name; fails with 2 for an unknown name and
// with 22 for size 0 or a region created smaller than size.
std::unique_ptr<Mapping> open(const std::string& name, size_t size, int* error);

bool exists(const std::string& name);

// Takes the name out of the registry; mapped holders keep the memory.
void unlink(const std::string& name);

}  // namespace zovizid::platform::web_shm
