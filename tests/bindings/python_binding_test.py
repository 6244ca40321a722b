#!/usr/bin/env python3
"""Runs bindings/python/sorbel.py here, natively, against a stand-in for Windows.

The stand-in plays Sorbel.dll (a library with endpoints, volumes, targets and the change
messages it posts), user32 (message-only windows, per-thread message queues, the pump),
kernel32 and ole32 (COM initialised per thread). Every call goes through the argument types
the binding declared, as ctypes would convert them (a value that ctypes refuses, or an
unsigned argument out of range, fails the call), and the stand-in records what a Windows
host would get wrong: a library call on a thread without COM or on two threads at once, a
window destroyed from another thread, COM left initialised.

    tests/bindings/python_binding_test.py
Prints one line per case and "N passed, N failed" last; exits non-zero on a failure.
"""
import contextlib
import ctypes
import gc
import importlib.util
import io
import pathlib
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import traceback
import types
import uuid
import weakref
from ctypes import wintypes

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
DLL = r"C:\Program Files\Host\Sorbel.dll"  # the stand-ins load any path to a Sorbel.dll
LIMIT = 60  # seconds: far above any wait here on a loaded machine
WM_QUIT = 0x0012
HWND_MESSAGE = 2**64 - 3 if ctypes.sizeof(ctypes.c_void_p) == 8 else 2**32 - 3

passed = failed = 0


def report(name, problems):
    global passed, failed
    if problems:
        failed += 1
        print(f"[ FAIL ] {name}")
        for problem in problems:
            print(f"    {problem}")
    else:
        passed += 1
        print(f"[  OK  ] {name}")


class Function:
    """A function of a stand-in DLL: converts its arguments through the declared argtypes."""

    def __init__(self, dll, name):
        self.dll, self.name = dll, name
        self.argtypes, self.restype = None, ctypes.c_int

    def __call__(self, *arguments):
        if self.argtypes is None:
            self.dll.world.problem(f"{self.name} called without declared argument types")
        else:
            if len(arguments) != len(self.argtypes):
                raise TypeError(f"{self.name}: {len(self.argtypes)} arguments required, {len(arguments)} given")
            for number, (kind, value) in enumerate(zip(self.argtypes, arguments), 1):
                try:
                    kind.from_param(value)
                except Exception as error:
                    raise ctypes.ArgumentError(f"argument {number}: {error}") from None
                if isinstance(value, int) and kind in (wintypes.UINT, wintypes.DWORD) and not 0 <= value < 2**32:
                    raise ctypes.ArgumentError(f"{self.name}: argument {number} ({value}) out of the UINT range")
        implementation = getattr(self.dll, "do_" + self.name, None)
        if implementation is None:
            raise AttributeError(f"the stand-in has no {self.name}")
        return implementation(*arguments)


class StandInDll:
    def __init__(self, world):
        self.world = world
        self.functions = {}

    def __getattr__(self, name):
        if name.startswith("_") or name.startswith("do_"):
            raise AttributeError(name)
        return self.functions.setdefault(name, Function(self, name))


def target(pointer):
    return pointer._obj  # what byref() points to


def hwnd_value(value):
    return value if isinstance(value, int) else (value.value if value is not None else 0)


class User32(StandInDll):
    def __init__(self, world):
        super().__init__(world)
        self.classes, self.windows, self.queues, self.next_window = {}, {}, {}, 0x1000
        self.lock = threading.Condition()
        self.waits = 0  # MsgWaitForMultipleObjects calls: a pump that waited on its queue

    def queue_of(self, thread_id):
        return self.queues.setdefault(thread_id, [])

    def do_RegisterClassW(self, pointer):
        window_class = target(pointer)
        if window_class.lpszClassName in self.classes:
            return 0
        # As user32: the address only, nothing that keeps the procedure's thunk alive.
        self.classes[window_class.lpszClassName] = ctypes.cast(window_class.lpfnWndProc, ctypes.c_void_p).value
        return 1

    def do_UnregisterClassW(self, name, instance):
        return 1 if self.classes.pop(name, None) is not None else 0

    def do_CreateWindowExW(self, ex_style, class_name, title, style, x, y, w, h, parent, menu, instance, parameter):
        if hwnd_value(parent) != HWND_MESSAGE and parent != -3:
            self.world.problem("the window is not message-only (parent HWND_MESSAGE)")
        if class_name not in self.classes:
            return None
        with self.lock:
            self.next_window += 2
            self.windows[self.next_window] = (threading.get_ident(), self.classes[class_name])
            return self.next_window

    def do_DestroyWindow(self, window):
        window = hwnd_value(window)
        with self.lock:
            if window not in self.windows:
                return 0
            if self.windows[window][0] != threading.get_ident():
                self.world.problem("DestroyWindow from a thread other than the window's")
                return 0
            del self.windows[window]
            return 1

    def do_DefWindowProcW(self, window, message, wparam, lparam):
        return 0

    def do_PostMessageW(self, window, message, wparam, lparam):
        window = hwnd_value(window)
        with self.lock:
            if window == 0:  # as Windows: a thread message, to the caller's own queue
                self.queue_of(threading.get_ident()).append((0, message, wparam, lparam))
                self.lock.notify_all()
                return 1
            if window not in self.windows:
                return 0
            self.queue_of(self.windows[window][0]).append((window, message, wparam, lparam))
            self.lock.notify_all()
            return 1

    def do_PostQuitMessage(self, code):
        with self.lock:
            self.queue_of(threading.get_ident()).append((0, WM_QUIT, code, 0))
            self.lock.notify_all()

    def take(self, pointer, wait, timeout=None):
        queue = self.queue_of(threading.get_ident())
        with self.lock:
            if wait and not self.lock.wait_for(lambda: queue, timeout):
                self.world.problem("GetMessageW waited 60 s for a message that never came")
                return 0
            if not queue:
                return 0
            window, message, wparam, lparam = queue.pop(0)
        msg = target(pointer)
        msg.hWnd, msg.message, msg.wParam, msg.lParam = window or None, message, wparam, lparam
        return 1

    def do_GetMessageW(self, pointer, window, low, high):
        if not self.take(pointer, True, 60):
            return 0
        return 0 if target(pointer).message == WM_QUIT else 1

    def do_PeekMessageW(self, pointer, window, low, high, remove):
        return self.take(pointer, False)

    def do_TranslateMessage(self, pointer):
        return 0

    def do_DispatchMessageW(self, pointer):
        msg = target(pointer)
        window = hwnd_value(msg.hWnd)
        with self.lock:
            entry = self.windows.get(window)
        if entry is None:
            return 0
        procedure = live_procedures.get(entry[1])
        procedure = procedure() if procedure is not None else None
        if procedure is None:  # Windows would call into freed memory here
            self.world.problem(f"DispatchMessageW: the window procedure at 0x{entry[1]:x} was freed")
            return 0
        return procedure(window, msg.message, msg.wParam, msg.lParam)

    def quit_thread_of(self, window):
        """Another party's WM_QUIT to the window's thread: its message loop ends."""
        with self.lock:
            self.queue_of(self.windows[hwnd_value(window)][0]).append((0, WM_QUIT, 0, 0))
            self.lock.notify_all()

    def queued(self, window, message):
        with self.lock:
            return any(entry[1] == message for entry in self.queue_of(self.windows[window][0]))

    def do_MsgWaitForMultipleObjects(self, count, handles, all_of, milliseconds, mask):
        self.waits += 1
        queue = self.queue_of(threading.get_ident())
        with self.lock:
            self.lock.wait_for(lambda: queue, None if milliseconds == 0xFFFFFFFF else milliseconds / 1000)
        return 0


