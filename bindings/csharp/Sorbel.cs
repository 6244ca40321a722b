// Sorbel.cs
// Sorbel.dll for .NET (Framework 4.x, .NET 6 and later; x86 and x64 from one AnyCPU assembly):
// the exports (Sorbel.Native) and a binding over them (Sorbel.SorbelBinding).
//
// Threads. Sorbel.dll is called from one thread at a time, on a thread that has initialised
// COM, and posts its change messages to a window whose thread pumps. SorbelBinding makes its
// message-only window on the thread that constructs it, and raises its events on that thread:
// construct it on a UI thread (WinForms, WPF: an STA that pumps), or, in a console program, on
// a thread that calls Pump() or PumpPending(). Call the binding from that thread; a call from
// another thread gets an InvalidOperationException. The window class and procedure need no
// WinForms: RegisterClassExW and CreateWindowExW(HWND_MESSAGE). The window calls the procedure
// through a pointer that keeps nothing alive, so each binding is rooted (a GCHandle) from its
// construction to its Dispose: a binding dropped without Dispose leaks, with its window and the
// library's context, and is never collected under a window that can still be called.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Sorbel
{
    /// <summary>The flat exports of Sorbel.dll and the constants of Sorbel.h.</summary>
    public static class Native
    {
        public const string Dll = "Sorbel.dll";

        public const int SORBEL_VERSION_MAJOR = 1;
        public const int SORBEL_VERSION_MINOR = 0;
        public const int SORBEL_VERSION_PATCH = 0;
        public const int SORBEL_RESULT_OK = 0;
        public const int SORBEL_RESULT_ALREADY = 1;
        public const int SORBEL_RESULT_FAILED = 0x10;
        public const int SORBEL_RESULT_BAD_ARGUMENT = 0x11;
        public const int SORBEL_RESULT_NO_MEMORY = 0x12;
        public const int SORBEL_RESULT_NOT_READY = 0x1001;
        public const int SORBEL_RESULT_NO_ENUMERATOR = 0x1002;
        public const int SORBEL_RESULT_ENUM_FAILED = 0x1004;
        public const int SORBEL_RESULT_NO_DEVICE = 0x1005;
        public const int SORBEL_RESULT_NO_ENDPOINT_VOLUME = 0x1006;
        public const int SORBEL_RESULT_REGISTER_FAILED = 0x1007;
        public const int SORBEL_RESULT_APP_MODE_OFF = 0x1008;
        public const int SORBEL_APP_VOLUME_LINKED = 0;
        public const int SORBEL_APP_VOLUME_SEPARATE = 1;
        public const int SORBEL_DEFAULT_NOTIFY_MESSAGE = 977;
        public const int SORBEL_NAME_CHARS = 512;
        public const int SORBEL_ENDPOINTS_CHANGED = 1;
        public const int SORBEL_DEFAULT_CHANGED = 2;
        public const int SORBEL_BOUND_ENDPOINT_LOST = 3;
        public const int SORBEL_NAMES_CHANGED = 4;
        public const int SORBEL_CAPTURE_ENDPOINTS_CHANGED = 5;
        public const int SORBEL_CAPTURE_DEFAULT_CHANGED = 6;
        public const int SORBEL_BOUND_CAPTURE_ENDPOINT_LOST = 7;
        public const int SORBEL_CAPTURE_NAMES_CHANGED = 8;
        public const int SORBEL_COMMUNICATIONS_DEFAULT_CHANGED = 9;
        public const int SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED = 10;

        public static readonly Version Version = new Version(SORBEL_VERSION_MAJOR, SORBEL_VERSION_MINOR, SORBEL_VERSION_PATCH);

        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int Initialize();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int Uninitialize();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetCountEndpoint();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetDefaultEndpointIndex();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)] public static extern int GetEndPointName(uint index, StringBuilder interfaceName, StringBuilder deviceDesc);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int InitializeEndPoint(uint index, int appVolumeMode, IntPtr window, uint message);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int UninitializeEndPoint();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetNotifyParam(IntPtr window, uint message);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int ResetNotifyParam();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetMainMute(int mute);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetMainMute(out int mute);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetMainVolume(uint volume);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetMainVolume(out uint volume);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetNotifyGUID(Guid guid);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetAppMute(int mute);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetAppMute(out int mute);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetAppVolume(uint volume);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetAppVolume(out uint volume);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetNotifyParamForApp(IntPtr window, uint message);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int ResetNotifyParamForApp();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetNotifyParamForEndpoints(IntPtr window, uint message);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int RefreshEndpoints();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetBoundEndpointIndex();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)] public static extern int GetEndPointId(uint index, StringBuilder id);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetCountCaptureEndpoint();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)] public static extern int GetCaptureEndPointName(uint index, StringBuilder interfaceName, StringBuilder deviceDesc);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Unicode)] public static extern int GetCaptureEndPointId(uint index, StringBuilder id);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetDefaultCaptureEndpointIndex();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetDefaultCommunicationsEndpointIndex();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetDefaultCommunicationsCaptureEndpointIndex();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int InitializeCaptureEndPoint(uint index, IntPtr window, uint message);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int UninitializeCaptureEndPoint();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetCaptureMute(int mute);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetCaptureMute(out int mute);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetCaptureVolume(uint volume);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetCaptureVolume(out uint volume);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int SetNotifyParamForCapture(IntPtr window, uint message);
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int ResetNotifyParamForCapture();
        [DllImport(Dll, CallingConvention = CallingConvention.StdCall)] public static extern int GetBoundCaptureEndpointIndex();

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string path);

        /// <summary>Loads &lt;folder&gt;\x64\Sorbel.dll or &lt;folder&gt;\x86\Sorbel.dll, the one of this
        /// process, before the first call: the declarations above then bind to it, on .NET
        /// Framework and on .NET 6 alike. Not needed when Sorbel.dll lies beside the program.</summary>
        public static void LoadForProcess(string folder)
        {
            if (folder == null) throw new ArgumentNullException("folder");
            string path = System.IO.Path.Combine(System.IO.Path.Combine(folder, IntPtr.Size == 8 ? "x64" : "x86"), Dll);
            if (LoadLibraryW(path) == IntPtr.Zero)
                throw new Win32Exception(Marshal.GetLastWin32Error(), "cannot load " + path);
        }
    }

    public enum SorbelResult
    {
        Ok = Native.SORBEL_RESULT_OK,
        Already = Native.SORBEL_RESULT_ALREADY,
        Failed = Native.SORBEL_RESULT_FAILED,
        BadArgument = Native.SORBEL_RESULT_BAD_ARGUMENT,
        NoMemory = Native.SORBEL_RESULT_NO_MEMORY,
        NotReady = Native.SORBEL_RESULT_NOT_READY,
        NoEnumerator = Native.SORBEL_RESULT_NO_ENUMERATOR,
        EnumFailed = Native.SORBEL_RESULT_ENUM_FAILED,
        NoDevice = Native.SORBEL_RESULT_NO_DEVICE,
        NoEndpointVolume = Native.SORBEL_RESULT_NO_ENDPOINT_VOLUME,
        RegisterFailed = Native.SORBEL_RESULT_REGISTER_FAILED,
        AppModeOff = Native.SORBEL_RESULT_APP_MODE_OFF,
    }

    public enum AppVolumeMode
    {
        Linked = Native.SORBEL_APP_VOLUME_LINKED,     // the session folded into the master volume
        Separate = Native.SORBEL_APP_VOLUME_SEPARATE, // the session's volume and mute are the host's own
    }

    public enum EndpointChange
    {
        EndpointsChanged = Native.SORBEL_ENDPOINTS_CHANGED,
        DefaultChanged = Native.SORBEL_DEFAULT_CHANGED,
        BoundEndpointLost = Native.SORBEL_BOUND_ENDPOINT_LOST,
        NamesChanged = Native.SORBEL_NAMES_CHANGED,
        CaptureEndpointsChanged = Native.SORBEL_CAPTURE_ENDPOINTS_CHANGED,
        CaptureDefaultChanged = Native.SORBEL_CAPTURE_DEFAULT_CHANGED,
        BoundCaptureEndpointLost = Native.SORBEL_BOUND_CAPTURE_ENDPOINT_LOST,
        CaptureNamesChanged = Native.SORBEL_CAPTURE_NAMES_CHANGED,
        CommunicationsDefaultChanged = Native.SORBEL_COMMUNICATIONS_DEFAULT_CHANGED,
        CaptureCommunicationsDefaultChanged = Native.SORBEL_CAPTURE_COMMUNICATIONS_DEFAULT_CHANGED,
    }

    /// <summary>A function of Sorbel.dll gave a result other than OK.</summary>
    public class SorbelException : Exception
    {
        public SorbelException(string function, int result)
            : base(function + " failed: " + Describe(result))
        {
            Function = function;
            Result = (SorbelResult)result;
        }

        public string Function { get; private set; }
        public SorbelResult Result { get; private set; }

        static string Describe(int result)
        {
            return Enum.IsDefined(typeof(SorbelResult), result) ? ((SorbelResult)result).ToString() : "0x" + result.ToString("x");
        }
    }

    public sealed class Endpoint
    {
        internal Endpoint(int index, string id, string interfaceName, string description, bool isDefault)
        {
            Index = index; Id = id; InterfaceName = interfaceName; Description = description; IsDefault = isDefault;
        }

        public int Index { get; private set; }
        public string Id { get; private set; }
        public string InterfaceName { get; private set; }
        public string Description { get; private set; }
        public bool IsDefault { get; private set; }
        public override string ToString() { return Description + " (" + InterfaceName + ")"; }
    }

    public sealed class VolumeChangedEventArgs : EventArgs
    {
        public VolumeChangedEventArgs(int volume, bool mute) { Volume = volume; Mute = mute; }
        public int Volume { get; private set; }
        public bool Mute { get; private set; }
    }

    public sealed class EndpointsChangedEventArgs : EventArgs
    {
        public EndpointsChangedEventArgs(EndpointChange change) { Change = change; }
        public EndpointChange Change { get; private set; }
    }

    public sealed class HandlerFailedEventArgs : EventArgs
    {
        public HandlerFailedEventArgs(Exception exception) { Exception = exception; }
        public Exception Exception { get; private set; }
    }

    /// <summary>One binding of Sorbel.dll: the library's context, its endpoint, and a message-only
    /// window that raises the change messages as events. One per process at a time, since the
    /// library's context is the process's.</summary>
    public sealed class SorbelBinding : IDisposable
    {
        const uint WM_APP = 0x8000, WM_MASTER = WM_APP + 1, WM_SESSION = WM_APP + 2, WM_ENDPOINTS = WM_APP + 3, WM_CAPTURE = WM_APP + 4;
        const uint PM_REMOVE = 1, QS_ALLINPUT = 0x04FF, INFINITE = 0xFFFFFFFF;
        static readonly IntPtr HWND_MESSAGE = new IntPtr(-3);
        static int classNumber;

        readonly WndProc procedure;  // the window holds a pointer to it: kept as long as the window
        GCHandle root;               // keeps this binding, and so the procedure, alive until Dispose
        readonly string className;
        readonly Thread thread;
        IntPtr window;
        bool disposed, watching, stopping;

        /// <summary>Makes the binding's window on this thread and initialises the library
        /// (Initialize). The thread must have initialised COM, as .NET's UI threads and [STAThread]
        /// Main have.</summary>
        public SorbelBinding()
        {
            thread = Thread.CurrentThread;
            procedure = HandleMessage;
            className = "SorbelBinding" + Interlocked.Increment(ref classNumber) + "." + System.Diagnostics.Process.GetCurrentProcess().Id;
            var windowClass = new WNDCLASSEXW
            {
                cbSize = (uint)Marshal.SizeOf(typeof(WNDCLASSEXW)),
                lpfnWndProc = Marshal.GetFunctionPointerForDelegate(procedure),
                hInstance = GetModuleHandleW(null),
                lpszClassName = className,
            };
            if (RegisterClassExW(ref windowClass) == 0)
                throw new Win32Exception(Marshal.GetLastWin32Error(), "RegisterClassExW failed");
            window = CreateWindowExW(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, IntPtr.Zero, windowClass.hInstance, IntPtr.Zero);
            if (window == IntPtr.Zero)
            {
                int error = Marshal.GetLastWin32Error();
                UnregisterClassW(className, windowClass.hInstance);
                throw new Win32Exception(error, "CreateWindowExW failed");
            }
            int result = Native.Initialize();
            if (result != Native.SORBEL_RESULT_OK)
            {
                // ALREADY: the context is another binding's; it is not ours to undo.
                ReleaseWindow();
                throw new SorbelException("Initialize", result);
            }
            root = GCHandle.Alloc(this);
        }

        /// <summary>Master volume or mute of the bound endpoint changed (whoever changed it).</summary>
        public event EventHandler<VolumeChangedEventArgs> MasterChanged;
        /// <summary>The host's session volume or mute changed (separate mode).</summary>
        public event EventHandler<VolumeChangedEventArgs> SessionChanged;
        /// <summary>The bound capture endpoint's volume or mute changed (whoever changed it: a
        /// headset's own mute button too).</summary>
        public event EventHandler<VolumeChangedEventArgs> CaptureChanged;
        /// <summary>An exception that an event handler threw; the later handlers still ran. Without
        /// a handler here the exception is written to System.Diagnostics.Trace.</summary>
        public event EventHandler<HandlerFailedEventArgs> HandlerFailed;

        EventHandler<EndpointsChangedEventArgs> endpointsChanged;
        /// <summary>The system's endpoints changed; the first handler starts the library's watch.</summary>
        public event EventHandler<EndpointsChangedEventArgs> EndpointsChanged
        {
            add
            {
                CheckUsable();
                if (value == null) return;
                if (!watching)
                {
                    Check("SetNotifyParamForEndpoints", Native.SetNotifyParamForEndpoints(window, WM_ENDPOINTS));
                    watching = true;
                }
                endpointsChanged += value;
            }
            remove { endpointsChanged -= value; }
        }

        /// <summary>The binding's message-only window.</summary>
        public IntPtr Window { get { return window; } }

        public int Count
        {
            get
            {
                CheckUsable();
                int count = Native.GetCountEndpoint();
                if (count < 0) throw new SorbelException("GetCountEndpoint", Native.SORBEL_RESULT_FAILED);
                return count;
            }
        }

        /// <summary>The default endpoint's index, or -1 when no listed endpoint is the default.</summary>
        public int DefaultIndex { get { CheckUsable(); return Native.GetDefaultEndpointIndex(); } }

        /// <summary>The bound endpoint's index in the current list, or -1.</summary>
        public int BoundIndex { get { CheckUsable(); return Native.GetBoundEndpointIndex(); } }

        public Endpoint GetEndpoint(int index)
        {
            CheckUsable();
            CheckIndex(index);
            var name = new StringBuilder(Native.SORBEL_NAME_CHARS);
            var description = new StringBuilder(Native.SORBEL_NAME_CHARS);
            var id = new StringBuilder(Native.SORBEL_NAME_CHARS);
            Check("GetEndPointName", Native.GetEndPointName((uint)index, name, description));
            Check("GetEndPointId", Native.GetEndPointId((uint)index, id));
            return new Endpoint(index, id.ToString(), name.ToString(), description.ToString(), Native.GetDefaultEndpointIndex() == index);
        }

        public IList<Endpoint> GetEndpoints()
        {
            int count = Count;
            var endpoints = new List<Endpoint>(count);
            for (int index = 0; index < count; ++index) endpoints.Add(GetEndpoint(index));
            return endpoints;
        }

        /// <summary>Lists the active endpoints afresh (after an EndpointsChanged).</summary>
        public void Refresh() { CheckUsable(); Check("RefreshEndpoints", Native.RefreshEndpoints()); }

        /// <summary>Binds the default endpoint.</summary>
        public void Bind(AppVolumeMode mode = AppVolumeMode.Linked)
        {
            int index = DefaultIndex;
            if (index < 0 || Count == 0) throw new SorbelException("GetDefaultEndpointIndex", Native.SORBEL_RESULT_NO_DEVICE);
            Bind(index, mode);
        }

        /// <summary>Binds the endpoint with this id (from Endpoint.Id, kept from an earlier run).</summary>
        public void Bind(string id, AppVolumeMode mode = AppVolumeMode.Linked)
        {
            if (id == null) throw new ArgumentNullException("id");
            foreach (var endpoint in GetEndpoints())
                if (endpoint.Id == id) { Bind(endpoint.Index, mode); return; }
            throw new KeyNotFoundException("no active endpoint has the id " + id);
        }

        public void Bind(int index, AppVolumeMode mode = AppVolumeMode.Linked)
        {
            CheckUsable();
            CheckIndex(index);
            if (!Enum.IsDefined(typeof(AppVolumeMode), mode))
                throw new ArgumentOutOfRangeException("mode", mode, "the mode is AppVolumeMode.Linked or AppVolumeMode.Separate");
            Check("InitializeEndPoint", Native.InitializeEndPoint((uint)index, (int)mode, window, WM_MASTER));
            if (mode == AppVolumeMode.Separate)
            {
                int result = Native.SetNotifyParamForApp(window, WM_SESSION);
                if (result != Native.SORBEL_RESULT_OK)
                {
                    Native.UninitializeEndPoint();
                    throw new SorbelException("SetNotifyParamForApp", result);
                }
            }
        }

        public void Unbind() { CheckUsable(); Check("UninitializeEndPoint", Native.UninitializeEndPoint()); }

        // --- the capture side (microphones), bound on its own beside the render binding ------

        public int CaptureEndpointCount
        {
            get
            {
                CheckUsable();
                int count = Native.GetCountCaptureEndpoint();
                if (count < 0) throw new SorbelException("GetCountCaptureEndpoint", Native.SORBEL_RESULT_FAILED);
                return count;
            }
        }

        /// <summary>The default capture endpoint's index (console role), or -1 when there is none.</summary>
        public int DefaultCaptureIndex { get { CheckUsable(); return Native.GetDefaultCaptureEndpointIndex(); } }

        /// <summary>The default render endpoint of the communications role (a headset for calls), or -1.</summary>
        public int DefaultCommunicationsIndex { get { CheckUsable(); return Native.GetDefaultCommunicationsEndpointIndex(); } }

        /// <summary>The default capture endpoint of the communications role, or -1.</summary>
        public int DefaultCommunicationsCaptureIndex { get { CheckUsable(); return Native.GetDefaultCommunicationsCaptureEndpointIndex(); } }

        /// <summary>The bound capture endpoint's index in the current capture list, or -1 (also once
        /// its binding is lost).</summary>
        public int BoundCaptureIndex { get { CheckUsable(); return Native.GetBoundCaptureEndpointIndex(); } }

        public Endpoint GetCaptureEndpoint(int index)
        {
            CheckUsable();
            CheckIndex(index);
            var name = new StringBuilder(Native.SORBEL_NAME_CHARS);
            var description = new StringBuilder(Native.SORBEL_NAME_CHARS);
            var id = new StringBuilder(Native.SORBEL_NAME_CHARS);
            Check("GetCaptureEndPointName", Native.GetCaptureEndPointName((uint)index, name, description));
            Check("GetCaptureEndPointId", Native.GetCaptureEndPointId((uint)index, id));
            return new Endpoint(index, id.ToString(), name.ToString(), description.ToString(), Native.GetDefaultCaptureEndpointIndex() == index);
        }

        /// <summary>The active capture endpoints; IsDefault marks the console role's default.</summary>
        public IList<Endpoint> CaptureEndpoints
        {
            get
            {
                int count = CaptureEndpointCount;
                var endpoints = new List<Endpoint>(count);
                for (int index = 0; index < count; ++index) endpoints.Add(GetCaptureEndpoint(index));
                return endpoints;
            }
        }

        /// <summary>Binds the default capture endpoint.</summary>
        public void BindCapture()
        {
            int index = DefaultCaptureIndex;
            if (index < 0) throw new SorbelException("GetDefaultCaptureEndpointIndex", Native.SORBEL_RESULT_NO_DEVICE);
            BindCapture(index);
        }

        /// <summary>Binds the capture endpoint with this id (from Endpoint.Id, kept from an earlier run).</summary>
        public void BindCapture(string id)
        {
            if (id == null) throw new ArgumentNullException("id");
            foreach (var endpoint in CaptureEndpoints)
                if (endpoint.Id == id) { BindCapture(endpoint.Index); return; }
            throw new KeyNotFoundException("no active capture endpoint has the id " + id);
        }

        /// <summary>Binds the capture endpoint at the index; its changes come as CaptureChanged. The
        /// render binding is not touched.</summary>
        public void BindCapture(int index)
        {
            CheckUsable();
            CheckIndex(index);
            Check("InitializeCaptureEndPoint", Native.InitializeCaptureEndPoint((uint)index, window, WM_CAPTURE));
        }

        /// <summary>Undoes the capture binding only.</summary>
        public void UnbindCapture() { CheckUsable(); Check("UninitializeCaptureEndPoint", Native.UninitializeCaptureEndPoint()); }

        public int CaptureVolume
        {
            get { CheckUsable(); uint volume; Check("GetCaptureVolume", Native.GetCaptureVolume(out volume)); return (int)volume; }
            set { CheckUsable(); Check("SetCaptureVolume", Native.SetCaptureVolume(CheckVolume(value))); }
        }

        public bool CaptureMuted
        {
            get { CheckUsable(); int mute; Check("GetCaptureMute", Native.GetCaptureMute(out mute)); return mute != 0; }
            set { CheckUsable(); Check("SetCaptureMute", Native.SetCaptureMute(value ? 1 : 0)); }
        }

        /// <summary>Replaces the event context that marks the library's own changes.</summary>
        public void SetEventContext(Guid context) { CheckUsable(); Check("SetNotifyGUID", Native.SetNotifyGUID(context)); }

        public int MasterVolume
        {
            get { CheckUsable(); uint volume; Check("GetMainVolume", Native.GetMainVolume(out volume)); return (int)volume; }
            set { CheckUsable(); Check("SetMainVolume", Native.SetMainVolume(CheckVolume(value))); }
        }

        public bool MasterMute
        {
            get { CheckUsable(); int mute; Check("GetMainMute", Native.GetMainMute(out mute)); return mute != 0; }
            set { CheckUsable(); Check("SetMainMute", Native.SetMainMute(value ? 1 : 0)); }
        }

        public int AppVolume
        {
            get { CheckUsable(); uint volume; Check("GetAppVolume", Native.GetAppVolume(out volume)); return (int)volume; }
            set { CheckUsable(); Check("SetAppVolume", Native.SetAppVolume(CheckVolume(value))); }
        }

        public bool AppMute
        {
            get { CheckUsable(); int mute; Check("GetAppMute", Native.GetAppMute(out mute)); return mute != 0; }
            set { CheckUsable(); Check("SetAppMute", Native.SetAppMute(value ? 1 : 0)); }
        }

        /// <summary>Handles the messages waiting now (a console host's loop); returns how many.</summary>
        public int PumpPending()
        {
            CheckUsable();
            int count = 0;
            MSG message;
            while (!disposed && PeekMessageW(out message, IntPtr.Zero, 0, 0, PM_REMOVE))
            {
                ++count;
                TranslateMessage(ref message);
                DispatchMessageW(ref message);
            }
            return count;
        }

        /// <summary>Handles messages until Stop() (from a handler) or for at most the timeout
        /// (Timeout.Infinite: until Stop()).</summary>
        public void Pump(int millisecondsTimeout)
        {
            CheckUsable();
            if (millisecondsTimeout < Timeout.Infinite)
                throw new ArgumentOutOfRangeException("millisecondsTimeout", millisecondsTimeout, "a timeout is 0 or more, or Timeout.Infinite");
            int start = Environment.TickCount;
            while (true)
            {
                PumpPending();
                if (stopping || disposed) break;
                uint wait = INFINITE;
                if (millisecondsTimeout != Timeout.Infinite)
                {
                    int left = millisecondsTimeout - unchecked(Environment.TickCount - start);
                    if (left <= 0) break;
                    wait = (uint)left;
                }
                MsgWaitForMultipleObjects(0, IntPtr.Zero, false, wait, QS_ALLINPUT);
            }
            stopping = false;
        }

        /// <summary>Ends Pump() after the message being handled.</summary>
        public void Stop() { stopping = true; }

        /// <summary>Unbinds, undoes the library's context (Uninitialize) and the window.</summary>
        public void Dispose()
        {
            if (disposed) return;
            CheckThread();
            disposed = true;
            Native.Uninitialize();
            ReleaseWindow();
            root.Free();  // only now: the window that calls the procedure is gone
        }

        void ReleaseWindow()
        {
            if (window != IntPtr.Zero)
            {
                DestroyWindow(window);
                window = IntPtr.Zero;
            }
            UnregisterClassW(className, GetModuleHandleW(null));
        }

        // --- the window procedure: no exception leaves it into native code ----------------------
        IntPtr HandleMessage(IntPtr hwnd, uint message, IntPtr wParam, IntPtr lParam)
        {
            try
            {
                switch (message)
                {
                    case WM_MASTER:
                        RaiseVolume(MasterChanged, Native.GetMainVolume, Native.GetMainMute);
                        return IntPtr.Zero;
                    case WM_SESSION:
                        RaiseVolume(SessionChanged, Native.GetAppVolume, Native.GetAppMute);
                        return IntPtr.Zero;
                    case WM_CAPTURE:
                        RaiseVolume(CaptureChanged, Native.GetCaptureVolume, Native.GetCaptureMute);
                        return IntPtr.Zero;
                    case WM_ENDPOINTS:
                        Raise(endpointsChanged, new EndpointsChangedEventArgs((EndpointChange)(int)wParam.ToInt64()));
                        return IntPtr.Zero;
                }
            }
            catch (Exception exception)
            {
                Report(exception);
                return IntPtr.Zero;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }

        delegate int ReadVolume(out uint volume);
        delegate int ReadMute(out int mute);

        void RaiseVolume(EventHandler<VolumeChangedEventArgs> handlers, ReadVolume readVolume, ReadMute readMute)
        {
            if (handlers == null || disposed) return;
            uint volume;
            int mute;
            // A message may come after the binding was undone: then there is nothing to tell.
            if (readVolume(out volume) != Native.SORBEL_RESULT_OK || readMute(out mute) != Native.SORBEL_RESULT_OK) return;
            Raise(handlers, new VolumeChangedEventArgs((int)volume, mute != 0));
        }

        void Raise<T>(EventHandler<T> handlers, T arguments) where T : EventArgs
        {
            if (handlers == null) return;
            foreach (EventHandler<T> handler in handlers.GetInvocationList())
            {
                try { handler(this, arguments); }
                catch (Exception exception) { Report(exception); }
            }
        }

        void Report(Exception exception)
        {
            var handlers = HandlerFailed;
            if (handlers != null)
            {
                foreach (EventHandler<HandlerFailedEventArgs> handler in handlers.GetInvocationList())
                {
                    try { handler(this, new HandlerFailedEventArgs(exception)); }
                    catch (Exception failure) { System.Diagnostics.Trace.WriteLine("Sorbel: a HandlerFailed handler threw: " + failure); }
                }
                return;
            }
            System.Diagnostics.Trace.WriteLine("Sorbel: an event handler threw: " + exception);
        }

        // --- what the caller hands in -----------------------------------------------------------
        void CheckThread()
        {
            if (Thread.CurrentThread != thread)
                throw new InvalidOperationException("a SorbelBinding is called from the thread that made it");
        }

        void CheckUsable()
        {
            if (disposed) throw new ObjectDisposedException("SorbelBinding");
            CheckThread();
        }

        static void CheckIndex(int index)
        {
            if (index < 0) throw new ArgumentOutOfRangeException("index", index, "an endpoint index is 0 or more");
        }

        static uint CheckVolume(int volume)
        {
            if (volume < 0 || volume > 100) throw new ArgumentOutOfRangeException("value", volume, "a volume is 0..100");
            return (uint)volume;
        }

        static void Check(string function, int result)
        {
            if (result != Native.SORBEL_RESULT_OK) throw new SorbelException(function, result);
        }

        // --- user32 and kernel32, for the window ------------------------------------------------
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate IntPtr WndProc(IntPtr hwnd, uint message, IntPtr wParam, IntPtr lParam);

        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Unicode)]
        struct WNDCLASSEXW
        {
            public uint cbSize, style;
            public IntPtr lpfnWndProc;
            public int cbClsExtra, cbWndExtra;
            public IntPtr hInstance, hIcon, hCursor, hbrBackground;
            public string lpszMenuName, lpszClassName;
            public IntPtr hIconSm;
        }

        [StructLayout(LayoutKind.Sequential)]
        struct MSG
        {
            public IntPtr hwnd;
            public uint message;
            public IntPtr wParam, lParam;
            public uint time;
            public int x, y;
        }

        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)] static extern ushort RegisterClassExW(ref WNDCLASSEXW windowClass);
        [DllImport("user32.dll", CharSet = CharSet.Unicode)] static extern bool UnregisterClassW(string className, IntPtr instance);
        [DllImport("user32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr CreateWindowExW(uint exStyle, string className, string windowName, uint style, int x, int y,
                                             int width, int height, IntPtr parent, IntPtr menu, IntPtr instance, IntPtr parameter);
        [DllImport("user32.dll")] static extern bool DestroyWindow(IntPtr window);
        [DllImport("user32.dll")] static extern IntPtr DefWindowProcW(IntPtr window, uint message, IntPtr wParam, IntPtr lParam);
        [DllImport("user32.dll")] static extern bool PeekMessageW(out MSG message, IntPtr window, uint first, uint last, uint remove);
        [DllImport("user32.dll")] static extern bool TranslateMessage(ref MSG message);
        [DllImport("user32.dll")] static extern IntPtr DispatchMessageW(ref MSG message);
        [DllImport("user32.dll")] static extern uint MsgWaitForMultipleObjects(uint count, IntPtr handles, bool waitAll, uint milliseconds, uint wakeMask);
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode)] static extern IntPtr GetModuleHandleW(string name);
    }
}
