// The stand-in's handle table. Every handle is an id that is looked up here on
// use: ids are never reused, so a stale handle finds nothing and a handle of
// another kind is refused, as Win32 fails such calls instead of crashing.
#ifndef TIFFFILTER_PLATFORM_POSIX_OBJECTS_H
#define TIFFFILTER_PLATFORM_POSIX_OBJECTS_H

#include <stdint.h>

#include <memory>
#include <mutex>

namespace standin {

enum class ObjectKind {
    Heap,
    File,
    Global,
    Cursor,
    Bitmap,
    Palette,
    MemoryDC,
    MetafileDC,
    Metafile,
    Thread,
};

struct Object {
    explicit Object(ObjectKind k) : kind(k) {}
    virtual ~Object() = default;
    const ObjectKind kind;
};

// The lock that guards the table and every object in it. Calls that use an
// object hold it for the whole call.
std::recursive_mutex &ObjectLock();

// Adds an object and returns its handle value (never 0, never -1).
uintptr_t RegisterObject(std::unique_ptr<Object> object);
// Adds an object that is never counted as live and never deleted (stock objects).
uintptr_t RegisterPermanentObject(std::unique_ptr<Object> object);
bool IsPermanentObject(uintptr_t handle);

// The object of that handle if it is alive and of that kind, else null.
// The caller holds ObjectLock() while it uses the result.
Object *FindObject(uintptr_t handle, ObjectKind kind);
// The object of that handle whatever its kind, or null.
Object *FindAnyObject(uintptr_t handle);
// Removes and returns the object; null when it is not alive or not of that kind.
std::unique_ptr<Object> RemoveObject(uintptr_t handle, ObjectKind kind);

uint64_t CountLiveObjects(bool (*selected)(ObjectKind));

// True when an allocation of this many bytes is above the cap a test set.
bool ExceedsAllocationCap(uint64_t bytes);

template <typename T>
T *FindAs(uintptr_t handle, ObjectKind kind) {
    return static_cast<T *>(FindObject(handle, kind));
}

template <typename H>
uintptr_t HandleValue(H handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

template <typename H>
H MakeHandle(uintptr_t value) {
    return reinterpret_cast<H>(value);
}

}  // namespace standin

#endif
