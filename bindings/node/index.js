'use strict';
// sorbel: Sorbel.dll for Node.js and Electron, through koffi.
//
// Threading: a Sorbel object belongs to the thread that made it (Node's main thread, or
// Electron's main process). The library is called on that thread only, which is also the
// thread that owns the message-only window the library posts its change messages to. Node
// pumps no Windows messages, so a short timer drains that window's queue (PeekMessageW for
// this window only, never blocking); where the thread has a message loop of its own
// (Electron), that loop dispatches the messages to the same window procedure. Either way the
// window procedure only notes the message: events are emitted afterwards, outside any call
// into native code, so that a throwing handler cannot unwind through Windows.

const { EventEmitter } = require('events');
const path = require('path');
const koffi = require('koffi');

const { version } = require('./package.json');

const Result = Object.freeze({
  OK: 0,
  ALREADY: 1,
  FAILED: 0x10,
  BAD_ARGUMENT: 0x11,
  NO_MEMORY: 0x12,
  NOT_READY: 0x1001,
  NO_ENUMERATOR: 0x1002,
  ENUM_FAILED: 0x1004,
  NO_DEVICE: 0x1005,
  NO_ENDPOINT_VOLUME: 0x1006,
  REGISTER_FAILED: 0x1007,
  APP_MODE_OFF: 0x1008,
});
const resultNames = new Map(Object.entries(Result).map(([name, value]) => [value, name]));

const Mode = Object.freeze({ LINKED: 0, SEPARATE: 1 });

// The endpoint messages' wParam, as the events' `kind`.
const EndpointChange = Object.freeze({
  ENDPOINTS_CHANGED: 'endpoints-changed',
  DEFAULT_CHANGED: 'default-changed',
  BOUND_ENDPOINT_LOST: 'bound-endpoint-lost',
  NAMES_CHANGED: 'names-changed',
  CAPTURE_ENDPOINTS_CHANGED: 'capture-endpoints-changed',
  CAPTURE_DEFAULT_CHANGED: 'capture-default-changed',
  BOUND_CAPTURE_ENDPOINT_LOST: 'bound-capture-endpoint-lost',
  CAPTURE_NAMES_CHANGED: 'capture-names-changed',
  COMMUNICATIONS_DEFAULT_CHANGED: 'communications-default-changed',
  CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED: 'capture-communications-default-changed',
});
const endpointChanges = new Map([
  [1, EndpointChange.ENDPOINTS_CHANGED],
  [2, EndpointChange.DEFAULT_CHANGED],
  [3, EndpointChange.BOUND_ENDPOINT_LOST],
  [4, EndpointChange.NAMES_CHANGED],
  [5, EndpointChange.CAPTURE_ENDPOINTS_CHANGED],
  [6, EndpointChange.CAPTURE_DEFAULT_CHANGED],
  [7, EndpointChange.BOUND_CAPTURE_ENDPOINT_LOST],
  [8, EndpointChange.CAPTURE_NAMES_CHANGED],
  [9, EndpointChange.COMMUNICATIONS_DEFAULT_CHANGED],
  [10, EndpointChange.CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED],
]);

const NAME_CHARS = 512;
const WM_APP = 0x8000;
const MESSAGE_MASTER = WM_APP + 0x51;
const MESSAGE_SESSION = WM_APP + 0x52;
const MESSAGE_ENDPOINTS = WM_APP + 0x53;
const MESSAGE_CAPTURE = WM_APP + 0x54;
const PM_REMOVE = 1;
const HWND_MESSAGE = -3;
const RPC_E_CHANGED_MODE = -2147417850; // 0x80010106
const COINIT_APARTMENTTHREADED = 2;
const PUMP_INTERVAL_MS = 15;

class SorbelError extends Error {
  constructor(functionName, result) {
    const name = resultNames.get(result) ?? (result === -1 ? 'FAILED' : 'UNKNOWN');
    const shown = result < 0 ? String(result) : `0x${result.toString(16)}`;
    super(`${functionName} failed: ${name} (${shown})`);
    this.name = 'SorbelError';
    this.code = name;
    this.result = result;
    this.function = functionName;
  }
}

