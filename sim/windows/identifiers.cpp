// Defines the Core Audio interface identifiers and property keys that the simulated objects
// compare with; the Windows headers only declare them unless <initguid.h> comes first.
#include <initguid.h>

#include "platform/platform.h"
