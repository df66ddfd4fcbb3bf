// The import behind ImportGR.
#ifndef TIFFFILTER_FILTER_HOST_IMPORT_H
#define TIFFFILTER_FILTER_HOST_IMPORT_H

#include "platform/win32.h"
#include "tifffilter.h"

// ImportGR, reading the file's bytes as RenderToMetafileWithOptions does with
// options (null: the classic reader, ImportGR exactly). Wait cursor, fault
// guard, results and what *picture holds afterwards as the header states for
// ImportGR.
FilterResult ImportPictureFile(HANDLE hostHandle, ImportFileSpec *fileSpec,
                               ImportedPicture *picture, const FilterOptions *options);

#endif
