// Runs SorbelBinding under Mono on Linux against standin.c (Sorbel.dll, user32 and kernel32 as
// the binding uses them, mapped there by the run's .config). Prints one line per case and
// "N passed, N failed" last; exits non-zero on a failure.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Sorbel;

static class BindingTest
{
    [DllImport("standin")] static extern int StandIn_Uninitialized();
    [DllImport("standin")] static extern int StandIn_WindowAlive();
    [DllImport("standin")] static extern void StandIn_FailGetMainVolume(int fail);
    [DllImport("standin")] static extern void StandIn_PostEndpointChange(IntPtr change);
    [DllImport("standin")] static extern void StandIn_PostMaster();

    static int passed, failed;

    static void Case(string name, Func<List<string>, bool> body)
    {
        var problems = new List<string>();
        try { body(problems); }
        catch (Exception exception) { problems.Add("threw " + exception); }
        Console.WriteLine((problems.Count == 0 ? "[  OK  ] " : "[ FAIL ] ") + name);
        foreach (var problem in problems) Console.WriteLine("    " + problem);
        if (problems.Count == 0) ++passed; else ++failed;
    }

    static void Expect(List<string> problems, bool condition, string text) { if (!condition) problems.Add(text); }

    static void Throws<T>(List<string> problems, Action action, string text) where T : Exception
    {
        try { action(); problems.Add(text + ": threw nothing"); }
        catch (T) { }
        catch (Exception other) { problems.Add(text + ": threw " + other.GetType().Name + ", not " + typeof(T).Name); }
    }

    [STAThread]
    static int Main()
    {
        SorbelBinding sorbel = null;
        Case("list, bind, set and read, master and endpoint events, a result code as SorbelException", problems =>
        {
            sorbel = new SorbelBinding();
            var endpoints = sorbel.GetEndpoints();
            Expect(problems, endpoints.Count == 2 && endpoints[1].Id == "{id-b}" && endpoints[1].Description == "USB Audio"
                   && endpoints[1].InterfaceName == "Headphones" && endpoints[1].IsDefault && !endpoints[0].IsDefault,
                   "endpoints: " + string.Join(", ", endpoints));
            var seen = new List<string>();
            sorbel.MasterChanged += (s, e) => seen.Add("master " + e.Volume + " " + e.Mute);
            sorbel.EndpointsChanged += (s, e) => seen.Add("endpoints " + e.Change);
            sorbel.Bind("{id-a}");
            Expect(problems, sorbel.BoundIndex == 0, "bound by id: " + sorbel.BoundIndex);
            sorbel.MasterVolume = 40;
            sorbel.MasterMute = true;
            StandIn_PostEndpointChange(new IntPtr(Native.SORBEL_DEFAULT_CHANGED));
            int handled = sorbel.PumpPending();
            Expect(problems, handled == 3 && string.Join("; ", seen) == "master 40 True; master 40 True; endpoints DefaultChanged",
                   handled + " messages: " + string.Join("; ", seen));
            try { sorbel.AppVolume = 5; problems.Add("linked mode's session setter threw nothing"); }
            catch (SorbelException exception)
            {
                Expect(problems, exception.Result == SorbelResult.AppModeOff && exception.Function == "SetAppVolume"
                       && exception.Message.Contains("AppModeOff"), "exception: " + exception.Message);
            }
            return true;
        });
        Case("bad input: ArgumentOutOfRangeException before the DLL, nothing written", problems =>
        {
            Throws<ArgumentOutOfRangeException>(problems, () => sorbel.MasterVolume = 101, "volume 101");
            Throws<ArgumentOutOfRangeException>(problems, () => sorbel.MasterVolume = -1, "volume -1");
            Throws<ArgumentOutOfRangeException>(problems, () => sorbel.GetEndpoint(-1), "index -1");
            Throws<ArgumentOutOfRangeException>(problems, () => sorbel.Bind(0, (AppVolumeMode)7), "mode 7");
            Throws<ArgumentOutOfRangeException>(problems, () => sorbel.Pump(-5), "timeout -5");
            Throws<KeyNotFoundException>(problems, () => sorbel.Bind("{no such id}"), "unknown id");
            Throws<ArgumentNullException>(problems, () => sorbel.Bind((string)null), "null id");
            Throws<SorbelException>(problems, () => sorbel.GetEndpoint(5), "index beyond the list");
            Expect(problems, sorbel.MasterVolume == 40, "volume after the refused writes: " + sorbel.MasterVolume);
            Throws<InvalidOperationException>(problems, () =>
            {
                Exception inner = null;
                var thread = new System.Threading.Thread(() => { try { var v = sorbel.MasterVolume; } catch (Exception e) { inner = e; } });
                thread.Start();
                thread.Join();
                if (inner != null) throw inner;
            }, "a call from another thread");
            return true;
        });
        Case("a handler that throws: the others still run, HandlerFailed hears of it, later events come", problems =>
        {
            var seen = new List<string>();
            var failures = new List<string>();
            EventHandler<VolumeChangedEventArgs> first = (s, e) => seen.Add("first " + e.Volume);
            EventHandler<VolumeChangedEventArgs> throwing = (s, e) => { throw new InvalidOperationException("handler"); };
            EventHandler<VolumeChangedEventArgs> third = (s, e) => seen.Add("third " + e.Volume);
            sorbel.MasterChanged += first;
            sorbel.MasterChanged += throwing;
            sorbel.MasterChanged += third;
            sorbel.HandlerFailed += (s, e) => failures.Add(e.Exception.Message);
            sorbel.HandlerFailed += (s, e) => { throw new Exception("a failing HandlerFailed handler"); };
            sorbel.MasterVolume = 10;
            sorbel.PumpPending();
            sorbel.MasterVolume = 20;
            sorbel.PumpPending();
            Expect(problems, string.Join("; ", seen).EndsWith("first 10; third 10; first 20; third 20"), "seen: " + string.Join("; ", seen));
            Expect(problems, failures.Count == 2 && failures[0] == "handler", "failures: " + string.Join("; ", failures));
            StandIn_FailGetMainVolume(1);  // a message whose read fails tells nobody
            seen.Clear();
            StandIn_PostMaster();
            sorbel.PumpPending();
            StandIn_FailGetMainVolume(0);
            Expect(problems, seen.Count == 0, "seen after a failed read: " + string.Join("; ", seen));
            return true;
        });
        Case("Dispose: Uninitialize once, the window and its class gone, calls after it refused", problems =>
        {
            int before = StandIn_Uninitialized();
            sorbel.Dispose();
            sorbel.Dispose();
            Expect(problems, StandIn_Uninitialized() == before + 1, "Uninitialize calls: " + (StandIn_Uninitialized() - before));
            Expect(problems, StandIn_WindowAlive() == 0, "the window or its class is left");
            Throws<ObjectDisposedException>(problems, () => { var v = sorbel.MasterVolume; }, "a call after Dispose");
            return true;
        });
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
