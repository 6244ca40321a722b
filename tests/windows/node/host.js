'use strict';
// A Node.js host of the sorbel package under Wine, as a host developer writes one: node.exe
// as the registry ships it (it embeds its own manifest, so the test kit's external manifest
// cannot reach it), the package as npm pack made it, koffi as the FFI.
//
//   node host.js kit KIT_DIR   the test kit through SorbelSimActivate: sorbelsim.dll of
//                              KIT_DIR activates its own manifest on this thread; lists,
//                              binds, reads and sets in both modes, receives master, session
//                              and endpoint events, the capture side beside the render
//                              binding (a headset microphone: its volume and mute, its
//                              mute button, the capture defaults, an unplug and a replug),
//                              and finds nothing left after close()
//   node host.js wine          Wine's own Core Audio (PulseAudio's null sinks): lists,
//                              binds in both modes, lists the capture endpoints (the sinks'
//                              monitors) and binds one, and closes clean
//
// One "[  OK  ] name" or "[ FAIL ] name" line per case, "N passed, N failed" last; exits
// non-zero on a failure.
const path = require('path');
const koffi = require('koffi');
const sorbel = require('sorbel');
const { Sorbel, SorbelError, Mode, EndpointChange } = sorbel;

let passed = 0;
let failed = 0;
function report(name, held, detail) {
  if (held) {
    passed += 1;
    console.log(`[  OK  ] ${name}`);
  } else {
    failed += 1;
    console.log(`[ FAIL ] ${name}`);
    if (detail !== undefined) console.log(String(detail).replace(/^/gm, '    '));
  }
}
function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}
function show(value) { return JSON.stringify(value, (k, v) => (typeof v === 'bigint' ? `${v}n` : v)); }

// What a call throws: its class, message and code.
function thrown(action) {
  try {
    action();
  } catch (error) {
    return error;
  }
  return null;
}
function expectThrow(name, action, kind, pattern) {
  const error = thrown(action);
  report(name, error instanceof kind && pattern.test(error.message),
    error === null ? 'nothing thrown' : `${error.constructor.name}: ${error.message}`);
}
function expectResult(name, action, code) {
  const error = thrown(action);
  report(name, error instanceof SorbelError && error.code === code,
    error === null ? 'nothing thrown' : `${error.constructor.name}: ${error.message} (code ${error.code})`);
}

// Resolves with the arguments of the next event of that name, or with null after the limit
// (far above what a delivery takes on a loaded machine).
const EVENT_LIMIT_MS = 20000;
function nextEvent(emitter, event, accept = () => true) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => { emitter.removeListener(event, listener); resolve(null); }, EVENT_LIMIT_MS);
    function listener(...args) {
      if (!accept(...args)) return;
      clearTimeout(timer);
      emitter.removeListener(event, listener);
      resolve(args);
    }
    emitter.on(event, listener);
  });
}

function argumentChecks(host) {
  const volumes = [[101, RangeError], [-1, RangeError], [50.5, RangeError], ['50', TypeError], [NaN, TypeError],
    [undefined, TypeError], [null, TypeError]];
  for (const [volume, kind] of volumes) {
    expectThrow(`setVolume(${show(volume) ?? 'undefined'}) is a ${kind.name} that names the range`,
      () => host.setVolume(volume), kind, /0 to 100/);
    expectThrow(`setAppVolume(${show(volume) ?? 'undefined'}) is a ${kind.name}`, () => host.setAppVolume(volume),
      kind, /0 to 100/);
  }
  for (const [index, kind] of [[1.5, TypeError], ['0', TypeError], [-1, RangeError], [null, TypeError]]) {
    expectThrow(`bind(${show(index)}) is a ${kind.name} that says what an index is`, () => host.bind(index), kind,
      /index/);
    expectThrow(`endpoint(${show(index)}) is a ${kind.name}`, () => host.endpoint(index), kind, /index/);
  }
  expectThrow('bind(0, 7) names the two modes', () => host.bind(0, 7), RangeError, /Mode\.LINKED/);
  expectThrow('setMute("yes") wants true or false', () => host.setMute('yes'), TypeError, /true or false/);
  expectThrow('setEventContext("x") wants a GUID', () => host.setEventContext('x'), TypeError, /GUID/);
  expectThrow('on("master", 5) is refused by the emitter', () => host.on('master', 5), TypeError, /listener/);
  expectResult('getVolume() before bind() throws NOT_READY', () => host.getVolume(), 'NOT_READY');
}

// --- against the test kit --------------------------------------------------------------------

