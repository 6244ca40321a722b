// A .NET host of bindings/csharp/Sorbel.cs under Wine, as a host developer writes one: .NET Core
// for Windows (dotnet.exe embeds its own manifest, so the test kit comes in through
// SorbelSimActivate), Sorbel.dll of the process's architecture loaded from x86\ or x64\ beside
// this assembly (Native.LoadForProcess), the kit's sorbelsim.dll from kit\.
//
//   dotnet Host.dll kit        the test kit on this thread: the README's example, lists, binds,
//                              reads and sets in both modes, master, session, fold and endpoint
//                              events, a replug followed as the host guide says, result codes
//                              provoked through the kit's faults and the binding's own calls,
//                              bad input refused before the DLL, a headset microphone beside
//                              the speakers (capture volume and mute, its mute button, the
//                              capture defaults, an unplug and a replug), nothing left after Dispose
//   dotnet Host.dll forgotten  the test kit: a binding dropped without Dispose and collected,
//                              then a change message for its window: the process survives
//   dotnet Host.dll wine       Wine's own Core Audio: lists, binds, session volume and mute
//
// One "[  OK  ] name" or "[ FAIL ] name" line per check (a failure with what was seen, indented),
// "N passed, N failed" last; exits non-zero on a failure.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Sorbel;

static class Kit
{
    const string Dll = "sorbelsim.dll";

    [StructLayout(LayoutKind.Sequential)]
    public struct Endpoint
    {
        [MarshalAs(UnmanagedType.LPStr)] public string id;
        [MarshalAs(UnmanagedType.LPWStr)] public string interfaceName;
        [MarshalAs(UnmanagedType.LPWStr)] public string deviceDesc;
        public int interfaceNameForm, deviceDescForm, active;
        public float masterLevel;
        public int masterMute;
        public float sessionLevel;
        public int sessionMute;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Levels { public float masterLevel; public int masterMute; public float sessionLevel; public int sessionMute; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Counts { public uint objects, propertyStrings, registrations; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Fault { public int op, result, nth, every, leaveObject; }

    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern int SorbelSimActivate(out UIntPtr cookie);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern int SorbelSimDeactivate(UIntPtr cookie);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern int SorbelSimEnumeratorIsKit();
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimOtherSetMasterLevel(string id, float level, IntPtr context);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimOtherSetSessionLevel(string id, float level, IntPtr context);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimSetDefaultEndpoint(string id);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)]
    public static extern int SorbelSimRenameEndpoint(string id, [MarshalAs(UnmanagedType.LPWStr)] string interfaceName, [MarshalAs(UnmanagedType.LPWStr)] string deviceDesc);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimRemoveEndpoint(string id);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern int SorbelSimAddEndpoint(ref Endpoint endpoint);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern int SorbelSimAddEndpointOfFlow(ref Endpoint endpoint, int flow);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimSetDefaultEndpointForRole(string id, int role);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimOtherSetMasterMute(string id, int mute, IntPtr context);
    public const int Capture = 1, RoleConsole = 0, RoleCommunications = 2;
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimGetLevels(string id, out Levels levels);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern void SorbelSimWaitForNotifications();
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern uint SorbelSimJournalSize();
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern void SorbelSimGetCounts(out Counts counts);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern uint SorbelSimDescribeLive(byte[] buffer, uint size);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] public static extern int SorbelSimOpByName(string name);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern int SorbelSimInjectFault(ref Fault fault);
    [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)] public static extern void SorbelSimClearFaults();

    [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)] static extern IntPtr LoadLibraryW(string path);

    // The declarations above bind to the copy loaded here, from the kit's folder beside the host.
    public static bool Load()
    {
        return LoadLibraryW(Path.Combine(AppContext.BaseDirectory, "kit", Dll)) != IntPtr.Zero;
    }

    public static string Live()
    {
        var buffer = new byte[2048];
        SorbelSimDescribeLive(buffer, (uint)buffer.Length);
        return Encoding.ASCII.GetString(buffer).TrimEnd('\0');
    }

    public static bool NothingLeft(out string detail)
    {
        SorbelSimWaitForNotifications();
        Counts counts;
        SorbelSimGetCounts(out counts);
        detail = counts.objects + " objects, " + counts.propertyStrings + " property strings, " + counts.registrations +
                 " registrations: " + Live();
        return counts.objects == 0 && counts.propertyStrings == 0 && counts.registrations == 0;
    }

    // The nth call of the operation from now on (with every, each from then on) fails with E_FAIL.
    public static int Fail(string operation, int nth, bool every)
    {
        var fault = new Fault { op = SorbelSimOpByName(operation), result = unchecked((int)0x80004005), nth = nth, every = every ? 1 : 0 };
        return SorbelSimInjectFault(ref fault);
    }

    public static int MasterPercent(string id)
    {
        Levels levels;
        return SorbelSimGetLevels(id, out levels) == 0 ? (int)Math.Round(levels.masterLevel * 100) : -1;
    }
}

static class Host
{
    static int passed, failed;

    static void Report(string name, bool held, string detail = null)
    {
        if (held) { ++passed; Console.WriteLine("[  OK  ] " + name); }
        else
        {
            ++failed;
            Console.WriteLine("[ FAIL ] " + name);
            if (!string.IsNullOrEmpty(detail)) Console.WriteLine("    " + detail.Replace("\n", "\n    "));
        }
    }

    // What an action threw, or null.
    static Exception Thrown(Action action)
    {
        try { action(); }
        catch (Exception exception) { return exception; }
        return null;
    }

    static string Describe(Exception exception)
    {
        return exception == null ? "nothing thrown" : exception.GetType().Name + ": " + exception.Message;
    }

    static void ExpectThrow<T>(string name, Action action) where T : Exception
    {
        var exception = Thrown(action);
        Report(name, exception != null && exception.GetType() == typeof(T), Describe(exception));
    }

    // A result code as the binding hands it on: the function's name, and the code compared with
    // Sorbel.h's number and name (not with the binding's own enum, which could be wrong itself).
    static void ExpectResult(string name, Action action, string function, int code, string codeName)
    {
        var exception = Thrown(action);
        var sorbel = exception as SorbelException;
        Report(name, sorbel != null && sorbel.Function == function && (int)sorbel.Result == code &&
               sorbel.Result.ToString() == codeName && sorbel.Message.Contains(codeName),
               sorbel == null ? Describe(exception)
                              : sorbel.Function + " " + sorbel.Result + " (0x" + ((int)sorbel.Result).ToString("x") + "): " + sorbel.Message);
    }

