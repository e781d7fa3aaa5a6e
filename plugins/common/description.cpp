// The standard library description: string 1 of the module's string table.
#include "plugins/common/frame.h"

LUMO_PLUGIN_EXPORT const char* LibDescription() { return GetString(1); }