function loadKit(kitDir) {
  const dll = koffi.load(path.join(path.resolve(kitDir), 'sorbelsim.dll'));
  const Counts = koffi.struct('SimCounts', { objects: 'uint32_t', propertyStrings: 'uint32_t', registrations: 'uint32_t' });
  void Counts;
  return {
    Activate: dll.func('int32_t SorbelSimActivate(_Out_ uintptr_t *cookie)'),
    Deactivate: dll.func('int32_t SorbelSimDeactivate(uintptr_t cookie)'),
    EnumeratorIsKit: dll.func('int32_t SorbelSimEnumeratorIsKit()'),
    OtherSetMasterLevel: dll.func('int32_t SorbelSimOtherSetMasterLevel(const char *id, float level, void *context)'),
    OtherSetSessionLevel: dll.func('int32_t SorbelSimOtherSetSessionLevel(const char *id, float level, void *context)'),
    SetDefaultEndpoint: dll.func('int32_t SorbelSimSetDefaultEndpoint(const char *id)'),
    RenameEndpoint: dll.func('int32_t SorbelSimRenameEndpoint(const char *id, const char16_t *name, const char16_t *desc)'),
    SetActive: dll.func('int32_t SorbelSimSetActive(const char *id, int active)'),
    AddEndpointOfFlow: dll.func('int32_t SorbelSimAddEndpointOfFlow(const SimEndpoint *endpoint, int flow)'),
    RemoveEndpoint: dll.func('int32_t SorbelSimRemoveEndpoint(const char *id)'),
    SetDefaultEndpointForRole: dll.func('int32_t SorbelSimSetDefaultEndpointForRole(const char *id, int role)'),
    OtherSetMasterMute: dll.func('int32_t SorbelSimOtherSetMasterMute(const char *id, int mute, void *context)'),
    GetLevels: dll.func('int32_t SorbelSimGetLevels(const char *id, _Out_ SimLevels *levels)'),
    WaitForNotifications: dll.func('void SorbelSimWaitForNotifications()'),
    GetCounts: dll.func('void SorbelSimGetCounts(_Out_ SimCounts *counts)'),
    DescribeLive: dll.func('uint32_t SorbelSimDescribeLive(_Out_ uint8_t *buffer, uint32_t size)'),
    OpByName: dll.func('int SorbelSimOpByName(const char *name)'),
    InjectFault: dll.func('int32_t SorbelSimInjectFault(const SimFault *fault)'),
    ClearFaults: dll.func('void SorbelSimClearFaults()'),
  };
}
const SimEndpoint = koffi.struct('SimEndpoint', {
  id: 'const char *', interfaceName: 'const char16_t *', deviceDesc: 'const char16_t *', interfaceNameForm: 'int',
  deviceDescForm: 'int', active: 'int', masterLevel: 'float', masterMute: 'int', sessionLevel: 'float', sessionMute: 'int',
});
const SimLevels = koffi.struct('SimLevels', { masterLevel: 'float', masterMute: 'int', sessionLevel: 'float', sessionMute: 'int' });
void SimEndpoint;
void SimLevels;
const CAPTURE = 1;
const ROLE_CONSOLE = 0;
const ROLE_COMMUNICATIONS = 2;
const SimFault = koffi.struct('SimFault', { op: 'int', result: 'int32_t', nth: 'int', every: 'int', leaveObject: 'int' });
const E_FAIL = -2147467259; // 0x80004005

// What the platform tells of a window and its class, and the window procedure as the
// platform holds it.
const user32 = koffi.load('user32.dll');
const platform = {
  IsWindow: user32.func('int __stdcall IsWindow(void *hwnd)'),
  GetClassNameW: user32.func('int __stdcall GetClassNameW(void *hwnd, _Out_ uint16_t *name, int size)'),
  GetClassInfoExW: user32.func('int __stdcall GetClassInfoExW(void *instance, const char16_t *name, _Out_ uint8_t *info)'),
  GetModuleHandleW: koffi.load('kernel32.dll').func('void * __stdcall GetModuleHandleW(const char16_t *name)'),
};
function classOf(window) {
  const name = new Uint16Array(256);
  const length = platform.GetClassNameW(window, name, name.length);
  return String.fromCharCode(...name.slice(0, length));
}
function classRegistered(name) {
  return platform.GetClassInfoExW(platform.GetModuleHandleW(null), name, new Uint8Array(128)) !== 0;
}

// Each listed event that comes, counted from now on until stop().
function countEvents(emitter, events) {
  const counts = Object.fromEntries(events.map((event) => [event, 0]));
  const listeners = events.map((event) => [event, () => { counts[event] += 1; }]);
  for (const [event, listener] of listeners) emitter.on(event, listener);
  counts.stop = () => { for (const [event, listener] of listeners) emitter.removeListener(event, listener); };
  return counts;
}