class Kernel32(StandInDll):
    def do_GetModuleHandleW(self, name):
        return 0x400000


class Ole32(StandInDll):
    def __init__(self, world):
        super().__init__(world)
        self.counts = {}

    def do_CoInitializeEx(self, reserved, flags):
        thread = threading.get_ident()
        self.counts[thread] = self.counts.get(thread, 0) + 1
        return 0 if self.counts[thread] == 1 else 1

    def do_CoUninitialize(self):
        thread = threading.get_ident()
        if not self.counts.get(thread):
            self.world.problem("CoUninitialize without CoInitializeEx on the thread")
        self.counts[thread] = self.counts.get(thread, 1) - 1

    def initialised(self):
        return self.counts.get(threading.get_ident(), 0) > 0


OK, FAILED, BAD_ARGUMENT, NOT_READY, ALREADY, APP_MODE_OFF = 0, 0x10, 0x11, 0x1001, 1, 0x1008


class Library(StandInDll):
    """Sorbel.dll as a host sees it: posts a message to the target of every change."""

    def __init__(self, world):
        super().__init__(world)
        self.endpoints = [("{0.0.0.00000000}.{aaaa}", "Speakers", "High Definition Audio"),
                          ("{0.0.0.00000000}.{bbbb}", "Headphones", "USB Audio")]
        self.default = 1
        # The capture side: a headset microphone beside a webcam's; defaults by role.
        self.capture_endpoints = [("{0.0.1.00000000}.{cccc}", "Webcam", "USB Camera Audio"),
                                  ("{0.0.1.00000000}.{dddd}", "Headset Microphone", "USB Audio")]
        self.capture_default, self.communications_default, self.communications_capture_default = 0, 1, 1
        self.capture_bound, self.capture_target = None, None
        self.capture, self.capture_mute = 60, 0
        self.context = False
        self.bound, self.mode = None, None
        self.master, self.master_mute, self.app, self.app_mute = 30, 0, 100, 0
        self.master_target = self.session_target = self.endpoint_target = None
        self.fail = {}
        self.calls, self.threads, self.busy = [], set(), threading.Lock()

    def __getattr__(self, name):
        if name.startswith("do_"):
            function = getattr(type(self), "_" + name[3:], None)
            if function is None:
                raise AttributeError(name)
            return lambda *arguments: self.enter(name[3:], function, arguments)
        return super().__getattr__(name)

    def enter(self, name, function, arguments):
        if not self.world.ole32.initialised():
            self.world.problem(f"{name} called on a thread without COM")
        if self.world.activated is not None and threading.get_ident() not in self.world.activated:
            self.world.problem(f"{name} called on a thread without the test kit's activation")
        if not self.busy.acquire(blocking=False):
            self.world.problem(f"{name} called while another thread was inside the library")
            return FAILED
        try:
            self.calls.append(name)
            self.threads.add(threading.get_ident())
            if name in self.fail:
                return self.fail[name]
            return function(self, *arguments)
        finally:
            self.busy.release()

    def post(self, target_, wparam=0):
        if target_ is not None and target_[0]:
            self.world.user32.do_PostMessageW(target_[0], target_[1] or 977, wparam, 0)

    def _Initialize(self):
        if self.context:
            return ALREADY
        self.context = True
        return OK

    def _Uninitialize(self):
        self.context, self.bound, self.endpoint_target = False, None, None
        self.capture_bound = self.capture_target = None
        self.master_target = self.session_target = None
        return OK

    def _GetCountEndpoint(self):
        self.context = True
        return len(self.endpoints)

    def _GetDefaultEndpointIndex(self):
        self.context = True
        return self.default

    def _GetEndPointName(self, index, name, description):
        self.context = True
        if index >= len(self.endpoints):
            return BAD_ARGUMENT
        name.value, description.value = self.endpoints[index][1], self.endpoints[index][2]
        return OK

    def _GetEndPointId(self, index, identifier):
        self.context = True
        if index >= len(self.endpoints):
            return BAD_ARGUMENT
        identifier.value = self.endpoints[index][0]
        return OK

    def _InitializeEndPoint(self, index, mode, window, message):
        self.context = True
        if self.bound is not None:
            self.mode = mode
            return ALREADY
        if index >= len(self.endpoints):
            return BAD_ARGUMENT
        self.bound, self.mode, self.master_target, self.session_target = index, mode, (hwnd_value(window), message), None
        return OK

    def _UninitializeEndPoint(self):
        if not self.context:
            return NOT_READY
        self.bound = self.master_target = self.session_target = None
        return OK

    def _SetNotifyParamForApp(self, window, message):
        if self.bound is None:
            return NOT_READY
        if self.mode == 0:
            return APP_MODE_OFF
        self.session_target = (hwnd_value(window), message)
        return OK

    def _SetNotifyParamForEndpoints(self, window, message):
        if not self.context:
            return NOT_READY
        self.endpoint_target = (hwnd_value(window), message) if hwnd_value(window) else None
        return OK

    def _RefreshEndpoints(self):
        return OK if self.context else NOT_READY

    def _GetBoundEndpointIndex(self):
        return -1 if self.bound is None else self.bound

    def _SetNotifyGUID(self, guid):
        if self.bound is None:
            return NOT_READY
        self.guid = bytes(guid)
        return OK

    def _GetCountCaptureEndpoint(self):
        self.context = True
        return len(self.capture_endpoints)

    def _GetCaptureEndPointName(self, index, name, description):
        self.context = True
        if index >= len(self.capture_endpoints):
            return BAD_ARGUMENT
        name.value, description.value = self.capture_endpoints[index][1], self.capture_endpoints[index][2]
        return OK

    def _GetCaptureEndPointId(self, index, identifier):
        self.context = True
        if index >= len(self.capture_endpoints):
            return BAD_ARGUMENT
        identifier.value = self.capture_endpoints[index][0]
        return OK

    def _GetDefaultCaptureEndpointIndex(self):
        return self.capture_default

    def _GetDefaultCommunicationsEndpointIndex(self):
        return self.communications_default

    def _GetDefaultCommunicationsCaptureEndpointIndex(self):
        return self.communications_capture_default

    def _InitializeCaptureEndPoint(self, index, window, message):
        self.context = True
        if self.capture_bound is not None:
            return ALREADY
        if index >= len(self.capture_endpoints):
            return BAD_ARGUMENT
        self.capture_bound, self.capture_target = index, (hwnd_value(window), message)
        return OK

    def _UninitializeCaptureEndPoint(self):
        if not self.context:
            return NOT_READY
        self.capture_bound = self.capture_target = None
        return OK

    def _SetNotifyParamForCapture(self, window, message):
        if self.capture_bound is None:
            return NOT_READY
        self.capture_target = (hwnd_value(window) or self.capture_target[0], message or self.capture_target[1])
        return OK

    def _ResetNotifyParamForCapture(self):
        if self.capture_bound is None:
            return NOT_READY
        self.capture_target = (None, 977)
        return OK

    def _GetBoundCaptureEndpointIndex(self):
        return -1 if self.capture_bound is None else self.capture_bound

    def capture_setter(field):
        def set_value(self, value):
            if self.capture_bound is None:
                return NOT_READY
            if field == "capture" and value > 100:
                return FAILED  # the platform refuses a level above 1.0
            setattr(self, field, value)
            self.post(self.capture_target)
            return OK
        return set_value

    def capture_getter(field):
        def get_value(self, pointer):
            if self.capture_bound is None:
                return NOT_READY
            target(pointer).value = getattr(self, field)
            return OK
        return get_value

    _SetCaptureVolume, _GetCaptureVolume = capture_setter("capture"), capture_getter("capture")
    _SetCaptureMute, _GetCaptureMute = capture_setter("capture_mute"), capture_getter("capture_mute")

    def setter(field, session):
        def set_value(self, value):
            if self.bound is None:
                return NOT_READY
            if session and self.mode == 0:
                return APP_MODE_OFF
            setattr(self, field, value)
            self.post(self.session_target if session else self.master_target)
            return OK
        return set_value

    def getter(field):
        def get_value(self, pointer):
            if self.bound is None:
                return NOT_READY
            target(pointer).value = getattr(self, field)
            return OK
        return get_value

    _SetMainVolume, _GetMainVolume = setter("master", False), getter("master")
    _SetMainMute, _GetMainMute = setter("master_mute", False), getter("master_mute")
    _SetAppVolume, _GetAppVolume = setter("app", True), getter("app")
    _SetAppMute, _GetAppMute = setter("app_mute", True), getter("app_mute")

    def change_from_outside(self, master=None, wparam=None, capture_mute=None):
        """Another program's change (capture_mute: the headset's own mute button), posted from a
        thread of the audio system's."""
        def run():
            if master is not None:
                self.master = master
                self.post(self.master_target)
            if capture_mute is not None:
                self.capture_mute = capture_mute
                self.post(self.capture_target)
            if wparam is not None:
                self.post(self.endpoint_target, wparam)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()


