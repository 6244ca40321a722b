// Sorbel Mixer's window: the state it shows and the library calls behind it (mixer.cpp has
// the dialog's plumbing and its start and end, mixer_library.cpp the calls on the library and
// the endpoint list, mixer_controls.cpp the values, the user's actions and the drawing, and
// mixer_microphone.cpp the microphone's row, and mixer_text.cpp the words of the status bar).
//
// Threading: everything runs on the one GUI thread, which initialises COM for the library.
// The library's notification threads only post messages to the dialog; on a change message
// the window reads all four values again and moves its controls without calling a setter, so
// that a change never comes back as a new one.
#ifndef SORBEL_MIXER_WINDOW_H
#define SORBEL_MIXER_WINDOW_H

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "Sorbel.h"
#include "mixer_ids.h"
#include "text_fit.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace mixer {


// Posted to itself after the dialog manager has rescaled the window for a new DPI.
const UINT kDpiSettledMessage = WM_APP + 0x100;

// One more reading a moment after a change message. A linked-mode fold is two writes, the
// master volume first and then the session back to full scale, and its message may be read
// between them; the session has no message of its own in linked mode.
const UINT_PTR kSettleTimer = 1;
const UINT kSettleMs = 250;

// While the status bar shows an earlier failure, its age is brought up to date every second.
const UINT_PTR kAgeTimer = 2;
const UINT kAgeMs = 1000;

// While the endpoints cannot be listed after a loss (the audio service stopped), the window
// tries again every second, and binds the endpoint of the same id once it is back.
const UINT_PTR kRetryTimer = 3;
const UINT kRetryMs = 1000;

const UINT kVolumeMax = 100;
const UINT kPageStep = 10;

// A result code by its name, as the status bar shows a failure.
std::wstring ResultText(INT code);
std::wstring Number(unsigned value);
// A call as the status bar names it: the export and its arguments.
std::wstring CallText(const wchar_t* function, const std::wstring& arguments = L"");
std::wstring ModeText(INT mode);
// How long ago something was, coarsely: "12 s ago", "3 min ago", "2 h ago".
std::wstring AgeText(ULONGLONG milliseconds);

struct Endpoint {
    std::wstring interfaceName;
    std::wstring deviceDesc;
    std::wstring id;  // empty when it cannot be read
    bool isDefault = false;
};

// What the drop-down stores for an endpoint: both names as Windows shows them, whole.
std::wstring EndpointText(const Endpoint& endpoint);

// The values the window shows for one volume control, as last read from the library.
struct Level {
    bool known = false;
    UINT volume = 0;
    BOOL mute = FALSE;
};

// The volume this window set last and what the library read back right after it. The session
// volume reads one less than was set for about half of the volumes (the level the setter
// writes lies just below v/100, and the getter truncates), so while the level is still the
// one this window wrote, the window shows the volume the user chose rather than a slider
// that jumps back by one and a Page Down that moves by eleven.
struct OwnSetting {
    bool active = false;
    UINT chosen = 0;
    UINT readBack = 0;

    // The volume to show for `read`: the chosen one while nothing else has changed the level.
    UINT Shown(UINT read) {
        if (active && read == readBack) return chosen;
        active = false;
        return read;
    }
};

class MixerWindow {
public:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit();
    void OnCommand(WORD id, WORD code);
    void OnScroll(HWND slider);
    void OnChangeMessage(bool session);
    void OnEndpointsMessage(WPARAM what);
    void ShowPlaybackChange(WPARAM what, bool rebound);
    void OnCaptureMessage();
    void OnRetry();
    void OnClose();
    void OnMeasureItem(MEASUREITEMSTRUCT& item);
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    void OnDpiSettled();

    // The library.
    bool Open();
    void ListEndpoints();
    bool ListAgain();
    INT ListedIndexOf(const std::wstring& id) const;
    INT ListedDefault() const;
    void FollowDefault();
    bool Bind(UINT index, INT mode);
    void Unbind();
    void Shutdown();
    void Refresh();
    bool Call(const std::wstring& call, INT result);
    void Fail(const std::wstring& call, const std::wstring& result);
    void Succeeded(const std::wstring& call);
    void ShowOutcome();

    // The microphone (mixer_microphone.cpp): the capture endpoints, a capture binding of
    // their own beside the playback one, its level, and what the endpoint messages of the
    // capture side change.
    void ListMicrophones();
    bool BindMic(UINT index);
    void UnbindMic();
    void FollowMicBinding(WPARAM what);
    void FollowMicDefault();
    void RebindMicAfterRestart();
    void ReadMic();
    void ShowMic();
    void OnMicCommand(WORD id, WORD code);
    void OnMicScroll();
    INT ListedMicOf(const std::wstring& id) const;
    INT ListedMicDefault() const;

    // The controls.
    void ReadValues();
    void ShowLevels();
    void ShowLevel(int slider, int value, int mute, const Level& level, bool enabled);
    void ShowMode();
    void ShowBound();
    void SetEvent(const std::wstring& text);
    void SetStatus(int part, const std::wstring& text);
    void LayoutStatus();
    void MakeFonts();
    HWND Item(int id) const { return GetDlgItem(dialog_, id); }

    HWND dialog_ = nullptr;
    HFONT boldFont_ = nullptr;
    bool initialized_ = false;
    bool bound_ = false;
    // Where the bound endpoint stands in the list shown, and whether it is still in it; its
    // names and id as they were when it was last listed.
    UINT boundIndex_ = 0;
    bool boundListed_ = false;
    Endpoint boundEndpoint_;
    bool following_ = false;
    // The last ListAgain could not list the endpoints; the retry timer runs until it can.
    bool listingFailed_ = false;
    bool retrying_ = false;
    INT mode_ = SORBEL_APP_VOLUME_LINKED;
    std::vector<Endpoint> endpoints_;
    Level master_;
    Level session_;
    OwnSetting ownMaster_;
    OwnSetting ownSession_;
    unsigned changeMessages_ = 0;
    // The capture side, as the playback one above.
    std::vector<Endpoint> microphones_;
    bool micBound_ = false;
    UINT micIndex_ = 0;
    bool micListed_ = false;
    Endpoint micEndpoint_;
    Level mic_;
    OwnSetting ownMic_;
    unsigned micMessages_ = 0;
    // The status bar's outcome part: the last command and whether it failed, and the last
    // failure with when it happened, shown with its age once a later command succeeded.
    std::wstring outcome_ = L"No call yet";
    bool outcomeFailed_ = false;
    std::wstring lastFailure_;
    std::wstring lastFailureResult_;
    ULONGLONG lastFailureTick_ = 0;
    bool closing_ = false;
};

// The drop-down's item height: a line of the dialog's font and a third of one more.
UINT ItemHeight(HWND dialog);

}  // namespace mixer

#endif
