/* The few Windows declarations that the MSVC-ABI proof host needs, in place of the Windows
 * SDK's windows.h: the mingw-w64 headers do not serve the MSVC target, and this host links
 * no C runtime. The types are those of the Windows ABI; the functions are the system's,
 * bound through mingw-w64's import libraries. */
#ifndef SORBEL_MSVC_HOST_WINDOWS_H
#define SORBEL_MSVC_HOST_WINDOWS_H

#define WINAPI __stdcall
#define TRUE 1
#define FALSE 0

typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef unsigned long DWORD;
typedef long HRESULT;
typedef __WCHAR_TYPE__ WCHAR; /* 16-bit on Windows */
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef struct HWND__* HWND;
typedef struct _GUID {
    unsigned long Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
} GUID;

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define HWND_MESSAGE ((HWND)(__INTPTR_TYPE__)-3)
#define COINIT_APARTMENTTHREADED 0x2
#define WM_APP 0x8000

__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD handle);
__declspec(dllimport) BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(UINT code);
__declspec(dllimport) HWND WINAPI CreateWindowExW(DWORD exStyle, const WCHAR* className, const WCHAR* windowName,
                                                  DWORD style, int x, int y, int width, int height, HWND parent,
                                                  void* menu, HINSTANCE instance, void* parameter);
__declspec(dllimport) BOOL WINAPI DestroyWindow(HWND window);
__declspec(dllimport) int __cdecl wsprintfA(char* buffer, const char* format, ...);
__declspec(dllimport) HRESULT WINAPI CoInitializeEx(void* reserved, DWORD flags);
__declspec(dllimport) void WINAPI CoUninitialize(void);

#endif
