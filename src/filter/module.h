// Module frame: DllMain (which makes FilterHeap), the result-code table and
// the wait cursor.
#ifndef TIFFFILTER_FILTER_MODULE_H
#define TIFFFILTER_FILTER_MODULE_H

#include "base/heap.h"
#include "tifffilter.h"

// Name ("FILTER_ERR_BAD_DATA") and meaning of a result code; "unknown result
// code" for a value outside the set.
const char *ResultCodeName(FilterResult result);
const char *ResultCodeMeaning(FilterResult result);

// Name ("FILTER_REASON_TILED") and words ("tiled images are not read") of a
// reason; "FILTER_REASON_UNKNOWN" and "" for a value outside the set.
const char *ReasonName(FilterReason reason);
const char *ReasonText(FilterReason reason);
// ReasonText, but "an unknown reason" for a value outside the set.
const char *ReasonWords(FilterReason reason);

// Wait-cursor bracket: shows the wait cursor and returns the cursor that was
// current before (possibly null); CloseWaitCursor puts it back.
HCURSOR OpenWaitCursor();
void CloseWaitCursor(HCURSOR previousCursor);

#endif
