// Defines the Core Audio interface identifiers and property keys that the library passes
// to the platform; the Windows headers only declare them unless <initguid.h> comes first.
// This defines every identifier those headers declare, each in a section of its own; the
// link keeps only the ones the library references.
#include <initguid.h>

#include "../platform.h"
