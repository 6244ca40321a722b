// The fuzz harness in the native suite: every checked-in input replayed by name (the seeds
// and every input that ever failed), the readable descriptions kept in step with the
// inputs, and the checks themselves shown to notice a platform or library that misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Sorbel.h"
#include "core/context.h"
#include "harness.h"
#include "notify/app_notify.h"
#include "notify/endpoint_notify.h"
#include "notify/master_notify.h"
#include "simulator.h"

namespace sorbel_fuzz {
namespace {

const std::string kFuzzDir = SORBEL_FUZZ_DIR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Step> StepsOf(const std::string& bytes) {
    return Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Verdict RunQuietly(const std::vector<Step>& steps, std::function<void(std::size_t)> afterStep = {}) {
    Options options;
    options.abortOnViolation = false;
    options.afterStep = std::move(afterStep);
    return Run(steps, options);
}

std::vector<Step> StepsFrom(const std::string& description) {
    std::vector<std::uint8_t> input;
    std::string error;
    EXPECT_TRUE(Encode(description, input, error)) << error;
    return Decode(input.data(), input.size());
}

// The input fuzz/corpus/NAME holds: every invariant after every step.
void ExpectInputHolds(const std::string& name) {
    const std::string bytes = ReadFile(kFuzzDir + "/corpus/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    const std::vector<Step> steps = StepsOf(bytes);
    const Verdict verdict = RunQuietly(steps);
    EXPECT_TRUE(verdict.held) << verdict.violation << "\nthe input:\n" << Describe(steps);
    EXPECT_EQ(verdict.steps, steps.size());
}

// --- every checked-in input, by name ------------------------------------------------------

class CorpusInput : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusInput, Holds) { ExpectInputHolds(GetParam()); }

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusInput, ::testing::ValuesIn(FilesIn(kFuzzDir + "/corpus")), TestName);

// --- the descriptions of the seeds --------------------------------------------------------

TEST(FuzzSeeds, EachDescriptionIsTheCheckedInInput) {
    const std::vector<std::string> descriptions = FilesIn(kFuzzDir + "/seeds");
    ASSERT_FALSE(descriptions.empty());
    for (const std::string& file : descriptions) {
        SCOPED_TRACE(file);
        ASSERT_EQ(file.substr(file.size() - 4), ".txt");
        std::vector<std::uint8_t> input;
        std::string error;
        ASSERT_TRUE(Encode(ReadFile(kFuzzDir + "/seeds/" + file), input, error)) << error;
        const std::string bytes = ReadFile(kFuzzDir + "/corpus/" + file.substr(0, file.size() - 4));
        EXPECT_EQ(std::string(input.begin(), input.end()), bytes)
            << "re-encode it: sorbel_fuzz_input encode fuzz/seeds/" << file << " fuzz/corpus/"
            << file.substr(0, file.size() - 4);
    }
}

TEST(FuzzSeeds, EveryInputReadsBackAsTheSameSteps) {
    for (const std::string& file : FilesIn(kFuzzDir + "/corpus")) {
        SCOPED_TRACE(file);
        const std::string text = Describe(StepsOf(ReadFile(kFuzzDir + "/corpus/" + file)));
        EXPECT_EQ(Describe(StepsFrom(text)), text);
    }
}

TEST(FuzzDecoding, ArgumentsCoverTheExtremesAndReadBack) {
    const std::string text =
        "GetEndPointName 0xFFFFFFFF null-both\n"
        "InitializeEndPoint 0x80000000 -2147483648 0x12345678 0xFFFFFFFF\n"
        "SetMainVolume 0xFFFFFFFF\n"
        "SetAppVolume 0x1000001\n"
        "SetMainVolume 101\n"
        "SetMainMute -1\n"
        "SetNotifyGUID {01234567-89AB-CDEF-0123-456789ABCDEF}\n"
        "other-master-level e3 nan none now\n"
        "other-session-level e7 1.00000012 old-own later\n"
        "other-session-level e1 0.123456791 GUID_NULL later\n"
        "add-endpoint e5 cut-pair number/null off 0.5\n"
        "default none\n"
        "fault GetValue 3 leave AUDCLNT_E_DEVICE_INVALIDATED\n"
        "wait\n"
        "delivery synchronous\n";
    EXPECT_EQ(Describe(StepsFrom(text)), text);
    std::vector<std::uint8_t> input;
    std::string error;
    EXPECT_FALSE(Encode("SetMainVolume 4294967296\n", input, error));
    EXPECT_FALSE(Encode("Initialize 1\n", input, error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_FALSE(Encode("\n\nfault Free 1 clean E_FAIL\n", input, error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_FALSE(Encode("add-endpoint e1 speakers string/string on 1.5\n", input, error));
}

TEST(FuzzDecoding, AnyBytesDecodeAndRunOutAsZeros) {
    const std::uint8_t bytes[] = {5, 0xFF, 0xFF, 0xFF, 0xFF};  // InitializeEndPoint, a raw index cut short
    const std::vector<Step> steps = Decode(bytes, sizeof bytes);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(Describe(steps[0]), "InitializeEndPoint 0xFFFFFF 0 0 0");
    EXPECT_TRUE(Decode(nullptr, 0).empty());
}

// --- the result table ----------------------------------------------------------------------

TEST(FuzzChecks, ResultsOutsideAnExportsListAreCaught) {
    struct Case {
        const char* name;
        INT result;
        bool allowed;
    } cases[] = {
        {"Uninitialize", SORBEL_RESULT_OK, true},
        {"Uninitialize", SORBEL_RESULT_NOT_READY, false},
        {"Initialize", SORBEL_RESULT_ALREADY, true},
        {"Initialize", SORBEL_RESULT_NOT_READY, false},
        {"InitializeEndPoint", SORBEL_RESULT_REGISTER_FAILED, true},
        {"InitializeEndPoint", SORBEL_RESULT_APP_MODE_OFF, false},
        {"GetEndPointName", SORBEL_RESULT_NO_DEVICE, true},
        {"GetEndPointName", SORBEL_RESULT_NOT_READY, false},
        {"SetMainVolume", SORBEL_RESULT_BAD_ARGUMENT, false},
        {"GetMainVolume", SORBEL_RESULT_BAD_ARGUMENT, true},
        {"SetAppMute", SORBEL_RESULT_APP_MODE_OFF, true},
        {"GetAppMute", SORBEL_RESULT_APP_MODE_OFF, false},
        {"SetNotifyParam", SORBEL_RESULT_APP_MODE_OFF, false},
        {"ResetNotifyParamForApp", SORBEL_RESULT_APP_MODE_OFF, true},
        {"SetNotifyParamForEndpoints", SORBEL_RESULT_REGISTER_FAILED, true},
        {"SetNotifyParamForEndpoints", SORBEL_RESULT_NO_MEMORY, false},
        {"RefreshEndpoints", SORBEL_RESULT_ENUM_FAILED, true},
        {"RefreshEndpoints", SORBEL_RESULT_BAD_ARGUMENT, false},
        {"GetEndPointId", SORBEL_RESULT_NO_DEVICE, true},
        {"GetEndPointId", SORBEL_RESULT_NOT_READY, false},
        {"SetNotifyGUID", SORBEL_RESULT_FAILED, false},
        {"NoSuchExport", SORBEL_RESULT_OK, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ResultAllowed(c.name, c.result), c.allowed) << c.name << " " << c.result;
}

// --- the checks notice a misbehaving platform or library ----------------------------------

const char* const kBoundLinked =
    "Initialize\n"
    "InitializeEndPoint 0 0 0x100 0x8001\n"
    "GetMainVolume ptr\n"
    "wait\n"
    "GetMainVolume ptr\n";

TEST(FuzzChecks, TheBaseRunHolds) {
    const Verdict verdict = RunQuietly(StepsFrom(kBoundLinked));
    EXPECT_TRUE(verdict.held) << verdict.violation;
}

// A callback registered behind the library's back on the bound endpoint.
class StraySink final : public IAudioEndpointVolumeCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override { return S_OK; }
};

IAudioEndpointVolume* OpenEndpointVolume(IMMDeviceEnumerator*& enumerator, IMMDeviceCollection*& collection,
                                         IMMDevice*& device) {
    IAudioEndpointVolume* volume = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&enumerator)),
              S_OK);
    EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &collection), S_OK);
    EXPECT_EQ(collection->Item(0, &device), S_OK);
    EXPECT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)),
              S_OK);
    return volume;
}