async function againstTheKit(kitDir) {
  const kit = loadKit(kitDir);
  report('without activation the enumerator is not the kit\'s (Wine\'s own: S_FALSE)', kit.EnumeratorIsKit() === 1,
    `SorbelSimEnumeratorIsKit: ${kit.EnumeratorIsKit()}`);
  const cookie = [0];
  const activated = kit.Activate(cookie);
  report('SorbelSimActivate activates the kit\'s own manifest on this thread', activated === 0 && cookie[0] !== 0,
    `result ${activated}, cookie ${cookie[0]}`);
  const isKit = kit.EnumeratorIsKit();
  report('then the enumerator this thread gets is the kit\'s (S_OK)', isKit === 0, `SorbelSimEnumeratorIsKit: ${isKit}`);
  if (activated !== 0 || isKit !== 0) return; // nothing below would be against the kit
  // The kit's demo microphones make way for those the microphone story plugs in itself.
  const demoMicrophones = ['headset-mic', 'webcam-mic'].map((id) => kit.RemoveEndpoint(id));
  report('the kit\'s demo system has its headset and webcam microphones', demoMicrophones.every((r) => r === 0),
    `SorbelSimRemoveEndpoint: ${demoMicrophones.join(', ')}`);

  // Another owner in the process holds the library's context: the package refuses to share it.
  const direct = koffi.load(sorbel.defaultDllPath());
  const Initialize = direct.func('int __stdcall Initialize()');
  const Uninitialize = direct.func('int __stdcall Uninitialize()');
  const ole32 = koffi.load('ole32.dll');
  const initialized = ole32.func('int32_t __stdcall CoInitializeEx(void *reserved, uint32_t init)')(null, 2);
  const made = Initialize();
  report('the library\'s context made by other code of the process', made === 0, `Initialize: ${made}`);
  let shared = null;
  const refused = thrown(() => { shared = new Sorbel(); });
  if (shared !== null) shared.close();
  report('new Sorbel() while another owner holds the context throws ALREADY', refused instanceof SorbelError &&
    refused.code === 'ALREADY', refused === null ? 'nothing thrown' : refused.message);
  report('that owner\'s context is left to it: its Initialize still answers ALREADY', Initialize() === 1);
  Uninitialize();
  if (initialized >= 0) ole32.func('void __stdcall CoUninitialize()')();

  const host = new Sorbel();
  report('the package carries the project version', host.version === sorbel.version && /^\d+\.\d+\.\d+$/.test(host.version),
    host.version);
  const list = host.endpoints();
  const expected = [
    { index: 0, id: 'speakers', name: 'Realtek(R) Audio', description: 'Speakers' },
    { index: 1, id: 'headphones', name: 'USB Audio Device', description: 'Kopfh\u00f6rer' },
    { index: 2, id: 'hdmi', name: 'NVIDIA High Definition Audio', description: 'LG TV \u{1F4FA}' },
  ];
  report('endpoints() lists the kit\'s endpoints with names and ids as strings', show(list) === show(expected), show(list));
  report('defaultIndex() is the kit\'s default, Speakers', host.defaultIndex() === 0, host.defaultIndex());
  argumentChecks(host);

  // Linked mode on Speakers (master 0.8).
  host.bind(0, Mode.LINKED);
  report('bind(0, LINKED): mode and bound index', host.mode === Mode.LINKED && host.boundIndex() === 0,
    `${host.mode} ${host.boundIndex()}`);
  report('getVolume() reads the kit\'s master, 80', host.getVolume() === 80, host.getVolume());
  expectResult('setAppVolume in linked mode throws APP_MODE_OFF', () => host.setAppVolume(50), 'APP_MODE_OFF');

  // A listener that throws: its error goes to 'error', later listeners and events still come.
  const errors = [];
  host.on('error', (error) => errors.push(error));
  const thrower = () => { throw new Error('a listener that throws'); };
  host.on('master', thrower);
  let event = nextEvent(host, 'master');
  host.setVolume(40);
  let args = await event;
  report('setVolume(40) brings a master event, despite the listener before it that throws', args !== null);
  report('getVolume() then reads 40', host.getVolume() === 40, host.getVolume());
  report('the throwing listener\'s error reached the \'error\' listener', errors.length >= 1 &&
    /a listener that throws/.test(errors[0].message), errors.map((e) => e.message).join('; '));

  event = nextEvent(host, 'master');
  kit.OtherSetMasterLevel('speakers', 0.8, null);
  args = await event;
  report('another program\'s master change is a master event (the listener still throws)', args !== null &&
    host.getVolume() === 80, host.getVolume());
  host.removeListener('master', thrower);

  event = nextEvent(host, 'master');
  kit.OtherSetSessionLevel('speakers', 0.5, null);
  args = await event;
  report('the mixer\'s change to the session folds into the master: a master event, 80 x 50 % = 40',
    args !== null && host.getVolume() === 40 && host.getAppVolume() === 100, `${host.getVolume()} ${host.getAppVolume()}`);

  event = nextEvent(host, 'master');
  host.setMute(true);
  args = await event;
  report('setMute(true) brings a master event, getMute() reads true', args !== null && host.getMute() === true);
  host.setMute(false);

  expectResult('bind(1, SEPARATE) while bound in linked mode throws ALREADY', () => host.bind(1, Mode.SEPARATE), 'ALREADY');
  report('the refused bind() changed nothing: still linked, on Speakers', host.mode === Mode.LINKED &&
    host.boundIndex() === 0, `${host.mode} ${host.boundIndex()}`);
  expectResult('after it setAppVolume(41) still throws APP_MODE_OFF', () => host.setAppVolume(41), 'APP_MODE_OFF');
  event = nextEvent(host, 'master');
  kit.OtherSetSessionLevel('speakers', 0.5, null);
  args = await event;
  report('after it the mixer\'s 0.5 still folds into the master: a master event, 40 x 50 % = 20',
    args !== null && host.getVolume() === 20 && host.getAppVolume() === 100, `${host.getVolume()} ${host.getAppVolume()}`);

  // Messages of a binding undone by unbind() are not delivered: a write, its message queued
  // (the kit has delivered it), unbind() before the pump runs.
  let counts = countEvents(host, ['master', 'session', 'error']);
  host.setVolume(30);
  kit.WaitForNotifications();
  host.unbind();
  host.watchEndpoints(true);
  event = nextEvent(host, 'endpoints', (kind) => kind === EndpointChange.NAMES_CHANGED);
  kit.RenameEndpoint('hdmi', 'NVIDIA High Definition Audio', 'LG TV'); // a later message on the same queue
  args = await event;
  host.watchEndpoints(false);
  counts.stop();
  report('unbind(): the master message still queued is dropped (no master event, no error after it)',
    args !== null && counts.master === 0 && counts.error === 0, show(counts));
  report('unbind(): nothing bound', host.boundIndex() === -1 && host.mode === null, host.boundIndex());

  // Separate mode on Kopfhörer (master 0.5).
  host.bind(1, Mode.SEPARATE);
  report('bind(1, SEPARATE): bound index 1', host.boundIndex() === 1, host.boundIndex());
  event = nextEvent(host, 'session');
  host.setAppVolume(50);
  args = await event;
  report('setAppVolume(50) brings a session event, getAppVolume() reads 50', args !== null && host.getAppVolume() === 50,
    host.getAppVolume());
  expectResult('bind(0, LINKED) while bound in separate mode throws ALREADY', () => host.bind(0, Mode.LINKED), 'ALREADY');
  report('the refused bind() changed nothing: still separate, on Kopfh\u00f6rer', host.mode === Mode.SEPARATE &&
    host.boundIndex() === 1, `${host.mode} ${host.boundIndex()}`);
  event = nextEvent(host, 'session');
  kit.OtherSetSessionLevel('headphones', 0.25, null);
  args = await event;
  report('after it the mixer\'s change to the session is a session event, 25, not folded into the master (50)',
    args !== null && host.getAppVolume() === 25 && host.getVolume() === 50, `${host.getAppVolume()} ${host.getVolume()}`);
  event = nextEvent(host, 'session');
  host.setAppMute(true);
  args = await event;
  report('setAppMute(true) brings a session event, getAppMute() reads true', args !== null && host.getAppMute() === true);
  event = nextEvent(host, 'master');
  kit.OtherSetMasterLevel('headphones', 0.6, null);
  args = await event;
  report('another program\'s master change in separate mode is a master event, 60', args !== null &&
    host.getVolume() === 60 && host.getAppVolume() === 25, `${host.getVolume()} ${host.getAppVolume()}`);
  host.setEventContext('{6B29FC40-CA47-1067-B31D-00DD010662DA}');
  report('setEventContext() takes a GUID string', true);

  expectResult('endpoint(99) throws BAD_ARGUMENT', () => host.endpoint(99), 'BAD_ARGUMENT');
  report('the library undid the binding with it: mode null, bound index -1', host.mode === null &&
    host.boundIndex() === -1, `${host.mode} ${host.boundIndex()}`);
  expectResult('getAppVolume() then throws NOT_READY', () => host.getAppVolume(), 'NOT_READY');
  host.bind(1, Mode.SEPARATE);
  report('bind(1, SEPARATE) binds again after it', host.mode === Mode.SEPARATE && host.boundIndex() === 1,
    `${host.mode} ${host.boundIndex()}`);

  counts = countEvents(host, ['master', 'session', 'error']);
  host.setAppVolume(70);
  host.setVolume(55);
  kit.WaitForNotifications();
  host.unbind();
  host.bind(1, Mode.SEPARATE);
  event = nextEvent(host, 'master');
  kit.OtherSetMasterLevel('headphones', 0.6, null);
  args = await event;
  counts.stop();
  report('unbind() and bind() again: the old binding\'s session and master messages are dropped, the new one\'s come',
    args !== null && counts.session === 0 && counts.master === 1 && counts.error === 0, show(counts));

  host.watchEndpoints(true);
  kit.RenameEndpoint('hdmi', 'NVIDIA High Definition Audio', 'LG TV 2');
  kit.WaitForNotifications();
  host.watchEndpoints(false);
  counts = countEvents(host, ['endpoints']);
  event = nextEvent(host, 'session');
  host.setAppVolume(25);
  args = await event;
  counts.stop();
  report('watchEndpoints(false): the endpoint message still queued is dropped', args !== null && counts.endpoints === 0,
    show(counts));

  // The endpoint watch.
  host.watchEndpoints(true);
  event = nextEvent(host, 'endpoints', (kind) => kind === EndpointChange.DEFAULT_CHANGED);
  kit.SetDefaultEndpoint('hdmi');
  args = await event;
  report('a new default endpoint is an endpoints event of kind default-changed', args !== null, show(args));
  event = nextEvent(host, 'endpoints', (kind) => kind === EndpointChange.NAMES_CHANGED);
  kit.RenameEndpoint('hdmi', 'NVIDIA HDMI', 'Fernseher');
  args = await event;
  report('a renamed endpoint is an endpoints event of kind names-changed', args !== null, show(args));
  event = nextEvent(host, 'endpoints', (kind) => kind === EndpointChange.ENDPOINTS_CHANGED);
  kit.SetActive('hdmi', 0);
  args = await event;
  report('a disabled endpoint is an endpoints event of kind endpoints-changed', args !== null, show(args));
  host.refresh();
  report('refresh() lists the endpoints active now', host.endpointCount() === 2, host.endpointCount());
  host.watchEndpoints(false);

  await theMicrophone(kit, host);

  host.unbind();
  const window = host.window;
  const windowClass = classOf(window);
  report('the package\'s window is a window of a registered class', platform.IsWindow(window) !== 0 &&
    windowClass.length > 0 && classRegistered(windowClass), windowClass);
  host.close();
  report('close() destroys the window and unregisters its class', platform.IsWindow(window) === 0 &&
    !classRegistered(windowClass), `IsWindow ${platform.IsWindow(window)}, class ${windowClass}`);
  report('close() ends the object: a later call is a clear error', thrown(() => host.getVolume()) instanceof Error &&
    /closed/.test(thrown(() => host.getVolume()).message));
  for (const [name, call] of [['getCaptureVolume()', () => host.getCaptureVolume()], ['setCaptureVolume(10)', () => host.setCaptureVolume(10)],
    ['setCaptureMute(true)', () => host.setCaptureMute(true)], ['bindCapture(0)', () => host.bindCapture(0)],
    ['unbindCapture()', () => host.unbindCapture()], ['captureEndpoints()', () => host.captureEndpoints()],
    ['boundCaptureIndex()', () => host.boundCaptureIndex()], ['defaultCaptureIndex()', () => host.defaultCaptureIndex()]]) {
    expectThrow(`after close() ${name} is a clear error`, call, Error, /closed/);
  }
  kit.WaitForNotifications();
  counts = {};
  kit.GetCounts(counts);
  const live = Buffer.alloc(2048);
  kit.DescribeLive(live, live.length);
  report('nothing left in the kit after close(): 0 objects, 0 property strings, 0 registrations',
    counts.objects === 0 && counts.propertyStrings === 0 && counts.registrations === 0,
    `${show(counts)} ${live.toString('latin1').replace(/\0.*$/s, '')}`);
  const second = new Sorbel();
  report('a new Sorbel after close() works', second.endpointCount() === 2, second.endpointCount());
  resultCodes(kit, second);

  // A listener that closes the binding: nothing is delivered after the close, neither to
  // the listeners after it nor of the messages still queued.
  second.bind(0);
  let closed = null;
  const closing = new Promise((resolve) => { closed = resolve; });
  const limit = setTimeout(() => closed(false), EVENT_LIMIT_MS);
  second.on('master', () => { second.close(); closed(true); });
  const after = countEvents(second, ['master', 'error']);
  second.setVolume(10);
  second.setVolume(20);
  kit.WaitForNotifications();
  const closedByListener = await closing;
  clearTimeout(limit);
  report('a listener that closes the binding: no listener after it and no queued message is called after the close',
    closedByListener && after.master === 0 && after.error === 0, `${closedByListener} ${show(after)}`);
  second.close();
  kit.WaitForNotifications();
  kit.GetCounts(counts);
  report('nothing left in the kit after the faults and the closing listener', counts.objects === 0 &&
    counts.propertyStrings === 0 && counts.registrations === 0, show(counts));
  initializeFails(kit);
  report('SorbelSimDeactivate ends the kit\'s context on this thread', kit.Deactivate(cookie[0]) === 0 &&
    kit.EnumeratorIsKit() === 1, kit.EnumeratorIsKit());
}

