/* Base Windows types for the native (non-Windows) build.
 * Written for this library from the public Windows API conventions; usable from C and C++. */
#ifndef SORBEL_PLATFORM_NATIVE_WINTYPES_H
#define SORBEL_PLATFORM_NATIVE_WINTYPES_H

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define STDMETHODCALLTYPE

typedef int32_t HRESULT;
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint16_t WORD;
typedef uint16_t VARTYPE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;

#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;

typedef struct HWND__* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID* LPCGUID;

#endif
