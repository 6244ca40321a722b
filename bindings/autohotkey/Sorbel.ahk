; Sorbel.ahk
; Sorbel.dll for AutoHotkey v2: the constants of Sorbel.h and a class over the exports.
;
;   #Include Sorbel.ahk
;   volume := Sorbel()                       ; loads Sorbel.dll (beside the script), Initialize
;   volume.OnMaster((level, mute) => ToolTip("master " level (mute ? " muted" : "")))
;   volume.Bind()                            ; the default endpoint, linked mode
;   volume.MasterVolume := 40
;   Persistent()
;
; The change messages come to the script's own window (A_ScriptHwnd) through OnMessage, on the
; script's thread, which AutoHotkey pumps; Sorbel() must be made on that thread, after COM is
; ready there (AutoHotkey initialises it at start). A callback that throws is reported (OnError
; callbacks, else to OutputDebug) and the later callbacks still run. Wrong input throws a
; TypeError or ValueError before the DLL is called; a result code throws a SorbelError.
#Requires AutoHotkey v2.0

SORBEL_VERSION_MAJOR := 1
SORBEL_VERSION_MINOR := 0
SORBEL_VERSION_PATCH := 0
SORBEL_RESULT_OK := 0
SORBEL_RESULT_ALREADY := 1
SORBEL_RESULT_FAILED := 0x10
SORBEL_RESULT_BAD_ARGUMENT := 0x11
SORBEL_RESULT_NO_MEMORY := 0x12
SORBEL_RESULT_NOT_READY := 0x1001
SORBEL_RESULT_NO_ENUMERATOR := 0x1002
SORBEL_RESULT_ENUM_FAILED := 0x1004
SORBEL_RESULT_NO_DEVICE := 0x1005
SORBEL_RESULT_NO_ENDPOINT_VOLUME := 0x1006
SORBEL_RESULT_REGISTER_FAILED := 0x1007
SORBEL_RESULT_APP_MODE_OFF := 0x1008
SORBEL_APP_VOLUME_LINKED := 0
SORBEL_APP_VOLUME_SEPARATE := 1
SORBEL_DEFAULT_NOTIFY_MESSAGE := 977
SORBEL_NAME_CHARS := 512
SORBEL_ENDPOINTS_CHANGED := 1
SORBEL_DEFAULT_CHANGED := 2
SORBEL_BOUND_ENDPOINT_LOST := 3
SORBEL_NAMES_CHANGED := 4
SORBEL_CAPTURE_ENDPOINTS_CHANGED := 5
SORBEL_CAPTURE_DEFAULT_CHANGED := 6
SORBEL_BOUND_CAPTURE_ENDPOINT_LOST := 7
SORBEL_CAPTURE_NAMES_CHANGED := 8
SORBEL_COMMUNICATIONS_DEFAULT_CHANGED := 9
SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED := 10

class SorbelError extends Error {
    __New(function, result) {
        this.Function := function
        this.Result := result
        super.__New(function " failed: SORBEL_RESULT_" SorbelError.Name(result))
    }
    static Name(result) {
        static names := Map(0, "OK", 1, "ALREADY", 0x10, "FAILED", 0x11, "BAD_ARGUMENT", 0x12, "NO_MEMORY",
            0x1001, "NOT_READY", 0x1002, "NO_ENUMERATOR", 0x1004, "ENUM_FAILED", 0x1005, "NO_DEVICE",
            0x1006, "NO_ENDPOINT_VOLUME", 0x1007, "REGISTER_FAILED", 0x1008, "APP_MODE_OFF")
        return names.Has(result) ? names[result] : Format("0x{:x}", result)
    }
}

class Sorbel {
    static Version := SORBEL_VERSION_MAJOR "." SORBEL_VERSION_MINOR "." SORBEL_VERSION_PATCH
    ; The script's window gets these from the library; they are the binding's own numbers.
    static WM_MASTER := 0x8000 + 0x5B1, WM_SESSION := 0x8000 + 0x5B2, WM_ENDPOINTS := 0x8000 + 0x5B3, WM_CAPTURE := 0x8000 + 0x5B4

