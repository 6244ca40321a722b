/* Sorbel.dll: playback and microphone volume control for a host application over Windows
 * Core Audio.
 *
 * Every function returns a result code (SORBEL_RESULT_OK, 0, on success) except
 * GetCountEndpoint, GetDefaultEndpointIndex, GetBoundEndpointIndex and their capture
 * counterparts (GetCountCaptureEndpoint, the four GetDefault...Index of 28..30 and
 * GetBoundCaptureEndpointIndex), which return a count or an index, -1 on failure. Volumes are whole numbers 0..100; mute states are BOOL. The host calls the
 * functions from one thread at a time, on threads that have initialised COM, and calls
 * Uninitialize before it unloads the library.
 *
 * The same header serves the 32-bit (x86) and the 64-bit (x64) DLL. A host links an import
 * library (Sorbel.lib with Visual C++ and other MSVC-ABI toolchains, libSorbel.dll.a with
 * mingw-w64; the declarations below then bind to the DLL's undecorated names), uses the CMake
 * package (find_package(Sorbel), target Sorbel::Sorbel), or loads Sorbel.dll with LoadLibrary
 * and finds each function with GetProcAddress by its name or its ordinal (the number before
 * each declaration). */
#ifndef SORBEL_H
#define SORBEL_H

#if defined(_WIN32)
#include <windows.h>
#else
/* The project's own native build, against its declarations of the Windows types; the copy
 * of this header that ships with the DLL has the first branch alone. */
#include "wintypes.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SORBEL_API
#define SORBEL_API
#endif

/* The library's version. The build writes the project version into the copy of this header
 * that it ships beside the DLL and in the release; the version resource of Sorbel.dll carries
 * the same numbers. */
#define SORBEL_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define SORBEL_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define SORBEL_VERSION_PATCH @PROJECT_VERSION_PATCH@

/* Result codes. They are plain values: compare them for equality. */
#define SORBEL_RESULT_OK 0
#define SORBEL_RESULT_ALREADY 1                /* context exists / an endpoint is bound already */
#define SORBEL_RESULT_FAILED 0x10              /* a platform call on the endpoint or session failed */
#define SORBEL_RESULT_BAD_ARGUMENT 0x11        /* null buffer or pointer, or index out of range */
#define SORBEL_RESULT_NO_MEMORY 0x12           /* the library could not allocate its state */
#define SORBEL_RESULT_NOT_READY 0x1001         /* not initialised, or no endpoint bound */
#define SORBEL_RESULT_NO_ENUMERATOR 0x1002     /* the device enumerator cannot be created */
#define SORBEL_RESULT_ENUM_FAILED 0x1004       /* the endpoints cannot be listed or counted */
#define SORBEL_RESULT_NO_DEVICE 0x1005         /* the endpoint at the index cannot be obtained */
#define SORBEL_RESULT_NO_ENDPOINT_VOLUME 0x1006 /* the endpoint's volume control cannot be activated */
#define SORBEL_RESULT_REGISTER_FAILED 0x1007   /* the endpoint change notification cannot be registered */
#define SORBEL_RESULT_APP_MODE_OFF 0x1008      /* a session setting asked for in linked mode */

/* Modes of InitializeEndPoint. */
#define SORBEL_APP_VOLUME_LINKED 0   /* session volume folded into the master volume */
#define SORBEL_APP_VOLUME_SEPARATE 1 /* session volume and mute are the host's own */

/* Message number posted when the host gives none. */
#define SORBEL_DEFAULT_NOTIFY_MESSAGE 977

/* Name buffers of GetEndPointName (and id buffers of GetEndPointId) must hold this many
 * WCHAR; longer names are truncated. */
#define SORBEL_NAME_CHARS 512

/* The wParam of the endpoint messages (SetNotifyParamForEndpoints); lParam is 0. */
#define SORBEL_ENDPOINTS_CHANGED 1    /* a render endpoint came or went, or became active or inactive */
#define SORBEL_DEFAULT_CHANGED 2      /* the default render endpoint of the console role changed */
#define SORBEL_BOUND_ENDPOINT_LOST 3  /* the render binding is lost, once per binding (it stays until undone) */
#define SORBEL_NAMES_CHANGED 4        /* a render endpoint's interface name or device description changed */
#define SORBEL_CAPTURE_ENDPOINTS_CHANGED 5   /* a capture endpoint came or went, or became active or inactive */
#define SORBEL_CAPTURE_DEFAULT_CHANGED 6     /* the default capture endpoint of the console role changed */
#define SORBEL_BOUND_CAPTURE_ENDPOINT_LOST 7 /* the capture binding is lost, once per capture binding */
#define SORBEL_CAPTURE_NAMES_CHANGED 8       /* a capture endpoint's names changed */
#define SORBEL_COMMUNICATIONS_DEFAULT_CHANGED 9          /* the render default of the communications role changed */
#define SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED 10 /* the capture default of the communications role changed */