// Where the package's DLL lies: its own folder for the process's architecture. Electron
// loads nothing from inside an asar archive, so a packed app's copy is the unpacked one.
function defaultDllPath() {
  const folders = { x64: 'x64', ia32: 'x86' };
  const folder = folders[process.arch];
  if (folder === undefined) {
    throw new Error(`sorbel: Sorbel.dll has no build for process.arch "${process.arch}" (x64 and ia32 only)`);
  }
  return path.join(__dirname, folder, 'Sorbel.dll').replace(/([\\/])app\.asar([\\/])/, '$1app.asar.unpacked$2');
}

let windows = null; // user32 and ole32, once
function loadWindows() {
  if (windows !== null) return windows;
  if (process.platform !== 'win32') throw new Error('sorbel: Sorbel.dll runs on Windows only');
  const user32 = koffi.load('user32.dll');
  const kernel32 = koffi.load('kernel32.dll');
  const ole32 = koffi.load('ole32.dll');
  const WNDPROC = koffi.proto('intptr_t __stdcall SorbelWndProc(void *hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam)');
  const WNDCLASSEXW = koffi.struct('SorbelWndClassEx', {
    cbSize: 'uint32_t',
    style: 'uint32_t',
    lpfnWndProc: koffi.pointer(WNDPROC),
    cbClsExtra: 'int',
    cbWndExtra: 'int',
    hInstance: 'void *',
    hIcon: 'void *',
    hCursor: 'void *',
    hbrBackground: 'void *',
    lpszMenuName: 'const char16_t *',
    lpszClassName: 'const char16_t *',
    hIconSm: 'void *',
  });
  const MSG = koffi.struct('SorbelMsg', {
    hwnd: 'void *',
    message: 'uint32_t',
    wParam: 'uintptr_t',
    lParam: 'intptr_t',
    time: 'uint32_t',
    x: 'int32_t',
    y: 'int32_t',
  });
  windows = {
    WNDPROC,
    WNDCLASSEXW,
    MSG,
    GetModuleHandleW: kernel32.func('void * __stdcall GetModuleHandleW(const char16_t *name)'),
    GetLastError: kernel32.func('uint32_t __stdcall GetLastError()'),
    RegisterClassExW: user32.func('uint16_t __stdcall RegisterClassExW(const SorbelWndClassEx *wc)'),
    UnregisterClassW: user32.func('int __stdcall UnregisterClassW(const char16_t *name, void *instance)'),
    CreateWindowExW: user32.func(
      'void * __stdcall CreateWindowExW(uint32_t exStyle, const char16_t *className, const char16_t *windowName, ' +
        'uint32_t style, int x, int y, int width, int height, intptr_t parent, void *menu, void *instance, void *param)'),
    DestroyWindow: user32.func('int __stdcall DestroyWindow(void *hwnd)'),
    DefWindowProcW: user32.func('intptr_t __stdcall DefWindowProcW(void *hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam)'),
    PeekMessageW: user32.func('int __stdcall PeekMessageW(_Out_ SorbelMsg *msg, void *hwnd, uint32_t first, uint32_t last, uint32_t remove)'),
    DispatchMessageW: user32.func('intptr_t __stdcall DispatchMessageW(const SorbelMsg *msg)'),
    CoInitializeEx: ole32.func('int32_t __stdcall CoInitializeEx(void *reserved, uint32_t init)'),
    CoUninitialize: ole32.func('void __stdcall CoUninitialize()'),
  };
  return windows;
}

// koffi's type names are the process's: declared once, for every library loaded after.
let guidType = null;