    ; path: Sorbel.dll of the script's architecture (A_PtrSize 8: x64, 4: x86).
    __New(path := A_ScriptDir "\Sorbel.dll") {
        this.Module := DllCall("LoadLibraryW", "Str", path, "Ptr")
        if !this.Module
            throw OSError(A_LastError, , "cannot load " path)
        this.Window := A_ScriptHwnd
        this.Master := [], this.Session := [], this.Capture := [], this.EndpointHandlers := [], this.Errors := []
        this.Watching := false, this.Closed := false
        result := DllCall("Sorbel\Initialize", "Int")
        if (result != SORBEL_RESULT_OK) {
            DllCall("FreeLibrary", "Ptr", this.Module)
            throw SorbelError("Initialize", result)
        }
        ; Bound functions, kept to be removed again by Close.
        this.Handlers := [[Sorbel.WM_MASTER, ObjBindMethod(this, "OnVolumeMessage", "Main")],
                          [Sorbel.WM_SESSION, ObjBindMethod(this, "OnVolumeMessage", "App")],
                          [Sorbel.WM_CAPTURE, ObjBindMethod(this, "OnVolumeMessage", "Capture")],
                          [Sorbel.WM_ENDPOINTS, ObjBindMethod(this, "OnEndpointMessage")]]
        for handler in this.Handlers
            OnMessage(handler[1], handler[2])
    }

    ; Undoes the binding and the context (Uninitialize), stops the messages and lets the DLL
    ; go. Idempotent. A script calls it (OnExit, say): the bound message handlers refer to the
    ; object, so it is never released on its own.
    Close() {
        if this.Closed
            return
        this.Closed := true
        DllCall("Sorbel\Uninitialize", "Int")
        for handler in this.Handlers
            OnMessage(handler[1], handler[2], 0)
        this.Handlers := []
        DllCall("FreeLibrary", "Ptr", this.Module)
    }

    ; Every call of the DLL goes through here first: after Close() the DLL is freed, and a
    ; DllCall("Sorbel\...") would load a fresh copy of it and act on that.
    Live() {
        if this.Closed
            throw Error("this Sorbel is closed", -2)
    }

    ; --- endpoints ---------------------------------------------------------------------------
    Count {
        get {
            this.Live()
            count := DllCall("Sorbel\GetCountEndpoint", "Int")
            if (count < 0)
                throw SorbelError("GetCountEndpoint", SORBEL_RESULT_FAILED)
            return count
        }
    }
    DefaultIndex {   ; -1: none
        get {
            this.Live()
            return DllCall("Sorbel\GetDefaultEndpointIndex", "Int")
        }
    }
    BoundIndex {       ; -1: none
        get {
            this.Live()
            return DllCall("Sorbel\GetBoundEndpointIndex", "Int")
        }
    }

    ; {Index, Id, InterfaceName, Description, IsDefault} of the endpoint at the index.
    Endpoint(index) {
        this.Live()
        Sorbel.CheckIndex(index)
        name := Buffer(SORBEL_NAME_CHARS * 2, 0), description := Buffer(SORBEL_NAME_CHARS * 2, 0), id := Buffer(SORBEL_NAME_CHARS * 2, 0)
        Sorbel.Check("GetEndPointName", DllCall("Sorbel\GetEndPointName", "UInt", index, "Ptr", name, "Ptr", description, "Int"))
        Sorbel.Check("GetEndPointId", DllCall("Sorbel\GetEndPointId", "UInt", index, "Ptr", id, "Int"))
        return {Index: index, Id: StrGet(id, "UTF-16"), InterfaceName: StrGet(name, "UTF-16"),
                Description: StrGet(description, "UTF-16"), IsDefault: this.DefaultIndex = index}
    }
    Endpoints() {
        list := []
        loop this.Count
            list.Push(this.Endpoint(A_Index - 1))
        return list
    }
    Refresh() {
        this.Live()
        return Sorbel.Check("RefreshEndpoints", DllCall("Sorbel\RefreshEndpoints", "Int"))
    }

    ; endpoint: an index, an id (a string from Endpoint().Id) or "" for the default one.
    Bind(endpoint := "", mode := SORBEL_APP_VOLUME_LINKED) {
        this.Live()
        if !(mode is Integer) || (mode != SORBEL_APP_VOLUME_LINKED && mode != SORBEL_APP_VOLUME_SEPARATE)
            throw ValueError("the mode is SORBEL_APP_VOLUME_LINKED or SORBEL_APP_VOLUME_SEPARATE", -1, mode)
        if (endpoint = "") {
            index := this.DefaultIndex
            if (index < 0 || this.Count = 0)
                throw SorbelError("GetDefaultEndpointIndex", SORBEL_RESULT_NO_DEVICE)
        } else if (endpoint is String) {
            index := -1
            for item in this.Endpoints()
                if (item.Id == endpoint)
                    index := item.Index
            if (index < 0)
                throw ValueError("no active endpoint has this id", -1, endpoint)
        } else {
            Sorbel.CheckIndex(endpoint)
            index := endpoint
        }
        Sorbel.Check("InitializeEndPoint", DllCall("Sorbel\InitializeEndPoint", "UInt", index, "Int", mode, "Ptr", this.Window, "UInt", Sorbel.WM_MASTER, "Int"))
        if (mode = SORBEL_APP_VOLUME_SEPARATE) {
            result := DllCall("Sorbel\SetNotifyParamForApp", "Ptr", this.Window, "UInt", Sorbel.WM_SESSION, "Int")
            if (result != SORBEL_RESULT_OK) {
                DllCall("Sorbel\UninitializeEndPoint", "Int")
                throw SorbelError("SetNotifyParamForApp", result)
            }
        }
    }
    Unbind() {
        this.Live()
        return Sorbel.Check("UninitializeEndPoint", DllCall("Sorbel\UninitializeEndPoint", "Int"))
    }

