// The net module's headers are split by concern; see net/net.h.
#include "net/net.h"