    // Far above what a delivery takes on a loaded machine.
    const int LimitMs = 20000;

    // Pumps the binding's messages until the condition holds, at most the limit.
    static bool PumpUntil(SorbelBinding binding, Func<bool> condition)
    {
        var watch = Stopwatch.StartNew();
        while (!condition())
        {
            if (watch.ElapsedMilliseconds > LimitMs) return false;
            binding.Pump(50);
        }
        return true;
    }

    // Every message that the kit's changes have posted so far, handled: the kit has delivered
    // its notifications (so the library has posted), then the queue is emptied. Returns how many.
    static int Settle(SorbelBinding binding)
    {
        Kit.SorbelSimWaitForNotifications();
        return binding.PumpPending();
    }

    sealed class Seen
    {
        public readonly List<VolumeChangedEventArgs> Master = new List<VolumeChangedEventArgs>();
        public readonly List<VolumeChangedEventArgs> Session = new List<VolumeChangedEventArgs>();
        public readonly List<VolumeChangedEventArgs> Capture = new List<VolumeChangedEventArgs>();
        public readonly List<EndpointChange> Endpoints = new List<EndpointChange>();
        public readonly List<Exception> Failures = new List<Exception>();
        public void Clear() { Master.Clear(); Session.Clear(); Capture.Clear(); Endpoints.Clear(); }
        public static string Show(List<VolumeChangedEventArgs> events)
        {
            return "[" + string.Join(", ", events.Select(e => e.Volume + (e.Mute ? " muted" : ""))) + "]";
        }
    }

    // --- against the test kit ----------------------------------------------------------------

    static bool ActivateKit(out UIntPtr cookie)
    {
        cookie = UIntPtr.Zero;
        if (!Kit.Load()) { Report("the kit's sorbelsim.dll loads from kit\\", false); return false; }
        int before = Kit.SorbelSimEnumeratorIsKit();
        Report("without activation the enumerator is not the kit's (Wine's own: S_FALSE)", before == 1, "SorbelSimEnumeratorIsKit: " + before);
        int activated = Kit.SorbelSimActivate(out cookie);
        Report("SorbelSimActivate activates the kit's own manifest on this thread", activated == 0 && cookie != UIntPtr.Zero,
               "result " + activated + ", cookie " + cookie);
        int isKit = Kit.SorbelSimEnumeratorIsKit();
        Report("then the enumerator this thread gets is the kit's (S_OK)", isKit == 0, "SorbelSimEnumeratorIsKit: " + isKit);
        if (activated != 0 || isKit != 0) return false;  // nothing after this would be against the kit
        // The kit's demo microphones make way for those the microphone story plugs in itself.
        int headset = Kit.SorbelSimRemoveEndpoint("headset-mic"), webcam = Kit.SorbelSimRemoveEndpoint("webcam-mic");
        Report("the kit's demo system has its headset and webcam microphones", headset == 0 && webcam == 0,
               "SorbelSimRemoveEndpoint: " + headset + ", " + webcam);
        return true;
    }

    static void ReadmeExample()
    {
        var console = Console.Out;
        var output = new StringWriter();
        Console.SetOut(output);
        Exception exception;
        try { exception = Thrown(ReadmeExampleProgram.Run); }
        finally { Console.SetOut(console); }
        string text = output.ToString();
        Report("the README's example runs: lists the kit's endpoints, sets 40 and prints the master event",
               exception == null && text.Contains("0 Speakers speakers") && text.Contains("master 40 muted False") &&
               Kit.MasterPercent("speakers") == 40,
               Describe(exception) + "; it printed: " + text + "; Speakers' master " + Kit.MasterPercent("speakers"));
        string detail;
        Report("nothing left in the kit after the example's using block", Kit.NothingLeft(out detail), detail);
        Kit.SorbelSimOtherSetMasterLevel("speakers", 0.8f, IntPtr.Zero);
        Kit.SorbelSimWaitForNotifications();
    }

    static void Listing(SorbelBinding sorbel)
    {
        var list = string.Join("; ", sorbel.GetEndpoints().Select(e => e.Index + " " + e.Id + " " + e.InterfaceName + " / " + e.Description + (e.IsDefault ? " *" : "")));
        Report("GetEndpoints lists the kit's three active endpoints with ids, both names, the default marked",
               list == "0 speakers Realtek(R) Audio / Speakers *; 1 headphones USB Audio Device / Kopfh\u00f6rer; " +
                       "2 hdmi NVIDIA High Definition Audio / LG TV \U0001F4FA", list);
        Report("Count 3, DefaultIndex 0, BoundIndex -1 before a Bind", sorbel.Count == 3 && sorbel.DefaultIndex == 0 && sorbel.BoundIndex == -1,
               sorbel.Count + " " + sorbel.DefaultIndex + " " + sorbel.BoundIndex);
    }

    // Refused by the binding itself: an ArgumentException of its own, no platform call, nothing changed.
    static void BadInput(SorbelBinding sorbel)
    {
        Settle(sorbel);
        uint journal = Kit.SorbelSimJournalSize();
        int master = Kit.MasterPercent("speakers");
        var cases = new KeyValuePair<string, Action>[]
        {
            Case("MasterVolume = 101", () => sorbel.MasterVolume = 101),
            Case("MasterVolume = -1", () => sorbel.MasterVolume = -1),
            Case("AppVolume = 101", () => sorbel.AppVolume = 101),
            Case("AppVolume = int.MinValue", () => sorbel.AppVolume = int.MinValue),
            Case("GetEndpoint(-1)", () => sorbel.GetEndpoint(-1)),
            Case("Bind(-1)", () => sorbel.Bind(-1)),
            Case("Bind(0, (AppVolumeMode)7)", () => sorbel.Bind(0, (AppVolumeMode)7)),
            Case("Pump(-5)", () => sorbel.Pump(-5)),
        };
        foreach (var c in cases)
            ExpectThrow<ArgumentOutOfRangeException>(c.Key + " is an ArgumentOutOfRangeException", c.Value);
        ExpectThrow<ArgumentNullException>("Bind(null id) is an ArgumentNullException", () => sorbel.Bind((string)null));
        uint after = Kit.SorbelSimJournalSize();
        Report("the refused calls reached no platform call and changed nothing",
               after == journal && Kit.MasterPercent("speakers") == master && sorbel.BoundIndex == -1,
               "journal " + journal + " -> " + after + ", master " + master + " -> " + Kit.MasterPercent("speakers"));
        // Bind by an id lists the endpoints (platform calls) before it can refuse one.
        ExpectThrow<KeyNotFoundException>("Bind(\"no-such-id\") is a KeyNotFoundException", () => sorbel.Bind("no-such-id"));
        Exception inner = null;
        var other = new Thread(() => { inner = Thrown(() => { var v = sorbel.MasterVolume; }); });
        other.Start();
        other.Join();
        Report("a call from another thread is an InvalidOperationException", inner is InvalidOperationException, Describe(inner));
    }

