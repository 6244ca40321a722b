// The window driver's story against Wine's own Core Audio: the endpoint list as the library
// answers it, the refused master change by name, separate mode, another endpoint, Refresh.
#include "driver_system.h"

namespace driver {

void WineAudioStory() {
    if (!g_started) return;
    // The master change that the system refuses; later successes show it with its age.
    std::wstring refused;
    const std::vector<LibraryEndpoint>& endpoints = g_endpoints;
    CheckEndpointList();
    {
        // Wine's Core Audio refuses to set the master level: the window says so by result
        // code name and shows the level the endpoint really has.
        SCOPE("master slider by keyboard, refused by the system");
        CHECK(STEP(Key('M', true), FocusedId() == IDC_MASTER));
        const int before = SliderPos(IDC_MASTER);
        CHECK(before > 0);
        refused = CallText(L"SetMainVolume", before - 1);
        CHECK(STEP(Key(VK_LEFT), OutcomeText() == Failure(refused, L"SORBEL_RESULT_FAILED")));
        CHECK(WAIT_UNTIL(SliderPos(IDC_MASTER) == before));
        CHECK_EQ(NumberShown(IDC_MASTER_VALUE), before);
        CHECK(MixerRunning());
    }
    {
        SCOPE("separate mode by its mnemonic");
        CHECK(STEP(Key('P', true), Checked(IDC_SEPARATE) && Enabled(IDC_SESSION)));
        CHECK(Checked(IDC_SEPARATE));
        CHECK(!Checked(IDC_LINKED));
        CHECK(Enabled(IDC_SESSION));
        CHECK(Enabled(IDC_SESSION_MUTE));
        CHECK_TEXT_HAS(EventText(), L"Bound in separate mode");
        // The binding's own outcome, not the refusal before it, which is shown as earlier.
        const std::wstring binding = CallText(L"InitializeEndPoint", std::to_wstring(g_defaultIndex) + L", separate");
        CHECK(ShowsSuccessAfterFailure(binding, refused, L"SORBEL_RESULT_FAILED"));
    }
    {
        SCOPE("session slider by keyboard");
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        CHECK(STEP(Key(VK_HOME), NumberShown(IDC_SESSION_VALUE) == 0));
        CHECK(STEP(Key(VK_END), NumberShown(IDC_SESSION_VALUE) == 100));
        CHECK_EQ(SliderPos(IDC_SESSION), 100);
        struct KeyStep {
            WORD key;
            const char* name;
            int expected;
        };
        const KeyStep steps[] = {
            {VK_NEXT, "Page Down", 90}, {VK_NEXT, "Page Down", 80}, {VK_DOWN, "Down", 79}, {VK_LEFT, "Left", 78},
            {VK_PRIOR, "Page Up", 88},  {VK_UP, "Up", 89},          {VK_RIGHT, "Right", 90}, {VK_HOME, "Home", 0},
            {VK_PRIOR, "Page Up", 10},  {VK_END, "End", 100},       {VK_NEXT, "Page Down", 90},
        };
        for (const KeyStep& step : steps) {
            SCOPE("%s to %d", step.name, step.expected);
            const int expected = step.expected;
            CHECK(STEP(Key(step.key), NumberShown(IDC_SESSION_VALUE) == expected));
            // The slider, and the number the library reads back after the setter.
            CHECK_EQ(SliderPos(IDC_SESSION), step.expected);
            CHECK_EQ(NumberShown(IDC_SESSION_VALUE), step.expected);
            CHECK(ShowsSuccessAfterFailure(CallText(L"SetAppVolume", step.expected), refused, L"SORBEL_RESULT_FAILED"));
        }
    }
    {
        SCOPE("session mute by its mnemonic");
        CHECK(!Checked(IDC_SESSION_MUTE));
        CHECK(STEP(Key('T', true), Checked(IDC_SESSION_MUTE)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"SetAppMute", L"TRUE"))));
        CHECK(STEP(Key('T', true), !Checked(IDC_SESSION_MUTE)));
        CHECK(StartsWith(OutcomeText(), Success(CallText(L"SetAppMute", L"FALSE"))));
    }
    CheckTabOrder(WithMicrophone({IDC_ENDPOINT, IDC_REFRESH, IDC_FOLLOW_DEFAULT, IDC_SEPARATE, IDC_MASTER,
                                  IDC_MASTER_MUTE, IDC_SESSION, IDC_SESSION_MUTE}));
    {
        SCOPE("another endpoint from the drop-down, by keyboard");
        const int wanted = FindItem(L"Kopfh\u00f6rer S\u00fcd");
        if (CHECK(wanted >= 0)) {
            CHECK(ChooseEndpoint(L"Kopfh\u00f6rer S\u00fcd"));
            CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), wanted);
            CHECK_TEXT_HAS(TextOf(g_mixer.window), L"Sorbel Mixer \u2013 Kopfh\u00f6rer S\u00fcd");
            if (static_cast<size_t>(wanted) < endpoints.size())
                CHECK(TextOf(Control(IDC_ENDPOINT_ID)) == L"Id: " + endpoints[wanted].id);
            CHECK_TEXT_HAS(EventText(), L"Bound in separate mode");
            CHECK(Checked(IDC_SEPARATE));
            CHECK(Enabled(IDC_SESSION));
            // A fresh binding: the window reads the new endpoint's values.
            CHECK_EQ(SliderPos(IDC_SESSION), NumberShown(IDC_SESSION_VALUE));
            CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
            const int start = NumberShown(IDC_SESSION_VALUE);
            const int lower = start >= 10 ? start - 10 : 0;
            CHECK(STEP(Key(VK_NEXT), NumberShown(IDC_SESSION_VALUE) == lower));
            CHECK_EQ(SliderPos(IDC_SESSION), lower);
            CHECK(ShowsSuccessAfterFailure(CallText(L"SetAppVolume", lower), refused, L"SORBEL_RESULT_FAILED"));
        }
    }
    {
        SCOPE("refresh keeps the endpoint");
        const LRESULT selected = Send(IDC_ENDPOINT, CB_GETCURSEL);
        // Emptied here, the event part shows the new binding once the refresh has run.
        SendMessageW(Control(IDC_STATUS), SB_SETTEXTW, SORBEL_MIXER_STATUS_EVENT, 0);
        CHECK(STEP(Key('R', true), Contains(EventText(), L"Bound in separate mode")));
        CHECK(WAIT_UNTIL(Send(IDC_ENDPOINT, CB_GETCURSEL) == selected && Enabled(IDC_SESSION)));
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCURSEL), selected);
        CHECK_EQ(Send(IDC_ENDPOINT, CB_GETCOUNT), static_cast<LRESULT>(endpoints.size()));
        CHECK(Checked(IDC_SEPARATE));
        CHECK(STEP(Key('I', true), FocusedId() == IDC_SESSION));
        const int start = NumberShown(IDC_SESSION_VALUE);
        CHECK(start >= 2);
        CHECK(STEP(Key(VK_DOWN), NumberShown(IDC_SESSION_VALUE) == start - 1));
        CHECK(STEP(Key(VK_DOWN), NumberShown(IDC_SESSION_VALUE) == start - 2));
        CHECK_EQ(SliderPos(IDC_SESSION), start - 2);
    }
    CHECK(OfferScreenshots());
    CloseAndCheckExit();
}

}  // namespace driver