function loadLibrary(dllPath) {
  const lib = koffi.load(dllPath);
  if (guidType === null) {
    guidType = koffi.struct('SorbelGuid', {
      Data1: 'uint32_t', Data2: 'uint16_t', Data3: 'uint16_t', Data4: koffi.array('uint8_t', 8),
    });
  }
  const f = (declaration) => lib.func(declaration);
  return {
    handle: lib,
    Initialize: f('int __stdcall Initialize()'),
    Uninitialize: f('int __stdcall Uninitialize()'),
    GetCountEndpoint: f('int __stdcall GetCountEndpoint()'),
    GetDefaultEndpointIndex: f('int __stdcall GetDefaultEndpointIndex()'),
    GetEndPointName: f('int __stdcall GetEndPointName(uint32_t index, void *interfaceName, void *deviceDesc)'),
    InitializeEndPoint: f('int __stdcall InitializeEndPoint(uint32_t index, int mode, void *window, uint32_t message)'),
    UninitializeEndPoint: f('int __stdcall UninitializeEndPoint()'),
    SetNotifyParam: f('int __stdcall SetNotifyParam(void *window, uint32_t message)'),
    ResetNotifyParam: f('int __stdcall ResetNotifyParam()'),
    SetMainMute: f('int __stdcall SetMainMute(int mute)'),
    GetMainMute: f('int __stdcall GetMainMute(_Out_ int *mute)'),
    SetMainVolume: f('int __stdcall SetMainVolume(uint32_t volume)'),
    GetMainVolume: f('int __stdcall GetMainVolume(_Out_ uint32_t *volume)'),
    SetNotifyGUID: f('int __stdcall SetNotifyGUID(SorbelGuid guid)'),
    SetAppMute: f('int __stdcall SetAppMute(int mute)'),
    GetAppMute: f('int __stdcall GetAppMute(_Out_ int *mute)'),
    SetAppVolume: f('int __stdcall SetAppVolume(uint32_t volume)'),
    GetAppVolume: f('int __stdcall GetAppVolume(_Out_ uint32_t *volume)'),
    SetNotifyParamForApp: f('int __stdcall SetNotifyParamForApp(void *window, uint32_t message)'),
    ResetNotifyParamForApp: f('int __stdcall ResetNotifyParamForApp()'),
    SetNotifyParamForEndpoints: f('int __stdcall SetNotifyParamForEndpoints(void *window, uint32_t message)'),
    RefreshEndpoints: f('int __stdcall RefreshEndpoints()'),
    GetBoundEndpointIndex: f('int __stdcall GetBoundEndpointIndex()'),
    GetEndPointId: f('int __stdcall GetEndPointId(uint32_t index, void *id)'),
    GetCountCaptureEndpoint: f('int __stdcall GetCountCaptureEndpoint()'),
    GetCaptureEndPointName: f('int __stdcall GetCaptureEndPointName(uint32_t index, void *interfaceName, void *deviceDesc)'),
    GetCaptureEndPointId: f('int __stdcall GetCaptureEndPointId(uint32_t index, void *id)'),
    GetDefaultCaptureEndpointIndex: f('int __stdcall GetDefaultCaptureEndpointIndex()'),
    GetDefaultCommunicationsEndpointIndex: f('int __stdcall GetDefaultCommunicationsEndpointIndex()'),
    GetDefaultCommunicationsCaptureEndpointIndex: f('int __stdcall GetDefaultCommunicationsCaptureEndpointIndex()'),
    InitializeCaptureEndPoint: f('int __stdcall InitializeCaptureEndPoint(uint32_t index, void *window, uint32_t message)'),
    UninitializeCaptureEndPoint: f('int __stdcall UninitializeCaptureEndPoint()'),
    SetCaptureMute: f('int __stdcall SetCaptureMute(int mute)'),
    GetCaptureMute: f('int __stdcall GetCaptureMute(_Out_ int *mute)'),
    SetCaptureVolume: f('int __stdcall SetCaptureVolume(uint32_t volume)'),
    GetCaptureVolume: f('int __stdcall GetCaptureVolume(_Out_ uint32_t *volume)'),
    SetNotifyParamForCapture: f('int __stdcall SetNotifyParamForCapture(void *window, uint32_t message)'),
    ResetNotifyParamForCapture: f('int __stdcall ResetNotifyParamForCapture()'),
    GetBoundCaptureEndpointIndex: f('int __stdcall GetBoundCaptureEndpointIndex()'),
  };
}

// --- argument checks: a clear JavaScript error before anything reaches the DLL -------------

function checkVolume(volume, what) {
  if (typeof volume !== 'number' || Number.isNaN(volume)) {
    throw new TypeError(`sorbel: ${what} must be a number from 0 to 100, not ${describe(volume)}`);
  }
  if (!Number.isInteger(volume) || volume < 0 || volume > 100) {
    throw new RangeError(`sorbel: ${what} must be a whole number from 0 to 100, not ${volume}`);
  }
  return volume;
}

function checkIndex(index) {
  if (typeof index !== 'number' || !Number.isInteger(index)) {
    throw new TypeError(`sorbel: an endpoint index must be an integer, not ${describe(index)}`);
  }
  if (index < 0 || index > 0xffffffff) {
    throw new RangeError(`sorbel: an endpoint index must not be negative, not ${index}`);
  }
  return index;
}

function checkFlag(flag, what) {
  if (typeof flag !== 'boolean') throw new TypeError(`sorbel: ${what} must be true or false, not ${describe(flag)}`);
  return flag ? 1 : 0;
}