    static KeyValuePair<string, Action> Case(string name, Action action) { return new KeyValuePair<string, Action>(name, action); }

    // Result codes from the library's own refusals and from the platform's failures.
    static void ResultCodes(SorbelBinding sorbel)
    {
        ExpectResult("MasterVolume before a Bind: NOT_READY", () => { var v = sorbel.MasterVolume; }, "GetMainVolume", 0x1001, "NotReady");
        ExpectResult("Bind(7) beyond the list: BAD_ARGUMENT", () => sorbel.Bind(7), "InitializeEndPoint", 0x11, "BadArgument");
        ExpectResult("a second SorbelBinding while one lives: ALREADY", () => new SorbelBinding(), "Initialize", 1, "Already");
        sorbel.Bind(0, AppVolumeMode.Linked);
        ExpectResult("Bind(1) while bound: ALREADY", () => sorbel.Bind(1), "InitializeEndPoint", 1, "Already");
        ExpectResult("AppVolume = 50 in linked mode: APP_MODE_OFF", () => sorbel.AppVolume = 50, "SetAppVolume", 0x1008, "AppModeOff");
        ExpectResult("AppMute = true in linked mode: APP_MODE_OFF", () => sorbel.AppMute = true, "SetAppMute", 0x1008, "AppModeOff");
        Kit.Fail("EndpointSetMasterLevel", 1, false);
        ExpectResult("MasterVolume = 30 when the platform refuses it: FAILED", () => sorbel.MasterVolume = 30, "SetMainVolume", 0x10, "Failed");
        Kit.SorbelSimClearFaults();
        Report("the refused write left the master at 80, the binding in place", Kit.MasterPercent("speakers") == 80 && sorbel.BoundIndex == 0,
               Kit.MasterPercent("speakers") + " " + sorbel.BoundIndex);
        sorbel.Unbind();
    }

    static void LinkedMode(SorbelBinding sorbel, Seen seen)
    {
        sorbel.Bind(0, AppVolumeMode.Linked);
        Settle(sorbel);
        seen.Clear();
        sorbel.MasterVolume = 40;
        Report("MasterVolume = 40: a MasterChanged of 40, not muted", PumpUntil(sorbel, () => seen.Master.Count > 0) &&
               seen.Master[0].Volume == 40 && !seen.Master[0].Mute && sorbel.MasterVolume == 40, Seen.Show(seen.Master));
        seen.Clear();
        Kit.SorbelSimOtherSetMasterLevel("speakers", 0.8f, IntPtr.Zero);
        Report("another program's master change: a MasterChanged of 80", PumpUntil(sorbel, () => seen.Master.Any(e => e.Volume == 80)),
               Seen.Show(seen.Master));
        Settle(sorbel);
        seen.Clear();
        Kit.SorbelSimOtherSetSessionLevel("speakers", 0.5f, IntPtr.Zero);
        Report("the mixer's change to the session folds into the master: a MasterChanged of 80 x 50 % = 40, the session back at 100",
               PumpUntil(sorbel, () => seen.Master.Any(e => e.Volume == 40)) && sorbel.MasterVolume == 40 && sorbel.AppVolume == 100 &&
               seen.Session.Count == 0, Seen.Show(seen.Master) + " session events " + Seen.Show(seen.Session));
        seen.Clear();
        sorbel.MasterMute = true;
        Report("MasterMute = true: a MasterChanged that says muted", PumpUntil(sorbel, () => seen.Master.Any(e => e.Mute)) &&
               sorbel.MasterMute, Seen.Show(seen.Master));
        sorbel.MasterMute = false;
        Settle(sorbel);
        seen.Clear();

        // A message that comes after its binding was undone tells nobody.
        sorbel.MasterVolume = 30;
        Kit.SorbelSimWaitForNotifications();
        sorbel.Unbind();
        int handled = sorbel.PumpPending();
        Report("a change message handled after Unbind raises no event", handled >= 1 && seen.Master.Count == 0,
               handled + " messages handled, events " + Seen.Show(seen.Master));
    }

    const string ThrowingHandler = "a handler that throws";

    static void HandlersThatThrow(SorbelBinding sorbel, Seen seen)
    {
        sorbel.Bind(0, AppVolumeMode.Linked);
        Settle(sorbel);
        var order = new List<string>();
        var failures = new List<string>();
        EventHandler<VolumeChangedEventArgs> first = (s, e) => order.Add("first " + e.Volume);
        EventHandler<VolumeChangedEventArgs> throwing = (s, e) => { throw new InvalidOperationException(ThrowingHandler); };
        EventHandler<VolumeChangedEventArgs> third = (s, e) => order.Add("third " + e.Volume);
        EventHandler<HandlerFailedEventArgs> heard = (s, e) => failures.Add(e.Exception.Message);
        EventHandler<HandlerFailedEventArgs> failing = (s, e) => { throw new Exception("a HandlerFailed handler that throws"); };
        sorbel.MasterChanged += first;
        sorbel.MasterChanged += throwing;
        sorbel.MasterChanged += third;
        sorbel.HandlerFailed += heard;
        sorbel.HandlerFailed += failing;
        sorbel.MasterVolume = 10;
        PumpUntil(sorbel, () => order.Contains("third 10"));
        sorbel.MasterVolume = 20;
        PumpUntil(sorbel, () => order.Contains("third 20"));
        Report("a handler that throws: the handlers after it run, and later events come", order.Contains("first 10") && order.Contains("third 10") &&
               order.Contains("first 20") && order.Contains("third 20"), string.Join("; ", order));
        Report("HandlerFailed hears of each throw, also with a HandlerFailed handler that throws",
               failures.Count == 2 && failures.All(f => f == ThrowingHandler), string.Join("; ", failures));
        sorbel.MasterChanged -= first;
        sorbel.MasterChanged -= throwing;
        sorbel.MasterChanged -= third;
        sorbel.HandlerFailed -= heard;
        sorbel.HandlerFailed -= failing;

        // A message whose read fails tells nobody; the read itself is a FAILED.
        Settle(sorbel);
        seen.Clear();
        Kit.Fail("EndpointGetMasterLevel", 1, true);
        Kit.SorbelSimOtherSetMasterLevel("speakers", 0.7f, IntPtr.Zero);
        int handled = Settle(sorbel);
        ExpectResult("MasterVolume while the platform cannot read it: FAILED", () => { var v = sorbel.MasterVolume; }, "GetMainVolume", 0x10, "Failed");
        Kit.SorbelSimClearFaults();
        Report("a change message whose read fails raises no event", handled >= 1 && seen.Master.Count == 0,
               handled + " messages handled, events " + Seen.Show(seen.Master));
        sorbel.Unbind();
    }