/* 1: creates the library state; SORBEL_RESULT_ALREADY if it exists. */
SORBEL_API INT WINAPI Initialize(void);
/* 2: undoes any binding and releases everything; always SORBEL_RESULT_OK. */
SORBEL_API INT WINAPI Uninitialize(void);
/* 3: number of active render endpoints, or -1. */
SORBEL_API INT WINAPI GetCountEndpoint(void);
/* 4: index of the default render endpoint (0 when there is none), or -1. */
SORBEL_API INT WINAPI GetDefaultEndpointIndex(void);
/* 5: interface name and device description of an endpoint, into buffers of SORBEL_NAME_CHARS. */
SORBEL_API INT WINAPI GetEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc);
/* 6: binds an endpoint and the host's session on it; window/message receive master changes. */
SORBEL_API INT WINAPI InitializeEndPoint(UINT index, INT appVolumeMode, HWND window, UINT message);
/* 7: undoes the binding. */
SORBEL_API INT WINAPI UninitializeEndPoint(void);
/* 8: sets the master change message target; a zero argument keeps its setting. */
SORBEL_API INT WINAPI SetNotifyParam(HWND window, UINT message);
/* 9: master target back to no window and message 977. */
SORBEL_API INT WINAPI ResetNotifyParam(void);
/* 10: sets the endpoint mute. */
SORBEL_API INT WINAPI SetMainMute(BOOL mute);
/* 11: reads the endpoint mute. */
SORBEL_API INT WINAPI GetMainMute(BOOL* muteOut);
/* 12: sets the endpoint master volume, 0..100. */
SORBEL_API INT WINAPI SetMainVolume(UINT volume);
/* 13: reads the endpoint master volume, 0..100. */
SORBEL_API INT WINAPI GetMainVolume(UINT* volumeOut);
/* 14: replaces the event context that marks the library's own changes. */
SORBEL_API INT WINAPI SetNotifyGUID(GUID guid);
/* 15: sets the host session's mute (separate mode only). */
SORBEL_API INT WINAPI SetAppMute(BOOL mute);
/* 16: reads the host session's mute. */
SORBEL_API INT WINAPI GetAppMute(BOOL* muteOut);
/* 17: sets the host session's volume, 0..100 (separate mode only). */
SORBEL_API INT WINAPI SetAppVolume(UINT volume);
/* 18: reads the host session's volume, 0..100. */
SORBEL_API INT WINAPI GetAppVolume(UINT* volumeOut);
/* 19: sets the session change message target (separate mode only). */
SORBEL_API INT WINAPI SetNotifyParamForApp(HWND window, UINT message);
/* 20: session target back to no window and message 977 (separate mode only). */
SORBEL_API INT WINAPI ResetNotifyParamForApp(void);
/* 21: a window starts (or retargets) a watch of the system's endpoints, posting message
 * (0: 977) with a SORBEL_* endpoint wParam; a null window stops it. */
SORBEL_API INT WINAPI SetNotifyParamForEndpoints(HWND window, UINT message);
/* 22: lists the active render endpoints afresh: count, names, default and indices. */
SORBEL_API INT WINAPI RefreshEndpoints(void);
/* 23: the bound endpoint's index in the current list, found by its id, or -1; -1 too once the
 * binding is lost (the platform said its endpoint, session or audio service went, also when
 * one of the same id is back, whatever a later read answers): bind again. */
SORBEL_API INT WINAPI GetBoundEndpointIndex(void);
/* 24: the endpoint's id, the key to remember it by across runs, into a buffer of SORBEL_NAME_CHARS. */
SORBEL_API INT WINAPI GetEndPointId(UINT index, WCHAR* id);

/* The capture (microphone) endpoints, with a list and a binding of their own, independent
 * of the render ones; Uninitialize undoes both bindings and RefreshEndpoints lists both. */
/* 25: number of active capture endpoints, or -1. */
SORBEL_API INT WINAPI GetCountCaptureEndpoint(void);
/* 26: interface name and device description of a capture endpoint, into buffers of SORBEL_NAME_CHARS. */
SORBEL_API INT WINAPI GetCaptureEndPointName(UINT index, WCHAR* interfaceName, WCHAR* deviceDesc);
/* 27: a capture endpoint's id, into a buffer of SORBEL_NAME_CHARS. */
SORBEL_API INT WINAPI GetCaptureEndPointId(UINT index, WCHAR* id);
/* 28: index of the default capture endpoint of the console role, found by its id; -1 when
 * there is none or on failure. */
SORBEL_API INT WINAPI GetDefaultCaptureEndpointIndex(void);
/* 29: index of the default render endpoint of the communications role; -1 when none or on failure. */
SORBEL_API INT WINAPI GetDefaultCommunicationsEndpointIndex(void);
/* 30: index of the default capture endpoint of the communications role; -1 when none or on failure. */
SORBEL_API INT WINAPI GetDefaultCommunicationsCaptureEndpointIndex(void);
/* 31: binds a capture endpoint; window/message (0: 977) receive its volume and mute changes
 * (wParam 0, lParam 0), whoever made them. SORBEL_RESULT_ALREADY when one is bound. */
SORBEL_API INT WINAPI InitializeCaptureEndPoint(UINT index, HWND window, UINT message);
/* 32: undoes the capture binding only. */
SORBEL_API INT WINAPI UninitializeCaptureEndPoint(void);
/* 33: sets the capture endpoint's mute. */
SORBEL_API INT WINAPI SetCaptureMute(BOOL mute);
/* 34: reads the capture endpoint's mute. */
SORBEL_API INT WINAPI GetCaptureMute(BOOL* muteOut);
/* 35: sets the capture endpoint's volume, 0..100. */
SORBEL_API INT WINAPI SetCaptureVolume(UINT volume);
/* 36: reads the capture endpoint's volume, 0..100. */
SORBEL_API INT WINAPI GetCaptureVolume(UINT* volumeOut);
/* 37: sets the capture change message target; a zero argument keeps its setting. */
SORBEL_API INT WINAPI SetNotifyParamForCapture(HWND window, UINT message);
/* 38: capture target back to no window and message 977. */
SORBEL_API INT WINAPI ResetNotifyParamForCapture(void);
/* 39: the bound capture endpoint's index in the current capture list, by its id, or -1; -1
 * too once the capture binding is lost, as for GetBoundEndpointIndex: bind again. */
SORBEL_API INT WINAPI GetBoundCaptureEndpointIndex(void);

#ifdef __cplusplus
}
#endif

#endif
