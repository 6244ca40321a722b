// The window driver's story against the simulated Core Audio inside the mixer's process:
// keys that move the real levels, other programs' changes, the fold, failures, and endpoints
// that come and go while the window runs.
#include "driver_system.h"

namespace driver {
namespace {

// --- the simulated Core Audio ------------------------------------------------------------

// The endpoints that sorbelmixer_simlink.dll sets up, by the ids of the simulator.
const char kSpeakers[] = "speakers";
const char kHeadphones[] = "headphones";

int SetMasterCalls() { return SimCount("EndpointSetMasterLevel"); }

// The bound endpoint goes away (disabled or unplugged) and the window is not following the
// default: it says so, chooses nothing, and turns the controls off; the binding stays.
struct Going {
    const char* how;
    const wchar_t* deviceDesc;
    const wchar_t* id;
    const char* request;
};

const char kHeadsetMic[] = "headset-mic";
const char kWebcamMic[] = "webcam-mic";
const wchar_t kWebcam[] = L"Webcam-Mikrofon \U0001F3A5";

// The microphone's row: its own list, slider and Mute box on a capture binding beside the
// playback one (the speakers, the default, in separate mode), which stays as it is throughout.
void MicrophoneStory() {
    {
        SECTION("the microphone list");
        const std::vector<std::wstring> items = ComboItems(IDC_MIC_ENDPOINT);
        if (CHECK_EQ(items.size(), 2)) {
            CHECK(items[0] == L"Headset-Mikrofon (USB Audio Device), default");
            CHECK(items[1] == std::wstring(kWebcam) + L" (USB Video Device)");
        }
        CHECK_EQ(MicChosen(), 0);
        CHECK(Enabled(IDC_MIC) && Enabled(IDC_MIC_MUTE));
        CHECK_EQ(SliderPos(IDC_MIC), 70);
        CHECK_EQ(NumberShown(IDC_MIC_VALUE), 70);
        CHECK(!Checked(IDC_MIC_MUTE));
        // The playback list has no microphone in it.
        CHECK_EQ(FindItem(L"Headset-Mikrofon"), -1);
    }
    {
        SECTION("microphone slider by keyboard sets its level");
        CHECK(SimOk("clear"));
        CHECK(STEP(Key('V', true), FocusedId() == IDC_MIC));
        CHECK(STEP(Key(VK_LEFT), Near(Levels(kHeadsetMic).master, 0.69)));
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kHeadsetMic).master, 0.79)));
        CHECK(STEP(Key(VK_END), Near(Levels(kHeadsetMic).master, 1.0)));
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kHeadsetMic).master, 0.9)));
        CHECK(SimOk("wait"));
        // Its own writes come back as capture messages that only move the controls.
        CHECK(WAIT_UNTIL(Contains(EventText(), L"Microphone message") && NumberShown(IDC_MIC_VALUE) == 90));
        CHECK_EQ(SliderPos(IDC_MIC), 90);
        CHECK(OutcomeText() == Success(CallText(L"SetCaptureVolume", 90)));
        CHECK_EQ(SimCount("EndpointSetMasterLevel"), 4);
        // The playback endpoint kept its level.
        CHECK_EQ(SliderPos(IDC_MASTER), 17);
        CHECK_LEVEL(Levels(kSpeakers).master, 0.175);
    }
    {
        SECTION("microphone mute by its mnemonic");
        CHECK(STEP(Key('N', true), Levels(kHeadsetMic).masterMute == 1 && Checked(IDC_MIC_MUTE)));
        CHECK(OutcomeText() == Success(CallText(L"SetCaptureMute", L"TRUE")));
        CHECK(!Checked(IDC_MASTER_MUTE));
        CHECK(STEP(Key('N', true), Levels(kHeadsetMic).masterMute == 0 && !Checked(IDC_MIC_MUTE)));
    }
    {
        // The headset's own button is another program to the library: the window follows
        // its mute and its level, and writes nothing back.
        SECTION("the headset's button mutes the microphone");
        CHECK(SimOk("wait"));
        CHECK(SimOk("clear"));
        CHECK(SIM_STEP("other-master-mute headset-mic 1", Checked(IDC_MIC_MUTE)));
        CHECK(WAIT_UNTIL(Contains(EventText(), L"Microphone message") && Contains(EventText(), L": 90 muted")));
        CHECK(SIM_STEP("other-master headset-mic 0.4", SliderPos(IDC_MIC) == 40));
        CHECK_EQ(NumberShown(IDC_MIC_VALUE), 40);
        CHECK(SIM_STEP("other-master-mute headset-mic 0", !Checked(IDC_MIC_MUTE)));
        CHECK(SimOk("wait"));
        CHECK_EQ(SimCount("EndpointSetMute"), 0);
        CHECK_EQ(SimCount("EndpointSetMasterLevel"), 0);
        CHECK(!Checked(IDC_MASTER_MUTE));
    }
    {
        SECTION("another microphone chosen by keyboard");
        CHECK(STEP(Key('C', true), FocusedId() == IDC_MIC_ENDPOINT));
        CHECK(STEP(Key(VK_DOWN), MicChosen() == 1 && SliderPos(IDC_MIC) == 50));
        CHECK(WAIT_UNTIL(Contains(EventText(), std::wstring(L"Microphone bound: ") + kWebcam)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"InitializeCaptureEndPoint", 1))));
        CHECK(STEP(Key('V', true), FocusedId() == IDC_MIC));
        CHECK(STEP(Key(VK_RIGHT), Near(Levels(kWebcamMic).master, 0.51)));
        CHECK_LEVEL(Levels(kHeadsetMic).master, 0.4);
        CHECK(STEP(Key('C', true), FocusedId() == IDC_MIC_ENDPOINT));
        CHECK(STEP(Key(VK_UP), MicChosen() == 0 && SliderPos(IDC_MIC) == 40));
    }
    {
        // Following the default: the capture default is followed as the playback one is.
        SECTION("the default microphone followed");
        CHECK(STEP(Key('D', true), Checked(IDC_FOLLOW_DEFAULT)));
        CHECK(SIM_STEP("default-role webcam-mic 0", MicChosen() == 1 && IsDefaultItem(1, IDC_MIC_ENDPOINT)));
        CHECK(WAIT_UNTIL(Contains(EventText(), std::wstring(L"Following the default microphone: ") + kWebcam)));
        CHECK(WAIT_UNTIL(Enabled(IDC_MIC) && SliderPos(IDC_MIC) == 51));
        CHECK(!IsDefaultItem(0, IDC_MIC_ENDPOINT));
        // The playback binding stays on its endpoint.
        CHECK_TEXT_HAS(Title(), L"Lautsprecher");
        CHECK(STEP(Key('D', true), !Checked(IDC_FOLLOW_DEFAULT)));
        // Not followed any more: the default moves back, the binding stays.
        CHECK(SIM_STEP("default-role headset-mic 0", IsDefaultItem(0, IDC_MIC_ENDPOINT)));
        CHECK(WAIT_UNTIL(Contains(EventText(), L"The default microphone changed")));
        CHECK_EQ(MicChosen(), 1);
    }
    {
        // The bound microphone unplugged: the window says so, chooses nothing and greys the
        // row; the playback side works on. Plugged in again under its id, it is bound again.
        SECTION("a microphone unplugged and plugged in again");
        CHECK(SIM_STEP("unplug webcam-mic", Contains(EventText(), L"The bound microphone went away")));
        CHECK_TEXT_HAS(EventText(), std::wstring(L"The bound microphone went away: ") + kWebcam +
                                        L"; choose another microphone");
        CHECK(WAIT_UNTIL(MicsListed() == 1 && MicChosen() == -1 && !Enabled(IDC_MIC) && !Enabled(IDC_MIC_MUTE)));
        CHECK(Enabled(IDC_MASTER) && Enabled(IDC_SESSION));
        CHECK_EQ(SliderPos(IDC_MASTER), 17);
        CHECK(SIM_STEP("plug-mic webcam-mic Webcam-Mikrofon", Contains(EventText(), L"came back")));
        CHECK_TEXT_HAS(EventText(), L"The bound microphone came back and is bound again: Webcam-Mikrofon");
        CHECK(WAIT_UNTIL(Enabled(IDC_MIC) && MicChosen() == FindItem(L"Webcam-Mikrofon", IDC_MIC_ENDPOINT)));
        CHECK_EQ(SliderPos(IDC_MIC), 50);
        CHECK(STEP(Key('V', true), FocusedId() == IDC_MIC));
        CHECK(STEP(Key(VK_LEFT), Near(Levels(kWebcamMic).master, 0.49)));
        // Back to the headset for the rest of the story.
        CHECK(STEP(Key('C', true), FocusedId() == IDC_MIC_ENDPOINT));
        CHECK(STEP(Key(VK_HOME), MicChosen() == 0 && SliderPos(IDC_MIC) == 40));
        CHECK(MixerRunning());
    }
}

}  // namespace