    static void SeparateMode(SorbelBinding sorbel, Seen seen)
    {
        Settle(sorbel);
        seen.Clear();
        sorbel.Bind(1, AppVolumeMode.Separate);
        Report("Bind(1, Separate): BoundIndex 1", sorbel.BoundIndex == 1, sorbel.BoundIndex.ToString());
        Kit.SorbelSimOtherSetMasterLevel("headphones", 0.6f, IntPtr.Zero);
        bool came = PumpUntil(sorbel, () => seen.Master.Any(e => e.Volume == 60));
        Settle(sorbel);
        Report("another program's master change in separate mode: a MasterChanged of 60, no SessionChanged",
               came && seen.Session.Count == 0, Seen.Show(seen.Master) + " session " + Seen.Show(seen.Session));
        seen.Clear();
        sorbel.AppVolume = 50;
        Report("AppVolume = 50: a SessionChanged of 50 (the master is 60)", PumpUntil(sorbel, () => seen.Session.Count > 0) &&
               seen.Session[0].Volume == 50 && !seen.Session[0].Mute && sorbel.AppVolume == 50, Seen.Show(seen.Session));
        Settle(sorbel);
        seen.Clear();
        Kit.SorbelSimOtherSetSessionLevel("headphones", 0.25f, IntPtr.Zero);
        came = PumpUntil(sorbel, () => seen.Session.Count > 0);
        Settle(sorbel);
        Report("the mixer's change to the session: a SessionChanged of 25, the master still 60, no MasterChanged",
               came && seen.Session[0].Volume == 25 && seen.Master.Count == 0 && sorbel.MasterVolume == 60,
               "session " + Seen.Show(seen.Session) + " master " + Seen.Show(seen.Master));
        Settle(sorbel);
        seen.Clear();
        sorbel.AppMute = true;
        Report("AppMute = true: a SessionChanged of 25 that says muted", PumpUntil(sorbel, () => seen.Session.Count > 0) &&
               seen.Session[0].Volume == 25 && seen.Session[0].Mute && sorbel.AppMute, Seen.Show(seen.Session));
        sorbel.AppMute = false;
        sorbel.SetEventContext(new Guid("6B29FC40-CA47-1067-B31D-00DD010662DA"));
        Settle(sorbel);
        seen.Clear();
    }

    static void EndpointEvents(SorbelBinding sorbel, Seen seen)
    {
        sorbel.EndpointsChanged += (s, e) => seen.Endpoints.Add(e.Change);
        Kit.SorbelSimSetDefaultEndpoint("hdmi");
        Report("a new default endpoint: EndpointsChanged with DefaultChanged",
               PumpUntil(sorbel, () => seen.Endpoints.Contains(EndpointChange.DefaultChanged)), string.Join(", ", seen.Endpoints));
        sorbel.Refresh();
        Report("after Refresh the default is LG TV, the binding still on Kopfh\u00f6rer", sorbel.DefaultIndex == 2 && sorbel.BoundIndex == 1,
               sorbel.DefaultIndex + " " + sorbel.BoundIndex);
        Kit.SorbelSimRenameEndpoint("hdmi", "NVIDIA HDMI", "Fernseher");
        Report("a renamed endpoint: EndpointsChanged with NamesChanged",
               PumpUntil(sorbel, () => seen.Endpoints.Contains(EndpointChange.NamesChanged)), string.Join(", ", seen.Endpoints));
        sorbel.Refresh();
        Report("after Refresh GetEndpoint(2) has the new names", sorbel.GetEndpoint(2).Description == "Fernseher" &&
               sorbel.GetEndpoint(2).InterfaceName == "NVIDIA HDMI", sorbel.GetEndpoint(2).ToString());
        Settle(sorbel);
        seen.Clear();
    }

    // The bound endpoint unplugged and plugged in again, followed as the host guide says: on
    // BoundEndpointLost, or a bound index of -1 after Refresh, Unbind; then, on each message,
    // bind the endpoint with the kept id again once it is listed.
    static void Replug(SorbelBinding sorbel, Seen seen)
    {
        string keptId = sorbel.GetEndpoint(sorbel.BoundIndex).Id;
        bool bound = true;
        var steps = new List<string>();
        EventHandler<EndpointsChangedEventArgs> follow = (s, e) =>
        {
            sorbel.Refresh();
            int index = sorbel.BoundIndex;
            if (bound && (e.Change == EndpointChange.BoundEndpointLost || index < 0))
            {
                steps.Add(e.Change + ": bound index " + index + ", Unbind");
                sorbel.Unbind();
                bound = false;
            }
            if (!bound && sorbel.GetEndpoints().Any(endpoint => endpoint.Id == keptId))
            {
                sorbel.Bind(keptId, AppVolumeMode.Separate);
                bound = true;
                steps.Add(e.Change + ": " + keptId + " listed again, bound at " + sorbel.BoundIndex);
            }
        };
        sorbel.EndpointsChanged += follow;
        Kit.SorbelSimRemoveEndpoint(keptId);
        bool lost = PumpUntil(sorbel, () => seen.Endpoints.Contains(EndpointChange.BoundEndpointLost));
        Settle(sorbel);
        Report("the bound endpoint unplugged: EndpointsChanged with BoundEndpointLost", lost, string.Join(", ", seen.Endpoints));
        Report("the host followed it: the bound index was -1 and it unbound once",
               !bound && steps.Count == 1 && steps[0].Contains("bound index -1, Unbind") && sorbel.BoundIndex == -1 && sorbel.Count == 2,
               string.Join("; ", steps));
        ExpectResult("MasterVolume while unbound: NOT_READY", () => { var v = sorbel.MasterVolume; }, "GetMainVolume", 0x1001, "NotReady");

        seen.Clear();
        var headphones = new Kit.Endpoint
        {
            id = keptId, interfaceName = "USB Audio Device", deviceDesc = "Kopfh\u00f6rer", active = 1,
            masterLevel = 0.5f, sessionLevel = 1.0f,
        };
        int added = Kit.SorbelSimAddEndpoint(ref headphones);
        bool rebound = added == 0 && PumpUntil(sorbel, () => bound);
        Settle(sorbel);
        Report("plugged in again: EndpointsChanged, and the host bound the endpoint of the kept id again",
               rebound && steps.Count == 2 && sorbel.BoundIndex >= 0 && sorbel.GetEndpoint(sorbel.BoundIndex).Id == keptId,
               "added " + added + "; events " + string.Join(", ", seen.Endpoints) + "; " + string.Join("; ", steps));
        sorbel.EndpointsChanged -= follow;
        seen.Clear();
        if (!bound) return;
        sorbel.MasterVolume = 35;
        Report("the new binding works: MasterVolume = 35 reaches the replugged endpoint with a MasterChanged of 35",
               PumpUntil(sorbel, () => seen.Master.Any(e => e.Volume == 35)) && Kit.MasterPercent(keptId) == 35,
               Seen.Show(seen.Master) + ", the kit's master " + Kit.MasterPercent(keptId));
        sorbel.AppVolume = 50;
        Report("and its session: AppVolume = 50 brings a SessionChanged of 50", PumpUntil(sorbel, () => seen.Session.Any(e => e.Volume == 50)),
               Seen.Show(seen.Session));
    }

