// What a handle of a mutex or semaphore keeps about where its object lives:
// in a named region it created or opened, or in the handle itself when
// unnamed (and after destruction, so a late call reads a dead local object
// instead of an unmapped page).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/platform/web_shm/Region.h"

namespace zovizid::platform::web_shm {

template <typename Object>
class ObjectHandle {
public:
    void* address() const { return object_; }
    int fd() const { return -1; }
    const std::string& name() const { return name_; }
    bool created() const { return created_; }

protected:
    ObjectHandle() = default;

    void attachLocal() {
        object_ = &local_;
        created_ = true;
    }

    void attachMapping(std::unique_ptr<Mapping> mapping, const std::string& name, bool created) {
        object_ = static_cast<Object*>(mapping->data());
        mapping_ = std::move(mapping);
        name_ = name;
        created_ = created;
    }

    // Maps an existing named object; EINVAL when the region holds another kind.
    static std::unique_ptr<Mapping> openExisting(const std::string& name, uint32_t magic, int* error) {
        auto mapping = web_shm::open(name, sizeof(Object), error);
        if (!mapping) {
            return nullptr;
        }
        auto* object = static_cast<Object*>(mapping->data());
        if (std::atomic_ref<uint32_t>(object->magic).load(std::memory_order_acquire) != magic) {
            if (error != nullptr) {
                *error = EINVAL;
            }
            return nullptr;
        }
        return mapping;
    }

    // True only at the first call: destruction runs once per handle.
    bool beginDestroy() {
        if (destroyed_) {
            return false;
        }
        destroyed_ = true;
        return true;
    }

    // Only the creator of a named object may declare it dead to the others.
    bool createdNamed() const { return created_ && mapping_ != nullptr; }

    void detach() {
        name_.clear();
        mapping_.reset();
        object_ = &local_;
    }

    Object* object_ = nullptr;
    Object local_{};

private:
    std::unique_ptr<Mapping> mapping_;  // empty for a local object
    std::string name_;
    bool created_ = false;
    bool destroyed_ = false;
};

}  // namespace zovizid::platform::web_shm