function checkMode(mode) {
  if (mode !== Mode.LINKED && mode !== Mode.SEPARATE) {
    throw new RangeError(`sorbel: the mode must be Mode.LINKED (0) or Mode.SEPARATE (1), not ${describe(mode)}`);
  }
  return mode;
}

function parseGuid(text) {
  const match = typeof text === 'string' &&
    /^\{?([0-9a-f]{8})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{12})\}?$/i.exec(text);
  if (!match) throw new TypeError(`sorbel: an event context must be a GUID string, not ${describe(text)}`);
  const tail = match[4] + match[5];
  const bytes = [];
  for (let i = 0; i < 16; i += 2) bytes.push(parseInt(tail.slice(i, i + 2), 16));
  return { Data1: parseInt(match[1], 16), Data2: parseInt(match[2], 16), Data3: parseInt(match[3], 16), Data4: bytes };
}

function describe(value) {
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'bigint') return `${value}n`;
  if (value === null || value === undefined || typeof value !== 'object') return String(value);
  return Array.isArray(value) ? 'an array' : 'an object';
}

// A WCHAR buffer's text, up to its terminator.
function text(buffer) {
  let length = buffer.length;
  for (let i = 0; i + 1 < buffer.length; i += 2) {
    if (buffer[i] === 0 && buffer[i + 1] === 0) { length = i; break; }
  }
  return buffer.toString('utf16le', 0, length);
}

function isLibraryMessage(message) {
  return message === MESSAGE_MASTER || message === MESSAGE_SESSION || message === MESSAGE_CAPTURE ||
    message === MESSAGE_ENDPOINTS;
}

let openInstance = null;
let windowClassSerial = 0;

class Sorbel extends EventEmitter {
  // options.dllPath: another Sorbel.dll; options.keepAlive: the pump keeps Node running.
  constructor(options = {}) {
    super();
    if (options === null || typeof options !== 'object') throw new TypeError('sorbel: options must be an object');
    if (openInstance !== null) {
      throw new Error('sorbel: the library has one context per process; close() the open Sorbel first');
    }
    const w = loadWindows();
    this._w = w;
    this._lib = loadLibrary(options.dllPath ?? defaultDllPath());
    this._pending = [];
    this._flushScheduled = false;
    this._closed = false;
    this._mode = null;
    this._captureBound = false;
    this._watching = false;

    const initialized = w.CoInitializeEx(null, COINIT_APARTMENTTHREADED);
    if (initialized < 0 && initialized !== RPC_E_CHANGED_MODE) {
      throw new Error(`sorbel: CoInitializeEx failed (0x${(initialized >>> 0).toString(16)})`);
    }
    this._comInitialized = initialized >= 0; // S_OK and S_FALSE are undone by close()

    try {
      this._createWindow();
      const result = this._lib.Initialize();
      // ALREADY: another owner in the process holds the library's context; sharing it would
      // let this one's close() undo it under the other.
      if (result !== Result.OK) throw new SorbelError('Initialize', result);
    } catch (error) {
      this._release();
      throw error;
    }
    openInstance = this;
    this._timer = setInterval(() => this._pump(), PUMP_INTERVAL_MS);
    if (!options.keepAlive) this._timer.unref();
  }

  _createWindow() {
    const w = this._w;
    this._className = `SorbelNodeWindow.${process.pid}.${++windowClassSerial}`;
    this._instance = w.GetModuleHandleW(null);
    // Notes the library's messages only; everything else is the default window's.
    this._procedure = koffi.register((hwnd, message, wParam, lParam) => {
      if (isLibraryMessage(message)) {
        this._note(message, Number(wParam));
        return 0;
      }
      return w.DefWindowProcW(hwnd, message, wParam, lParam);
    }, koffi.pointer(w.WNDPROC));
    const atom = w.RegisterClassExW({
      cbSize: koffi.sizeof(w.WNDCLASSEXW), style: 0, lpfnWndProc: this._procedure, cbClsExtra: 0, cbWndExtra: 0,
      hInstance: this._instance, hIcon: null, hCursor: null, hbrBackground: null, lpszMenuName: null,
      lpszClassName: this._className, hIconSm: null,
    });
    if (atom === 0) throw new Error(`sorbel: RegisterClassExW failed (error ${w.GetLastError()})`);
    this._classRegistered = true;
    this._window = w.CreateWindowExW(0, this._className, 'Sorbel', 0, 0, 0, 0, 0, HWND_MESSAGE, null, this._instance, null);
    if (!this._window) throw new Error(`sorbel: CreateWindowExW failed (error ${w.GetLastError()})`);
  }

