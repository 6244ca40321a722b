// Drives sorbelmixer.exe as a person would: starts it, finds its window and its controls by
// id, types and clicks at it with SendInput, and reads what it shows (slider positions,
// numbers, check boxes, the status bar). Every wait polls for what it waits for, up to a limit
// that holds on a loaded machine, and names what it waited for when it runs out.
//
// Each input is a step with the effect it must have, which must not hold before the input.
// Input can be lost on its way under load; a step tells that (the window shows no change, and
// a later input has been seen to arrive, so the first one is not merely late) from a wrong
// reaction (any other change), and sends a lost input again, a bounded number of times. A
// section of a scenario starts only once the window has taken every input of the one before.
//
//   sorbelmixer_driver.exe SCENARIO [--shot FILE] [--report FILE]
//
// Scenarios:
//   wine-audio   against the audio system of the prefix (Wine's own Core Audio); the library
//                in this process answers what the window must list
//   simulated    against the simulated Core Audio (sorbelmixer_simlink.dll registered as the
//                device enumerator's class, sorbelsim.dll beside it): another program's
//                changes, the linked-mode fold, a failing call, endpoints plugged in,
//                unplugged, disabled and renamed, the default moving, following the default;
//                with --report FILE, what the simulator still holds once the window is gone
//   high-dpi     Wine's Core Audio at 144 DPI: the window is drawn for it and works
//   no-endpoint  an audio system with no active playback endpoint
//   window       the window started, measured and closed (its size for another scenario)
// With --shot FILE the driver, once the window shows a non-ASCII endpoint bound, offers two
// screenshots, the window and the window with its endpoint list open: it writes each one's
// screen rectangle ("left top width height") into FILE-window.rect and FILE-endpoints.rect
// and waits until the caller has made FILE-....rect.done.
//
// The driver's parts: driver_window.h (the window, the keyboard and the mouse, steps),
// driver_system.h (beyond the window), driver_wine_story.cpp and driver_sim_story.cpp (two
// scenarios' stories); the cases, the other scenarios and wmain are here.
#include "driver_system.h"

namespace driver {
namespace {

SORBEL_CASE(window_starts_with_every_control) {
    // Asked before the window starts: the first process in a fresh prefix to list the
    // endpoints makes Wine store them, and their order, for the processes after it.
    g_endpoints = LibraryEndpoints(g_defaultIndex);
    g_started = CHECK(StartMixer());
    if (!g_started) return;
    CHECK(MixerRunning());
    struct Expected {
        int id;
        const wchar_t* className;
    };
    const Expected controls[] = {
        {IDC_ENDPOINT, WC_COMBOBOXW},     {IDC_REFRESH, WC_BUTTONW},        {IDC_ENDPOINT_ID, WC_STATICW},
        {IDC_FOLLOW_DEFAULT, WC_BUTTONW}, {IDC_LINKED, WC_BUTTONW},
        {IDC_SEPARATE, WC_BUTTONW},       {IDC_MASTER, TRACKBAR_CLASSW},    {IDC_MASTER_VALUE, WC_STATICW},
        {IDC_MASTER_MUTE, WC_BUTTONW},    {IDC_SESSION, TRACKBAR_CLASSW},   {IDC_SESSION_VALUE, WC_STATICW},
        {IDC_SESSION_MUTE, WC_BUTTONW},   {IDC_SESSION_NOTE, WC_STATICW},   {IDC_STATUS, STATUSCLASSNAMEW},
        {IDC_MIC_ENDPOINT, WC_COMBOBOXW}, {IDC_MIC, TRACKBAR_CLASSW},       {IDC_MIC_VALUE, WC_STATICW},
        {IDC_MIC_MUTE, WC_BUTTONW},
    };
    for (const Expected& control : controls) {
        SCOPE("control %d", control.id);
        if (CHECK(Control(control.id) != nullptr)) CHECK(lstrcmpiW(ClassOf(Control(control.id)).c_str(), control.className) == 0);
    }
    {
        // The window plays nothing: it says that its session slider is its own session's.
        SCOPE("session note");
        CHECK_TEXT_HAS(TextOf(Control(IDC_SESSION_NOTE)), L"Sorbel Mixer's own audio session");
        CHECK_TEXT_HAS(TextOf(Control(IDC_SESSION_NOTE)), L"plays no sound");
    }
    for (int id : {IDC_MASTER, IDC_SESSION, IDC_MIC}) {
        SCOPE("slider %d", id);
        CHECK_EQ(Send(id, TBM_GETRANGEMIN), 0);
        CHECK_EQ(Send(id, TBM_GETRANGEMAX), 100);
    }
    {
        // The manifest at work: common controls version 6 come from the side-by-side
        // assembly, not the system folder's version 5, and the window is per-monitor aware.
        SCOPE("manifest");
        const std::wstring comctl = LoadedModule(L"comctl32.dll");
        CHECK_OR_SHOW(Contains(Lower(comctl), L"common-controls"), "      comctl32.dll loaded from \"%s\"\n",
                      Narrow(comctl).c_str());
        CHECK_EQ(WindowDpiAwareness(g_mixer.window), 2);  // DPI_AWARENESS_PER_MONITOR_AWARE
    }
    // The window's size and DPI, for the caller to compare scenarios run at different DPIs.
    RECT box = {};
    GetWindowRect(g_mixer.window, &box);
    printf("    window %ld x %ld at %d dpi\n", box.right - box.left, box.bottom - box.top, WindowDpi(g_mixer.window));
    CHECK(BringToFront());
}

// --- a high DPI ----------------------------------------------------------------------------

// The prefix runs at 144 DPI: the window is drawn for it, not stretched, and still works.
void HighDpiStory() {
    if (!g_started) return;
    CHECK_EQ(WindowDpi(g_mixer.window), 144);
    CHECK(Send(IDC_ENDPOINT, CB_GETCOUNT) > 0);
    CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
    CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
    CHECK(STEP(Key(VK_HOME), NumberShown(IDC_SESSION_VALUE) == 0));
    CHECK(STEP(Key(VK_END), NumberShown(IDC_SESSION_VALUE) == 100));
    CHECK(STEP(Key(VK_NEXT), NumberShown(IDC_SESSION_VALUE) == 90));
    CHECK_EQ(SliderPos(IDC_SESSION), 90);
    CHECK(OfferScreenshots());
    CloseAndCheckExit();
}

// --- no endpoint -------------------------------------------------------------------------

void NoEndpointStory() {
    if (!g_started) return;
    CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCOUNT), 0);
    CHECK(!Enabled(IDC_ENDPOINT));
    // No driver, no microphone either: its row is greyed.
    CHECK_EQ(MicsListed(), 0);
    for (int id : {IDC_MASTER, IDC_MASTER_MUTE, IDC_SESSION, IDC_SESSION_MUTE, IDC_MIC_ENDPOINT, IDC_MIC, IDC_MIC_MUTE}) {
        SCOPE("control %d", id);
        CHECK(!Enabled(id));
    }
    CHECK(Enabled(IDC_REFRESH));
    CHECK_TEXT_HAS(EventText(), L"No active playback endpoint");
    CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Not bound");
    // Keys at disabled controls and a refresh change nothing and break nothing.
    CHECK(ChangesNothing(Key('M', true)));
    CHECK(ChangesNothing(Key(VK_RIGHT)));
    SendMessageW(Control(IDC_STATUS), SB_SETTEXTW, SORBEL_MIXER_STATUS_EVENT, 0);
    CHECK(STEP(Key('R', true), Contains(EventText(), L"No active playback endpoint")));
    CHECK(!Enabled(IDC_MASTER));
    CHECK(MixerRunning());
    // Following the default with no default endpoint binds nothing.
    CHECK(STEP(Key('D', true), Checked(IDC_FOLLOW_DEFAULT)));
    CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Not bound");
    CHECK(!Enabled(IDC_MASTER));
    CHECK(MixerRunning());
    // Esc closes the window, as in any small dialog.
    CHECK(Closes(Key(VK_ESCAPE)));
    CheckExitsCleanly();
}

