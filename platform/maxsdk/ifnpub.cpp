/*
 * Gives FPInterface an out-of-line destructor that does no work.
 */
#include "platform/maxsdk/ifnpub.h"

FPInterface::~FPInterface() = default;