  _note(message, wParam) {
    this._pending.push({ message, wParam });
    if (!this._flushScheduled) {
      this._flushScheduled = true;
      setImmediate(() => this._flush());
    }
  }

  // Node's own turn of the window's queue; never waits. The library's messages are noted
  // straight from the queue (no native callback for each); anything else the window gets
  // goes to its procedure.
  _pump() {
    if (this._closed) return;
    const msg = {};
    for (let i = 0; i < 1000 && this._w.PeekMessageW(msg, this._window, 0, 0, PM_REMOVE) !== 0; ++i) {
      if (isLibraryMessage(msg.message)) {
        this._note(msg.message, Number(msg.wParam));
      } else {
        this._w.DispatchMessageW(msg);
      }
    }
    this._flush();
  }

  _flush() {
    this._flushScheduled = false;
    const pending = this._pending;
    this._pending = [];
    for (const { message, wParam } of pending) {
      if (this._closed) return;  // a listener closed the binding: nothing more to tell
      if (!this._current(message)) continue;
      if (message === MESSAGE_MASTER) this._deliver('master');
      else if (message === MESSAGE_SESSION) this._deliver('session');
      else if (message === MESSAGE_CAPTURE) this._deliver('capture');
      else this._deliver('endpoints', endpointChanges.get(wParam) ?? `unknown-${wParam}`);
    }
  }

  // Each listener on its own (rawListeners holds once()'s wrappers, which remove themselves): one that throws stops neither the others nor later events;
  // its error goes to the 'error' listeners, or becomes a process warning without them.
  _deliver(event, ...args) {
    for (const listener of this.rawListeners(event)) {
      if (this._closed) return;  // the listener before this one closed the binding
      try {
        listener.apply(this, args);
      } catch (error) {
        this._reportListenerError(event, error);
      }
    }
  }

  _reportListenerError(event, error) {
    if (this.listenerCount('error') > 0) {
      try {
        this.emit('error', error);
        return;
      } catch (_) {
        // an 'error' listener that throws as well: the warning below
      }
    }
    process.emitWarning(`a sorbel '${event}' listener threw: ${error && error.stack ? error.stack : error}`, 'SorbelListenerWarning');
  }

  _open() {
    if (this._closed) throw new Error('sorbel: this Sorbel is closed');
  }

  // Whether a noted message still belongs to what the host has: volume messages to a
  // binding, endpoint messages to a running watch. One that the host undid meanwhile
  // (unbind(), watchEndpoints(false)) is dropped: its listener would only meet NOT_READY.
  _current(message) {
    if (message === MESSAGE_ENDPOINTS) return this._watching;
    if (message === MESSAGE_CAPTURE) return this._captureBound;
    if (message === MESSAGE_SESSION) return this._mode === Mode.SEPARATE;
    return this._mode !== null;
  }

  // The library has nothing bound any more (unbind(), or a call after which it undid the
  // binding): the package says so, and the binding's messages still queued go.
  _unbound() {
    this._mode = null;
    this._discard(MESSAGE_MASTER, MESSAGE_SESSION);
  }

  // The same for the capture binding: its messages still queued go, the render binding's stay.
  _captureUnbound() {
    this._captureBound = false;
    this._discard(MESSAGE_CAPTURE, MESSAGE_CAPTURE);
  }

  // Takes the window's queued messages in [first, last] out unseen, and the noted ones.
  _discard(first, last) {
    if (this._window) {
      const msg = {};
      while (this._w.PeekMessageW(msg, this._window, first, last, PM_REMOVE) !== 0) { /* dropped */ }
    }
    this._pending = this._pending.filter(({ message }) => message < first || message > last);
  }

  _check(name, result) {
    if (result !== Result.OK) throw new SorbelError(name, result);
  }

  _count(name, value) {
    if (value < 0) throw new SorbelError(name, value);
    return value;
  }

  get version() { return version; }
  get window() { return this._window; }
  // The mode of the library's binding: Mode.LINKED, Mode.SEPARATE, or null with nothing bound.
  get mode() { return this._mode; }

