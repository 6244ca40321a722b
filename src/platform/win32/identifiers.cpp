// Defines the Core Audio interface identifiers and property keys that the library passes
// to the platform; the Windows headers only declare them unless <initguid.h> comes first.
#include <initguid.h>

#include "../platform.h"