class World:
    def __init__(self):
        self.problems = []
        self.loaded = []
        self.activated = None  # a set of threads: the test kit activated on each (None: no kit)
        self.user32, self.kernel32, self.ole32, self.library = User32(self), Kernel32(self), Ole32(self), Library(self)

    def problem(self, text):
        self.problems.append(text)

    def load(self, name):
        self.loaded.append(str(name))
        key = str(name).lower().replace("\\", "/").rsplit("/", 1)[-1].removesuffix(".dll")
        return {"user32": self.user32, "kernel32": self.kernel32, "ole32": self.ole32, "sorbel": self.library}[key]

    def left_over(self):
        """What a closed binding must not leave behind."""
        left = list(self.problems)
        if self.user32.windows:
            left.append(f"windows left: {len(self.user32.windows)}")
        if self.user32.classes:
            left.append(f"window classes left: {list(self.user32.classes)}")
        if any(self.ole32.counts.values()):
            left.append("COM left initialised on a thread")
        if self.library.context:
            left.append("the library's context was not undone (Uninitialize)")
        return left


world = None


def loader(name):
    return world.load(name)


live_procedures = {}  # address -> weak reference to the thunk made for it


def tracked_functype(*types):
    """CFUNCTYPE whose thunks the stand-in's user32 finds by address while they live."""
    base = ctypes.CFUNCTYPE(*types)

    class Tracked(base):
        _flags_, _restype_, _argtypes_ = base._flags_, base._restype_, base._argtypes_

        def __init__(self, *arguments):
            live_procedures[ctypes.cast(self, ctypes.c_void_p).value] = weakref.ref(self)
    return Tracked