// The kit's endpoint's own level as a volume (its master level for a capture endpoint too).
function kitPercent(kit, id) {
  const levels = {};
  return kit.GetLevels(id, levels) === 0 ? Math.round(levels.masterLevel * 100) : -1;
}
function kitMuted(kit, id) {
  const levels = {};
  return kit.GetLevels(id, levels) === 0 && levels.masterMute !== 0;
}

// Every message that the kit's changes have posted so far, delivered: the kit has delivered
// its notifications (so the library has posted), and a timer due after the package's pump
// interval runs only after a turn of that pump (Node runs due timers in order of expiry).
async function settle(kit) {
  kit.WaitForNotifications();
  await new Promise((resolve) => setTimeout(resolve, 50));
}

// The endpoint kinds that come while `action` runs, until each of `wanted` has come, and
// those the same changes posted after them.
async function kindsDuring(kit, host, action, ...wanted) {
  const kinds = [];
  const listener = (kind) => kinds.push(kind);
  host.on('endpoints', listener);
  const event = nextEvent(host, 'endpoints', () => wanted.every((kind) => kinds.includes(kind)));
  action();
  const args = await event;
  await settle(kit);
  host.removeListener('endpoints', listener);
  return { came: args !== null, kinds };
}
const renderKinds = new Set([EndpointChange.ENDPOINTS_CHANGED, EndpointChange.DEFAULT_CHANGED,
  EndpointChange.BOUND_ENDPOINT_LOST, EndpointChange.NAMES_CHANGED]);

