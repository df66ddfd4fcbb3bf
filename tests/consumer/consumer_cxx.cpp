// The same host program as consumer.c, compiled as C++: the public header
// must serve both languages.
#include "consumer.c"