    // --- the microphone: a headset microphone beside the speakers -----------------------------

    static Kit.Endpoint Microphone(string id, string description, float level)
    {
        return new Kit.Endpoint { id = id, interfaceName = "USB Audio Device", deviceDesc = description, active = 1, masterLevel = level, sessionLevel = 1.0f };
    }

    static int CaptureIndexOf(SorbelBinding sorbel, string id)
    {
        var list = sorbel.CaptureEndpoints;
        for (int index = 0; index < list.Count; ++index)
            if (list[index].Id == id) return index;
        return -1;
    }

    static readonly EndpointChange[] RenderKinds =
        { EndpointChange.EndpointsChanged, EndpointChange.DefaultChanged, EndpointChange.BoundEndpointLost, EndpointChange.NamesChanged };

    // The endpoint kinds that a kit change brings, until each wanted kind has come, and those the
    // same change posted after them.
    static List<EndpointChange> KindsDuring(SorbelBinding sorbel, Seen seen, Action change, params EndpointChange[] wanted)
    {
        Settle(sorbel);
        seen.Endpoints.Clear();
        change();
        PumpUntil(sorbel, () => wanted.All(kind => seen.Endpoints.Contains(kind)));
        Settle(sorbel);
        return new List<EndpointChange>(seen.Endpoints);
    }

    static string Show(List<EndpointChange> kinds) { return "[" + string.Join(", ", kinds) + "]"; }

