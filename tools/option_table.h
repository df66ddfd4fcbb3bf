// The options the tool's parser accepts: the one table behind getopt_long,
// the help and the bash completion (a test holds the completion to it).
#ifndef TIFFFILTER_TOOLS_OPTION_TABLE_H
#define TIFFFILTER_TOOLS_OPTION_TABLE_H

#include <getopt.h>

// getopt_long's table, ended by a zeroed entry. An option without a short
// form has a value above 255 or a letter that the short string does not hold.
extern const struct option kToolOptions[];
// getopt_long's short options ("hVvxf:j:"), led by ':' so that a missing
// value is told apart from an unknown option.
extern const char kToolShortOptions[];

#endif