// A headset microphone beside the speakers: the capture side bound beside the render
// binding (the host is bound to Kopfhörer in separate mode here), and render working
// throughout.
async function theMicrophone(kit, host) {
  const mic = (id, description, level) => ({ id, interfaceName: 'USB Audio Device', deviceDesc: description,
    interfaceNameForm: 0, deviceDescForm: 0, active: 1, masterLevel: level, masterMute: 0, sessionLevel: 1, sessionMute: 0 });
  const added = [kit.AddEndpointOfFlow(mic('webcam-mic', 'Webcam Mikrofon', 0.8), CAPTURE),
    kit.AddEndpointOfFlow(mic('headset-mic', 'Headset-Mikrofon \u{1F3A7}', 0.5), CAPTURE),
    kit.SetDefaultEndpointForRole('webcam-mic', ROLE_CONSOLE), kit.SetDefaultEndpointForRole('headset-mic', ROLE_COMMUNICATIONS),
    kit.SetDefaultEndpointForRole('headphones', ROLE_COMMUNICATIONS)];
  kit.WaitForNotifications();
  host.refresh();
  const renderBefore = host.endpoints();
  const mics = host.captureEndpoints();
  const micIndex = (id) => host.captureEndpoints().findIndex((e) => e.id === id);
  const webcam = mics.findIndex((e) => e.id === 'webcam-mic');
  const headset = mics.findIndex((e) => e.id === 'headset-mic');
  report('two microphones added to the kit: captureEndpoints() lists both with ids and names, apart from the render list',
    added.every((r) => r === 0) && mics.length === 2 && headset >= 0 && webcam >= 0 &&
      mics[headset].description === 'Headset-Mikrofon \u{1F3A7}' && mics[headset].name === 'USB Audio Device' &&
      renderBefore.length === 2 && renderBefore.every((e) => !/mic/.test(e.id)), `${show(added)} ${show(mics)} ${show(renderBefore)}`);
  report('the defaults by role: capture console the webcam, capture communications the headset, render communications Kopfh\u00f6rer',
    host.defaultCaptureIndex() === webcam && host.defaultCommunicationsCaptureIndex() === headset &&
      host.defaultCommunicationsIndex() === 1,
    `${host.defaultCaptureIndex()} ${host.defaultCommunicationsCaptureIndex()} ${host.defaultCommunicationsIndex()}`);

  for (const [volume, kind] of [[101, RangeError], [-1, RangeError], [33.5, RangeError], ['50', TypeError], [null, TypeError]]) {
    expectThrow(`setCaptureVolume(${show(volume)}) is a ${kind.name}`, () => host.setCaptureVolume(volume), kind, /0 to 100/);
  }
  expectThrow('bindCapture(-1) is a RangeError', () => host.bindCapture(-1), RangeError, /index/);
  expectThrow('bindCapture("0") is a TypeError', () => host.bindCapture('0'), TypeError, /index/);
  expectThrow('setCaptureMute(1) wants true or false', () => host.setCaptureMute(1), TypeError, /true or false/);
  expectResult('getCaptureVolume() before bindCapture() throws NOT_READY', () => host.getCaptureVolume(), 'NOT_READY');
  report('the refused capture calls wrote nothing: the headset microphone still at 50', kitPercent(kit, 'headset-mic') === 50,
    kitPercent(kit, 'headset-mic'));

  host.bindCapture(headset);
  report('bindCapture(the headset): bound capture index, and the render binding still on Kopfh\u00f6rer in separate mode',
    host.captureBound && host.boundCaptureIndex() === headset && host.boundIndex() === 1 && host.mode === Mode.SEPARATE,
    `${host.boundCaptureIndex()} ${host.boundIndex()} ${host.mode}`);
  report('getCaptureVolume() reads the headset microphone\'s 50', host.getCaptureVolume() === 50, host.getCaptureVolume());
  expectResult('bindCapture() while capture-bound throws ALREADY', () => host.bindCapture(webcam), 'ALREADY');

  const renderVolume = host.getVolume();
  const exact = [];
  for (const volume of [0, 1, 33, 50, 99, 100]) {
    host.setCaptureVolume(volume);
    exact.push([volume, host.getCaptureVolume(), kitPercent(kit, 'headset-mic')]);
  }
  report('setCaptureVolume(0, 1, 33, 50, 99, 100): getCaptureVolume() and the kit\'s microphone read each exactly',
    exact.every(([set, read, level]) => set === read && set === level), show(exact));
  report('the render master is untouched by the capture volume', host.getVolume() === renderVolume &&
    kitPercent(kit, 'headphones') === renderVolume, `${host.getVolume()} ${renderVolume}`);

  await settle(kit);
  let counts = countEvents(host, ['master', 'session', 'capture']);
  let event = nextEvent(host, 'capture');
  host.setCaptureVolume(40);
  let args = await event;
  report('setCaptureVolume(40) brings a capture event', args !== null && host.getCaptureVolume() === 40);
  event = nextEvent(host, 'capture', () => host.getCaptureMute() === true);
  kit.OtherSetMasterMute('headset-mic', 1, null);
  args = await event;
  await settle(kit);
  counts.stop();
  report('the headset\'s mute button (another program\'s mute on the microphone) brings a capture event, getCaptureMute() true',
    args !== null && host.getCaptureMute() === true, show(counts));
  report('the capture changes came as capture events only, never as master or session events',
    counts.capture >= 2 && counts.master === 0 && counts.session === 0, show(counts));
  event = nextEvent(host, 'capture', () => host.getCaptureMute() === false);
  host.setCaptureMute(false);
  args = await event;
  report('setCaptureMute(false) brings a capture event and reaches the kit', args !== null && !kitMuted(kit, 'headset-mic'));
  counts = countEvents(host, ['capture']);
  event = nextEvent(host, 'master');
  host.setVolume(45);
  args = await event;
  counts.stop();
  report('render beside it: setVolume(45) brings a master event and no capture event', args !== null &&
    host.getVolume() === 45 && counts.capture === 0, show(counts));

  // The capture kinds of the endpoint watch, and no render kind for them.
  host.watchEndpoints(true);
  let seen = await kindsDuring(kit, host, () => kit.SetDefaultEndpointForRole('headset-mic', ROLE_CONSOLE),
    EndpointChange.CAPTURE_DEFAULT_CHANGED);
  report('a new default microphone is an endpoints event of kind capture-default-changed, and no render kind',
    seen.came && !seen.kinds.some((kind) => renderKinds.has(kind)), show(seen.kinds));
  seen = await kindsDuring(kit, host, () => kit.SetDefaultEndpointForRole('webcam-mic', ROLE_COMMUNICATIONS),
    EndpointChange.CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED);
  report('a new communications microphone is capture-communications-default-changed, and no render kind',
    seen.came && !seen.kinds.some((kind) => renderKinds.has(kind)), show(seen.kinds));
  seen = await kindsDuring(kit, host, () => kit.SetDefaultEndpointForRole('speakers', ROLE_COMMUNICATIONS),
    EndpointChange.COMMUNICATIONS_DEFAULT_CHANGED);
  report('a new communications render endpoint is communications-default-changed', seen.came, show(seen.kinds));
  host.refresh();
  report('after refresh() the defaults by role follow', host.defaultCaptureIndex() === micIndex('headset-mic') &&
    host.defaultCommunicationsCaptureIndex() === micIndex('webcam-mic') && host.defaultCommunicationsIndex() === 0,
    `${host.defaultCaptureIndex()} ${host.defaultCommunicationsCaptureIndex()} ${host.defaultCommunicationsIndex()}`);

  // The headset microphone unplugged: the capture binding is lost, render goes on.
  seen = await kindsDuring(kit, host, () => kit.RemoveEndpoint('headset-mic'),
    EndpointChange.BOUND_CAPTURE_ENDPOINT_LOST, EndpointChange.CAPTURE_ENDPOINTS_CHANGED);
  host.refresh();
  report('the headset microphone unplugged: capture-endpoints-changed and bound-capture-endpoint-lost, and no render kind',
    seen.came && seen.kinds.includes(EndpointChange.CAPTURE_ENDPOINTS_CHANGED) &&
      !seen.kinds.some((kind) => renderKinds.has(kind)), show(seen.kinds));
  report('then boundCaptureIndex() is -1, one microphone is listed, the render binding stays on Kopfh\u00f6rer',
    host.boundCaptureIndex() === -1 && host.captureEndpointCount() === 1 && host.boundIndex() === 1,
    `${host.boundCaptureIndex()} ${host.captureEndpointCount()} ${host.boundIndex()}`);
  event = nextEvent(host, 'master');
  host.setVolume(55);
  args = await event;
  report('render still works after the microphone went: setVolume(55), a master event, 55', args !== null &&
    host.getVolume() === 55 && kitPercent(kit, 'headphones') === 55, host.getVolume());

  // Plugged in again: the host follows, as the guide says, by the kept id.
  seen = await kindsDuring(kit, host, () => kit.AddEndpointOfFlow(mic('headset-mic', 'Headset-Mikrofon \u{1F3A7}', 0.25), CAPTURE),
    EndpointChange.CAPTURE_ENDPOINTS_CHANGED);
  host.refresh();
  const back = micIndex('headset-mic');
  report('plugged in again: capture-endpoints-changed, no render kind, the kept id listed again', seen.came && back >= 0 &&
    !seen.kinds.some((kind) => renderKinds.has(kind)), `${show(seen.kinds)} ${back}`);
  host.unbindCapture();
  host.bindCapture(back);
  report('unbindCapture() and bindCapture(by the kept id): bound again, its volume the replugged microphone\'s 25',
    host.boundCaptureIndex() === back && host.getCaptureVolume() === 25, `${host.boundCaptureIndex()} ${host.getCaptureVolume()}`);
  event = nextEvent(host, 'capture');
  host.setCaptureVolume(70);
  args = await event;
  report('the new capture binding works: setCaptureVolume(70), a capture event, the kit\'s microphone at 70',
    args !== null && kitPercent(kit, 'headset-mic') === 70, kitPercent(kit, 'headset-mic'));

  // Each binding undone alone; the other's calls and events go on. Messages of the undone
  // capture binding still queued are dropped.
  counts = countEvents(host, ['capture', 'error']);
  host.setCaptureVolume(30);
  kit.WaitForNotifications();
  host.unbindCapture();
  event = nextEvent(host, 'endpoints', (kind) => kind === EndpointChange.CAPTURE_NAMES_CHANGED);
  kit.RenameEndpoint('webcam-mic', 'USB Camera', 'Webcam'); // a later message on the same queue
  args = await event;
  counts.stop();
  report('unbindCapture(): the capture message still queued is dropped; a renamed microphone is capture-names-changed',
    args !== null && counts.capture === 0 && counts.error === 0, show(counts));
  report('unbindCapture() left the render binding: getVolume() 55, boundIndex() 1', host.getVolume() === 55 &&
    host.boundIndex() === 1 && !host.captureBound && host.boundCaptureIndex() === -1);
  expectResult('getCaptureVolume() after unbindCapture() throws NOT_READY', () => host.getCaptureVolume(), 'NOT_READY');
  host.bindCapture(micIndex('headset-mic'));
  host.unbind();
  report('unbind() leaves the capture binding: getCaptureVolume() still 30, setCaptureMute(true) reaches the kit',
    host.getCaptureVolume() === 30 && (host.setCaptureMute(true), kitMuted(kit, 'headset-mic')) && host.mode === null);
  host.watchEndpoints(false);
  host.bind(1, Mode.SEPARATE);
}