// The bound endpoint's volume opened behind the library's back: every object of the way
// there released at the end of the check, in reverse order of opening.
struct EndpointOpenedAside {
    IMMDeviceEnumerator* enumerator = nullptr;
    IMMDeviceCollection* collection = nullptr;
    IMMDevice* device = nullptr;
    IAudioEndpointVolume* volume = nullptr;

    IAudioEndpointVolume* Open() { return volume = OpenEndpointVolume(enumerator, collection, device); }
    ~EndpointOpenedAside() {
        for (IUnknown* object : {static_cast<IUnknown*>(volume), static_cast<IUnknown*>(device),
                                 static_cast<IUnknown*>(collection), static_cast<IUnknown*>(enumerator)})
            if (object != nullptr) object->Release();
    }
};

TEST(FuzzChecks, AThirdRegistrationOnTheBindingIsCaught) {
    StraySink stray;
    EndpointOpenedAside opened;
    const Verdict verdict = RunQuietly(StepsFrom(kBoundLinked), [&](std::size_t step) {
        if (step != 1) return;
        IAudioEndpointVolume* volume = opened.Open();
        ASSERT_EQ(volume->RegisterControlChangeNotify(&stray), S_OK);
    });
    EXPECT_FALSE(verdict.held);
    EXPECT_NE(verdict.violation.find("not one of the binding's two sinks"), std::string::npos) << verdict.violation;
    EXPECT_NE(verdict.violation.find("step 3"), std::string::npos) << verdict.violation;
    opened.volume->UnregisterControlChangeNotify(&stray);
}

