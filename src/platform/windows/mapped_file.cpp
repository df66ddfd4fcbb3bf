#include "platform/mapped_file.h"

#include <string.h>

#include "platform/win32.h"

MapOutcome MapWholeFile(const FilterPathChar *path, uint64_t mostBytes, MappedFile *file) {
    memset(file, 0, sizeof *file);
    HANDLE handle = path != nullptr ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                    : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) return MAP_CANNOT_OPEN;
    file->handles[0] = handle;
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size) || size.QuadPart < 0)
        return MAP_CANNOT_OPEN;
    file->size = static_cast<uint64_t>(size.QuadPart);
    if (file->size == 0) return MAP_EMPTY;
    if (file->size > mostBytes) return MAP_TOO_LARGE;
    HANDLE section = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return MAP_NOT_MAPPED;
    file->handles[1] = section;
    file->data = static_cast<const uint8_t *>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    return file->data != nullptr ? MAP_DONE : MAP_NOT_MAPPED;
}

void UnmapWholeFile(MappedFile *file) {
    if (file->data != nullptr) UnmapViewOfFile(file->data);
    if (file->handles[1] != nullptr) CloseHandle(file->handles[1]);
    if (file->handles[0] != nullptr) CloseHandle(file->handles[0]);
    memset(file, 0, sizeof *file);
}