# Off Windows, the binding refuses to load, saying why.
off_windows = subprocess.run([sys.executable, "-B", "-c", "import sorbel"], cwd=ROOT / "bindings" / "python",
                             capture_output=True, text=True)
ctypes.WinDLL = loader
ctypes.WINFUNCTYPE = tracked_functype
sys.dont_write_bytecode = True  # bindings/ ships file for file: no __pycache__ beside sorbel.py
sys.path.insert(0, str(ROOT / "bindings" / "python"))
import sorbel  # noqa: E402

if sys.platform != "win32":
    report("off Windows, import sorbel raises ImportError that says it needs Windows",
           [] if "ImportError: sorbel needs Windows" in off_windows.stderr else [off_windows.stderr.strip()[-400:]])


def fresh():
    global world
    world = World()
    sorbel._System._instance = None
    return world


@contextlib.contextmanager
def case(name):
    problems = []
    try:
        yield problems
    except Exception:
        problems.append("raised: " + traceback.format_exc().strip().replace("\n", "\n    "))
    report(name, problems)


def expect(problems, condition, text):
    if not condition:
        problems.append(text)


def raises(problems, kind, action, text):
    try:
        action()
    except kind as error:
        return error
    except Exception as error:
        problems.append(f"{text}: raised {type(error).__name__}: {error}, not {kind.__name__}")
        return None
    problems.append(f"{text}: raised nothing")
    return None


# --- the cases ---------------------------------------------------------------------------------
with case("caller's thread: list, bind, set and read both modes, callbacks, close leaves nothing") as problems:
    w = fresh()
    events = []
    with sorbel.Sorbel(DLL) as s:
        endpoints = s.endpoints()
        expect(problems, [(e.index, e.id, e.interface_name, e.description, e.is_default) for e in endpoints] == [
            (0, "{0.0.0.00000000}.{aaaa}", "Speakers", "High Definition Audio", False),
            (1, "{0.0.0.00000000}.{bbbb}", "Headphones", "USB Audio", True)], f"endpoints: {endpoints}")
        s.on_master(lambda volume, mute: events.append(("master", volume, mute)))
        s.on_session(lambda volume, mute: events.append(("session", volume, mute)))
        s.on_endpoints(lambda change: events.append(("endpoints", change)))
        s.bind()
        expect(problems, s.bound_index == 1 and w.library.mode == 0, f"bound {s.bound_index} mode {w.library.mode}")
        s.master_volume = 40
        s.master_mute = True
        expect(problems, (s.master_volume, s.master_mute) == (40, True), "master reads back")
        error = raises(problems, sorbel.SorbelError, lambda: setattr(s, "app_volume", 5), "app volume in linked mode")
        expect(problems, error is None or (error.result == sorbel.Result.APP_MODE_OFF and error.function == "SetAppVolume"),
               f"linked mode's session setter: {error}")
        s.pump(timeout=0)
        # A message tells of a change; the binding reads the state at its arrival, the latest.
        expect(problems, events == [("master", 40, True), ("master", 40, True)], f"master events: {events}")
        w.library.change_from_outside(master=70, wparam=sorbel.SORBEL_DEFAULT_CHANGED)
        events.clear()
        s.pump_pending()
        expect(problems, events == [("master", 70, True), ("endpoints", sorbel.EndpointChange.DEFAULT_CHANGED)],
               f"outside change: {events}")
        s.unbind()
        s.bind("{0.0.0.00000000}.{aaaa}", sorbel.Mode.SEPARATE)
        expect(problems, s.bound_index == 0 and w.library.mode == 1, "bound by id in separate mode")
        events.clear()
        s.app_volume, s.app_mute = 55, True
        s.pump_pending()
        expect(problems, events == [("session", 55, True), ("session", 55, True)], f"session events: {events}")
        s.set_event_context(uuid.UUID("12345678-9abc-def0-1234-56789abcdef0"))
        expect(problems, w.library.guid == uuid.UUID("12345678-9abc-def0-1234-56789abcdef0").bytes_le, "event context bytes")
        expect(problems, len(w.library.threads) == 1, "every library call on the caller's thread")
    expect(problems, w.library.calls[-1] == "Uninitialize", f"last call {w.library.calls[-1]}")
    problems += w.left_over()

with case("bad input: a clear Python error, and nothing reaches the library") as problems:
    w = fresh()
    with sorbel.Sorbel(DLL) as s:
        s.bind(0)
        calls = len(w.library.calls)
        table = [
            ("volume 101", ValueError, lambda: setattr(s, "master_volume", 101)),
            ("volume -1", ValueError, lambda: setattr(s, "app_volume", -1)),
            ("volume '50'", TypeError, lambda: setattr(s, "master_volume", "50")),
            ("volume 50.0", TypeError, lambda: setattr(s, "master_volume", 50.0)),
            ("volume None", TypeError, lambda: setattr(s, "master_volume", None)),
            ("volume True", TypeError, lambda: setattr(s, "master_volume", True)),
            ("mute 'yes'", TypeError, lambda: setattr(s, "master_mute", "yes")),
            ("mute 2", TypeError, lambda: setattr(s, "app_mute", 2)),
            ("index 1.5", TypeError, lambda: s.bind(1.5)),
            ("index -1", ValueError, lambda: s.endpoint(-1)),
            ("index '0'", TypeError, lambda: s.endpoint("0")),
            ("unknown id", LookupError, lambda: s.bind("{no such id}")),
            ("mode 7", ValueError, lambda: s.bind(0, 7)),
            ("mode 'linked'", TypeError, lambda: s.bind(0, "linked")),
            ("callback 42", TypeError, lambda: s.on_master(42)),
            ("error handler None", TypeError, lambda: s.on_error(None)),
            ("event context 'x'", TypeError, lambda: s.set_event_context("x")),
            ("timeout -1", ValueError, lambda: s.pump(timeout=-1)),
        ]
        for text, kind, action in table:
            raises(problems, kind, action, text)
        reached = w.library.calls[calls:]
        # Only the lookup of an id reads the list; nothing else reached the library.
        expect(problems, all(c in ("GetCountEndpoint", "GetEndPointName", "GetEndPointId", "GetDefaultEndpointIndex") for c in reached),
               f"calls that reached the library: {reached}")
        error = raises(problems, sorbel.SorbelError, lambda: s.endpoint(9), "index beyond the list")
        expect(problems, error is None or error.result == sorbel.Result.BAD_ARGUMENT, f"index beyond the list: {error}")
        expect(problems, w.library.master == 30 and w.library.app == 100, "no volume was written")
    problems += w.left_over()

