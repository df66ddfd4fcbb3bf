/*
 * Maps integer handle values to objects and owns those objects until they are removed.
 * Registration goes through Add, which hands out rising ids; lookups return borrowed pointers,
 * while RemoveObject passes ownership back to its caller. One process-wide recursive lock guards
 * the table and its set of permanent ids, which can be found but are neither removed nor counted.
 */
#include "platform/posix/objects.h"

#include <unordered_map>
#include <unordered_set>

namespace standin {

namespace {

struct Table {
    std::unordered_map<uintptr_t, std::unique_ptr<Object>> objects;
    std::unordered_set<uintptr_t> permanent;
    uintptr_t nextId = 0x1000;
};

// Never destroyed: objects may be used from static destructors (module detach).
Table &TheTable() {
    static Table *table = new Table;
    return *table;
}

// The first object gets 0x1000, the next 0x1004; removal leaves nextId alone, so an old id does
// not come back.
uintptr_t Add(std::unique_ptr<Object> object, bool permanent) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Table &table = TheTable();
    // Steps of 4 keep ids apart from small integers and from -1.
    uintptr_t id = table.nextId;
    table.nextId += 4;
    table.objects.emplace(id, std::move(object));
    if (permanent) table.permanent.insert(id);
    return id;
}

}  // namespace

// Recursive because a caller that already holds it for a whole call enters it again inside
// FindObject or RemoveObject; a plain mutex would deadlock there.
std::recursive_mutex &ObjectLock() {
    static std::recursive_mutex *lock = new std::recursive_mutex;
    return *lock;
}

uintptr_t RegisterObject(std::unique_ptr<Object> object) { return Add(std::move(object), false); }

uintptr_t RegisterPermanentObject(std::unique_ptr<Object> object) {
    return Add(std::move(object), true);
}

bool IsPermanentObject(uintptr_t handle) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    return TheTable().permanent.count(handle) != 0;
}

Object *FindAnyObject(uintptr_t handle) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    auto &objects = TheTable().objects;
    auto found = objects.find(handle);
    return found == objects.end() ? nullptr : found->second.get();
}

Object *FindObject(uintptr_t handle, ObjectKind kind) {
    Object *object = FindAnyObject(handle);
    return object != nullptr && object->kind == kind ? object : nullptr;
}

std::unique_ptr<Object> RemoveObject(uintptr_t handle, ObjectKind kind) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Table &table = TheTable();
    if (table.permanent.count(handle) != 0) return nullptr;
    auto found = table.objects.find(handle);
    if (found == table.objects.end() || found->second->kind != kind) return nullptr;
    // Moved out before the erase, which would otherwise destroy the object; the caller decides
    // when its destructor runs.
    std::unique_ptr<Object> object = std::move(found->second);
    table.objects.erase(found);
    return object;
}

uint64_t CountLiveObjects(bool (*selected)(ObjectKind)) {
    std::lock_guard<std::recursive_mutex> hold(ObjectLock());
    Table &table = TheTable();
    uint64_t count = 0;
    for (auto &entry : table.objects) {
        if (table.permanent.count(entry.first) == 0 && selected(entry.second->kind)) count++;
    }
    return count;
}

}  // namespace standin