    // The capture side bound beside the render binding (on Kopfhörer in separate mode here),
    // render working throughout.
    static void TheMicrophone(SorbelBinding sorbel, Seen seen)
    {
        var webcamMic = Microphone("webcam-mic", "Webcam Mikrofon", 0.8f);
        var headsetMic = Microphone("headset-mic", "Headset-Mikrofon \U0001F3A7", 0.5f);
        int added = Kit.SorbelSimAddEndpointOfFlow(ref webcamMic, Kit.Capture) | Kit.SorbelSimAddEndpointOfFlow(ref headsetMic, Kit.Capture) |
                    Kit.SorbelSimSetDefaultEndpointForRole("webcam-mic", Kit.RoleConsole) |
                    Kit.SorbelSimSetDefaultEndpointForRole("headset-mic", Kit.RoleCommunications) |
                    Kit.SorbelSimSetDefaultEndpointForRole("headphones", Kit.RoleCommunications);
        Settle(sorbel);
        sorbel.Refresh();
        int headphones = sorbel.GetEndpoints().First(e => e.Id == "headphones").Index;  // bound since the replug
        var mics = sorbel.CaptureEndpoints;
        int headset = CaptureIndexOf(sorbel, "headset-mic"), webcam = CaptureIndexOf(sorbel, "webcam-mic");
        string listed = string.Join("; ", mics.Select(e => e.Index + " " + e.Id + " " + e.InterfaceName + " / " + e.Description + (e.IsDefault ? " *" : "")));
        Report("two microphones added: CaptureEndpoints lists both with ids and names, the console default marked, apart from the render list",
               added == 0 && sorbel.CaptureEndpointCount == 2 && headset >= 0 && webcam >= 0 &&
               mics[headset].Description == "Headset-Mikrofon \U0001F3A7" && mics[webcam].IsDefault && !mics[headset].IsDefault &&
               sorbel.GetEndpoints().All(e => !e.Id.Contains("mic")), "added " + added + ": " + listed);
        Report("the defaults by role: capture console the webcam, capture communications the headset, render communications Kopfh\u00f6rer",
               sorbel.DefaultCaptureIndex == webcam && sorbel.DefaultCommunicationsCaptureIndex == headset && sorbel.DefaultCommunicationsIndex == headphones,
               sorbel.DefaultCaptureIndex + " " + sorbel.DefaultCommunicationsCaptureIndex + " " + sorbel.DefaultCommunicationsIndex);

        uint journal = Kit.SorbelSimJournalSize();
        foreach (var c in new[] { Case("CaptureVolume = 101", () => sorbel.CaptureVolume = 101), Case("CaptureVolume = -1", () => sorbel.CaptureVolume = -1),
                                  Case("BindCapture(-1)", () => sorbel.BindCapture(-1)), Case("GetCaptureEndpoint(-1)", () => sorbel.GetCaptureEndpoint(-1)) })
            ExpectThrow<ArgumentOutOfRangeException>(c.Key + " is an ArgumentOutOfRangeException", c.Value);
        ExpectThrow<ArgumentNullException>("BindCapture(null id) is an ArgumentNullException", () => sorbel.BindCapture((string)null));
        Report("the refused capture calls reached no platform call", Kit.SorbelSimJournalSize() == journal && Kit.MasterPercent("headset-mic") == 50,
               "journal " + journal + " -> " + Kit.SorbelSimJournalSize());
        ExpectResult("CaptureVolume before BindCapture: NOT_READY", () => { var v = sorbel.CaptureVolume; }, "GetCaptureVolume", 0x1001, "NotReady");
        ExpectThrow<KeyNotFoundException>("BindCapture(\"no-such-mic\") is a KeyNotFoundException", () => sorbel.BindCapture("no-such-mic"));

        sorbel.BindCapture("headset-mic");
        Report("BindCapture(the headset's id): BoundCaptureIndex, CaptureVolume 50, the render binding still on Kopfh\u00f6rer",
               sorbel.BoundCaptureIndex == headset && sorbel.CaptureVolume == 50 && sorbel.BoundIndex == headphones,
               sorbel.BoundCaptureIndex + " " + sorbel.CaptureVolume + " " + sorbel.BoundIndex);
        ExpectResult("BindCapture while capture-bound: ALREADY", () => sorbel.BindCapture(webcam), "InitializeCaptureEndPoint", 1, "Already");

        int master = sorbel.MasterVolume;
        var exact = new List<string>();
        bool allExact = true;
        foreach (int volume in new[] { 0, 1, 33, 50, 99, 100 })
        {
            sorbel.CaptureVolume = volume;
            int read = sorbel.CaptureVolume, level = Kit.MasterPercent("headset-mic");
            exact.Add(volume + ":" + read + "/" + level);
            allExact &= read == volume && level == volume;
        }
        Report("CaptureVolume = 0, 1, 33, 50, 99, 100: read back and in the kit's microphone exactly", allExact, string.Join(" ", exact));
        Report("the render master is untouched by the capture volume", sorbel.MasterVolume == master && Kit.MasterPercent("headphones") == master,
               sorbel.MasterVolume + " " + master);

        Settle(sorbel);
        seen.Clear();
        sorbel.CaptureVolume = 40;
        bool came = PumpUntil(sorbel, () => seen.Capture.Any(e => e.Volume == 40));
        Report("CaptureVolume = 40: a CaptureChanged of 40", came, Seen.Show(seen.Capture));
        Kit.SorbelSimOtherSetMasterMute("headset-mic", 1, IntPtr.Zero);
        came = PumpUntil(sorbel, () => seen.Capture.Any(e => e.Mute));
        Settle(sorbel);
        Report("the headset's mute button (another program's mute on the microphone): a CaptureChanged that says muted, CaptureMuted",
               came && sorbel.CaptureMuted, Seen.Show(seen.Capture));
        Report("the capture changes came as CaptureChanged only, never as MasterChanged or SessionChanged",
               seen.Capture.Count >= 2 && seen.Master.Count == 0 && seen.Session.Count == 0,
               "capture " + Seen.Show(seen.Capture) + " master " + Seen.Show(seen.Master) + " session " + Seen.Show(seen.Session));
        sorbel.CaptureMuted = false;
        Settle(sorbel);
        Report("CaptureMuted = false reaches the kit's microphone", !sorbel.CaptureMuted && !KitMuted("headset-mic"));
        seen.Clear();
        sorbel.MasterVolume = 45;
        came = PumpUntil(sorbel, () => seen.Master.Any(e => e.Volume == 45));
        Settle(sorbel);
        Report("render beside it: MasterVolume = 45, a MasterChanged of 45 and no CaptureChanged", came && seen.Capture.Count == 0,
               "master " + Seen.Show(seen.Master) + " capture " + Seen.Show(seen.Capture));

        // The capture kinds of the endpoint watch, and no render kind for them (the watch runs
        // since EndpointEvents).
        var kinds = KindsDuring(sorbel, seen, () => Kit.SorbelSimSetDefaultEndpointForRole("headset-mic", Kit.RoleConsole), EndpointChange.CaptureDefaultChanged);
        Report("a new default microphone: CaptureDefaultChanged, and no render kind",
               kinds.Contains(EndpointChange.CaptureDefaultChanged) && !kinds.Intersect(RenderKinds).Any(), Show(kinds));
        kinds = KindsDuring(sorbel, seen, () => Kit.SorbelSimSetDefaultEndpointForRole("webcam-mic", Kit.RoleCommunications),
                            EndpointChange.CaptureCommunicationsDefaultChanged);
        Report("a new communications microphone: CaptureCommunicationsDefaultChanged, and no render kind",
               kinds.Contains(EndpointChange.CaptureCommunicationsDefaultChanged) && !kinds.Intersect(RenderKinds).Any(), Show(kinds));
        kinds = KindsDuring(sorbel, seen, () => Kit.SorbelSimSetDefaultEndpointForRole("speakers", Kit.RoleCommunications),
                            EndpointChange.CommunicationsDefaultChanged);
        Report("a new communications render endpoint: CommunicationsDefaultChanged", kinds.Contains(EndpointChange.CommunicationsDefaultChanged), Show(kinds));

        // The headset microphone unplugged: the capture binding is lost, render goes on.
        kinds = KindsDuring(sorbel, seen, () => Kit.SorbelSimRemoveEndpoint("headset-mic"),
                            EndpointChange.BoundCaptureEndpointLost, EndpointChange.CaptureEndpointsChanged);
        sorbel.Refresh();
        Report("the headset microphone unplugged: CaptureEndpointsChanged and BoundCaptureEndpointLost, and no render kind",
               kinds.Contains(EndpointChange.BoundCaptureEndpointLost) && kinds.Contains(EndpointChange.CaptureEndpointsChanged) &&
               !kinds.Intersect(RenderKinds).Any(), Show(kinds));
        Report("then BoundCaptureIndex -1, one microphone listed, the render binding still on Kopfh\u00f6rer",
               sorbel.BoundCaptureIndex == -1 && sorbel.CaptureEndpointCount == 1 && sorbel.BoundIndex == headphones,
               sorbel.BoundCaptureIndex + " " + sorbel.CaptureEndpointCount + " " + sorbel.BoundIndex);
        seen.Clear();
        sorbel.MasterVolume = 55;
        Report("render still works: MasterVolume = 55, a MasterChanged of 55", PumpUntil(sorbel, () => seen.Master.Any(e => e.Volume == 55)) &&
               Kit.MasterPercent("headphones") == 55, Seen.Show(seen.Master));

        // Plugged in again: followed by the kept id.
        var replugged = Microphone("headset-mic", "Headset-Mikrofon \U0001F3A7", 0.25f);
        kinds = KindsDuring(sorbel, seen, () => Kit.SorbelSimAddEndpointOfFlow(ref replugged, Kit.Capture), EndpointChange.CaptureEndpointsChanged);
        sorbel.Refresh();
        Report("plugged in again: CaptureEndpointsChanged, no render kind", kinds.Contains(EndpointChange.CaptureEndpointsChanged) &&
               !kinds.Intersect(RenderKinds).Any(), Show(kinds));
        sorbel.UnbindCapture();
        sorbel.BindCapture("headset-mic");
        Report("UnbindCapture and BindCapture(the kept id): bound again, CaptureVolume the replugged microphone's 25",
               sorbel.BoundCaptureIndex == CaptureIndexOf(sorbel, "headset-mic") && sorbel.CaptureVolume == 25,
               sorbel.BoundCaptureIndex + " " + sorbel.CaptureVolume);
        seen.Clear();
        sorbel.CaptureVolume = 70;
        Report("the new capture binding works: CaptureVolume = 70, a CaptureChanged of 70, the kit's microphone at 70",
               PumpUntil(sorbel, () => seen.Capture.Any(e => e.Volume == 70)) && Kit.MasterPercent("headset-mic") == 70, Seen.Show(seen.Capture));

        // Each binding undone alone.
        sorbel.UnbindCapture();
        Report("UnbindCapture leaves the render binding: MasterVolume 55, BoundIndex 1, BoundCaptureIndex -1",
               sorbel.MasterVolume == 55 && sorbel.BoundIndex == headphones && sorbel.BoundCaptureIndex == -1);
        ExpectResult("CaptureVolume after UnbindCapture: NOT_READY", () => { var v = sorbel.CaptureVolume; }, "GetCaptureVolume", 0x1001, "NotReady");
        sorbel.BindCapture("headset-mic");
        sorbel.Unbind();
        sorbel.CaptureMuted = true;
        Report("Unbind leaves the capture binding: CaptureVolume 70, CaptureMuted = true reaches the kit",
               sorbel.CaptureVolume == 70 && sorbel.CaptureMuted && KitMuted("headset-mic") && sorbel.BoundIndex == -1);
        sorbel.Bind("headphones", AppVolumeMode.Separate);
        Settle(sorbel);
        seen.Clear();
    }