with case("a callback that raises: the others still run, and later messages too") as problems:
    w = fresh()
    seen, errors = [], []
    with sorbel.Sorbel(DLL) as s:
        s.bind()
        s.on_master(lambda volume, mute: seen.append(("first", volume)))
        s.on_master(lambda volume, mute: 1 / 0)
        s.on_master(lambda volume, mute: seen.append(("third", volume)))
        s.on_error(lambda error: errors.append(type(error).__name__))
        s.on_error(lambda error: [][1])  # an error handler that raises as well
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            s.master_volume = 10
            s.pump_pending()
            s.master_volume = 20
            s.pump_pending()
        expect(problems, seen == [("first", 10), ("third", 10), ("first", 20), ("third", 20)], f"seen: {seen}")
        expect(problems, errors == ["ZeroDivisionError"] * 2, f"errors: {errors}")
        expect(problems, "ZeroDivisionError" in stderr.getvalue(), "the failing error handler's exception is printed")
    problems += w.left_over()

with case("result codes: SorbelError names the function and the result; a foreign context is left alone") as problems:
    w = fresh()
    with sorbel.Sorbel(DLL) as s:
        s.bind()
        w.library.fail["GetMainVolume"] = FAILED
        error = raises(problems, sorbel.SorbelError, lambda: s.master_volume, "a failing read")
        expect(problems, error is None or (error.function, error.result) == ("GetMainVolume", sorbel.Result.FAILED)
               and "SORBEL_RESULT_FAILED" in str(error), f"error: {error}")
        w.library.fail.clear()
        error = raises(problems, sorbel.SorbelError, lambda: s.bind(0), "a second binding")
        expect(problems, error is None or error.result == sorbel.Result.ALREADY, f"bind while bound: {error}")
    w = fresh()
    w.library.context = True  # the host's other code made the context
    error = raises(problems, sorbel.SorbelError, lambda: sorbel.Sorbel(DLL), "Initialize answering ALREADY")
    expect(problems, "Uninitialize" not in w.library.calls and w.library.context, "the other context was undone")
    w.library.context = False
    problems += w.left_over()

with case("a message after unbinding calls nobody and raises nothing") as problems:
    w = fresh()
    seen = []
    with sorbel.Sorbel(DLL) as s:
        s.bind()
        s.on_master(lambda volume, mute: seen.append(volume))
        s.master_volume = 5
        s.unbind()
        s.pump_pending()
        expect(problems, seen == [], f"seen: {seen}")
    problems += w.left_over()

with case("KeyboardInterrupt in a callback ends pump() and comes out of it; the next pump() waits again") as problems:
    w = fresh()
    with sorbel.Sorbel(DLL) as s:
        s.bind()

        def interrupt(volume, mute):
            raise KeyboardInterrupt
        s.on_master(interrupt)
        s.master_volume = 5
        raises(problems, KeyboardInterrupt, lambda: s.pump(timeout=30), "pump")
        waits = w.user32.waits
        s.pump(timeout=0.05)
        expect(problems, w.user32.waits > waits, "the pump() after the interrupt returned without waiting")
    problems += w.left_over()

with case("caller's thread: a call from another thread is refused; stop() from another thread ends pump()") as problems:
    w = fresh()
    with sorbel.Sorbel(DLL) as s:
        outcome = []

        def other():
            try:
                s.count
            except RuntimeError as error:
                outcome.append(str(error))
            s.stop()
        thread = threading.Thread(target=other)
        thread.start()
        s.pump()  # no timeout: ends only by the other thread's stop()
        thread.join()
        expect(problems, len(outcome) == 1 and "thread" in outcome[0], f"outcome: {outcome}")
    problems += w.left_over()

