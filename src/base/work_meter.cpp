#include "base/work_meter.h"

#ifdef TIFFFILTER_WORK_METERED

WorkMeter *ThreadWorkMeter() {
    static thread_local WorkMeter meter = {0, 0, 0, 0, 0, 0};
    return &meter;
}

#endif