  endpointCount() { this._open(); return this._count('GetCountEndpoint', this._lib.GetCountEndpoint()); }
  defaultIndex() { this._open(); return this._count('GetDefaultEndpointIndex', this._lib.GetDefaultEndpointIndex()); }

  // Bound endpoint's index in the held list, or -1 when nothing is bound or it is not listed.
  boundIndex() { this._open(); return this._lib.GetBoundEndpointIndex(); }

  endpoint(index) {
    this._open();
    checkIndex(index);
    const name = Buffer.alloc(NAME_CHARS * 2);
    const description = Buffer.alloc(NAME_CHARS * 2);
    const named = this._lib.GetEndPointName(index, name, description);
    if (named !== Result.OK) {
      if (this._mode !== null) this._unbound();  // a failing GetEndPointName undoes a binding
      throw new SorbelError('GetEndPointName', named);
    }
    const id = Buffer.alloc(NAME_CHARS * 2);
    this._check('GetEndPointId', this._lib.GetEndPointId(index, id));
    return { index, id: text(id), name: text(name), description: text(description) };
  }

  endpoints() {
    const count = this.endpointCount();
    const list = [];
    for (let index = 0; index < count; ++index) list.push(this.endpoint(index));
    return list;
  }

  refresh() { this._open(); this._check('RefreshEndpoints', this._lib.RefreshEndpoints()); }

  // One binding at a time. bind() while bound is refused with ALREADY before the library
  // is called: the library would keep its endpoint and switch only the mode, which a host
  // that asked for another endpoint does not expect. unbind() first.
  bind(index, mode = Mode.LINKED) {
    this._open();
    checkIndex(index);
    checkMode(mode);
    if (this._mode !== null) throw new SorbelError('InitializeEndPoint', Result.ALREADY);
    const result = this._lib.InitializeEndPoint(index, mode, this._window, MESSAGE_MASTER);
    if (result === Result.ALREADY) {
      // Bound by other code of the process through the same DLL: the library kept that
      // binding and took this mode for it, which is what `mode` then says.
      this._mode = mode;
    }
    this._check('InitializeEndPoint', result);
    this._mode = mode;
    if (mode === Mode.SEPARATE) {
      const session = this._lib.SetNotifyParamForApp(this._window, MESSAGE_SESSION);
      if (session !== Result.OK) {
        this._lib.UninitializeEndPoint();
        this._unbound();
        throw new SorbelError('SetNotifyParamForApp', session);
      }
    }
  }

  unbind() {
    this._open();
    this._check('UninitializeEndPoint', this._lib.UninitializeEndPoint());
    this._unbound();
  }

  getVolume() { return this._read('GetMainVolume', this._lib.GetMainVolume); }
  setVolume(volume) { this._open(); this._checkBound('SetMainVolume', this._lib.SetMainVolume(checkVolume(volume, 'the volume'))); }
  getMute() { return this._read('GetMainMute', this._lib.GetMainMute) !== 0; }
  setMute(mute) { this._open(); this._checkBound('SetMainMute', this._lib.SetMainMute(checkFlag(mute, 'mute'))); }
  getAppVolume() { return this._read('GetAppVolume', this._lib.GetAppVolume); }
  setAppVolume(volume) {
    this._open();
    this._checkBound('SetAppVolume', this._lib.SetAppVolume(checkVolume(volume, 'the session volume')));
  }
  getAppMute() { return this._read('GetAppMute', this._lib.GetAppMute) !== 0; }
  setAppMute(mute) { this._open(); this._checkBound('SetAppMute', this._lib.SetAppMute(checkFlag(mute, 'mute'))); }

  // --- the capture side (microphones), bound on its own beside the render binding ---------

  captureEndpointCount() {
    this._open();
    return this._count('GetCountCaptureEndpoint', this._lib.GetCountCaptureEndpoint());
  }
  // These four answer -1 when there is no such endpoint (or it is not in the held list).
  defaultCaptureIndex() { this._open(); return this._lib.GetDefaultCaptureEndpointIndex(); }
  defaultCommunicationsIndex() { this._open(); return this._lib.GetDefaultCommunicationsEndpointIndex(); }
  defaultCommunicationsCaptureIndex() { this._open(); return this._lib.GetDefaultCommunicationsCaptureEndpointIndex(); }
  boundCaptureIndex() { this._open(); return this._lib.GetBoundCaptureEndpointIndex(); }
  get captureBound() { return this._captureBound; }