    static bool KitMuted(string id)
    {
        Kit.Levels levels;
        return Kit.SorbelSimGetLevels(id, out levels) == 0 && levels.masterMute != 0;
    }

    [DllImport("user32.dll")] static extern bool IsWindow(IntPtr window);
    [DllImport("user32.dll")] static extern IntPtr GetWindowLongW(IntPtr window, int index);
    [DllImport("stdcall_probe.dll", CallingConvention = CallingConvention.Cdecl)]
    static extern int ProbeWindowProcedure(IntPtr procedure, IntPtr window, uint message, IntPtr wParam, IntPtr lParam);

    // user32 forgives a window procedure of the wrong convention on x86 (it puts the stack
    // pointer back after the call), so the binding's procedure is called here as the stdcall
    // contract allows any caller to, through stdcall_probe.dll.
    static void WindowProcedureConvention(SorbelBinding sorbel)
    {
        if (IntPtr.Size != 4) return;  // x64 has one convention
        const int GWLP_WNDPROC = -4;
        IntPtr procedure = GetWindowLongW(sorbel.Window, GWLP_WNDPROC);
        int drift = ProbeWindowProcedure(procedure, sorbel.Window, 0 /* WM_NULL */, IntPtr.Zero, IntPtr.Zero);
        Report("x86: the binding's window procedure is stdcall, as Windows calls it (it pops its 16 bytes of arguments)",
               drift == 0, "it left " + drift + " bytes on the stack");
    }

    static void Close(SorbelBinding sorbel)
    {
        IntPtr window = sorbel.Window;
        sorbel.Dispose();
        sorbel.Dispose();
        string detail;
        Report("nothing left in the kit after Dispose (twice): 0 objects, 0 property strings, 0 registrations", Kit.NothingLeft(out detail), detail);
        Report("the binding's window is gone", window != IntPtr.Zero && !IsWindow(window), window.ToString());
        ExpectThrow<ObjectDisposedException>("a call after Dispose is an ObjectDisposedException", () => { var v = sorbel.MasterVolume; });
        foreach (var c in new[] { Case("CaptureVolume", () => { var v = sorbel.CaptureVolume; }), Case("CaptureVolume = 10", () => sorbel.CaptureVolume = 10),
                                  Case("CaptureMuted = true", () => sorbel.CaptureMuted = true), Case("BindCapture(0)", () => sorbel.BindCapture(0)),
                                  Case("UnbindCapture()", () => sorbel.UnbindCapture()), Case("CaptureEndpoints", () => { var v = sorbel.CaptureEndpoints; }),
                                  Case("BoundCaptureIndex", () => { var v = sorbel.BoundCaptureIndex; }) })
            ExpectThrow<ObjectDisposedException>(c.Key + " after Dispose is an ObjectDisposedException", c.Value);
        using (var second = new SorbelBinding())
            Report("a new SorbelBinding after Dispose lists the endpoints", second.Count == 3, second.Count.ToString());
        Report("nothing left in the kit after the second one", Kit.NothingLeft(out detail), detail);
    }

    static void AgainstTheKit()
    {
        UIntPtr cookie;
        if (!ActivateKit(out cookie)) return;
        ReadmeExample();
        var seen = new Seen();
        var sorbel = new SorbelBinding();
        sorbel.MasterChanged += (s, e) => seen.Master.Add(e);
        sorbel.SessionChanged += (s, e) => seen.Session.Add(e);
        sorbel.HandlerFailed += (s, e) => seen.Failures.Add(e.Exception);
        Listing(sorbel);
        WindowProcedureConvention(sorbel);
        BadInput(sorbel);
        ResultCodes(sorbel);
        LinkedMode(sorbel, seen);
        HandlersThatThrow(sorbel, seen);
        SeparateMode(sorbel, seen);
        EndpointEvents(sorbel, seen);
        Replug(sorbel, seen);
        sorbel.CaptureChanged += (s, e) => seen.Capture.Add(e);
        TheMicrophone(sorbel, seen);
        var unexpected = seen.Failures.Where(f => f.Message != ThrowingHandler).ToList();
        Report("no handler of the host threw (but the one that throws on purpose)", unexpected.Count == 0, string.Join("\n", unexpected));
        Close(sorbel);
        Report("SorbelSimDeactivate ends the kit's context on this thread", Kit.SorbelSimDeactivate(cookie) == 0 &&
               Kit.SorbelSimEnumeratorIsKit() == 1);
    }

    // --- a binding that nobody disposes ------------------------------------------------------

    static int forgottenEvents;

    [MethodImpl(MethodImplOptions.NoInlining)]
    static WeakReference BindAndDrop()
    {
        var sorbel = new SorbelBinding();
        sorbel.MasterChanged += (s, e) => ++forgottenEvents;
        sorbel.Bind(0, AppVolumeMode.Linked);
        return new WeakReference(sorbel);
    }

