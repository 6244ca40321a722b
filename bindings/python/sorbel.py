# sorbel.py
"""Sorbel.dll for Python: the exports declared with ctypes, and a binding over them.

    import sorbel

    with sorbel.Sorbel() as volume:                 # finds Sorbel.dll, initialises it
        for endpoint in volume.endpoints():
            print(endpoint.index, endpoint.description, endpoint.id)
        volume.bind()                               # the default endpoint, linked mode
        volume.on_master(lambda volume, mute: print("master", volume, mute))
        volume.master_volume = 40
        volume.pump(timeout=5)                      # change messages, on this thread

Threads. Sorbel.dll is called from one thread at a time, on threads that have initialised
COM, and posts its change messages to a window whose thread pumps. The binding owns a
message-only window and gives two ways to hold to that:
  Sorbel()             the caller's thread: the binding initialises COM on it (and undoes that
                       at close), makes its window there, and the callbacks run inside pump()
                       or pump_pending() on that thread. Every call comes from that thread.
  Sorbel(thread=True)  a thread of its own: COM is initialised there, the window and every
                       call of the DLL live there (a call from any thread is carried over and
                       waited for), and the callbacks run on that thread.
Sorbel(thread=True, on_thread_start=f) calls f() on the binding's thread before anything
else there (the test kit's SorbelSimActivate, say, which the thread that calls the library
must make); a callable that f returns is called on that thread after Uninitialize.
Which DLL: Sorbel() and load() without a path take the Sorbel.dll of the interpreter's
architecture beside sorbel.py (Sorbel.dll, then x64\Sorbel.dll or x86\Sorbel.dll), then
the release's (sorbel.py in bindings\python, the DLLs in x64\ and x86\ two folders up).
Callbacks that raise do not stop the others: each exception goes to the handler given to
on_error (by default its traceback is printed to stderr), and the next callback runs.
"""
import collections
import ctypes
import enum
import itertools
import numbers
import os
import queue
import sys
import threading
import time
import traceback
import uuid

if not hasattr(ctypes, "WINFUNCTYPE") or not hasattr(ctypes, "WinDLL"):
    raise ImportError("sorbel needs Windows: Sorbel.dll is a Windows DLL, loaded through "
                      f"ctypes.WinDLL, which Python on {sys.platform} does not have")

from ctypes import wintypes  # noqa: E402

SORBEL_VERSION_MAJOR = 1
SORBEL_VERSION_MINOR = 0
SORBEL_VERSION_PATCH = 0
__version__ = f"{SORBEL_VERSION_MAJOR}.{SORBEL_VERSION_MINOR}.{SORBEL_VERSION_PATCH}"

SORBEL_RESULT_OK = 0
SORBEL_RESULT_ALREADY = 1
SORBEL_RESULT_FAILED = 0x10
SORBEL_RESULT_BAD_ARGUMENT = 0x11
SORBEL_RESULT_NO_MEMORY = 0x12
SORBEL_RESULT_NOT_READY = 0x1001
SORBEL_RESULT_NO_ENUMERATOR = 0x1002
SORBEL_RESULT_ENUM_FAILED = 0x1004
SORBEL_RESULT_NO_DEVICE = 0x1005
SORBEL_RESULT_NO_ENDPOINT_VOLUME = 0x1006
SORBEL_RESULT_REGISTER_FAILED = 0x1007
SORBEL_RESULT_APP_MODE_OFF = 0x1008
SORBEL_APP_VOLUME_LINKED = 0
SORBEL_APP_VOLUME_SEPARATE = 1
SORBEL_DEFAULT_NOTIFY_MESSAGE = 977
SORBEL_NAME_CHARS = 512
SORBEL_ENDPOINTS_CHANGED = 1
SORBEL_DEFAULT_CHANGED = 2
SORBEL_BOUND_ENDPOINT_LOST = 3
SORBEL_NAMES_CHANGED = 4
SORBEL_CAPTURE_ENDPOINTS_CHANGED = 5
SORBEL_CAPTURE_DEFAULT_CHANGED = 6
SORBEL_BOUND_CAPTURE_ENDPOINT_LOST = 7
SORBEL_CAPTURE_NAMES_CHANGED = 8
SORBEL_COMMUNICATIONS_DEFAULT_CHANGED = 9
SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED = 10


class Result(enum.IntEnum):
    OK = SORBEL_RESULT_OK
    ALREADY = SORBEL_RESULT_ALREADY
    FAILED = SORBEL_RESULT_FAILED
    BAD_ARGUMENT = SORBEL_RESULT_BAD_ARGUMENT
    NO_MEMORY = SORBEL_RESULT_NO_MEMORY
    NOT_READY = SORBEL_RESULT_NOT_READY
    NO_ENUMERATOR = SORBEL_RESULT_NO_ENUMERATOR
    ENUM_FAILED = SORBEL_RESULT_ENUM_FAILED
    NO_DEVICE = SORBEL_RESULT_NO_DEVICE
    NO_ENDPOINT_VOLUME = SORBEL_RESULT_NO_ENDPOINT_VOLUME
    REGISTER_FAILED = SORBEL_RESULT_REGISTER_FAILED
    APP_MODE_OFF = SORBEL_RESULT_APP_MODE_OFF


