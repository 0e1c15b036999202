// Named mappings of the OS shim, on the web_shm regions.
#include <cstdio>
#include <cstring>

#include "client/OsShim.h"
#include "client/ShimHandles.h"

namespace web_shm = zovizid::platform::web_shm;
using zovizid::client::zovizid_MappingHandle;
using zovizid::client::ShimHandleTable;
using zovizid::client::ShimObject;
using zovizid::client::ShimType;

namespace {

void* addMapping(std::unique_ptr<web_shm::Mapping> mapping, const char* name, uint32_t size) {
    auto handle = std::make_shared<zovizid_MappingHandle>();
    handle->address = mapping ? mapping->data() : nullptr;
    handle->size = size;
    handle->mapping = std::move(mapping);
    zovizid::client::copyShimName(handle->name, name);
    return ShimHandleTable::instance().add(std::move(handle));
}

std::shared_ptr<zovizid_MappingHandle> takeMapping(void** slot) {
    auto taken = ShimHandleTable::instance().take(
        *slot, [](const ShimObject& object) { return object.type == ShimType::Mapping; });
    return std::static_pointer_cast<zovizid_MappingHandle>(std::move(taken));
}

}  // namespace

int zovizid_MappingCreate(void** handle, const char* name, uint32_t size, void** address) {
    if (handle == nullptr || name == nullptr) {
        return 1;
    }
    auto mapping = web_shm::create(name, size, nullptr);
    if (!mapping) {
        return 1;
    }
    void* data = mapping->data();
    *handle = addMapping(std::move(mapping), name, size);
    if (address != nullptr) {
        *address = data;
    }
    return 0;
}

int zovizid_MappingOpen(void** handle, const char* name, uint32_t size, void** address) {
    if (handle == nullptr || name == nullptr) {
        return 1;
    }
    int error = 0;
    auto mapping = web_shm::open(name, size, &error);
    if (!mapping) {
        std::fprintf(stderr, "shm_open: %s\n", std::strerror(error));
        *handle = addMapping(nullptr, name, size);
        return 1;
    }
    void* data = mapping->data();
    *handle = addMapping(std::move(mapping), name, size);
    if (address != nullptr) {
        *address = data;
    }
    return 0;
}

// A closed handle lets go of its region like any other user: the memory
// stays while the creator or another opener holds it and is unmapped with the
// last of them, so selecting and releasing receivers over and over does not
// pile up mapped regions for the life of the process.
int zovizid_MappingClose(void** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return 0;
    }
    if (!takeMapping(handle)) {
        return 1;
    }
    *handle = nullptr;
    return 0;
}

int zovizid_MappingRelease(void** handle, void** address) {
    if (handle == nullptr || *handle == nullptr) {
        return 0;
    }
    if (!takeMapping(handle)) {
        return 1;
    }
    *handle = nullptr;
    if (address != nullptr) {
        *address = nullptr;
    }
    return 0;
}
