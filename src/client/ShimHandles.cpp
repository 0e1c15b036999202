/*
 * Keeps the objects behind the shim's handles and turns a handle back into its object. Adding an
 * object stores it in a slot and packs slot and generation into the handle; a look-up unpacks and
 * checks both under the table's lock and gives back a shared reference, which the typed finders
 * also check for the expected type. Taking an object out changes the slot's generation, so the old
 * handle stops matching before the slot is used again.
 */
#include "client/ShimHandles.h"

#include <cstring>

namespace zovizid::client {

void copyShimName(char (&buffer)[kShimNameBytes], const char* name) {
    std::memset(buffer, 0, sizeof(buffer));
    if (name != nullptr) {
        // The last byte stays zero from the memset, so a longer name is cut but still terminated.
        std::strncpy(buffer, name, sizeof(buffer) - 1);
    }
}

ShimHandleTable& ShimHandleTable::instance() {
    // Never destroyed: handles may be closed from static destructors.
    static ShimHandleTable* table = new ShimHandleTable();
    return *table;
}

// The caller holds mutex_. The low half is the index plus one, so a null handle never decodes:
// 0x0000000300000005 gives index 4 and generation 3, and is live only while slot 4 still has
// generation 3 and an object.
bool ShimHandleTable::decode(void* handle, size_t* index, uint32_t* generation) const {
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    const auto low = static_cast<uint32_t>(value & 0xFFFFFFFFu);
    if (low == 0) {
        return false;
    }
    *index = static_cast<size_t>(low - 1);
    *generation = static_cast<uint32_t>(value >> 32);
    return *index < slots_.size() && slots_[*index].generation == *generation &&
           slots_[*index].object != nullptr;
}

void* ShimHandleTable::add(std::shared_ptr<ShimObject> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t index = 0;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = slots_.size();
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    // The first object of a new table gets index 0 and generation 1, which makes the value
    // 0x100000001.
    const uint64_t value = (static_cast<uint64_t>(slot.generation) << 32) |
                           static_cast<uint64_t>(index + 1);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

std::shared_ptr<ShimObject> ShimHandleTable::find(void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t index = 0;
    uint32_t generation = 0;
    if (!decode(handle, &index, &generation)) {
        return nullptr;
    }
    return slots_[index].object;
}

std::shared_ptr<ShimObject> ShimHandleTable::take(
    void* handle, const std::function<bool(const ShimObject&)>& accept) {
    std::shared_ptr<ShimObject> object;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t index = 0;
        uint32_t generation = 0;
        // accept runs with mutex_ held, so it must not call back into the table.
        if (!decode(handle, &index, &generation) || !accept(*slots_[index].object)) {
            return nullptr;
        }
        Slot& slot = slots_[index];
        object = std::move(slot.object);
        slot.object.reset();
        // Generation 0 is never handed out, so a wrapped counter skips it.
        slot.generation = slot.generation + 1 == 0 ? 1 : slot.generation + 1;
        freeSlots_.push_back(index);
    }
    // The object's destructor (which may wake waiters) runs outside the lock.
    return object;
}

size_t ShimHandleTable::slotCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

namespace {

template <typename T>
std::shared_ptr<T> findTyped(void* handle, ShimType type) {
    auto object = ShimHandleTable::instance().find(handle);
    if (!object || object->type != type) {
        return nullptr;
    }
    // Each object's type is const and set by its constructor, so the check above is what makes
    // this static cast valid.
    return std::static_pointer_cast<T>(std::move(object));
}

}  // namespace

std::shared_ptr<zovizid_SyncHandle> findSync(void* handle) {
    return findTyped<zovizid_SyncHandle>(handle, ShimType::Sync);
}

std::shared_ptr<zovizid_MappingHandle> findMapping(void* handle) {
    return findTyped<zovizid_MappingHandle>(handle, ShimType::Mapping);
}

std::shared_ptr<zovizid_Event> findEvent(void* handle) {
    return findTyped<zovizid_Event>(handle, ShimType::Event);
}

unsigned platformTimeoutMs(uint64_t ms) {
    return ms >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(ms);
}

}  // namespace zovizid::client
