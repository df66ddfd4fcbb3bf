#include "platform/mapped_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MapOutcome MapWholeFile(const FilterPathChar *path, uint64_t mostBytes, MappedFile *file) {
    memset(file, 0, sizeof *file);
    // Not blocking: a FIFO's open would wait for a writer.
    const int descriptor = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (descriptor < 0) return MAP_CANNOT_OPEN;
    file->handles[0] = reinterpret_cast<void *>(static_cast<intptr_t>(descriptor) + 1);
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return MAP_CANNOT_OPEN;
    file->size = static_cast<uint64_t>(info.st_size);
    if (file->size == 0) return MAP_EMPTY;
    if (file->size > mostBytes) return MAP_TOO_LARGE;
    void *view = mmap(nullptr, static_cast<size_t>(file->size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (view == MAP_FAILED) return MAP_NOT_MAPPED;
    file->data = static_cast<const uint8_t *>(view);
    return MAP_DONE;
}

void UnmapWholeFile(MappedFile *file) {
    if (file->data != nullptr) munmap(const_cast<uint8_t *>(file->data), static_cast<size_t>(file->size));
    if (file->handles[0] != nullptr)
        close(static_cast<int>(reinterpret_cast<intptr_t>(file->handles[0]) - 1));
    memset(file, 0, sizeof *file);
}