void SimulatedStory() {
    if (!g_started) return;
    // Without the simulator in the mixer's process nothing below can be seen.
    if (!CHECK(SimOk("live"))) {
        printf("    the mixer's process has no simulated Core Audio: is sorbelmixer_simlink.dll the device\n"
               "    enumerator's class in this prefix, with sorbelsim.dll beside it?\n");
        CloseAndCheckExit();
        return;
    }
    CheckEndpointList();
    {
        SECTION("master slider by keyboard sets the endpoint's level");
        CHECK(SimOk("clear"));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK_EQ(SliderPos(IDC_MASTER), 80);
        CHECK(STEP(Key(VK_LEFT), Near(Levels(kSpeakers).master, 0.79)));
        CHECK_LEVEL(Levels(kSpeakers).master, 0.79);
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kSpeakers).master, 0.89)));
        CHECK_LEVEL(Levels(kSpeakers).master, 0.89);
        CHECK(STEP(Key(VK_DOWN), Near(Levels(kSpeakers).master, 0.88)));
        CHECK(SimOk("wait"));
        // Each key one write; the change messages of those writes only move the controls.
        CHECK(WAIT_UNTIL(Contains(EventText(), L"Master message") && Contains(EventText(), L"master 88")));
        CHECK_TEXT_HAS(EventText(), L": master 88, session 100");
        CHECK_EQ(SetMasterCalls(), 3);
        CHECK_EQ(SliderPos(IDC_MASTER), 88);
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 88);
        CHECK(OutcomeText() == Success(CallText(L"SetMainVolume", 88)));
    }
    {
        // A click on the slider's channel right of the thumb moves it one page up; a click
        // on the check box mutes. The click lies between the two places (about 93), so that
        // the thumb, once past it, stops even when the release comes late and the slider's
        // own repeat of a held click runs.
        SECTION("master slider and mute by mouse");
        CHECK(STEP(ClickOn(IDC_MASTER, 0.90, 0.5, "the master slider right of its thumb"),
                   Near(Levels(kSpeakers).master, 0.98)));
        CHECK(WAIT_UNTIL(NumberShown(IDC_MASTER_VALUE) == 98));
        CHECK(STEP(ClickOn(IDC_MASTER_MUTE, 0.1, 0.5, "the master Mute box"),
                   Levels(kSpeakers).masterMute == 1 && Checked(IDC_MASTER_MUTE)));
        CHECK(OutcomeText() == Success(CallText(L"SetMainMute", L"TRUE")));
        CHECK(STEP(ClickOn(IDC_MASTER_MUTE, 0.1, 0.5, "the master Mute box"),
                   Levels(kSpeakers).masterMute == 0 && !Checked(IDC_MASTER_MUTE)));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kSpeakers).master, 0.88)));
        CHECK_EQ(SliderPos(IDC_MASTER), 88);
    }
    {
        SECTION("master mute by its mnemonic");
        CHECK(STEP(Key('U', true), Levels(kSpeakers).masterMute == 1));
        CHECK(WAIT_UNTIL(Checked(IDC_MASTER_MUTE)));
        CHECK(STEP(Key('U', true), Levels(kSpeakers).masterMute == 0));
        CHECK(WAIT_UNTIL(!Checked(IDC_MASTER_MUTE)));
    }
    {
        SECTION("another program sets the master volume and mute");
        CHECK(SimOk("wait"));
        CHECK(SimOk("clear"));
        CHECK(SIM_STEP("other-master speakers 0.35", SliderPos(IDC_MASTER) == 35));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 35);
        CHECK(WAIT_UNTIL(Contains(EventText(), L"master 35")));
        CHECK(SIM_STEP("other-master-mute speakers 1", Checked(IDC_MASTER_MUTE)));
        CHECK(SIM_STEP("other-master-mute speakers 0", !Checked(IDC_MASTER_MUTE)));
        CHECK(SimOk("wait"));
        // The window read the new values and set nothing back.
        CHECK_EQ(SetMasterCalls(), 0);
        CHECK_EQ(SimCount("EndpointSetMute"), 0);
        CHECK_LEVEL(Levels(kSpeakers).master, 0.35);
    }
    {
        // Linked mode: the user moves this program's session in the system mixer; the library
        // folds it into the master volume and the slider shows the product.
        SECTION("linked mode: the system mixer moves the session");
        CHECK(SIM_STEP("other-session speakers 0.5", SliderPos(IDC_MASTER) == 17));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 17);
        CHECK(SimOk("wait"));
        const SimLevels levels = Levels(kSpeakers);
        CHECK_LEVEL(levels.master, 0.175);
        CHECK_LEVEL(levels.session, 1.0);
        CHECK(WAIT_UNTIL(SliderPos(IDC_SESSION) == 100));
        CHECK_EQ(NumberShown(IDC_SESSION_VALUE), 100);
        CHECK(!Enabled(IDC_SESSION));
        // The fold's one master write, none of the window's.
        CHECK_EQ(SetMasterCalls(), 1);
    }
    {
        SECTION("separate mode: the session slider");
        CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kSpeakers).session, 0.9)));
        CHECK_LEVEL(Levels(kSpeakers).session, 0.9);
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kSpeakers).session, 0.8)));
        CHECK(STEP(Key(VK_UP), Near(Levels(kSpeakers).session, 0.81)));
        CHECK(WAIT_UNTIL(NumberShown(IDC_SESSION_VALUE) == 81));
        CHECK_EQ(SliderPos(IDC_SESSION), 81);
        // The master stays where it was: separate mode folds nothing.
        CHECK_LEVEL(Levels(kSpeakers).master, 0.175);
        CHECK(SimOk("wait"));
        CHECK(SimOk("clear"));
        CHECK(SIM_STEP("other-session speakers 0.43", SliderPos(IDC_SESSION) == 43));
        CHECK_EQ(NumberShown(IDC_SESSION_VALUE), 43);
        CHECK(WAIT_UNTIL(Contains(EventText(), L"Session message") && Contains(EventText(), L"session 43")));
        CHECK_TEXT_HAS(EventText(), L": master 17, session 43");
        CHECK(SIM_STEP("other-session-mute speakers 1", Checked(IDC_SESSION_MUTE)));
        CHECK(SimOk("wait"));
        CHECK_EQ(SimCount("SessionSetMasterVolume"), 0);
        CHECK_EQ(SimCount("SessionSetMute"), 0);
        CHECK_EQ(SetMasterCalls(), 0);
        CHECK(STEP(Key('T', true), Levels(kSpeakers).sessionMute == 0));
        CHECK(WAIT_UNTIL(!Checked(IDC_SESSION_MUTE)));
    }
    MicrophoneStory();
    {
        SECTION("a non-ASCII endpoint chosen by keyboard");
        const int wanted = FindItem(L"Kopfh\u00f6rer S\u00fcd");
        CHECK(wanted > 0);
        CHECK(ChooseEndpoint(L"Kopfh\u00f6rer S\u00fcd"));
        CHECK_EQ(SliderPos(IDC_MASTER), 50);
        CHECK(STEP(Key('L', true), Checked(IDC_LINKED) && !Enabled(IDC_SESSION)));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kHeadphones).master, 0.6)));
        CHECK(STEP(Key(VK_PRIOR), Near(Levels(kHeadphones).master, 0.7)));
        CHECK(SIM_STEP("other-session headphones 0.5", SliderPos(IDC_MASTER) == 35));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), 35);
        CHECK(WAIT_UNTIL(Contains(EventText(), L"master 35, session 100")));
    }
    CHECK(OfferScreenshots());
    {
        // The status bar shows the last call's outcome: the failure while it is the last, and
        // once a later call succeeds, that success, with the failure as an earlier one and its age.
        SECTION("a call that fails, and one that succeeds after it");
        CHECK(!Contains(OutcomeText(), L"failed"));
        CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        const int start = SliderPos(IDC_SESSION);
        CHECK(start >= 20);
        const std::wstring refused = CallText(L"SetAppVolume", start - 10);
        CHECK(SimOk("fail SessionSetMasterVolume 1"));
        CHECK(STEP(Key(VK_NEXT), OutcomeText() == Failure(refused, L"SORBEL_RESULT_FAILED")));
        // The slider goes back to what the session has.
        CHECK(WAIT_UNTIL(SliderPos(IDC_SESSION) == start));
        CHECK_EQ(NumberShown(IDC_SESSION_VALUE), start);
        CHECK_LEVEL(Levels(kHeadphones).session, start / 100.0);
        CHECK(STEP(Key(VK_NEXT), Near(Levels(kHeadphones).session, (start - 10) / 100.0)));
        CHECK(WAIT_UNTIL(NumberShown(IDC_SESSION_VALUE) == start - 10));
        CHECK_OR_SHOW(ShowsSuccessAfterFailure(refused, refused, L"SORBEL_RESULT_FAILED"), "      outcome: \"%s\"\n",
                      Narrow(OutcomeText()).c_str());
        // The age goes on by itself.
        CHECK(WAIT_UNTIL(!Contains(OutcomeText(), L" 0 s ago") && Contains(OutcomeText(), L" s ago")));
    }
    {
        // The platform refuses the endpoint's volume control: the window says which code the
        // binding failed with, shows no endpoint as bound, and binds the next one chosen.
        SECTION("a binding that fails");
        CHECK(STEP(Key('E', true), FocusedId() == IDC_ENDPOINT));
        const int headphones = FindItem(L"Kopfh\u00f6rer S\u00fcd");
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), headphones);
        CHECK(SimOk("fail ActivateEndpointVolume 1"));
        const std::wstring binding = CallText(L"InitializeEndPoint", L"0, separate");
        CHECK(STEP(Key(VK_HOME), OutcomeText() == Failure(binding, L"SORBEL_RESULT_NO_ENDPOINT_VOLUME")));
        CHECK(WAIT_UNTIL(!Enabled(IDC_MASTER) && !Enabled(IDC_SESSION)));
        CHECK(TextOf(g_mixer.window) == L"Sorbel Mixer");
        CHECK_TEXT_HAS(EventText(), L"Not bound");
        CHECK(headphones == 1);
        CHECK(STEP(Key(VK_DOWN), Enabled(IDC_MASTER) && Enabled(IDC_SESSION)));
        CHECK_TEXT_HAS(TextOf(g_mixer.window), L"Kopfh\u00f6rer S\u00fcd");
        CHECK(ShowsSuccessAfterFailure(CallText(L"InitializeEndPoint", L"1, separate"), binding,
                                       L"SORBEL_RESULT_NO_ENDPOINT_VOLUME"));
        CHECK(Checked(IDC_SEPARATE));
        CHECK_EQ(SliderPos(IDC_MASTER), 35);
        CHECK(MixerRunning());
    }
    {
        // The window watches the endpoints: it lists them afresh by itself, and the bound one
        // stays chosen wherever it now stands; writes still land on it.
        SECTION("endpoints come and go: the bound one stays chosen");
        CHECK_EQ(FindItem(L"Kopfh\u00f6rer S\u00fcd"), 1);
        CHECK(IdLine() == L"Id: headphones");
        CHECK(SIM_STEP("plug dock Dock USB-C", Listed() == 5));
        CHECK(WAIT_UNTIL(FindItem(L"Dock USB-C") == 4));
        CHECK_EQ(Chosen(), 1);
        CHECK_TEXT_HAS(EventText(), L"5 playback endpoints");
        // The default moves: marked in the list, and not followed.
        CHECK(SIM_STEP("default hdmi", IsDefaultItem(FindItemStarting(L"LG TV"))));
        CHECK(!IsDefaultItem(FindItem(L"Lautsprecher")));
        CHECK_EQ(Chosen(), 1);
        CHECK_TEXT_HAS(Title(), L"Kopfh\u00f6rer S\u00fcd");
        // The endpoint ahead of the bound one goes: the bound one moves up the list.
        CHECK(SIM_STEP("unplug speakers", Listed() == 4));
        CHECK(WAIT_UNTIL(Chosen() == 0));
        CHECK_EQ(FindItem(L"Kopfh\u00f6rer S\u00fcd"), 0);
        CHECK(IdLine() == L"Id: headphones");
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER)));
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_RIGHT), Near(Levels(kHeadphones).master, 0.36)));
        // A new mode is a new binding, made at the place the endpoint has now.
        CHECK(STEP(Key('L', true), Checked(IDC_LINKED) && !Enabled(IDC_SESSION)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"InitializeEndPoint", L"0, linked"))));
        CHECK_TEXT_HAS(Title(), L"Kopfh\u00f6rer S\u00fcd");
        CHECK(SIM_STEP("other-session headphones 0.5", SliderPos(IDC_MASTER) == 18));
        CHECK(SimOk("wait"));
        CHECK_LEVEL(Levels(kHeadphones).master, 0.18);
        CHECK_LEVEL(Levels("hdmi").master, 1.0);
    }
    {
        SECTION("the bound endpoint renamed");
        CHECK(SIM_STEP("rename headphones USB Audio Device|Headset Nord", FindItem(L"Headset Nord") == 0));
        CHECK(WAIT_UNTIL(Contains(Title(), L"Headset Nord")));
        CHECK_EQ(FindItem(L"Kopfh\u00f6rer S\u00fcd"), -1);
        CHECK_EQ(Chosen(), 0);
        CHECK_TEXT_HAS(EventText(), L"Endpoint names changed");
    }
    const Going goings[] = {
        {"disabled", L"Headset Nord", L"headphones", "active headphones 0"},
        {"unplugged", L"Dock USB-C", L"dock", "unplug dock"},
    };
    for (const Going& going : goings) {
        SECTION("the bound endpoint %s", going.how);
        CHECK(ChooseEndpoint(going.deviceDesc));
        CHECK(IdLine() == std::wstring(L"Id: ") + going.id);
        const LRESULT count = Listed();
        CHECK(SIM_STEP(going.request, Contains(EventText(), L"went away")));
        CHECK_TEXT_HAS(EventText(), std::wstring(L"The bound endpoint went away: ") + going.deviceDesc);
        CHECK(WAIT_UNTIL(Listed() == count - 1 && !Enabled(IDC_MASTER)));
        CHECK_EQ(Chosen(), -1);
        CHECK_EQ(FindItem(going.deviceDesc), -1);
        CHECK(IdLine() == std::wstring(L"Id: ") + going.id + L" (gone)");
        CHECK(!Enabled(IDC_SESSION));
        CHECK(MixerRunning());
    }
    {
        // The dock, bound when it was unplugged, plugged in again under the same id: the
        // library reports the binding lost, and the window binds the dock again.
        SECTION("the bound endpoint plugged in again");
        CHECK(SIM_STEP("plug dock Dock USB-C", Contains(EventText(), L"came back")));
        CHECK_TEXT_HAS(EventText(), L"The bound endpoint came back and is bound again: Dock USB-C");
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER) && Chosen() == FindItem(L"Dock USB-C")));
        CHECK(IdLine() == L"Id: dock");
        CHECK_TEXT_HAS(Title(), L"Dock USB-C");
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        CHECK(STEP(Key(VK_LEFT), Near(Levels("dock").master, 0.49)));
        // Gone again, as before.
        CHECK(SIM_STEP("unplug dock", Contains(EventText(), L"went away")));
        CHECK(WAIT_UNTIL(!Enabled(IDC_MASTER)));
        CHECK(MixerRunning());
    }
    {
        SECTION("following the default endpoint");
        // Turned on, the window binds the default endpoint at once.
        CHECK(STEP(Key('D', true), Checked(IDC_FOLLOW_DEFAULT) && Contains(Title(), L"LG TV")));
        CHECK_EQ(Chosen(), FindItemStarting(L"LG TV"));
        CHECK_TEXT_HAS(EventText(), L"Following the default endpoint: LG TV");
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER)));
        // The default moves, and the binding with it.
        CHECK(SIM_STEP("default spdif", Contains(Title(), L"Digitaler Ausgang")));
        const int spdif = FindItemStarting(L"Digitaler Ausgang");
        CHECK_EQ(Chosen(), spdif);
        CHECK(IsDefaultItem(spdif));
        CHECK(IdLine() == L"Id: spdif");
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"InitializeEndPoint", std::to_wstring(spdif) + L", linked"))));
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER) && SliderPos(IDC_MASTER) == 60));
        // An endpoint chosen by hand while following; when it goes, the window binds the default.
        CHECK(SIM_STEP("active headphones 1", FindItem(L"Headset Nord") >= 0));
        CHECK(ChooseEndpoint(L"Headset Nord"));
        CHECK(SIM_STEP("unplug headphones", Contains(Title(), L"Digitaler Ausgang")));
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER) && Chosen() == FindItemStarting(L"Digitaler Ausgang")));
        CHECK_TEXT_HAS(EventText(), L"Following the default endpoint: Digitaler Ausgang");
        // Turned off, the window stays where it is when the default moves.
        CHECK(STEP(Key('D', true), !Checked(IDC_FOLLOW_DEFAULT)));
        CHECK(SIM_STEP("default hdmi", IsDefaultItem(FindItemStarting(L"LG TV"))));
        CHECK_TEXT_HAS(Title(), L"Digitaler Ausgang");
        CHECK_EQ(Chosen(), FindItemStarting(L"Digitaler Ausgang"));
    }
    {
        // Refresh starts the library over: the same endpoint is bound again, found by its id,
        // and the window goes on watching.
        SECTION("a refresh keeps the bound endpoint and the watch");
        SendMessageW(Control(IDC_STATUS), SB_SETTEXTW, SORBEL_MIXER_STATUS_EVENT, 0);
        CHECK(STEP(Key('R', true), Contains(EventText(), L"Bound in linked mode")));
        CHECK_TEXT_HAS(Title(), L"Digitaler Ausgang");
        CHECK(IdLine() == L"Id: spdif");
        CHECK(SIM_STEP("plug dock Dock USB-C", FindItem(L"Dock USB-C") >= 0));
        CHECK(WAIT_UNTIL(Chosen() == FindItemStarting(L"Digitaler Ausgang")));
        CHECK(MixerRunning());
    }
    for (bool announced : {true, false}) {
        // The audio service stops and starts again. Announced, the session tells the library
        // at once; crashed, nobody tells anything until a call fails (a key on the master
        // slider). Either way the window says that the service is away, tries again by
        // itself, and binds the same endpoint again by its id once it runs; the new binding
        // folds and the window watches the endpoints again.
        SECTION("the audio service restarts (%s)", announced ? "announced" : "crashed");
        CHECK(IdLine() == L"Id: spdif");
        CHECK(SimOk(announced ? "service-stop announced" : "service-stop crashed"));
        if (!announced) {
            CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
            CHECK(STEP(Key(VK_LEFT), Contains(EventText(), L"not running")));
        }
        CHECK(WAIT_UNTIL(Contains(EventText(), L"The audio service is not running")));
        CHECK(WAIT_UNTIL(!Enabled(IDC_MASTER)));
        CHECK(SimOk("service-start"));
        CHECK(WAIT_UNTIL(Contains(EventText(), L"The audio service restarted")));
        CHECK_TEXT_HAS(EventText(), L"The audio service restarted; the bound endpoint is bound again: Digitaler Ausgang");
        CHECK(WAIT_UNTIL(Enabled(IDC_MASTER) && Chosen() == FindItemStarting(L"Digitaler Ausgang")));
        CHECK(IdLine() == L"Id: spdif");
        CHECK_TEXT_HAS(Title(), L"Digitaler Ausgang");
        const double master = Levels("spdif").master;
        const int shown = SliderPos(IDC_MASTER);
        CHECK(SIM_STEP("other-session spdif 0.5", SliderPos(IDC_MASTER) != shown));
        CHECK(SimOk("wait"));
        CHECK_LEVEL(Levels("spdif").master, master * 0.5);
        const char* const plugged = announced ? "plug usb1 USB Eins" : "plug usb2 USB Zwei";
        CHECK(SIM_STEP(plugged, FindItem(announced ? L"USB Eins" : L"USB Zwei") >= 0));
        CHECK(MixerRunning());
    }
    {
        SCOPE("closing unbinds and uninitialises");
        CloseAndCheckExit();
        FILE* file = _wfopen(g_reportFile.c_str(), L"r");
        if (CHECK(file != nullptr)) {
            unsigned objects = 99, strings = 99, registrations = 99;
            char live[512] = {};
            CHECK(fscanf(file, "%u %u %u %511[^\n]", &objects, &strings, &registrations, live) >= 3);
            fclose(file);
            CHECK_EQ(registrations, 0);
            CHECK_EQ(objects, 0);
            CHECK_EQ(strings, 0);
            if (objects + strings + registrations != 0) printf("      still alive: %s\n", live);
        }
    }
}

}  // namespace driver
