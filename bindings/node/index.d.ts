// sorbel: Sorbel.dll for Node.js and Electron on Windows (x64 and ia32).
import { EventEmitter } from 'events';

/** The library's result codes, by name. */
export declare const Result: Readonly<{
  OK: 0; ALREADY: 1; FAILED: 0x10; BAD_ARGUMENT: 0x11; NO_MEMORY: 0x12; NOT_READY: 0x1001;
  NO_ENUMERATOR: 0x1002; ENUM_FAILED: 0x1004; NO_DEVICE: 0x1005; NO_ENDPOINT_VOLUME: 0x1006;
  REGISTER_FAILED: 0x1007; APP_MODE_OFF: 0x1008;
}>;
export type ResultName = keyof typeof Result;

/** The session volume modes of bind(). */
export declare const Mode: Readonly<{ LINKED: 0; SEPARATE: 1 }>;
export type ModeValue = 0 | 1;

/** What an 'endpoints' event says happened. */
export declare const EndpointChange: Readonly<{
  ENDPOINTS_CHANGED: 'endpoints-changed';
  DEFAULT_CHANGED: 'default-changed';
  BOUND_ENDPOINT_LOST: 'bound-endpoint-lost';
  NAMES_CHANGED: 'names-changed';
  /** A capture endpoint (a microphone) came or went, or became active or inactive. */
  CAPTURE_ENDPOINTS_CHANGED: 'capture-endpoints-changed';
  /** The default capture endpoint of the console role changed. */
  CAPTURE_DEFAULT_CHANGED: 'capture-default-changed';
  /** The capture binding is lost (its microphone went), once per capture binding. */
  BOUND_CAPTURE_ENDPOINT_LOST: 'bound-capture-endpoint-lost';
  /** A capture endpoint's names changed. */
  CAPTURE_NAMES_CHANGED: 'capture-names-changed';
  /** The default render endpoint of the communications role changed. */
  COMMUNICATIONS_DEFAULT_CHANGED: 'communications-default-changed';
  /** The default capture endpoint of the communications role changed. */
  CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED: 'capture-communications-default-changed';
}>;
export type EndpointChangeKind = (typeof EndpointChange)[keyof typeof EndpointChange];

/** The package's version, the DLL's. */
export declare const version: string;

/** The Sorbel.dll that `new Sorbel()` loads for this process's architecture. */
export declare function defaultDllPath(): string;

/** A result code other than OK: `code` is its name ('NOT_READY', ...), `result` its value. */
export declare class SorbelError extends Error {
  readonly code: ResultName | 'UNKNOWN';
  readonly result: number;
  readonly function: string;
}

export interface Endpoint {
  index: number;
  /** The stable key by which a host remembers an endpoint from one run to the next. */
  id: string;
  /** The interface name ("Realtek(R) Audio"). */
  name: string;
  /** The device description ("Speakers"). */
  description: string;
}

export interface SorbelOptions {
  /** Another Sorbel.dll than the package's own. */
  dllPath?: string;
  /** The message pump keeps Node running (by default it does not). */
  keepAlive?: boolean;
}

export interface SorbelEvents {
  /** The bound endpoint's master volume or mute changed (this host's own writes too). */
  master: [];
  /** The host's session volume or mute changed (separate mode only). */
  session: [];
  /** The bound capture endpoint's volume or mute changed (the headset's own mute button,
   *  another program, this host's own writes). */
  capture: [];
  /** The system's endpoints changed (watchEndpoints(true)). */
  endpoints: [kind: EndpointChangeKind];
  /** A listener of the other events threw. */
  error: [error: unknown];
}

/** One per process, on the thread that makes it. Argument errors are TypeErrors or
 *  RangeErrors; the library's result codes are SorbelErrors. */
export declare class Sorbel extends EventEmitter {
  /** Initialises COM on this thread (single-threaded apartment; undone by close()), makes
   *  the message-only window and calls Initialize. Throws a SorbelError ALREADY when other
   *  code of the process holds the library's context. */
  constructor(options?: SorbelOptions);
  readonly version: string;
  /** The mode of the library's binding, or null when nothing is bound: also after a call
   *  after which the library undid the binding (a failing endpoint(), NOT_READY). */
  readonly mode: ModeValue | null;

  endpointCount(): number;
  defaultIndex(): number;
  /** -1 when nothing is bound, the binding is lost (its endpoint went: unbind() and bind
   *  again by id once it is back), or the bound endpoint is not in the held list. */
  boundIndex(): number;
  endpoint(index: number): Endpoint;
  endpoints(): Endpoint[];
  /** Takes a fresh list of the endpoints active now; the binding stays. Call it on an
   *  'endpoints' event before listing again: the list is a snapshot until then. */
  refresh(): void;

  /** Binds the endpoint at the index, in linked mode unless told otherwise. While bound,
   *  throws a SorbelError ALREADY and changes nothing (the mode included): unbind() first. */
  bind(index: number, mode?: ModeValue): void;
  /** Undoes the binding; its events still queued are dropped. */
  unbind(): void;

  getVolume(): number;
  setVolume(volume: number): void;
  getMute(): boolean;
  setMute(mute: boolean): void;
  getAppVolume(): number;
  setAppVolume(volume: number): void;
  getAppMute(): boolean;
  setAppMute(mute: boolean): void;
  /** Capture endpoints (microphones), listed apart from the render endpoints. */
  captureEndpointCount(): number;
  captureEndpoint(index: number): Endpoint;
  captureEndpoints(): Endpoint[];
  /** -1 when there is no default capture endpoint of the console role. */
  defaultCaptureIndex(): number;
  /** The default render endpoint of the communications role, or -1. */
  defaultCommunicationsIndex(): number;
  /** The default capture endpoint of the communications role, or -1. */
  defaultCommunicationsCaptureIndex(): number;
  /** -1 when no capture endpoint is bound, the capture binding is lost, or it is not listed. */
  boundCaptureIndex(): number;
  /** Whether the package holds a capture binding. */
  readonly captureBound: boolean;
  /** Binds the capture endpoint at the index, beside the render binding (neither undoes the
   *  other). While bound, throws a SorbelError ALREADY: unbindCapture() first. */
  bindCapture(index: number): void;
  /** Undoes the capture binding only; its events still queued are dropped. */
  unbindCapture(): void;
  getCaptureVolume(): number;
  setCaptureVolume(volume: number): void;
  getCaptureMute(): boolean;
  setCaptureMute(mute: boolean): void;

  /** The event context ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}") that marks this host's writes. */
  setEventContext(guid: string): void;
  /** Starts (true, the default) or stops 'endpoints' events; stopping drops those still queued. */
  watchEndpoints(on?: boolean): void;

  /** Uninitialize: the binding, the watch, the window and its pump go. */
  close(): void;

  on<E extends keyof SorbelEvents>(event: E, listener: (...args: SorbelEvents[E]) => void): this;
  once<E extends keyof SorbelEvents>(event: E, listener: (...args: SorbelEvents[E]) => void): this;
  off<E extends keyof SorbelEvents>(event: E, listener: (...args: SorbelEvents[E]) => void): this;
}