class Mode(enum.IntEnum):
    LINKED = SORBEL_APP_VOLUME_LINKED      # the session folded into the master volume
    SEPARATE = SORBEL_APP_VOLUME_SEPARATE  # the session's volume and mute are the host's own


class EndpointChange(enum.IntEnum):
    ENDPOINTS_CHANGED = SORBEL_ENDPOINTS_CHANGED
    DEFAULT_CHANGED = SORBEL_DEFAULT_CHANGED
    BOUND_ENDPOINT_LOST = SORBEL_BOUND_ENDPOINT_LOST
    NAMES_CHANGED = SORBEL_NAMES_CHANGED
    CAPTURE_ENDPOINTS_CHANGED = SORBEL_CAPTURE_ENDPOINTS_CHANGED
    CAPTURE_DEFAULT_CHANGED = SORBEL_CAPTURE_DEFAULT_CHANGED
    BOUND_CAPTURE_ENDPOINT_LOST = SORBEL_BOUND_CAPTURE_ENDPOINT_LOST
    CAPTURE_NAMES_CHANGED = SORBEL_CAPTURE_NAMES_CHANGED
    COMMUNICATIONS_DEFAULT_CHANGED = SORBEL_COMMUNICATIONS_DEFAULT_CHANGED
    CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED = SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED


class SorbelError(Exception):
    """A function of Sorbel.dll gave a result other than OK."""

    def __init__(self, function, result):
        self.function = function
        try:
            self.result = Result(result)
            name = self.result.name
        except ValueError:
            self.result = result
            name = f"0x{result:x}"
        super().__init__(f"{function} failed: SORBEL_RESULT_{name}")


class SorbelClosedError(RuntimeError):
    """The binding was closed, or its pump thread has ended."""


Endpoint = collections.namedtuple("Endpoint", "index id interface_name description is_default")


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16),
                ("Data3", ctypes.c_uint16), ("Data4", ctypes.c_ubyte * 8)]


BOOL = ctypes.c_int  # the Windows BOOL: 4 bytes, as in Sorbel.h


_HERE = os.path.dirname(os.path.abspath(__file__))


def dll_candidates():
    """Where Sorbel() and load() without a path look for Sorbel.dll, in order. Since Python
    3.8 a bare "Sorbel.dll" is found only in the system's folders and beside python.exe,
    not beside the script, so the binding names the file itself."""
    arch = "x64" if ctypes.sizeof(ctypes.c_void_p) == 8 else "x86"
    release = os.path.dirname(os.path.dirname(_HERE))  # <release>/bindings/python/sorbel.py
    return [os.path.join(_HERE, "Sorbel.dll"), os.path.join(_HERE, arch, "Sorbel.dll"),
            os.path.join(release, arch, "Sorbel.dll")]


def _find_dll():
    candidates = dll_candidates()
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError("Sorbel.dll not found; looked in " + ", ".join(candidates) +
                            ": pass its path, Sorbel(path) or load(path)")