// Every result code that a host meets through the package, provoked: a fault of the kit's
// where the platform must fail, and a SorbelError of that code, never success. (NO_MEMORY
// is the library's own allocation, from the process's heap, which the kit cannot fail.)
function resultCodes(kit, host) {
  const rows = [
    // [code, state before, the platform call that fails (or null), the call]
    ['NOT_READY', 'unbound', null, () => host.setVolume(10)],
    ['BAD_ARGUMENT', 'unbound', null, () => host.bind(99)],
    ['NO_DEVICE', 'unbound', 'CollectionItem', () => host.bind(0)],
    ['NO_ENDPOINT_VOLUME', 'unbound', 'ActivateEndpointVolume', () => host.bind(0)],
    ['REGISTER_FAILED', 'unbound', 'RegisterControlChangeNotify', () => host.bind(0, Mode.SEPARATE)],
    ['FAILED', 'unbound', 'GetAudioSessionControl', () => host.bind(0)],
    ['REGISTER_FAILED', 'unbound', 'RegisterEndpointNotificationCallback', () => host.watchEndpoints(true)],
    ['ENUM_FAILED', 'unbound', 'EnumAudioEndpoints', () => host.refresh()],
    ['FAILED', 'linked', 'EndpointSetMasterLevel', () => host.setVolume(10)],
    ['FAILED', 'linked', 'EndpointGetMasterLevel', () => host.getVolume()],
    ['FAILED', 'linked', 'EndpointSetMute', () => host.setMute(true)],
    ['FAILED', 'linked', 'EndpointGetMute', () => host.getMute()],
    ['APP_MODE_OFF', 'linked', null, () => host.setAppMute(true)],
    ['ALREADY', 'linked', null, () => host.bind(0)],
    ['FAILED', 'separate', 'SessionSetMasterVolume', () => host.setAppVolume(10)],
    ['FAILED', 'separate', 'SessionGetMasterVolume', () => host.getAppVolume()],
    ['FAILED', 'separate', 'SessionSetMute', () => host.setAppMute(true)],
    ['FAILED', 'separate', 'SessionGetMute', () => host.getAppMute()],
  ];
  for (const [code, state, op, action] of rows) {
    if (state === 'unbound') {
      if (host.mode !== null) host.unbind();
    } else {
      const mode = state === 'linked' ? Mode.LINKED : Mode.SEPARATE;
      if (host.mode !== mode) {
        if (host.mode !== null) host.unbind();
        host.bind(0, mode);
      }
    }
    const number = op === null ? -1 : kit.OpByName(op);
    if (op !== null && (number < 0 || kit.InjectFault({ op: number, result: E_FAIL, nth: 1, every: 1, leaveObject: 0 }) !== 0)) {
      report(`the kit fails ${op}`, false, `SorbelSimOpByName: ${number}`);
      continue;
    }
    const before = host.mode;
    const error = thrown(action);
    kit.ClearFaults();
    const unbinds = /^bind/.test(action.toString().replace(/^\(\) => host\./, ''));
    report(`${state}${op ? `, ${op} failing` : ''}: ${action.toString().replace(/^\(\) => host\./, '')} throws ${code}` +
      (unbinds && code !== 'ALREADY' ? ', nothing bound after it' : ''),
      error instanceof SorbelError && error.code === code &&
        (unbinds && code !== 'ALREADY' ? host.mode === null && host.boundIndex() === -1 : host.mode === before),
      error === null ? 'nothing thrown' : `${error.constructor.name}: ${error.message}; mode ${host.mode}`);
  }
  if (host.mode !== null) host.unbind();
}