    [StructLayout(LayoutKind.Sequential)]
    struct MSG { public IntPtr hwnd; public uint message; public IntPtr wParam, lParam; public uint time; public int x, y; }
    [DllImport("user32.dll")] static extern bool PeekMessageW(out MSG message, IntPtr window, uint first, uint last, uint remove);
    [DllImport("user32.dll")] static extern IntPtr DispatchMessageW(ref MSG message);
    [DllImport("user32.dll")] static extern uint MsgWaitForMultipleObjects(uint count, IntPtr handles, bool waitAll, uint milliseconds, uint wakeMask);

    static void Forgotten()
    {
        UIntPtr cookie;
        if (!ActivateKit(out cookie)) return;
        var reference = BindAndDrop();
        GC.Collect();
        GC.WaitForPendingFinalizers();
        GC.Collect();
        Report("a binding dropped without Dispose is not collected (it is rooted until Dispose)", reference.IsAlive);
        Console.Out.Flush();
        // The change message goes to the dropped binding's window; this thread's own loop
        // dispatches it to the window procedure.
        Kit.SorbelSimOtherSetMasterLevel("speakers", 0.3f, IntPtr.Zero);
        var watch = Stopwatch.StartNew();
        while (forgottenEvents == 0 && watch.ElapsedMilliseconds < LimitMs)
        {
            MSG message;
            while (PeekMessageW(out message, IntPtr.Zero, 0, 0, 1)) DispatchMessageW(ref message);
            MsgWaitForMultipleObjects(0, IntPtr.Zero, false, 50, 0x04FF);
        }
        Report("its window's change message is handled after GC.Collect: the process survives, the event comes", forgottenEvents == 1,
               forgottenEvents + " events");
    }

    // --- against Wine's own Core Audio -------------------------------------------------------

    static void AgainstWine()
    {
        using (var sorbel = new SorbelBinding())
        {
            var list = sorbel.GetEndpoints();
            var names = list.Select(e => e.Description).ToList();
            Report("GetEndpoints lists the PulseAudio sinks with ids", list.Count >= 4 && names.Contains("Studio Monitors") &&
                   names.Contains("Kopfh\u00f6rer S\u00fcd") && names.Contains("Raum \U0001F3A7 Ost") && list.All(e => e.Id.Length > 0),
                   string.Join("; ", list.Select(e => e.Index + " " + e.Description + " " + e.Id)));
            int index = sorbel.DefaultIndex;
            Report("DefaultIndex is one of the listed endpoints", index >= 0 && index < list.Count, index + " of " + list.Count);
            if (index < 0 || index >= list.Count) return;
            ExpectResult("MasterVolume before a Bind: NOT_READY", () => { var v = sorbel.MasterVolume; }, "GetMainVolume", 0x1001, "NotReady");
            sorbel.Bind(list[index].Id, AppVolumeMode.Separate);
            int master = sorbel.MasterVolume;
            Report("Bind(the default's id, Separate): bound there, MasterVolume reads a volume", sorbel.BoundIndex == index &&
                   master >= 0 && master <= 100, sorbel.BoundIndex + " " + master);
            sorbel.AppVolume = 50;
            Report("AppVolume = 50 reads 50", sorbel.AppVolume == 50, sorbel.AppVolume.ToString());
            sorbel.AppMute = true;
            Report("AppMute = true reads true", sorbel.AppMute);
            sorbel.AppMute = false;
            Report("AppMute = false reads false", !sorbel.AppMute);
            sorbel.AppVolume = 100;
            sorbel.Unbind();
            sorbel.Bind(index, AppVolumeMode.Linked);
            ExpectResult("AppVolume = 50 in linked mode: APP_MODE_OFF", () => sorbel.AppVolume = 50, "SetAppVolume", 0x1008, "AppModeOff");
            sorbel.Unbind();
        }
        using (var sorbel = new SorbelBinding())
        {
            var mics = sorbel.CaptureEndpoints;
            Console.WriteLine("  Wine lists " + mics.Count + " capture endpoints: " +
                              string.Join("; ", mics.Select(m => m.Description.Substring(0, Math.Min(40, m.Description.Length)))));
            Report("CaptureEndpoints lists the PulseAudio sources (the null sinks' monitors) with ids", mics.Count >= 1 && mics.All(m => m.Id.Length > 0),
                   string.Join("; ", mics.Select(m => m.Index + " " + m.Description + " " + m.Id)));
            int micIndex = sorbel.DefaultCaptureIndex;
            Console.WriteLine("  Wine's default capture endpoint: " + micIndex + ", for calls: " + sorbel.DefaultCommunicationsCaptureIndex +
                              ", render for calls: " + sorbel.DefaultCommunicationsIndex);
            if (micIndex < 0) micIndex = 0;
            if (mics.Count > 0)
            {
                int volume = -1;
                Exception failure = Thrown(() => { sorbel.BindCapture(micIndex); volume = sorbel.CaptureVolume; });
                Console.WriteLine("  BindCapture(" + micIndex + "), CaptureVolume: " + (failure == null ? volume.ToString() : Describe(failure)));
                Report("BindCapture(" + micIndex + ") binds a Wine capture endpoint and CaptureVolume reads a volume",
                       failure == null && volume >= 0 && volume <= 100 && sorbel.BoundCaptureIndex == micIndex, Describe(failure) + " " + volume);
            }
        }
        // Dispose undid the library's context: another binding can make its own.
        Exception again = Thrown(() => new SorbelBinding().Dispose());
        Report("after Dispose a new SorbelBinding initialises", again == null, Describe(again));
    }

    [STAThread]
    static int Main(string[] arguments)
    {
        string what = arguments.Length > 0 ? arguments[0] : "";
        // UTF-8 to the file that the script reads (setting Console.OutputEncoding fails when the
        // output is no console).
        Console.SetOut(new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false)) { AutoFlush = true });
        Console.WriteLine(RuntimeInformation.FrameworkDescription + " " + RuntimeInformation.ProcessArchitecture + ", Sorbel.cs " + Native.Version);
        try
        {
            Native.LoadForProcess(AppContext.BaseDirectory);
            if (what == "kit") AgainstTheKit();
            else if (what == "forgotten") Forgotten();
            else if (what == "wine") AgainstWine();
            else Report("a known part (kit, forgotten or wine), not \"" + what + "\"", false);
        }
        catch (Exception exception)
        {
            Report("the host ran to its end", false, exception.ToString());
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        Console.Out.Flush();
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}
