#include "option_table.h"

const struct option kToolOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},
    {"json", no_argument, nullptr, 'J'},
    {"classic", no_argument, nullptr, 'C'},
    {"extended", no_argument, nullptr, 'x'},
    {"page", required_argument, nullptr, 'P'},
    {"background", required_argument, nullptr, 'B'},
    {"depth", required_argument, nullptr, 'D'},
    {"format", required_argument, nullptr, 'f'},
    {"png-level", required_argument, nullptr, 'L'},
    {"jobs", required_argument, nullptr, 'j'},
    {"threads", required_argument, nullptr, 'T'},
    {"fit", required_argument, nullptr, 'F'},
    {nullptr, 0, nullptr, 0},
};

const char kToolShortOptions[] = ":hVvxf:j:";