TEST(FuzzChecks, AnUnregistrationOfWhatIsNotRegisteredIsCaught) {
    StraySink stray;
    EndpointOpenedAside opened;
    const Verdict verdict = RunQuietly(StepsFrom(kBoundLinked), [&](std::size_t step) {
        if (step != 2) return;
        EXPECT_EQ(opened.Open()->UnregisterControlChangeNotify(&stray), E_INVALIDARG);
    });
    EXPECT_FALSE(verdict.held);
    EXPECT_NE(verdict.violation.find("step 4 (wait): an unregistration of a callback that was not registered"),
              std::string::npos)
        << verdict.violation;
}

TEST(FuzzChecks, AnObjectLeftAliveIsCaught) {
    IMMDeviceEnumerator* enumerator = nullptr;
    const Verdict verdict = RunQuietly(StepsFrom(kBoundLinked), [&](std::size_t step) {
        if (step == 4)
            CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator));
    });
    EXPECT_FALSE(verdict.held);
    EXPECT_NE(verdict.violation.find("(the final Uninitialize): 1 object(s) alive where the library holds 0"),
              std::string::npos)
        << verdict.violation;
    ASSERT_NE(enumerator, nullptr);
    enumerator->Release();
}

TEST(FuzzChecks, AMessageToAWindowNobodyGaveIsCaught) {
    const Verdict verdict = RunQuietly(StepsFrom(kBoundLinked), [](std::size_t step) {
        if (step == 2) PostMessageW(reinterpret_cast<HWND>(0xBAD), 977, 0, 0);
    });
    EXPECT_FALSE(verdict.held);
    EXPECT_NE(verdict.violation.find("window 0xBAD"), std::string::npos) << verdict.violation;
}

