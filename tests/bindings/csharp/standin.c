/* Stands in, on Linux under Mono, for Sorbel.dll, user32 and kernel32 as SorbelBinding uses
 * them: one thread's message queue, message-only windows with their procedures, and a library
 * that posts a message to its master target on every write, as Sorbel.dll does. */
#include <stdint.h>
#include <string.h>

typedef intptr_t (*wndproc)(void *, uint32_t, intptr_t, intptr_t);
/* Field order and widths follow Win32's WNDCLASSEXW, because the caller fills this memory
   directly. RegisterClassExW checks size against sizeof, which is 80 bytes in a 64-bit build. */
struct window_class { uint32_t size, style; wndproc procedure; int class_extra, window_extra;
                      void *instance, *icon, *cursor, *brush; const uint16_t *menu, *name; void *small_icon; };
struct message { void *window; uint32_t message; intptr_t wparam, lparam; uint32_t time; int x, y; };

static wndproc class_procedure, window_procedure;
/* bound holds the endpoint index, with -1 for none because 0 is a valid index. Calls that need an
   endpoint test bound < 0. */
static int class_registered, window_alive, uninitialized, context, bound = -1, mode, fail_get_main_volume;
static void *master_window, *endpoint_window;
static uint32_t master_message, endpoint_message;
static unsigned master_volume = 30, app_volume = 100;
static int master_mute;
static struct message queue[64];
static int queue_length;
/* An arbitrary non-null handle, compared but never dereferenced. There is one, so a single window
   can exist at a time. */
#define WINDOW ((void *)0x1234)

/* Drops the message silently if the target isn't the live window or 64 are already waiting. A
   cleared master_window is null, so posting after an unbind does nothing. */
static void post(void *window, uint32_t message, intptr_t wparam) {
  if (window == WINDOW && window_alive && queue_length < 64)
    queue[queue_length++] = (struct message){window, message, wparam, 0, 0, 0, 0};
}
/* Widens ASCII to UTF-16 and copies the terminator too. No length is passed, so the caller's
   buffer must have room: "Headphones" takes 11 units. */
static void put(uint16_t *buffer, const char *text) {
  while ((*buffer++ = (uint16_t)*text++)) {}
}

uint16_t RegisterClassExW(struct window_class *c) { class_procedure = c->procedure; return class_registered = c->size == sizeof *c; }
int UnregisterClassW(const uint16_t *name, void *instance) { int was = class_registered; class_registered = 0; return was; }
void *CreateWindowExW(uint32_t ex, const uint16_t *c, const uint16_t *t, uint32_t s, int x, int y, int w, int h,
                      void *parent, void *menu, void *instance, void *parameter) {
  /* -3 is HWND_MESSAGE, so any parent other than the message-only one fails with null. */
  if (!class_registered || parent != (void *)(intptr_t)-3) return 0;
  window_procedure = class_procedure;
  window_alive = 1;
  return WINDOW;
}
int DestroyWindow(void *window) { int was = window == WINDOW && window_alive; window_alive = 0; return was; }
intptr_t DefWindowProcW(void *w, uint32_t m, intptr_t wp, intptr_t lp) { return 0; }
/* The window, range and remove arguments are ignored: the oldest message is always taken off the
   queue. */
int PeekMessageW(struct message *out, void *w, uint32_t a, uint32_t b, uint32_t remove) {
  if (!queue_length) return 0;
  *out = queue[0];
  /* The length drops before the size is computed, so with 3 queued, 2 entries shift down. The
     ranges overlap, hence memmove. */
  memmove(queue, queue + 1, --queue_length * sizeof *queue);
  return 1;
}
int TranslateMessage(struct message *m) { return 0; }
/* Runs the procedure on the caller's stack. Messages still queued when the window is destroyed are
   dispatched to nothing and yield 0. */
intptr_t DispatchMessageW(struct message *m) { return window_alive ? window_procedure(m->window, m->message, m->wparam, m->lparam) : 0; }
/* 0x102 is WAIT_TIMEOUT, returned at once even when messages are queued, so the caller must still
   poll PeekMessageW. */
uint32_t MsgWaitForMultipleObjects(uint32_t n, void *h, int all, uint32_t ms, uint32_t mask) { return 0x102; }
void *GetModuleHandleW(const uint16_t *name) { return (void *)0x400000; }
void *LoadLibraryW(const uint16_t *path) { return 0; }