    ; --- the capture side (microphones), bound on its own beside the render binding ----------
    CaptureCount {
        get {
            this.Live()
            count := DllCall("Sorbel\GetCountCaptureEndpoint", "Int")
            if (count < 0)
                throw SorbelError("GetCountCaptureEndpoint", SORBEL_RESULT_FAILED)
            return count
        }
    }
    DefaultCaptureIndex {                 ; -1: none (console role)
        get {
            this.Live()
            return DllCall("Sorbel\GetDefaultCaptureEndpointIndex", "Int")
        }
    }
    DefaultCommunicationsIndex {          ; the render endpoint for calls; -1: none
        get {
            this.Live()
            return DllCall("Sorbel\GetDefaultCommunicationsEndpointIndex", "Int")
        }
    }
    DefaultCommunicationsCaptureIndex {   ; the microphone for calls; -1: none
        get {
            this.Live()
            return DllCall("Sorbel\GetDefaultCommunicationsCaptureEndpointIndex", "Int")
        }
    }
    BoundCaptureIndex {                   ; -1: none, or the capture binding is lost
        get {
            this.Live()
            return DllCall("Sorbel\GetBoundCaptureEndpointIndex", "Int")
        }
    }
    ; {Index, Id, InterfaceName, Description, IsDefault} of the capture endpoint at the index.
    CaptureEndpoint(index) {
        this.Live()
        Sorbel.CheckIndex(index)
        name := Buffer(SORBEL_NAME_CHARS * 2, 0), description := Buffer(SORBEL_NAME_CHARS * 2, 0), id := Buffer(SORBEL_NAME_CHARS * 2, 0)
        Sorbel.Check("GetCaptureEndPointName", DllCall("Sorbel\GetCaptureEndPointName", "UInt", index, "Ptr", name, "Ptr", description, "Int"))
        Sorbel.Check("GetCaptureEndPointId", DllCall("Sorbel\GetCaptureEndPointId", "UInt", index, "Ptr", id, "Int"))
        return {Index: index, Id: StrGet(id, "UTF-16"), InterfaceName: StrGet(name, "UTF-16"),
                Description: StrGet(description, "UTF-16"), IsDefault: this.DefaultCaptureIndex = index}
    }
    CaptureEndpoints() {
        list := []
        loop this.CaptureCount
            list.Push(this.CaptureEndpoint(A_Index - 1))
        return list
    }
    ; endpoint: an index, an id (a string from CaptureEndpoint().Id) or "" for the default one.
    ; The render binding is not touched; OnCapture callbacks get its changes.
    BindCapture(endpoint := "") {
        this.Live()
        if (endpoint = "") {
            index := this.DefaultCaptureIndex
            if (index < 0)
                throw SorbelError("GetDefaultCaptureEndpointIndex", SORBEL_RESULT_NO_DEVICE)
        } else if (endpoint is String) {
            index := -1
            for item in this.CaptureEndpoints()
                if (item.Id == endpoint)
                    index := item.Index
            if (index < 0)
                throw ValueError("no active capture endpoint has this id", -1, endpoint)
        } else {
            Sorbel.CheckIndex(endpoint)
            index := endpoint
        }
        Sorbel.Check("InitializeCaptureEndPoint", DllCall("Sorbel\InitializeCaptureEndPoint", "UInt", index, "Ptr", this.Window, "UInt", Sorbel.WM_CAPTURE, "Int"))
    }
    UnbindCapture() {
        this.Live()
        return Sorbel.Check("UninitializeCaptureEndPoint", DllCall("Sorbel\UninitializeCaptureEndPoint", "Int"))
    }
    CaptureVolume {
        get {
            this.Live()
            Sorbel.Check("GetCaptureVolume", DllCall("Sorbel\GetCaptureVolume", "UInt*", &volume := 0, "Int"))
            return volume
        }
        set {
            this.Live()
            Sorbel.Check("SetCaptureVolume", DllCall("Sorbel\SetCaptureVolume", "UInt", Sorbel.CheckVolume(Value), "Int"))
        }
    }
    CaptureMute {
        get {
            this.Live()
            Sorbel.Check("GetCaptureMute", DllCall("Sorbel\GetCaptureMute", "Int*", &mute := 0, "Int"))
            return mute != 0
        }
        set {
            this.Live()
            Sorbel.Check("SetCaptureMute", DllCall("Sorbel\SetCaptureMute", "Int", Sorbel.CheckMute(Value), "Int"))
        }
    }