// A library that lets go of its reference on a callback whose unregistration failed, for
// the platform that may still call it: the references on it are one short, and the runner
// says so at the next step. (The test drops that reference itself, after the unbinding.)
TEST(FuzzChecks, ACallbackWhoseUnregistrationFailedWithoutTheLibrarysReferenceIsCaught) {
    const char* const failedUnbinding =
        "InitializeEndPoint 0 0 0x100 0x8001\n"
        "fault UnregisterControlChangeNotify 1 clean E_FAIL\n"
        "UninitializeEndPoint\n"
        "wait\n";
    const Verdict verdict = RunQuietly(StepsFrom(failedUnbinding), [](std::size_t step) {
        if (step != 2) return;
        for (const sim::RegistrationInfo& r : sim::Registrations())
            if (!r.objectAlive) static_cast<IUnknown*>(const_cast<void*>(r.callback))->Release();
    });
    EXPECT_FALSE(verdict.held);
    EXPECT_NE(verdict.violation.find("step 4 (wait): 1 reference(s) on the sink whose unregistration failed at step 3"),
              std::string::npos)
        << verdict.violation;
    EXPECT_EQ(sim::LiveRegistrations() + sim::LiveAllocations(), 0u) << sim::DescribeLive();
}

// Another sink that answers every change of the bound endpoint with a write of its own,
// as a careless mixer would, for a while: the writes come from the notification thread and
// outnumber anything the library's two sinks could cause.
class EchoSink final : public IAudioEndpointVolumeCallback {
public:
    IAudioEndpointVolume* volume = nullptr;
    int echoes = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
        if (echoes++ < 200) volume->SetMasterVolumeLevelScalar(data->fMasterVolume > 0.5f ? 0.25f : 0.75f, nullptr);
        return S_OK;
    }
};

TEST(FuzzChecks, CallbacksThatKeepAnsweringEachOtherAreCaught) {
    EchoSink echo;
    EndpointOpenedAside opened;
    const std::vector<Step> steps = StepsFrom(
        "InitializeEndPoint 0 0 0x100 0x8001\n"
        "other-master-level e0 0.5 other now\n");
    const Verdict verdict = RunQuietly(steps, [&](std::size_t step) {
        if (step != 0) return;
        echo.volume = opened.Open();
        ASSERT_EQ(echo.volume->RegisterControlChangeNotify(&echo), S_OK);
    });
    EXPECT_FALSE(verdict.held);
    // Delivered within the step, before the registrations are looked at. The three: the
    // binding's mute copy, its mode, the change.
    EXPECT_NE(verdict.violation.find("step 2 (other-master-level e0 0.5 other now): "), std::string::npos)
        << verdict.violation;
    EXPECT_NE(verdict.violation.find("writes by callbacks for 3 change(s)"), std::string::npos) << verdict.violation;
    echo.volume->UnregisterControlChangeNotify(&echo);
}

// --- the model of what the library must do ----------------------------------------------

