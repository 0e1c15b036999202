/*
 * Hands out anonymous memory by name inside one process. create() maps pages and enters them in a
 * registry, open() looks the name up there, and both return a Mapping that shares ownership of the
 * Region. The pages are unmapped when the last shared_ptr goes, whether a Mapping or the registry
 * held it, so removing a name does not take memory away from its holders. The registry's mutex
 * guards the lookups and changes of names.
 */
#include "core/platform/web_shm/Region.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zovizid::platform::web_shm {

namespace {

// The process-wide registry of names. Made on first use and never destroyed,
// so that mappings released during static destruction still find it. Its
// mutex is a leaf: nothing else is locked while it is held.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Region>> regions;  // guarded by mutex
    // Regions kept mapped for the rest of the process (setUnmapOnRelease(false)).
    std::vector<std::shared_ptr<Region>> kept;                // guarded by mutex
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

void setError(int* error, int value) {
    if (error != nullptr) {
        *error = value;
    }
}

size_t roundToPages(size_t size) {
    const size_t page = static_cast<size_t>(getpagesize());
    // With 4096-byte pages, 20 bytes become 4096 and 4097 become 8192.
    return (size + page - 1) / page * page;
}

}  // namespace

Region::Region(void* address_, size_t size_, size_t mappedLength_)
    : address(address_), size(size_), mappedLength(mappedLength_) {}

Region::~Region() {
    if (address != nullptr) {
        munmap(address, mappedLength);
    }
}

Mapping::Mapping(std::string name, std::shared_ptr<Region> region, size_t size, bool created)
    : name_(std::move(name)),
      region_(std::move(region)),
      size_(size),
      created_(created),
      removeOnRelease_(created),
      unmapOnRelease_(true) {}

Mapping::~Mapping() {
    release();
}

void* Mapping::data() const {
    return region_ ? region_->address : nullptr;
}

void Mapping::release() {
    if (!region_) {
        return;
    }
    Registry& reg = registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (!unmapOnRelease_) {
            // The registry is never destroyed, so this extra reference keeps the pages mapped; the
            // name may still be removed below.
            reg.kept.push_back(region_);
        }
        if (created_ && removeOnRelease_) {
            // A newer create() may have taken the name over; its entry is not
            // ours to remove.
            auto it = reg.regions.find(name_);
            if (it != reg.regions.end() && it->second == region_) {
                reg.regions.erase(it);
            }
        }
    }
    // Dropped after the lock is released: if this is the last reference, munmap runs without
    // holding up other users of the registry. The null region_ also makes data() return null from
    // now on.
    region_.reset();
}

std::unique_ptr<Mapping> create(const std::string& name, size_t size, int* error) {
    if (size == 0) {
        setError(error, EINVAL);
        return nullptr;
    }
    const size_t length = roundToPages(size);
    errno = 0;
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        setError(error, errno != 0 ? errno : ENOMEM);
        return nullptr;
    }
    auto region = std::make_shared<Region>(address, size, length);
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        // The name becomes visible here, while the region still holds only zeros, so an opener has
        // to check the content itself, as openExisting() does with the magic.
        reg.regions[name] = region;
    }
    return std::make_unique<Mapping>(name, std::move(region), size, true);
}

std::unique_ptr<Mapping> open(const std::string& name, size_t size, int* error) {
    if (size == 0) {
        setError(error, EINVAL);
        return nullptr;
    }
    std::shared_ptr<Region> region;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.regions.find(name);
        if (it == reg.regions.end()) {
            setError(error, ENOENT);
            return nullptr;
        }
        // Compared with the size asked at creation, not the rounded length: a region created with
        // 20 bytes refuses an open() for 32, although a whole page is mapped.
        if (it->second->size < size) {
            setError(error, EINVAL);
            return nullptr;
        }
        // Copied under the lock, so the region survives if its name is removed before the Mapping
        // is built.
        region = it->second;
    }
    return std::make_unique<Mapping>(name, std::move(region), size, false);
}

bool exists(const std::string& name) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.regions.count(name) != 0;
}

void unlink(const std::string& name) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.regions.erase(name);
}

}  // namespace zovizid::platform::web_shm