class Exports:
    """The flat exports of one loaded Sorbel.dll, each declared with the sizes of Sorbel.h."""

    def __init__(self, path=None):
        dll = ctypes.WinDLL(_find_dll() if path is None else os.fspath(path))  # stdcall: CDLL would unbalance the stack on x86

        def _declare(name, ordinal, argtypes):
            function = getattr(dll, name)  # the same function as dll[ordinal]
            function.restype = ctypes.c_int
            function.argtypes = argtypes
            return function

        self.Initialize = _declare("Initialize", 1, [])
        self.Uninitialize = _declare("Uninitialize", 2, [])
        self.GetCountEndpoint = _declare("GetCountEndpoint", 3, [])
        self.GetDefaultEndpointIndex = _declare("GetDefaultEndpointIndex", 4, [])
        self.GetEndPointName = _declare("GetEndPointName", 5, [wintypes.UINT, wintypes.LPWSTR, wintypes.LPWSTR])
        self.InitializeEndPoint = _declare("InitializeEndPoint", 6, [wintypes.UINT, wintypes.INT, wintypes.HWND, wintypes.UINT])
        self.UninitializeEndPoint = _declare("UninitializeEndPoint", 7, [])
        self.SetNotifyParam = _declare("SetNotifyParam", 8, [wintypes.HWND, wintypes.UINT])
        self.ResetNotifyParam = _declare("ResetNotifyParam", 9, [])
        self.SetMainMute = _declare("SetMainMute", 10, [BOOL])
        self.GetMainMute = _declare("GetMainMute", 11, [ctypes.POINTER(BOOL)])
        self.SetMainVolume = _declare("SetMainVolume", 12, [wintypes.UINT])
        self.GetMainVolume = _declare("GetMainVolume", 13, [ctypes.POINTER(wintypes.UINT)])
        self.SetNotifyGUID = _declare("SetNotifyGUID", 14, [GUID])
        self.SetAppMute = _declare("SetAppMute", 15, [BOOL])
        self.GetAppMute = _declare("GetAppMute", 16, [ctypes.POINTER(BOOL)])
        self.SetAppVolume = _declare("SetAppVolume", 17, [wintypes.UINT])
        self.GetAppVolume = _declare("GetAppVolume", 18, [ctypes.POINTER(wintypes.UINT)])
        self.SetNotifyParamForApp = _declare("SetNotifyParamForApp", 19, [wintypes.HWND, wintypes.UINT])
        self.ResetNotifyParamForApp = _declare("ResetNotifyParamForApp", 20, [])
        self.SetNotifyParamForEndpoints = _declare("SetNotifyParamForEndpoints", 21, [wintypes.HWND, wintypes.UINT])
        self.RefreshEndpoints = _declare("RefreshEndpoints", 22, [])
        self.GetBoundEndpointIndex = _declare("GetBoundEndpointIndex", 23, [])
        self.GetEndPointId = _declare("GetEndPointId", 24, [wintypes.UINT, wintypes.LPWSTR])
        self.GetCountCaptureEndpoint = _declare("GetCountCaptureEndpoint", 25, [])
        self.GetCaptureEndPointName = _declare("GetCaptureEndPointName", 26, [wintypes.UINT, wintypes.LPWSTR, wintypes.LPWSTR])
        self.GetCaptureEndPointId = _declare("GetCaptureEndPointId", 27, [wintypes.UINT, wintypes.LPWSTR])
        self.GetDefaultCaptureEndpointIndex = _declare("GetDefaultCaptureEndpointIndex", 28, [])
        self.GetDefaultCommunicationsEndpointIndex = _declare("GetDefaultCommunicationsEndpointIndex", 29, [])
        self.GetDefaultCommunicationsCaptureEndpointIndex = _declare("GetDefaultCommunicationsCaptureEndpointIndex", 30, [])
        self.InitializeCaptureEndPoint = _declare("InitializeCaptureEndPoint", 31, [wintypes.UINT, wintypes.HWND, wintypes.UINT])
        self.UninitializeCaptureEndPoint = _declare("UninitializeCaptureEndPoint", 32, [])
        self.SetCaptureMute = _declare("SetCaptureMute", 33, [BOOL])
        self.GetCaptureMute = _declare("GetCaptureMute", 34, [ctypes.POINTER(BOOL)])
        self.SetCaptureVolume = _declare("SetCaptureVolume", 35, [wintypes.UINT])
        self.GetCaptureVolume = _declare("GetCaptureVolume", 36, [ctypes.POINTER(wintypes.UINT)])
        self.SetNotifyParamForCapture = _declare("SetNotifyParamForCapture", 37, [wintypes.HWND, wintypes.UINT])
        self.ResetNotifyParamForCapture = _declare("ResetNotifyParamForCapture", 38, [])
        self.GetBoundCaptureEndpointIndex = _declare("GetBoundCaptureEndpointIndex", 39, [])


def load(path=None):
    """The raw exports, for a host that makes its own window and checks results itself."""
    return Exports(path)


# --- the window system, for the message-only window ------------------------------------------
LRESULT = ctypes.c_ssize_t
WNDPROC = ctypes.WINFUNCTYPE(LRESULT, wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM)
HWND_MESSAGE = -3
WM_NULL = 0x0000
WM_APP = 0x8000
PM_REMOVE = 0x0001
QS_ALLINPUT = 0x04FF
INFINITE = 0xFFFFFFFF
COINIT_APARTMENTTHREADED = 0x2
RPC_E_CHANGED_MODE = -2147417850  # 0x80010106: COM is ready on the thread, in the other apartment

# The binding's own window gets these; nobody else posts to it.
_WM_MASTER = WM_APP + 1
_WM_SESSION = WM_APP + 2
_WM_ENDPOINTS = WM_APP + 3
_WM_CALL = WM_APP + 4   # a call carried over to the pump thread
_WM_WAKE = WM_APP + 5   # stop() from another thread
_WM_CAPTURE = WM_APP + 6


class WNDCLASSW(ctypes.Structure):
    _fields_ = [("style", wintypes.UINT), ("lpfnWndProc", WNDPROC), ("cbClsExtra", ctypes.c_int),
                ("cbWndExtra", ctypes.c_int), ("hInstance", wintypes.HINSTANCE), ("hIcon", wintypes.HICON),
                ("hCursor", wintypes.HANDLE), ("hbrBackground", wintypes.HBRUSH),
                ("lpszMenuName", wintypes.LPCWSTR), ("lpszClassName", wintypes.LPCWSTR)]