// The library made to act against what the host told it, behind the harness's back (its
// sinks' settings changed without an export, a platform call made for it), or the system
// changed behind the harness's back: each time the model's prediction differs, and the
// difference names what was expected and what came.
TEST(FuzzChecks, WhatTheLibraryDidDiffersFromWhatItMustDo) {
    const GUID other = {0x0BADC0DE, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
        const char* what;
        const char* steps;
        std::size_t afterStep;
        std::function<void()> misbehave;
        const char* difference;
    } cases[] = {
        {"the endpoint sink loses its window", "InitializeEndPoint 0 0 0x100 0x8001\nother-master-level e0 0.5 other now\n", 0,
         [] { sorbel::g_volumeControl->masterNotify->Settings().ResetNotifyTarget(); },
         "the endpoint sink of the binding on e0, told at step 2 (other-master-level e0 0.5 other now) of a change to "
         "0.5 mute 0 marked {07E1AB0C-2A2B-4C2D-8E2F-303132333435}: expected PostMessage to window 0x100 number 0x8001 "
         "(0x0, 0x0), and it made no more calls"},
        {"the endpoint sink posts to another window",
         "InitializeEndPoint 0 0 0x100 0x8001\nSetNotifyParam 0x200 0\nSetNotifyParam 0x100 0\n"
         "other-master-mute e0 1 other now\n",
         2,
         [] { sorbel::g_volumeControl->masterNotify->Settings().SetNotifyTarget(reinterpret_cast<HWND>(0x200), 0); },
         "expected PostMessage to window 0x100 number 0x8001 (0x0, 0x0), got PostMessage to window 0x200 number 0x8001"},
        {"the session sink posts in linked mode", "InitializeEndPoint 0 0 0x100 0x8001\nother-session-level e0 0.5 other now\n", 0,
         [] { sorbel::g_volumeControl->appNotify->Settings().SetAppVolumeMode(1); },
         "the session sink of the binding on e0, told at step 2 (other-session-level e0 0.5 other now) of a change to "
         "0.5 mute 0 marked {07E1AB0C-2A2B-4C2D-8E2F-303132333435}: expected EndpointGetMasterLevel, got PostMessage "
         "to window 0x0 number 0x3D1"},
        {"the endpoint sink takes the host's write for another program's",
         "InitializeEndPoint 0 0 0x100 0x8001\nSetMainVolume 40\nwait\n", 0,
         [other] { sorbel::g_volumeControl->masterNotify->Settings().SetEventContext(other); },
         "expected SessionGetMasterVolume, got SessionSetMasterVolume 1 marked GUID_VolumeSync on e0"},
        {"a write that no export and no callback makes", "InitializeEndPoint 0 1 0x100 0x8001\nGetMainVolume ptr\nwait\n", 0,
         [] {
             sorbel::g_volumeControl->endpointVolume->SetMasterVolumeLevelScalar(0.25f,
                                                                                &sorbel::g_volumeControl->eventContext);
         },
         "step 2 (GetMainVolume ptr) made a write outside any callback that it does not make: "
         "EndpointSetMasterLevel 0.25 marked"},
        {"a post that no callback makes", "InitializeEndPoint 0 1 0x100 0x8001\nGetMainVolume ptr\nwait\n", 0,
         [] { PostMessageW(reinterpret_cast<HWND>(0x100), 0x8001, 0, 0); },
         "step 2 (GetMainVolume ptr) posted outside any callback: PostMessage to window 0x100 number 0x8001"},
        {"names that are not those of the endpoint at the index", "Initialize\nGetEndPointName 1 buffers\n", 0,
         [] { sim::RenameEndpoint("e1", u"Speakers", u"Realtek High Definition Audio"); },
         "step 2 (GetEndPointName 1 buffers -> 0x0): names other than those of endpoint e1 at index 1"},
        {"a count that is not the listing's", "wait\nGetCountEndpoint\n", 0,
         [] {
             sim::EndpointConfig config;
             config.id = "e7";
             sim::AddEndpoint(config);
         },
         "step 2 (GetCountEndpoint -> 3): returned 3 where 2 endpoint(s) listed asks for 2"},
        {"the endpoint watch tells another number than the host gave",
         "Initialize\nSetNotifyParamForEndpoints 0x500 0x8001\nSetNotifyParamForEndpoints 0x500 0\n"
         "add-endpoint e2 hdmi string/string on 1\nwait\n",
         2, [] { sorbel::g_volumeControl->endpointNotify->Settings().SetTarget(reinterpret_cast<HWND>(0x500), 0x8001); },
         // Told on the notification thread: in that step or the next.
         "of OnDeviceAdded e: expected "
         "PostMessage to window 0x500 number 0x3D1 (0x1, 0x0), got PostMessage to window 0x500 number 0x8001 (0x1, 0x0)"},
        {"the endpoint watch takes no endpoint for the bound one",
         "InitializeEndPoint 1 0 0x100 0\nSetNotifyParamForEndpoints 0x500 0\nremove-endpoint e1\nwait\n", 1,
         [] { sorbel::g_volumeControl->endpointNotify->Settings().ClearBoundEndpoint(); },
         // It looks the endpoint up, where the bound id needs no lookup, and tells no loss.
         "of OnDeviceRemoved e1: expected PostMessage to window 0x500 number 0x3D1 (0x1, 0x0), got GetDevice"},
        {"a default index that is not the default's", "wait\nGetDefaultEndpointIndex\n", 0,
         [] { sim::SetDefaultEndpoint("e1"); },
         "step 2 (GetDefaultEndpointIndex -> 1): returned 1 where 2 endpoint(s) listed and the default e0 asks for 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Verdict verdict = RunQuietly(StepsFrom(c.steps), [&](std::size_t step) {
            if (step == c.afterStep) c.misbehave();
        });
        EXPECT_FALSE(verdict.held);
        EXPECT_NE(verdict.violation.find(c.difference), std::string::npos) << verdict.violation;
    }
}

}  // namespace
}  // namespace sorbel_fuzz