  captureEndpoint(index) {
    this._open();
    checkIndex(index);
    const name = Buffer.alloc(NAME_CHARS * 2);
    const description = Buffer.alloc(NAME_CHARS * 2);
    this._check('GetCaptureEndPointName', this._lib.GetCaptureEndPointName(index, name, description));
    const id = Buffer.alloc(NAME_CHARS * 2);
    this._check('GetCaptureEndPointId', this._lib.GetCaptureEndPointId(index, id));
    return { index, id: text(id), name: text(name), description: text(description) };
  }

  captureEndpoints() {
    const count = this.captureEndpointCount();
    const list = [];
    for (let index = 0; index < count; ++index) list.push(this.captureEndpoint(index));
    return list;
  }

  // One capture binding at a time, beside (and independent of) the render binding; while
  // bound, refused with ALREADY before the library is called: unbindCapture() first.
  bindCapture(index) {
    this._open();
    checkIndex(index);
    if (this._captureBound) throw new SorbelError('InitializeCaptureEndPoint', Result.ALREADY);
    this._check('InitializeCaptureEndPoint', this._lib.InitializeCaptureEndPoint(index, this._window, MESSAGE_CAPTURE));
    this._captureBound = true;
  }

  unbindCapture() {
    this._open();
    this._check('UninitializeCaptureEndPoint', this._lib.UninitializeCaptureEndPoint());
    this._captureUnbound();
  }

  getCaptureVolume() { return this._readCapture('GetCaptureVolume', this._lib.GetCaptureVolume); }
  setCaptureVolume(volume) {
    this._open();
    this._checkCapture('SetCaptureVolume', this._lib.SetCaptureVolume(checkVolume(volume, 'the capture volume')));
  }
  getCaptureMute() { return this._readCapture('GetCaptureMute', this._lib.GetCaptureMute) !== 0; }
  setCaptureMute(mute) { this._open(); this._checkCapture('SetCaptureMute', this._lib.SetCaptureMute(checkFlag(mute, 'mute'))); }

  _readCapture(name, fn) {
    this._open();
    const out = [0];
    this._checkCapture(name, fn(out));
    return out[0];
  }

  // NOT_READY from a capture call: the library has no capture binding.
  _checkCapture(name, result) {
    if (result === Result.NOT_READY && this._captureBound) this._captureUnbound();
    this._check(name, result);
  }

  // The event context that marks this host's own writes, as a GUID string.
  setEventContext(guid) {
    this._open();
    this._check('SetNotifyGUID', this._lib.SetNotifyGUID(parseGuid(guid)));
  }

  // Endpoint events ('endpoints') on or off.
  // Endpoint messages still queued when the watch stops are dropped.
  watchEndpoints(on = true) {
    this._open();
    checkFlag(on, 'watchEndpoints\'s argument');
    this._check('SetNotifyParamForEndpoints',
      this._lib.SetNotifyParamForEndpoints(on ? this._window : null, MESSAGE_ENDPOINTS));
    this._watching = on;
    if (!on) this._discard(MESSAGE_ENDPOINTS, MESSAGE_ENDPOINTS);
  }

  _read(name, fn) {
    this._open();
    const out = [0];
    this._checkBound(name, fn(out));
    return out[0];
  }

  // A volume call's result: NOT_READY there means the library has nothing bound.
  _checkBound(name, result) {
    if (result === Result.NOT_READY && this._mode !== null) this._unbound();
    this._check(name, result);
  }

  // Uninitialize, then the window, the pump and COM. Messages still queued are dropped.
  close() {
    if (this._closed) return;
    this._closed = true;
    clearInterval(this._timer);
    this._lib.Uninitialize();
    this._mode = null;
    this._captureBound = false;
    this._release();
    if (openInstance === this) openInstance = null;
  }

  _release() {
    const w = this._w;
    if (this._window) w.DestroyWindow(this._window);
    this._window = null;
    if (this._classRegistered) w.UnregisterClassW(this._className, this._instance);
    this._classRegistered = false;
    if (this._procedure !== undefined) koffi.unregister(this._procedure);
    this._procedure = undefined;
    this._pending = [];
    if (this._comInitialized) w.CoUninitialize();
    this._comInitialized = false;
    this._closed = true;
  }
}

module.exports = { Sorbel, SorbelError, Mode, Result, EndpointChange, version, defaultDllPath };