class _System:
    """user32, kernel32 and ole32, declared once per process."""
    _instance = None
    _lock = threading.Lock()

    @classmethod
    def get(cls):
        with cls._lock:
            if cls._instance is None:
                cls._instance = cls()
            return cls._instance

    def __init__(self):
        user32, kernel32, ole32 = ctypes.WinDLL("user32"), ctypes.WinDLL("kernel32"), ctypes.WinDLL("ole32")

        def declare(dll, name, restype, argtypes):
            function = getattr(dll, name)
            function.restype, function.argtypes = restype, argtypes
            return function

        LPMSG = ctypes.POINTER(wintypes.MSG)
        self.RegisterClassW = declare(user32, "RegisterClassW", wintypes.ATOM, [ctypes.POINTER(WNDCLASSW)])
        self.UnregisterClassW = declare(user32, "UnregisterClassW", wintypes.BOOL, [wintypes.LPCWSTR, wintypes.HINSTANCE])
        self.CreateWindowExW = declare(user32, "CreateWindowExW", wintypes.HWND, [
            wintypes.DWORD, wintypes.LPCWSTR, wintypes.LPCWSTR, wintypes.DWORD, ctypes.c_int, ctypes.c_int,
            ctypes.c_int, ctypes.c_int, wintypes.HWND, wintypes.HMENU, wintypes.HINSTANCE, wintypes.LPVOID])
        self.DestroyWindow = declare(user32, "DestroyWindow", wintypes.BOOL, [wintypes.HWND])
        self.DefWindowProcW = declare(user32, "DefWindowProcW", LRESULT,
                                      [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM])
        self.PostMessageW = declare(user32, "PostMessageW", wintypes.BOOL,
                                    [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM])
        self.GetMessageW = declare(user32, "GetMessageW", wintypes.BOOL, [LPMSG, wintypes.HWND, wintypes.UINT, wintypes.UINT])
        self.PeekMessageW = declare(user32, "PeekMessageW", wintypes.BOOL,
                                    [LPMSG, wintypes.HWND, wintypes.UINT, wintypes.UINT, wintypes.UINT])
        self.TranslateMessage = declare(user32, "TranslateMessage", wintypes.BOOL, [LPMSG])
        self.DispatchMessageW = declare(user32, "DispatchMessageW", LRESULT, [LPMSG])
        self.PostQuitMessage = declare(user32, "PostQuitMessage", None, [ctypes.c_int])
        self.MsgWaitForMultipleObjects = declare(user32, "MsgWaitForMultipleObjects", wintypes.DWORD, [
            wintypes.DWORD, ctypes.POINTER(wintypes.HANDLE), wintypes.BOOL, wintypes.DWORD, wintypes.DWORD])
        self.GetModuleHandleW = declare(kernel32, "GetModuleHandleW", wintypes.HMODULE, [wintypes.LPCWSTR])
        self.CoInitializeEx = declare(ole32, "CoInitializeEx", ctypes.c_long, [wintypes.LPVOID, wintypes.DWORD])
        self.CoUninitialize = declare(ole32, "CoUninitialize", None, [])


# --- what the caller hands in ----------------------------------------------------------------
def _whole(value, what):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__} {value!r}")
    return int(value)


def _volume(value):
    volume = _whole(value, "a volume")
    if not 0 <= volume <= 100:
        raise ValueError(f"a volume is 0..100, not {volume}")
    return volume


def _index(value):
    index = _whole(value, "an endpoint index")
    if index < 0:
        raise ValueError(f"an endpoint index is 0 or more, not {index}")
    return index


def _mute(value):
    if isinstance(value, bool) or (isinstance(value, numbers.Integral) and value in (0, 1)):
        return 1 if value else 0
    raise TypeError(f"a mute state is True or False, not {type(value).__name__} {value!r}")


def _callable(callback):
    if not callable(callback):
        raise TypeError(f"a callback must be callable, not {type(callback).__name__} {callback!r}")
    return callback


_class_numbers = itertools.count(1)
_open_bindings = {}  # window -> its binding, from its window's making to close()