// Initialize's own failure: the device enumerator cannot be created.
function initializeFails(kit) {
  kit.InjectFault({ op: kit.OpByName('CoCreateInstance'), result: E_FAIL, nth: 1, every: 1, leaveObject: 0 });
  const error = thrown(() => new Sorbel());
  kit.ClearFaults();
  report('CoCreateInstance failing: new Sorbel() throws NO_ENUMERATOR', error instanceof SorbelError &&
    error.code === 'NO_ENUMERATOR', error === null ? 'nothing thrown' : error.message);
  const after = new Sorbel();
  report('a new Sorbel() after it works', after.endpointCount() >= 1, after.endpointCount());
  after.close();
}

// --- against Wine's own Core Audio -------------------------------------------------------------

async function againstWine() {
  const host = new Sorbel();
  const list = host.endpoints();
  const names = list.map((endpoint) => endpoint.description);
  report('endpoints() lists the PulseAudio sinks with ids', list.length >= 4 && names.includes('Studio Monitors') &&
    names.includes('Kopfh\u00f6rer S\u00fcd') && names.includes('Raum \u{1F3A7} Ost') &&
    list.every((endpoint) => typeof endpoint.id === 'string' && endpoint.id.length > 0), show(list));
  const index = host.defaultIndex();
  // Wine lists its own default device ("PulseAudio") beside the sinks, and names it the default.
  report('defaultIndex() is one of the listed endpoints', Number.isInteger(index) && list[index] !== undefined,
    `${index} of ${show(list)}`);
  argumentChecks(host);
  for (const mode of [Mode.LINKED, Mode.SEPARATE]) {
    host.bind(index, mode);
    const volume = host.getVolume();
    report(`bind(${index}, ${mode}) and getVolume() read a volume`, Number.isInteger(volume) && volume >= 0 &&
      volume <= 100 && host.boundIndex() === index, volume);
    host.setMute(true);
    report(`mode ${mode}: setMute(true), getMute() reads true`, host.getMute() === true);
    host.setMute(false);
    if (mode === Mode.SEPARATE) {
      host.setAppVolume(50);
      report('separate mode: setAppVolume(50), getAppVolume() reads 50', host.getAppVolume() === 50, host.getAppVolume());
    }
    host.unbind();
  }
  const mics = host.captureEndpoints();
  console.log(`  Wine lists ${mics.length} capture endpoints: ${show(mics.map((e) => e.description.slice(0, 40)))}`);
  report('captureEndpoints() lists the PulseAudio sources (the null sinks\' monitors) with ids', mics.length >= 1 &&
    mics.every((endpoint) => typeof endpoint.id === 'string' && endpoint.id.length > 0), show(mics));
  const captureDefault = host.defaultCaptureIndex();
  console.log(`  Wine's default capture endpoint: ${captureDefault}, for calls: ${host.defaultCommunicationsCaptureIndex()}` +
    `, render for calls: ${host.defaultCommunicationsIndex()}`);
  if (mics.length > 0) {
    const micIndex = captureDefault >= 0 ? captureDefault : 0;
    const bound = thrown(() => host.bindCapture(micIndex));
    let volume = null;
    const read = bound === null ? thrown(() => { volume = host.getCaptureVolume(); }) : null;
    console.log(`  bindCapture(${micIndex}): ${bound === null ? 'OK' : bound.message}; getCaptureVolume(): ` +
      `${read === null ? volume : read.message}`);
    report(`bindCapture(${micIndex}) binds a Wine capture endpoint and getCaptureVolume() reads a volume`,
      bound === null && read === null && Number.isInteger(volume) && volume >= 0 && volume <= 100 &&
        host.boundCaptureIndex() === micIndex, `${bound && bound.message} ${read && read.message} ${volume}`);
    if (bound === null) host.unbindCapture();
  }
  host.close();
  report('close() after both modes', true);
}

async function main() {
  const [what, kitDir] = process.argv.slice(2);
  console.log(`node ${process.version} ${process.arch}, sorbel ${sorbel.version}`);
  try {
    if (what === 'kit') await againstTheKit(kitDir);
    else if (what === 'wine') await againstWine();
    else report(`a known part (kit or wine), not ${what}`, false);
  } catch (error) {
    report('the host ran to its end', false, error && error.stack ? error.stack : error);
  }
  finish();
}

main();