SORBEL_CASE(scenario) {
    if (g_scenario == L"wine-audio") {
        WineAudioStory();
    } else if (g_scenario == L"simulated") {
        SimulatedStory();
    } else if (g_scenario == L"high-dpi") {
        HighDpiStory();
    } else if (g_scenario == L"no-endpoint") {
        NoEndpointStory();
    } else if (g_scenario == L"window") {
        if (g_started) CloseAndCheckExit();
    } else {
        printf("    unknown scenario \"%s\"\n", Narrow(g_scenario).c_str());
        CHECK(false);
    }
    if (g_mixer.process.hProcess != nullptr && MixerRunning()) {
        // A stopped scenario never came to close the window; any other is wrong to leave it.
        printf(check::CaseFailed() ? "    ending the mixer, which the stopped scenario left running\n"
                            : "    the mixer is still running: ending it\n");
        // The failure first, while the window it shows is still there: another process's
        // memory is read only while that process runs.
        CHECK(false);
        TerminateProcess(g_mixer.process.hProcess, 99);
        WaitForSingleObject(g_mixer.process.hProcess, kExitLimitMs);
    }
}

}  // namespace
}  // namespace driver

using driver::g_reportFile;
using driver::g_scenario;
using driver::g_shotFile;

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        printf("usage: sorbelmixer_driver SCENARIO [--shot FILE]\n");
        return 2;
    }
    // Unbuffered (the C runtime buffers a pipe whole), so that a run that is stopped shows how
    // far it came.
    setvbuf(stdout, nullptr, _IONBF, 0);
    g_scenario = argv[1];
    for (int i = 2; i + 1 < argc; ++i)
        if (lstrcmpW(argv[i], L"--shot") == 0)
            g_shotFile = argv[++i];
        else if (lstrcmpW(argv[i], L"--report") == 0)
            g_reportFile = argv[++i];
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // for the library's answers
    driver::StartTheWatchdog();
    check::StopEachCaseAtItsFirstFailure(driver::ShowWhatTheWindowShows);
    const int status = check::RunAll(nullptr);
    CoUninitialize();
    return status;
}