int Initialize(void) { if (context) return 1; context = 1; return 0; }
int Uninitialize(void) { ++uninitialized; context = 0; bound = -1; master_window = endpoint_window = 0; return 0; }
int GetCountEndpoint(void) { return 2; }
int GetDefaultEndpointIndex(void) { return 1; }
int GetEndPointName(uint32_t index, uint16_t *name, uint16_t *description) {
  if (index >= 2) return 0x11;
  put(name, index ? "Headphones" : "Speakers");
  put(description, index ? "USB Audio" : "High Definition Audio");
  return 0;
}
int GetEndPointId(uint32_t index, uint16_t *id) { if (index >= 2) return 0x11; put(id, index ? "{id-b}" : "{id-a}"); return 0; }
/* An existing binding is tested first, so a second call returns 1 even for a bad index. The mode
   kept here decides whether the app setters work. */
int InitializeEndPoint(uint32_t index, int m, void *window, uint32_t message) {
  if (bound >= 0) return 1;
  if (index >= 2) return 0x11;
  bound = (int)index, mode = m, master_window = window, master_message = message;
  return 0;
}
/* Volume, mute and mode survive, so a later binding reads the last written volume. */
int UninitializeEndPoint(void) { bound = -1; master_window = 0; return 0; }
int SetNotifyParam(void *w, uint32_t m) { return 0; }
int ResetNotifyParam(void) { return 0; }
/* Posts even when the value is unchanged. The message carries no value, so the receiver has to
   read it back. */
int SetMainMute(int mute) { if (bound < 0) return 0x1001; master_mute = mute; post(master_window, master_message, 0); return 0; }
int GetMainMute(int *mute) { if (bound < 0) return 0x1001; *mute = master_mute; return 0; }
int SetMainVolume(uint32_t volume) { if (bound < 0) return 0x1001; master_volume = volume; post(master_window, master_message, 0); return 0; }
/* The forced failure applies only once bound, and leaves *volume untouched. */
int GetMainVolume(uint32_t *volume) { if (bound < 0) return 0x1001; if (fail_get_main_volume) return 0x10; *volume = master_volume; return 0; }
struct guid { uint32_t a; uint16_t b, c; uint8_t d[8]; };
int SetNotifyGUID(struct guid guid) { return bound < 0 ? 0x1001 : 0; }
int SetAppMute(int mute) { return bound < 0 ? 0x1001 : mode == 0 ? 0x1008 : 0; }
int GetAppMute(int *mute) { if (bound < 0) return 0x1001; *mute = 0; return 0; }
/* Being unbound outranks mode 0: 0x1001 comes before 0x1008. Unlike SetMainVolume, this posts
   nothing. */
int SetAppVolume(uint32_t volume) { if (bound < 0) return 0x1001; if (mode == 0) return 0x1008; app_volume = volume; return 0; }
int GetAppVolume(uint32_t *volume) { if (bound < 0) return 0x1001; *volume = app_volume; return 0; }
int SetNotifyParamForApp(void *w, uint32_t m) { return bound < 0 ? 0x1001 : mode == 0 ? 0x1008 : 0; }
int ResetNotifyParamForApp(void) { return 0; }
/* Needs no bound endpoint. Uninitialize clears the window. */
int SetNotifyParamForEndpoints(void *w, uint32_t m) { endpoint_window = w, endpoint_message = m; return 0; }
int RefreshEndpoints(void) { return 0; }
int GetBoundEndpointIndex(void) { return bound; }

/* The test's own view and levers. */
int StandIn_Uninitialized(void) { return uninitialized; }
/* Turns zero only after both DestroyWindow and UnregisterClassW, so it shows a cleanup that did
   just one. */
int StandIn_WindowAlive(void) { return window_alive || class_registered; }
void StandIn_FailGetMainVolume(int fail) { fail_get_main_volume = fail; }
/* change arrives as wparam, and only if SetNotifyParamForEndpoints has named the live window. */
void StandIn_PostEndpointChange(intptr_t change) { post(endpoint_window, endpoint_message, change); }
/* Notifies without altering the stored volume or mute. */
void StandIn_PostMaster(void) { post(master_window, master_message, 0); }