class Sorbel:
    """One binding of Sorbel.dll: the library's context, its endpoint, and a message-only window
    that turns the library's change messages into callbacks. One per process at a time, since
    the library's context is the process's."""

    def __init__(self, path=None, *, thread=False, on_thread_start=None):
        if on_thread_start is not None:
            _callable(on_thread_start)
        self._on_thread_start = on_thread_start
        self._on_thread_end = None
        self._exports = load(path) if path is None or isinstance(path, (str, os.PathLike)) else path
        self._system = _System.get()
        self._threaded = bool(thread)
        self._closed = False
        self._stopping = False
        self._interrupt = None
        self._window = None
        self._class_name = f"SorbelPython{next(_class_numbers)}"
        self._window_proc = WNDPROC(self._handle_message)  # kept alive for the window's life
        self._com_initialised = False
        self._watching = False
        self._master, self._session, self._endpoints, self._errors = [], [], [], []
        self._capture = []
        self._calls = queue.SimpleQueue()
        if self._threaded:
            started = threading.Event()
            failure = []
            self._thread = threading.Thread(target=self._pump_thread, args=(started, failure),
                                            name="sorbel pump", daemon=True)
            self._thread.start()
            started.wait()
            if failure:
                self._thread.join()
                self._closed = True
                raise failure[0]
        else:
            self._thread = threading.current_thread()
            self._open()

    # --- the life of the binding, on its thread ----------------------------------------------
    def _open(self):
        system = self._system
        if self._on_thread_start is not None:
            end = self._on_thread_start()
            self._on_thread_end = end if callable(end) else None
        hr = system.CoInitializeEx(None, COINIT_APARTMENTTHREADED)
        if hr in (0, 1):  # S_OK, S_FALSE: each wants its CoUninitialize
            self._com_initialised = True
        elif hr != RPC_E_CHANGED_MODE:
            raise OSError(f"CoInitializeEx failed: 0x{hr & 0xFFFFFFFF:08x}")
        try:
            instance = system.GetModuleHandleW(None)
            window_class = WNDCLASSW(lpfnWndProc=self._window_proc, hInstance=instance,
                                     lpszClassName=self._class_name)
            if not system.RegisterClassW(ctypes.byref(window_class)):
                raise OSError("RegisterClassW failed")
            self._window = system.CreateWindowExW(0, self._class_name, "", 0, 0, 0, 0, 0,
                                                  HWND_MESSAGE, None, instance, None)
            if not self._window:
                system.UnregisterClassW(self._class_name, instance)
                raise OSError("CreateWindowExW failed")
            # user32 keeps only the address of the window procedure: the binding (and with
            # it the procedure's thunk) stays alive while its window is, closed or dropped.
            _open_bindings[self._window] = self
            result = self._exports.Initialize()
            if result != SORBEL_RESULT_OK:
                # ALREADY: the context is another binding's; it is not ours to undo.
                raise SorbelError("Initialize", result)
        except BaseException:
            self._release_window()
            self._release_com()
            self._thread_end()
            raise

    def _release_window(self):
        if self._window:
            window = self._window
            self._system.DestroyWindow(window)
            self._window = None
            self._system.UnregisterClassW(self._class_name, self._system.GetModuleHandleW(None))
            _open_bindings.pop(window, None)

    def _thread_end(self):
        end, self._on_thread_end = self._on_thread_end, None
        if end is not None:
            end()

    def _release_com(self):
        if self._com_initialised:
            self._com_initialised = False
            self._system.CoUninitialize()

    def _shut(self):
        """Undoes everything, in reverse order, on the binding's thread."""
        self._exports.Uninitialize()
        self._release_window()
        self._release_com()
        self._thread_end()

    def _pump_thread(self, started, failure):
        try:
            self._open()
        except BaseException as error:
            failure.append(error)
            started.set()
            return
        started.set()
        message = wintypes.MSG()
        try:
            while not self._stopping and self._system.GetMessageW(ctypes.byref(message), None, 0, 0) > 0:
                self._system.TranslateMessage(ctypes.byref(message))
                self._system.DispatchMessageW(ctypes.byref(message))
        finally:
            self._closed = True
            self._shut()
            self._fail_waiting_calls()

    def _fail_waiting_calls(self):
        while True:
            try:
                _, box, done = self._calls.get_nowait()
            except queue.Empty:
                return
            box.append((False, SorbelClosedError("the binding is closed")))
            done.set()

    def close(self):
        """Unbinds, undoes the library's context (Uninitialize) and the window. Idempotent."""
        if self._closed:
            return
        if not self._threaded:
            self._check_thread()
            self._closed = True
            self._shut()
            return
        if threading.current_thread() is self._thread:  # from a callback: the loop ends after it
            self._stopping = True
            self._system.PostQuitMessage(0)
            return
        try:
            self._call(lambda: (setattr(self, "_stopping", True), self._system.PostQuitMessage(0)))
        except SorbelClosedError:
            pass
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    # --- calls, on the binding's thread ------------------------------------------------------
    def _check_thread(self):
        if threading.current_thread() is not self._thread:
            raise RuntimeError("this binding is called from the thread that made it; "
                               "Sorbel(thread=True) takes calls from any thread")

    def _call(self, action):
        if self._closed:
            raise SorbelClosedError("the binding is closed")
        if threading.current_thread() is self._thread:
            return action()
        if not self._threaded:
            self._check_thread()
        box, done = [], threading.Event()
        self._calls.put((action, box, done))
        # The window as it is now: one that close() has just cleared is no window to post to
        # (a null window would post to this thread's own queue, and the wait would never end).
        window = self._window
        if not window or not self._system.PostMessageW(window, _WM_CALL, 0, 0):
            raise SorbelClosedError("the binding's pump thread has ended")
        done.wait()
        succeeded, value = box[0]
        if succeeded:
            return value
        raise value

    def _run_calls(self):
        while True:
            try:
                action, box, done = self._calls.get_nowait()
            except queue.Empty:
                return
            try:
                box.append((True, action()))
            except BaseException as error:
                box.append((False, error))
            done.set()

    def _check(self, function, *arguments):
        self._check_call(function, lambda: getattr(self._exports, function)(*arguments))

    def _check_call(self, function, action):
        result = self._call(action)
        if result != SORBEL_RESULT_OK:
            raise SorbelError(function, result)

    def _read(self, function, kind):
        def read():
            value = kind()
            result = getattr(self._exports, function)(ctypes.byref(value))
            return result, value.value
        result, value = self._call(read)
        if result != SORBEL_RESULT_OK:
            raise SorbelError(function, result)
        return value

    # --- endpoints ---------------------------------------------------------------------------
    @property
    def window(self):
        """The binding's message-only window (an HWND as an int)."""
        return self._window

    @property
    def count(self):
        count = self._call(self._exports.GetCountEndpoint)
        if count < 0:
            raise SorbelError("GetCountEndpoint", SORBEL_RESULT_FAILED)
        return count

    @property
    def default_index(self):
        """The default endpoint's index, or None when no listed endpoint is the default."""
        index = self._call(self._exports.GetDefaultEndpointIndex)
        return None if index < 0 else index

    @property
    def bound_index(self):
        """The bound endpoint's index in the current list, or None."""
        index = self._call(self._exports.GetBoundEndpointIndex)
        return None if index < 0 else index

    def endpoint(self, index):
        index = _index(index)

        def read():
            name = ctypes.create_unicode_buffer(SORBEL_NAME_CHARS)
            description = ctypes.create_unicode_buffer(SORBEL_NAME_CHARS)
            identifier = ctypes.create_unicode_buffer(SORBEL_NAME_CHARS)
            result = self._exports.GetEndPointName(index, name, description)
            if result != SORBEL_RESULT_OK:
                raise SorbelError("GetEndPointName", result)
            result = self._exports.GetEndPointId(index, identifier)
            if result != SORBEL_RESULT_OK:
                raise SorbelError("GetEndPointId", result)
            return identifier.value, name.value, description.value, self._exports.GetDefaultEndpointIndex() == index
        return Endpoint(index, *self._call(read))

    def endpoints(self):
        return [self.endpoint(index) for index in range(self.count)]

    def refresh(self):
        """Lists the active endpoints afresh (after an endpoint callback)."""
        self._check("RefreshEndpoints")

    def bind(self, endpoint=None, mode=Mode.LINKED):
        """Binds an endpoint, by index or by id (None: the default one), in a mode. Master
        changes then come to on_master's callbacks, session changes (separate mode) to
        on_session's."""
        mode = Mode(_whole(mode, "a mode"))
        if endpoint is None:
            index = self.default_index
            if index is None or self.count == 0:
                raise SorbelError("GetDefaultEndpointIndex", SORBEL_RESULT_NO_DEVICE)
        elif isinstance(endpoint, str):
            found = [e.index for e in self.endpoints() if e.id == endpoint]
            if not found:
                raise LookupError(f"no active endpoint has the id {endpoint!r}")
            index = found[0]
        else:
            index = _index(endpoint)

        def bind():
            result = self._exports.InitializeEndPoint(index, int(mode), self._window, _WM_MASTER)
            if result != SORBEL_RESULT_OK:
                raise SorbelError("InitializeEndPoint", result)
            if mode == Mode.SEPARATE:
                result = self._exports.SetNotifyParamForApp(self._window, _WM_SESSION)
                if result != SORBEL_RESULT_OK:
                    self._exports.UninitializeEndPoint()
                    raise SorbelError("SetNotifyParamForApp", result)
        self._call(bind)

    def unbind(self):
        self._check("UninitializeEndPoint")

    # --- the capture side (microphones), bound on its own beside the render binding ----------
    def _optional_index(self, function):
        index = self._call(getattr(self._exports, function))
        return None if index < 0 else index

    def capture_count(self):
        count = self._call(self._exports.GetCountCaptureEndpoint)
        if count < 0:
            raise SorbelError("GetCountCaptureEndpoint", SORBEL_RESULT_FAILED)
        return count

    def default_capture_index(self):
        """The default capture endpoint's index (console role), or None when there is none."""
        return self._optional_index("GetDefaultCaptureEndpointIndex")

    def default_communications_index(self):
        """The default render endpoint of the communications role (the headset for calls), or None."""
        return self._optional_index("GetDefaultCommunicationsEndpointIndex")

    def default_communications_capture_index(self):
        """The default capture endpoint of the communications role, or None."""
        return self._optional_index("GetDefaultCommunicationsCaptureEndpointIndex")

    def bound_capture_index(self):
        """The bound capture endpoint's index in the current capture list, or None (also once
        its binding is lost)."""
        return self._optional_index("GetBoundCaptureEndpointIndex")

    def capture_endpoint(self, index):
        index = _index(index)

        def read():
            name = ctypes.create_unicode_buffer(SORBEL_NAME_CHARS)
            description = ctypes.create_unicode_buffer(SORBEL_NAME_CHARS)
            identifier = ctypes.create_unicode_buffer(SORBEL_NAME_CHARS)
            result = self._exports.GetCaptureEndPointName(index, name, description)
            if result != SORBEL_RESULT_OK:
                raise SorbelError("GetCaptureEndPointName", result)
            result = self._exports.GetCaptureEndPointId(index, identifier)
            if result != SORBEL_RESULT_OK:
                raise SorbelError("GetCaptureEndPointId", result)
            return (identifier.value, name.value, description.value,
                    self._exports.GetDefaultCaptureEndpointIndex() == index)
        return Endpoint(index, *self._call(read))

    def capture_endpoints(self):
        """The active capture endpoints; is_default marks the console role's default."""
        return [self.capture_endpoint(index) for index in range(self.capture_count())]

    def bind_capture(self, endpoint=None):
        """Binds a capture endpoint, by index or by id (None: the default one); its changes then
        come to on_capture_change's callbacks. The render binding is not touched."""
        if endpoint is None:
            index = self.default_capture_index()
            if index is None:
                raise SorbelError("GetDefaultCaptureEndpointIndex", SORBEL_RESULT_NO_DEVICE)
        elif isinstance(endpoint, str):
            found = [e.index for e in self.capture_endpoints() if e.id == endpoint]
            if not found:
                raise LookupError(f"no active capture endpoint has the id {endpoint!r}")
            index = found[0]
        else:
            index = _index(endpoint)
        self._check_call("InitializeCaptureEndPoint", lambda: self._exports.InitializeCaptureEndPoint(
            index, self._window, _WM_CAPTURE))

    def unbind_capture(self):
        """Undoes the capture binding only."""
        self._check("UninitializeCaptureEndPoint")

    @property
    def capture_volume(self):
        return self._read("GetCaptureVolume", wintypes.UINT)

    @capture_volume.setter
    def capture_volume(self, volume):
        self._check("SetCaptureVolume", _volume(volume))

    @property
    def capture_mute(self):
        return bool(self._read("GetCaptureMute", BOOL))

    @capture_mute.setter
    def capture_mute(self, mute):
        self._check("SetCaptureMute", _mute(mute))

    def on_capture_change(self, callback):
        """callback(volume, mute) on every change of the bound capture endpoint's volume or mute
        (the headset's own mute button, another program, this binding's own writes)."""
        self._capture.append(_callable(callback))
        return callback

    def set_event_context(self, context):
        """Replaces the event context (a uuid.UUID) that marks the library's own changes."""
        if not isinstance(context, uuid.UUID):
            raise TypeError(f"an event context is a uuid.UUID, not {type(context).__name__}")
        self._check("SetNotifyGUID", GUID.from_buffer_copy(context.bytes_le))

    # --- volumes and mute ---------------------------------------------------------------------
    @property
    def master_volume(self):
        return self._read("GetMainVolume", wintypes.UINT)

    @master_volume.setter
    def master_volume(self, volume):
        self._check("SetMainVolume", _volume(volume))

    @property
    def master_mute(self):
        return bool(self._read("GetMainMute", BOOL))

    @master_mute.setter
    def master_mute(self, mute):
        self._check("SetMainMute", _mute(mute))

    @property
    def app_volume(self):
        return self._read("GetAppVolume", wintypes.UINT)

    @app_volume.setter
    def app_volume(self, volume):
        self._check("SetAppVolume", _volume(volume))

    @property
    def app_mute(self):
        return bool(self._read("GetAppMute", BOOL))

    @app_mute.setter
    def app_mute(self, mute):
        self._check("SetAppMute", _mute(mute))

    # --- callbacks ----------------------------------------------------------------------------
    def on_master(self, callback):
        """callback(volume, mute) on every change of the bound endpoint's master volume or mute."""
        self._master.append(_callable(callback))
        return callback

    def on_session(self, callback):
        """callback(volume, mute) on every change of the host's session (separate mode)."""
        self._session.append(_callable(callback))
        return callback

    def on_endpoints(self, callback):
        """callback(change), an EndpointChange, when the system's endpoints change; the first
        one starts the library's endpoint watch."""
        _callable(callback)

        def watch():
            if not self._watching:
                result = self._exports.SetNotifyParamForEndpoints(self._window, _WM_ENDPOINTS)
                if result != SORBEL_RESULT_OK:
                    raise SorbelError("SetNotifyParamForEndpoints", result)
                self._watching = True
        self._call(watch)
        self._endpoints.append(callback)
        return callback

    def on_error(self, callback):
        """callback(exception) for an exception that a callback raised."""
        self._errors.append(_callable(callback))
        return callback

    def remove(self, callback):
        for handlers in (self._master, self._session, self._capture, self._endpoints, self._errors):
            while callback in handlers:
                handlers.remove(callback)

    # --- the pump (caller's thread) -------------------------------------------------------
    def pump_pending(self):
        """Handles the messages waiting now; returns how many there were."""
        self._check_pump()
        return self._pump_waiting()

    def pump(self, timeout=None):
        """Handles messages until stop() is called (from a callback or another thread; a stop()
        before pump() ends the next pump() at once), or for at most timeout seconds."""
        self._check_pump()
        if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, numbers.Real) or timeout < 0):
            raise ValueError(f"a timeout is a number of seconds, 0 or more, not {timeout!r}")
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            while True:
                self._pump_waiting()
                if self._stopping or self._closed:
                    break
                if deadline is None:
                    wait = INFINITE
                else:
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        break
                    wait = max(1, int(remaining * 1000))
                self._system.MsgWaitForMultipleObjects(0, None, False, wait, QS_ALLINPUT)
        finally:
            # Also when a callback's interrupt leaves by pump(): the next pump() waits again.
            self._stopping = False

    def stop(self):
        """Ends pump() (from a callback, or from any thread)."""
        if self._threaded:
            # Its pump thread ends with close() alone.
            raise RuntimeError("Sorbel(thread=True) has no pump() to stop; close() ends it")
        self._stopping = True
        if self._window and threading.current_thread() is not self._thread:
            self._system.PostMessageW(self._window, _WM_WAKE, 0, 0)

    def _check_pump(self):
        if self._threaded:
            raise RuntimeError("Sorbel(thread=True) pumps on its own thread")
        self._check_thread()
        if self._closed:
            raise SorbelClosedError("the binding is closed")

    def _pump_waiting(self):
        message, count = wintypes.MSG(), 0
        while not self._closed and self._system.PeekMessageW(ctypes.byref(message), None, 0, 0, PM_REMOVE):
            count += 1
            self._system.TranslateMessage(ctypes.byref(message))
            self._system.DispatchMessageW(ctypes.byref(message))
            if self._interrupt is not None:
                interrupt, self._interrupt = self._interrupt, None
                raise interrupt
        return count

    # --- the window procedure: nothing leaves it but its result -------------------------------
    def _handle_message(self, window, message, wparam, lparam):
        try:
            if message == _WM_MASTER:
                self._deliver(self._master, "GetMainVolume", "GetMainMute")
                return 0
            if message == _WM_SESSION:
                self._deliver(self._session, "GetAppVolume", "GetAppMute")
                return 0
            if message == _WM_CAPTURE:
                self._deliver(self._capture, "GetCaptureVolume", "GetCaptureMute")
                return 0
            if message == _WM_ENDPOINTS:
                try:
                    change = EndpointChange(wparam)
                except ValueError:
                    change = int(wparam)
                self._raise(self._endpoints, change)
                return 0
            if message == _WM_CALL:
                self._run_calls()
                return 0
            if message == _WM_WAKE:
                return 0
        except BaseException as error:  # KeyboardInterrupt, SystemExit: raised again by pump()
            self._interrupt = error
            self._stopping = True
            return 0
        return self._system.DefWindowProcW(window, message, wparam, lparam)

    def _deliver(self, handlers, volume_function, mute_function):
        if not handlers:
            return
        volume, mute = wintypes.UINT(), BOOL()
        # A message may come after the binding was undone: then there is nothing to tell.
        if getattr(self._exports, volume_function)(ctypes.byref(volume)) != SORBEL_RESULT_OK:
            return
        if getattr(self._exports, mute_function)(ctypes.byref(mute)) != SORBEL_RESULT_OK:
            return
        self._raise(handlers, volume.value, bool(mute.value))

    def _raise(self, handlers, *arguments):
        for handler in list(handlers):
            try:
                handler(*arguments)
            except Exception as error:
                self._report(error)

    def _report(self, error):
        for handler in list(self._errors):
            try:
                handler(error)
                continue
            except Exception:
                pass
            traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)
        if not self._errors:
            print("sorbel: a callback raised:", file=sys.stderr)
            traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)