namespace sorbel_fuzz {
namespace {

// --- every input that ever failed, by what it found ----------------------------------------

// The harness took a message target into account only after the call that set it had
// returned, while the notification thread may post to it from inside the call.
TEST(FuzzRegression, AWindowSetWithinTheCallMayHearAtOnce) {
    ExpectInputHolds("regression-post-to-a-window-set-within-the-call");
}
TEST(FuzzRegression, AMessageNumberSetWithinTheCallMayBeUsedAtOnce) {
    ExpectInputHolds("regression-post-to-a-target-set-within-the-call");
}

// With synchronous delivery the callbacks answer on the thread that wrote, the harness's
// own for another program's change; the harness took a fold's session write for the next
// export's.
TEST(FuzzRegression, ASynchronousFoldIsNotTheNextExportsWrite) {
    ExpectInputHolds("regression-synchronous-fold-taken-for-the-next-export-1");
    ExpectInputHolds("regression-synchronous-fold-taken-for-the-next-export-2");
}

// A delivery under way when its sink is unregistered may still come, when deliveries hold
// the callback: the sink's answer lands on the endpoint bound before.
TEST(FuzzRegression, AHeldDeliveryAnswersForTheBindingBefore) {
    ExpectInputHolds("regression-held-delivery-after-unbinding");
}

// A fault of the library, found here: the sinks opened their objects by index in a
// collection of their own and acted on another endpoint when the endpoints had changed since
// the library's listing (with only the session sink on it, when the endpoint sink's own
// enumeration failed). They now open them from the binding's own device: both inputs hold
// with every call of the sinks held to what they must do, on the bound endpoint.
TEST(FuzzRegression, SinksActOnTheBoundEndpointWhateverCameSinceTheListing) {
    ExpectInputHolds("regression-sinks-of-a-stale-index");
    ExpectInputHolds("regression-sinks-of-a-stale-index-after-a-fault");
}

// The endpoint watch told a binding's loss in a delivery on the notification thread that the
// harness took for one nested in the sink's callback before it, and forgot that the loss was
// told: the watch was then required to tell it again, once per binding being all there is.
TEST(FuzzRegression, ALossToldInADeliveryTakenForNestedIsTold) {
    ExpectInputHolds("regression-loss-told-in-a-delivery-taken-for-nested");
}

// With synchronous delivery the watch's lookup of an endpoint's flow delivered the pending
// default changes within it; the harness took the watch's post after the lookup for the
// last of those.
TEST(FuzzRegression, AWatchLookupMayDeliverWhatWasPendingWithinIt) {
    ExpectInputHolds("regression-watch-lookup-delivering-what-was-pending-1");
    ExpectInputHolds("regression-watch-lookup-delivering-what-was-pending-2");
}

// A call of the binding that the platform answered with AUDCLNT_E_DEVICE_INVALIDATED (an
// injected fault) loses the binding; the model went on expecting the bound index from
// GetBoundEndpointIndex instead of -1 until the host binds again.
TEST(FuzzRegression, AFaultSayingTheDeviceWentLosesTheBindingInTheModelToo) {
    ExpectInputHolds("regression-binding-lost-by-a-fault-answering-device-invalidated");
    ExpectInputHolds("regression-binding-lost-by-a-fault-answering-device-invalidated-short");
}

// After a restart of the audio service a call that finds the server gone, a capture call on
// the capture binding of before included, takes every binding in place for lost, one made
// after the restart too; the model expected the bound index of such a binding instead of -1.
TEST(FuzzRegression, AServerGoneAfterARestartMayLoseEveryBindingInPlace) {
    ExpectInputHolds("regression-server-gone-found-by-a-capture-call");
    ExpectInputHolds("regression-capture-binding-after-a-restart");
}

}  // namespace
}  // namespace sorbel_fuzz