with case("a thread of its own: COM and every library call there, calls from any thread, callbacks there") as problems:
    w = fresh()
    seen, arrived = [], threading.Event()
    with sorbel.Sorbel(DLL, thread=True) as s:
        caller = threading.get_ident()
        s.on_master(lambda volume, mute: (seen.append((volume, threading.get_ident())), arrived.set()))
        s.bind()
        results = []
        workers = [threading.Thread(target=lambda v=v: results.append(setattr(s, "master_volume", v)))
                   for v in (11, 12, 13)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        expect(problems, arrived.wait(60), "no master callback within 60 s")
        expect(problems, sorted(s.master_volume for _ in range(1)) in ([11], [12], [13]), "a volume that was set")
        pump_threads = w.library.threads
        expect(problems, len(pump_threads) == 1 and caller not in pump_threads, "library calls on one thread, not the caller's")
        expect(problems, all(t in pump_threads for _, t in seen), "callbacks on the pump thread")
        raises(problems, RuntimeError, lambda: s.pump(timeout=0), "pump() of a threaded binding")
        raises(problems, RuntimeError, s.stop, "stop() of a threaded binding")
        expect(problems, s.master_volume in (11, 12, 13), "the binding still answers after the refused stop()")
        error = raises(problems, ValueError, lambda: setattr(s, "master_volume", 200), "volume 200 from the caller")
    raises(problems, sorbel.SorbelClosedError, lambda: s.count, "a call after close")
    problems += w.left_over()

with case("a thread of its own: a failing Initialize comes out of the constructor, and the thread ends clean") as problems:
    w = fresh()
    w.library.fail["Initialize"] = 0x1002
    error = raises(problems, sorbel.SorbelError, lambda: sorbel.Sorbel(DLL, thread=True), "Initialize NO_ENUMERATOR")
    expect(problems, error is None or error.result == sorbel.Result.NO_ENUMERATOR, f"error: {error}")
    problems += w.left_over()

with case("closing from inside a callback of the threaded binding") as problems:
    w = fresh()
    s = sorbel.Sorbel(DLL, thread=True)
    done = threading.Event()
    s.on_master(lambda volume, mute: (s.close(), done.set()))
    s.bind()
    s.master_volume = 3
    expect(problems, done.wait(60), "the callback did not run within 60 s")
    s._thread.join(60)
    expect(problems, not s._thread.is_alive(), "the pump thread did not end")
    problems += w.left_over()

with case("no path: the Sorbel.dll of the interpreter's architecture beside sorbel.py, or the release's; else a clear error") as problems:
    arch = "x64" if ctypes.sizeof(ctypes.c_void_p) == 8 else "x86"
    other = "x86" if arch == "x64" else "x64"
    layouts = [  # (files beside the copy's folders, the one loaded, or None)
        (["bindings/python/Sorbel.dll", f"bindings/python/{arch}/Sorbel.dll", f"{arch}/Sorbel.dll"],
         "bindings/python/Sorbel.dll"),
        ([f"bindings/python/{other}/Sorbel.dll", f"bindings/python/{arch}/Sorbel.dll", f"{arch}/Sorbel.dll"],
         f"bindings/python/{arch}/Sorbel.dll"),
        ([f"{other}/Sorbel.dll", f"{arch}/Sorbel.dll"], f"{arch}/Sorbel.dll"),  # the release's layout
        ([f"{other}/Sorbel.dll", f"bindings/python/{other}/Sorbel.dll"], None),
    ]
    for files, expected in layouts:
        with tempfile.TemporaryDirectory() as folder:
            folder = pathlib.Path(folder)
            (folder / "bindings" / "python").mkdir(parents=True)
            shutil.copy(ROOT / "bindings" / "python" / "sorbel.py", folder / "bindings" / "python" / "sorbel.py")
            for name in files:
                (folder / name).parent.mkdir(parents=True, exist_ok=True)
                (folder / name).write_bytes(b"MZ")
            module_spec = importlib.util.spec_from_file_location("sorbel_copy", folder / "bindings" / "python" / "sorbel.py")
            copy = importlib.util.module_from_spec(module_spec)
            module_spec.loader.exec_module(copy)
            w = fresh()
            copy._System._instance = None
            if expected is None:
                error = raises(problems, FileNotFoundError, lambda: copy.Sorbel(), f"{files}: Sorbel()")
                expect(problems, error is None or (str(folder / "bindings" / "python" / "Sorbel.dll") in str(error)
                                                   and str(folder / arch / "Sorbel.dll") in str(error)),
                       f"{files}: the error names where it looked: {error}")
                raises(problems, FileNotFoundError, lambda: copy.load(), f"{files}: load()")
                continue
            with copy.Sorbel() as s:
                s.count
            loaded = [name for name in w.loaded if name.lower().endswith("sorbel.dll")]
            expect(problems, loaded == [str(folder / expected)], f"{files}: loaded {loaded}, not {expected}")
            problems += w.left_over()

with case("a binding dropped without close() stays alive with its window: a later message still reaches it") as problems:
    w = fresh()
    seen = []
    s = sorbel.Sorbel(DLL)
    s.bind()
    alive = weakref.ref(s)
    s.on_master(lambda volume, mute: (seen.append(volume), alive().close()))
    del s
    gc.collect()
    w.library.change_from_outside(master=50)
    message = wintypes.MSG()
    while w.user32.do_PeekMessageW(ctypes.byref(message), None, 0, 0, 1):
        w.user32.do_DispatchMessageW(ctypes.byref(message))
    expect(problems, seen == [50], f"the master callback saw {seen}")
    problems += w.left_over()

with case("getters without a binding raise NOT_READY, never read 0") as problems:
    w = fresh()
    with sorbel.Sorbel(DLL) as s:
        for getter in ("master_volume", "master_mute", "app_volume", "app_mute"):
            error = raises(problems, sorbel.SorbelError, lambda: getattr(s, getter), getter)
            expect(problems, error is None or error.result == sorbel.Result.NOT_READY, f"{getter}: {error}")
        s.bind()
        s.unbind()
        error = raises(problems, sorbel.SorbelError, lambda: s.master_volume, "master_volume after unbind()")
        expect(problems, error is None or error.result == sorbel.Result.NOT_READY, f"after unbind(): {error}")
    problems += w.left_over()


def call_in_thread(action):
    """Runs action on a thread of its own: (finished within the limit, what it raised)."""
    outcome = []

    def run():
        try:
            action()
            outcome.append(None)
        except BaseException as error:
            outcome.append(error)
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(LIMIT)
    return (not thread.is_alive()), (outcome[0] if outcome else None)


with case("a thread of its own: a call waiting when the pump thread ends is refused, not left waiting") as problems:
    w = fresh()
    s = sorbel.Sorbel(DLL, thread=True)
    go, inside = threading.Event(), threading.Event()
    s.on_master(lambda volume, mute: (inside.set(), go.wait(LIMIT)))
    s.bind()
    window = s.window
    w.library.change_from_outside(master=20)  # the pump thread now waits inside the callback
    expect(problems, inside.wait(LIMIT), "the callback did not run")
    w.user32.quit_thread_of(window)  # another party ends the pump thread's loop, before the call
    waiting = threading.Thread(target=lambda: call_outcome.append(call_in_thread(lambda: s.count)), daemon=True)
    call_outcome = []
    waiting.start()
    for _ in range(LIMIT * 100):  # until the call's message is on the pump thread's queue
        if w.user32.queued(window, sorbel._WM_CALL):
            break
        threading.Event().wait(0.01)
    go.set()
    waiting.join(LIMIT + 5)
    finished, error = call_outcome[0] if call_outcome else (False, None)
    expect(problems, finished, f"the call still waits {LIMIT} s after the pump thread ended")
    expect(problems, isinstance(error, sorbel.SorbelClosedError), f"the call raised {error!r}")
    s._thread.join(LIMIT)
    raises(problems, sorbel.SorbelClosedError, lambda: s.count, "a call after the pump thread ended")
    problems += w.left_over()


class GatedQueue(queue.SimpleQueue):
    """The binding's call queue, holding one thread's put until released: the call has
    passed its closed check and then meets a binding that closes meanwhile."""
    gated, reached, release = None, threading.Event(), threading.Event()

    def put(self, item, *arguments):
        if threading.get_ident() == GatedQueue.gated:
            GatedQueue.reached.set()
            GatedQueue.release.wait(LIMIT)
        super().put(item, *arguments)


with case("a thread of its own: a call racing close() is refused, not posted to no window and left waiting") as problems:
    w = fresh()
    real_queue = sorbel.queue
    sorbel.queue = types.SimpleNamespace(SimpleQueue=GatedQueue, Empty=queue.Empty)
    try:
        s = sorbel.Sorbel(DLL, thread=True)
    finally:
        sorbel.queue = real_queue
    outcome = []

    def racing_call():
        GatedQueue.gated = threading.get_ident()
        try:
            s.count
            outcome.append(None)
        except BaseException as error:
            outcome.append(error)
    racer = threading.Thread(target=racing_call, daemon=True)
    racer.start()
    expect(problems, GatedQueue.reached.wait(LIMIT), "the racing call did not reach its queue")
    s.close()  # ends the pump thread while the call is between its check and its post
    GatedQueue.release.set()
    racer.join(LIMIT)
    expect(problems, not racer.is_alive(), f"the racing call still waits {LIMIT} s after close()")
    expect(problems, outcome and isinstance(outcome[-1], sorbel.SorbelClosedError), f"the racing call: {outcome}")
    problems += w.left_over()

with case("a thread of its own with on_thread_start: the test kit activated on the thread that calls the library") as problems:
    w = fresh()
    w.activated = set()
    order = []

    def activate():
        w.activated.add(threading.get_ident())
        order.append(("activate", threading.get_ident()))
        return lambda: order.append(("deactivate", threading.get_ident(), w.library.context))
    with sorbel.Sorbel(DLL, thread=True, on_thread_start=activate) as s:
        s.bind()
        s.master_volume = 35
        expect(problems, s.master_volume == 35, "the volume reads back")
    expect(problems, len(order) == 2 and order[0][0] == "activate" and order[1][:2] == ("deactivate", order[0][1])
           and order[1][2] is False, f"activation and its end, on one thread, the end after Uninitialize: {order}")
    expect(problems, w.library.threads == {order[0][1]}, "every library call on the activated thread")
    problems += w.left_over()
    w = fresh()
    w.activated = set()
    sorbel.Sorbel(DLL, thread=True).close()
    expect(problems, any("activation" in problem for problem in w.problems),
           "without on_thread_start the stand-in sees library calls on a thread without the kit")
    raises(problems, TypeError, lambda: sorbel.Sorbel(DLL, on_thread_start=5), "on_thread_start=5")

# --- the capture side --------------------------------------------------------------------------
with case("capture: lists, defaults by role, binds beside the render binding, set and read, its own callbacks") as problems:
    w = fresh()
    events = []
    with sorbel.Sorbel(DLL) as s:
        mics = s.capture_endpoints()
        expect(problems, [(e.index, e.id, e.interface_name, e.description, e.is_default) for e in mics] == [
            (0, "{0.0.1.00000000}.{cccc}", "Webcam", "USB Camera Audio", True),
            (1, "{0.0.1.00000000}.{dddd}", "Headset Microphone", "USB Audio", False)], f"capture endpoints: {mics}")
        expect(problems, (s.default_capture_index(), s.default_communications_index(),
                          s.default_communications_capture_index()) == (0, 1, 1), "the defaults by role")
        expect(problems, s.bound_capture_index() is None, "bound capture index before bind_capture()")
        s.on_master(lambda volume, mute: events.append(("master", volume, mute)))
        s.on_session(lambda volume, mute: events.append(("session", volume, mute)))
        s.on_capture_change(lambda volume, mute: events.append(("capture", volume, mute)))
        s.bind()
        s.bind_capture("{0.0.1.00000000}.{dddd}")  # by id: the headset
        expect(problems, s.bound_capture_index() == 1 and s.bound_index == 1,
               f"bound {s.bound_index}, capture {s.bound_capture_index()}")
        expect(problems, w.library.capture_target == (s.window, sorbel._WM_CAPTURE), f"capture target {w.library.capture_target}")
        for volume in (0, 1, 33, 50, 99, 100):
            s.capture_volume = volume
            expect(problems, s.capture_volume == volume and w.library.capture == volume,
                   f"capture volume {volume}: reads {s.capture_volume}, the library holds {w.library.capture}")
        expect(problems, w.library.master == 30, "a capture volume reached the master")
        s.pump_pending()
        expect(problems, events == [("capture", 100, False)] * 6, f"capture events of its own writes: {events}")
        events.clear()
        w.library.change_from_outside(capture_mute=1)  # the headset's mute button
        s.pump_pending()
        expect(problems, events == [("capture", 100, True)] and s.capture_mute is True, f"the headset's mute button: {events}")
        events.clear()
        s.capture_mute = False
        s.master_volume = 45
        s.pump_pending()
        expect(problems, events == [("capture", 100, False), ("master", 45, False)], f"capture then master: {events}")
        s.unbind()  # the render binding alone
        expect(problems, s.bound_capture_index() == 1 and s.capture_volume == 100, "unbind() left the capture binding")
        s.bind(0)
        s.unbind_capture()  # the capture binding alone
        expect(problems, s.bound_capture_index() is None and s.bound_index == 0 and s.master_volume == 45,
               "unbind_capture() left the render binding")
        s.bind_capture()  # the default capture endpoint
        expect(problems, s.bound_capture_index() == 0, f"bind_capture() bound {s.bound_capture_index()}")
    expect(problems, w.library.calls[-1] == "Uninitialize", f"last call {w.library.calls[-1]}")
    problems += w.left_over()

with case("capture: bad input refused before the library; result codes named") as problems:
    w = fresh()
    with sorbel.Sorbel(DLL) as s:
        s.bind_capture(1)
        calls = len(w.library.calls)
        table = [
            ("capture volume 101", ValueError, lambda: setattr(s, "capture_volume", 101)),
            ("capture volume -1", ValueError, lambda: setattr(s, "capture_volume", -1)),
            ("capture volume 50.0", TypeError, lambda: setattr(s, "capture_volume", 50.0)),
            ("capture volume '50'", TypeError, lambda: setattr(s, "capture_volume", "50")),
            ("capture volume True", TypeError, lambda: setattr(s, "capture_volume", True)),
            ("capture mute 2", TypeError, lambda: setattr(s, "capture_mute", 2)),
            ("capture mute 'on'", TypeError, lambda: setattr(s, "capture_mute", "on")),
            ("capture index -1", ValueError, lambda: s.bind_capture(-1)),
            ("capture index 0.5", TypeError, lambda: s.bind_capture(0.5)),
            ("capture endpoint '0'", TypeError, lambda: s.capture_endpoint("0")),
            ("capture callback 42", TypeError, lambda: s.on_capture_change(42)),
        ]
        for text, kind, action in table:
            raises(problems, kind, action, text)
        expect(problems, w.library.calls[calls:] == [], f"calls that reached the library: {w.library.calls[calls:]}")
        raises(problems, LookupError, lambda: s.bind_capture("{no such mic}"), "an unknown capture id")
        expect(problems, w.library.capture == 60 and w.library.capture_mute == 0, "a capture level was written")
        error = raises(problems, sorbel.SorbelError, lambda: s.bind_capture(0), "a second capture binding")
        expect(problems, error is None or (error.function, error.result) == ("InitializeCaptureEndPoint", sorbel.Result.ALREADY),
               f"bind_capture while bound: {error}")
        error = raises(problems, sorbel.SorbelError, lambda: s.capture_endpoint(5), "a capture index beyond the list")
        expect(problems, error is None or (error.function, error.result) == ("GetCaptureEndPointName", sorbel.Result.BAD_ARGUMENT),
               f"capture index beyond the list: {error}")
        s.unbind_capture()
        for getter in ("capture_volume", "capture_mute"):
            error = raises(problems, sorbel.SorbelError, lambda: getattr(s, getter), f"{getter} without a capture binding")
            expect(problems, error is None or error.result == sorbel.Result.NOT_READY, f"{getter}: {error}")
        w.library.capture_default = -1
        error = raises(problems, sorbel.SorbelError, lambda: s.bind_capture(), "bind_capture() with no default microphone")
        expect(problems, error is None or error.result == sorbel.Result.NO_DEVICE, f"no default: {error}")
        expect(problems, s.default_capture_index() is None, "no default microphone reads None")
    problems += w.left_over()

with case("capture: a message after unbind_capture() calls nobody; the render binding's still come") as problems:
    w = fresh()
    seen = []
    with sorbel.Sorbel(DLL) as s:
        s.bind()
        s.bind_capture(0)
        s.on_capture_change(lambda volume, mute: seen.append(("capture", volume)))
        s.on_master(lambda volume, mute: seen.append(("master", volume)))
        s.capture_volume = 5
        s.unbind_capture()
        s.master_volume = 6
        s.pump_pending()
        expect(problems, seen == [("master", 6)], f"seen: {seen}")
    problems += w.left_over()

with case("capture: the endpoint watch's capture and communications kinds come as EndpointChange members") as problems:
    w = fresh()
    kinds = []
    with sorbel.Sorbel(DLL) as s:
        s.on_endpoints(kinds.append)
        for wparam in range(1, 11):
            w.library.change_from_outside(wparam=wparam)
        s.pump_pending()
    names = [k.name if isinstance(k, sorbel.EndpointChange) else k for k in kinds]
    expect(problems, names == ["ENDPOINTS_CHANGED", "DEFAULT_CHANGED", "BOUND_ENDPOINT_LOST", "NAMES_CHANGED",
                               "CAPTURE_ENDPOINTS_CHANGED", "CAPTURE_DEFAULT_CHANGED", "BOUND_CAPTURE_ENDPOINT_LOST",
                               "CAPTURE_NAMES_CHANGED", "COMMUNICATIONS_DEFAULT_CHANGED",
                               "CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED"], f"kinds: {names}")
    expect(problems, [int(k) for k in kinds] == list(range(1, 11)), f"values: {[int(k) for k in kinds]}")
    problems += w.left_over()

with case("capture: a thread of its own carries capture calls and callbacks; after close() each is refused") as problems:
    w = fresh()
    arrived = threading.Event()
    seen = []
    s = sorbel.Sorbel(DLL, thread=True)
    s.on_capture_change(lambda volume, mute: (seen.append((volume, mute, threading.get_ident())), arrived.set()))
    s.bind_capture(1)
    s.capture_volume = 33
    expect(problems, arrived.wait(LIMIT), "no capture callback")
    expect(problems, seen[:1] and seen[0][:2] == (33, False) and seen[0][2] in w.library.threads, f"seen: {seen}")
    s.close()
    calls = len(w.library.calls)
    for text, action in [("capture_endpoints()", s.capture_endpoints), ("bind_capture(0)", lambda: s.bind_capture(0)),
                         ("unbind_capture()", s.unbind_capture), ("capture_volume", lambda: s.capture_volume),
                         ("capture_volume = 10", lambda: setattr(s, "capture_volume", 10)),
                         ("capture_mute = True", lambda: setattr(s, "capture_mute", True)),
                         ("default_capture_index()", s.default_capture_index),
                         ("bound_capture_index()", s.bound_capture_index)]:
        raises(problems, sorbel.SorbelClosedError, action, f"{text} after close()")
    expect(problems, w.library.calls[calls:] == [], f"calls after close(): {w.library.calls[calls:]}")
    problems += w.left_over()

print(f"{passed} passed, {failed} failed")
sys.exit(0 if failed == 0 else 1)