    ; guid: a Buffer of 16 bytes. AutoHotkey passes a structure by value itself: on x86 as four
    ; UInt on the stack, on x64 as a pointer to the 16 bytes (the x64 ABI's way with it).
    SetEventContext(guid) {
        this.Live()
        if !(guid is Buffer) || guid.Size != 16
            throw TypeError("an event context is a Buffer of 16 bytes", -1)
        if (A_PtrSize = 8)
            result := DllCall("Sorbel\SetNotifyGUID", "Ptr", guid, "Int")
        else
            result := DllCall("Sorbel\SetNotifyGUID", "UInt", NumGet(guid, 0, "UInt"), "UInt", NumGet(guid, 4, "UInt"), "UInt", NumGet(guid, 8, "UInt"), "UInt", NumGet(guid, 12, "UInt"), "Int")
        Sorbel.Check("SetNotifyGUID", result)
    }

    ; --- volumes and mute ----------------------------------------------------------------------
    MasterVolume {
        get {
            this.Live()
            Sorbel.Check("GetMainVolume", DllCall("Sorbel\GetMainVolume", "UInt*", &volume := 0, "Int"))
            return volume
        }
        set {
            this.Live()
            Sorbel.Check("SetMainVolume", DllCall("Sorbel\SetMainVolume", "UInt", Sorbel.CheckVolume(Value), "Int"))
        }
    }
    MasterMute {
        get {
            this.Live()
            Sorbel.Check("GetMainMute", DllCall("Sorbel\GetMainMute", "Int*", &mute := 0, "Int"))
            return mute != 0
        }
        set {
            this.Live()
            Sorbel.Check("SetMainMute", DllCall("Sorbel\SetMainMute", "Int", Sorbel.CheckMute(Value), "Int"))
        }
    }
    AppVolume {
        get {
            this.Live()
            Sorbel.Check("GetAppVolume", DllCall("Sorbel\GetAppVolume", "UInt*", &volume := 0, "Int"))
            return volume
        }
        set {
            this.Live()
            Sorbel.Check("SetAppVolume", DllCall("Sorbel\SetAppVolume", "UInt", Sorbel.CheckVolume(Value), "Int"))
        }
    }
    AppMute {
        get {
            this.Live()
            Sorbel.Check("GetAppMute", DllCall("Sorbel\GetAppMute", "Int*", &mute := 0, "Int"))
            return mute != 0
        }
        set {
            this.Live()
            Sorbel.Check("SetAppMute", DllCall("Sorbel\SetAppMute", "Int", Sorbel.CheckMute(Value), "Int"))
        }
    }

    ; The raw targets, for a script that wants the messages on a window of its own.
    SetMasterTarget(window, message) {
        this.Live()
        return Sorbel.Check("SetNotifyParam", DllCall("Sorbel\SetNotifyParam", "Ptr", Sorbel.CheckWindow(window), "UInt", message, "Int"))
    }
    ResetMasterTarget() {
        this.Live()
        return Sorbel.Check("ResetNotifyParam", DllCall("Sorbel\ResetNotifyParam", "Int"))
    }
    SetSessionTarget(window, message) {
        this.Live()
        return Sorbel.Check("SetNotifyParamForApp", DllCall("Sorbel\SetNotifyParamForApp", "Ptr", Sorbel.CheckWindow(window), "UInt", message, "Int"))
    }
    ResetSessionTarget() {
        this.Live()
        return Sorbel.Check("ResetNotifyParamForApp", DllCall("Sorbel\ResetNotifyParamForApp", "Int"))
    }
    SetCaptureTarget(window, message) {
        this.Live()
        return Sorbel.Check("SetNotifyParamForCapture", DllCall("Sorbel\SetNotifyParamForCapture", "Ptr", Sorbel.CheckWindow(window), "UInt", message, "Int"))
    }
    ResetCaptureTarget() {
        this.Live()
        return Sorbel.Check("ResetNotifyParamForCapture", DllCall("Sorbel\ResetNotifyParamForCapture", "Int"))
    }

    ; --- callbacks ----------------------------------------------------------------------------
    OnMaster(callback) => this.Master.Push(Sorbel.CheckCallback(callback, 2))      ; callback(volume, mute)
    OnSession(callback) => this.Session.Push(Sorbel.CheckCallback(callback, 2))    ; separate mode
    OnCapture(callback) => this.Capture.Push(Sorbel.CheckCallback(callback, 2))    ; callback(volume, mute)
    OnError(callback) => this.Errors.Push(Sorbel.CheckCallback(callback, 1))       ; callback(exception)
    OnEndpoints(callback) {                                                          ; callback(change)
        this.Live()
        Sorbel.CheckCallback(callback, 1)
        if !this.Watching {
            Sorbel.Check("SetNotifyParamForEndpoints", DllCall("Sorbel\SetNotifyParamForEndpoints", "Ptr", this.Window, "UInt", Sorbel.WM_ENDPOINTS, "Int"))
            this.Watching := true
        }
        this.EndpointHandlers.Push(callback)
    }

    OnVolumeMessage(kind, wParam, lParam, msg, hwnd) {
        if (hwnd != this.Window || this.Closed)
            return
        ; A message may come after the binding was undone: then there is nothing to tell.
        if (kind = "Main") {
            if DllCall("Sorbel\GetMainVolume", "UInt*", &volume := 0, "Int") != SORBEL_RESULT_OK
                || DllCall("Sorbel\GetMainMute", "Int*", &mute := 0, "Int") != SORBEL_RESULT_OK
                return 0
            this.Raise(this.Master, volume, mute != 0)
        } else if (kind = "Capture") {
            if DllCall("Sorbel\GetCaptureVolume", "UInt*", &volume := 0, "Int") != SORBEL_RESULT_OK
                || DllCall("Sorbel\GetCaptureMute", "Int*", &mute := 0, "Int") != SORBEL_RESULT_OK
                return 0
            this.Raise(this.Capture, volume, mute != 0)
        } else {
            if DllCall("Sorbel\GetAppVolume", "UInt*", &volume := 0, "Int") != SORBEL_RESULT_OK
                || DllCall("Sorbel\GetAppMute", "Int*", &mute := 0, "Int") != SORBEL_RESULT_OK
                return 0
            this.Raise(this.Session, volume, mute != 0)
        }
        return 0
    }
    OnEndpointMessage(wParam, lParam, msg, hwnd) {
        if (hwnd != this.Window || this.Closed)
            return
        this.Raise(this.EndpointHandlers, wParam)
        return 0
    }
    Raise(handlers, arguments*) {
        for handler in handlers.Clone() {
            try
                handler(arguments*)
            catch Any as failure
                this.Report(failure)
        }
    }
    Report(failure) {
        if !this.Errors.Length
            return OutputDebug("Sorbel: a callback threw: " failure.Message)
        for handler in this.Errors.Clone() {
            try
                handler(failure)
            catch Any as other
                OutputDebug("Sorbel: an OnError callback threw: " other.Message)
        }
    }

    ; --- what the caller hands in --------------------------------------------------------------
    static Check(function, result) {
        if (result != SORBEL_RESULT_OK)
            throw SorbelError(function, result)
    }
    static CheckIndex(index) {
        if !(index is Integer)
            throw TypeError("an endpoint index is an Integer", -2, index)
        if (index < 0)
            throw ValueError("an endpoint index is 0 or more", -2, index)
    }
    static CheckVolume(volume) {
        if !(volume is Integer)
            throw TypeError("a volume is an Integer 0..100", -2, volume)
        if (volume < 0 || volume > 100)
            throw ValueError("a volume is 0..100", -2, volume)
        return volume
    }
    static CheckMute(mute) {
        if !(mute is Integer) || (mute != 0 && mute != 1)
            throw TypeError("a mute state is true or false", -2, mute)
        return mute
    }
    static CheckWindow(window) {
        if (window is Gui)
            return window.Hwnd
        if !(window is Integer) || !DllCall("IsWindow", "Ptr", window, "Int")
            throw TypeError("a window is a Gui or the Integer HWND of a window", -2, window)
        return window
    }
    static CheckCallback(callback, parameters) {
        if !HasMethod(callback, , parameters)
            throw TypeError("a callback is a function that takes " parameters " parameter(s)", -2, callback)
        return callback
    }
}
