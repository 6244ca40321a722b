// Sorbel Mixer: a small Windows volume window over Sorbel.dll, through its exports only.
//
// One modeless dialog: the playback endpoints in a drop-down (both names, the default one
// marked) with the bound endpoint's id below it, "Follow the default endpoint", linked or
// separate mode, the master volume and mute of the bound endpoint, the volume and mute of this
// program's own session, and a status bar with the last message and the outcome of the last
// call (a failure by result code name, and an earlier failure with how long ago it was).
//
// The window watches the system's endpoints: when they come, go or are renamed, or the default
// moves, it lists them afresh and keeps the bound endpoint chosen wherever it now stands in the
// list (the library finds it by its identity); when the bound endpoint goes, the status bar
// says so and the binding stays until the user chooses another endpoint (or, when following
// the default, the window binds the default endpoint).
//
// Threading: everything runs on the one GUI thread, which initialises COM for the library.
// The library's notification threads only post messages to the dialog; on a change message
// the window reads all four values again and moves its controls without calling a setter, so
// that a change never comes back as a new one.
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

namespace {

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

const UINT kVolumeMax = 100;
const UINT kPageStep = 10;

struct ResultName {
    INT code;
    const wchar_t* name;
};

const ResultName kResultNames[] = {
    {SORBEL_RESULT_OK, L"SORBEL_RESULT_OK"},
    {SORBEL_RESULT_ALREADY, L"SORBEL_RESULT_ALREADY"},
    {SORBEL_RESULT_FAILED, L"SORBEL_RESULT_FAILED"},
    {SORBEL_RESULT_BAD_ARGUMENT, L"SORBEL_RESULT_BAD_ARGUMENT"},
    {SORBEL_RESULT_NO_MEMORY, L"SORBEL_RESULT_NO_MEMORY"},
    {SORBEL_RESULT_NOT_READY, L"SORBEL_RESULT_NOT_READY"},
    {SORBEL_RESULT_NO_ENUMERATOR, L"SORBEL_RESULT_NO_ENUMERATOR"},
    {SORBEL_RESULT_ENUM_FAILED, L"SORBEL_RESULT_ENUM_FAILED"},
    {SORBEL_RESULT_NO_DEVICE, L"SORBEL_RESULT_NO_DEVICE"},
    {SORBEL_RESULT_NO_ENDPOINT_VOLUME, L"SORBEL_RESULT_NO_ENDPOINT_VOLUME"},
    {SORBEL_RESULT_REGISTER_FAILED, L"SORBEL_RESULT_REGISTER_FAILED"},
    {SORBEL_RESULT_APP_MODE_OFF, L"SORBEL_RESULT_APP_MODE_OFF"},
};

std::wstring ResultText(INT code) {
    for (const ResultName& entry : kResultNames)
        if (entry.code == code) return entry.name;
    wchar_t text[32];
    wsprintfW(text, L"result 0x%X", static_cast<unsigned>(code));
    return text;
}

std::wstring Number(unsigned value) {
    wchar_t text[16];
    wsprintfW(text, L"%u", value);
    return text;
}

// A call as the status bar names it: the export and its arguments.
std::wstring CallText(const wchar_t* function, const std::wstring& arguments = L"") {
    return std::wstring(function) + L"(" + arguments + L")";
}

std::wstring ModeText(INT mode) { return mode == SORBEL_APP_VOLUME_LINKED ? L"linked" : L"separate"; }

// How long ago something was, coarsely: "12 s ago", "3 min ago", "2 h ago".
std::wstring AgeText(ULONGLONG milliseconds) {
    const ULONGLONG seconds = milliseconds / 1000;
    if (seconds < 120) return Number(static_cast<unsigned>(seconds)) + L" s ago";
    if (seconds < 7200) return Number(static_cast<unsigned>(seconds / 60)) + L" min ago";
    return Number(static_cast<unsigned>(seconds / 3600)) + L" h ago";
}

struct Endpoint {
    std::wstring interfaceName;
    std::wstring deviceDesc;
    std::wstring id;  // empty when it cannot be read
    bool isDefault = false;
};

// What the drop-down stores for an endpoint: both names as Windows shows them, whole.
std::wstring EndpointText(const Endpoint& endpoint) {
    std::wstring text = endpoint.deviceDesc + L" (" + endpoint.interfaceName + L")";
    if (endpoint.isDefault) text += L", default";
    return text;
}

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
    void OnClose();
    void OnMeasureItem(MEASUREITEMSTRUCT& item);
    void OnDrawItem(const DRAWITEMSTRUCT& item);
    void OnDpiSettled();

    // The library.
    bool Open();
    void ListEndpoints();
    bool ListAgain();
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
    INT mode_ = SORBEL_APP_VOLUME_LINKED;
    std::vector<Endpoint> endpoints_;
    Level master_;
    Level session_;
    OwnSetting ownMaster_;
    OwnSetting ownSession_;
    unsigned changeMessages_ = 0;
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
UINT ItemHeight(HWND dialog) {
    HDC dc = GetDC(dialog);
    TEXTMETRICW metrics = {};
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    return static_cast<UINT>(metrics.tmHeight + metrics.tmHeight / 3);
}

// --- trackbar keys -----------------------------------------------------------------------
// A volume goes up with Up and Page Up: the trackbar's own keys move a horizontal thumb left
// for both, so they are handed to it as the keys that move right, and Down and Page Down as
// the keys that move left. Left, Right, Home and End stay as they are.
LRESULT CALLBACK SliderKeys(HWND slider, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_KEYDOWN || message == WM_KEYUP) {
        switch (wParam) {
        case VK_UP: wParam = VK_RIGHT; break;
        case VK_DOWN: wParam = VK_LEFT; break;
        case VK_PRIOR: wParam = VK_NEXT; break;
        case VK_NEXT: wParam = VK_PRIOR; break;
        default: break;
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(slider, SliderKeys, 0);
    }
    return DefSubclassProc(slider, message, wParam, lParam);
}

INT_PTR CALLBACK MixerWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    MixerWindow* self = reinterpret_cast<MixerWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<MixerWindow*>(lParam);
        self->dialog_ = dialog;
        SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else if (message == WM_MEASUREITEM && self == nullptr) {
        // The owner-drawn drop-down asks for its item height before WM_INITDIALOG.
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = ItemHeight(dialog);
        return TRUE;
    }
    if (self == nullptr) return FALSE;
    return self->Handle(message, wParam, lParam);
}

INT_PTR MixerWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        OnInit();
        return TRUE;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_HSCROLL:
        if (lParam != 0) OnScroll(reinterpret_cast<HWND>(lParam));
        return TRUE;
    case SORBEL_MIXER_MASTER_MESSAGE:
        OnChangeMessage(false);
        return TRUE;
    case SORBEL_MIXER_SESSION_MESSAGE:
        OnChangeMessage(true);
        return TRUE;
    case SORBEL_MIXER_ENDPOINTS_MESSAGE:
        OnEndpointsMessage(wParam);
        return TRUE;
    case WM_MEASUREITEM:
        OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == IDC_ENDPOINT) {
            OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        return FALSE;
    case WM_SIZE:
        SendMessageW(Item(IDC_STATUS), WM_SIZE, 0, 0);
        LayoutStatus();
        return FALSE;
    case WM_DPICHANGED: {
        // The window takes the size the system suggests for the new monitor, and the dialog
        // manager rescales and re-fonts the controls; what this window made itself (the bold
        // font, the drop-down's item height, the status parts) follows once it is done.
        const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(dialog_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
        PostMessageW(dialog_, kDpiSettledMessage, 0, 0);
        return FALSE;
    }
    case kDpiSettledMessage:
        OnDpiSettled();
        return TRUE;
    case WM_TIMER:
        if (wParam == kSettleTimer) {
            KillTimer(dialog_, kSettleTimer);
            if (bound_) ReadValues();
        } else if (wParam == kAgeTimer) {
            ShowOutcome();
        }
        return TRUE;
    case WM_CLOSE:
        OnClose();
        return TRUE;
    case WM_DESTROY:
        if (boldFont_ != nullptr) DeleteObject(boldFont_);
        boldFont_ = nullptr;
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

// --- start and end -----------------------------------------------------------------------

void MixerWindow::OnInit() {
    MakeFonts();
    for (int id : {IDC_MASTER, IDC_SESSION}) {
        HWND slider = Item(id);
        SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, kVolumeMax));
        SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
        SendMessageW(slider, TBM_SETPAGESIZE, 0, kPageStep);
        SendMessageW(slider, TBM_SETTICFREQ, kPageStep, 0);
        SetWindowSubclass(slider, SliderKeys, 0, 0);
    }
    LayoutStatus();
    ShowOutcome();
    SetEvent(L"Starting");

    if (Open()) {
        ListEndpoints();
        if (!endpoints_.empty()) {
            const INT index = ListedDefault();
            Bind(index >= 0 ? static_cast<UINT>(index) : 0, SORBEL_APP_VOLUME_LINKED);
        }
    }
    ShowBound();
    ShowMode();
    ShowLevels();
    SetFocus(Item(IDC_ENDPOINT));
}

void MixerWindow::OnClose() {
    if (closing_) return;
    closing_ = true;
    Shutdown();
    DestroyWindow(dialog_);
}

// Unbind first, so that nothing is posted to the window once it goes, then let the library
// release everything (the endpoint watch too).
void MixerWindow::Shutdown() {
    Unbind();
    if (initialized_) Uninitialize();
    initialized_ = false;
    MSG stale;
    while (PeekMessageW(&stale, dialog_, SORBEL_MIXER_ENDPOINTS_MESSAGE, SORBEL_MIXER_ENDPOINTS_MESSAGE, PM_REMOVE)) {
    }
}

// --- the library -------------------------------------------------------------------------

// Shows a failed call in the status bar; true when the call succeeded. A success is shown by
// the command that made it (Succeeded), so that the readings after it do not hide it.
bool MixerWindow::Call(const std::wstring& call, INT result) {
    if (result == SORBEL_RESULT_OK) return true;
    Fail(call, ResultText(result));
    return false;
}

void MixerWindow::Fail(const std::wstring& call, const std::wstring& result) {
    outcome_ = call + L" failed: " + result;
    outcomeFailed_ = true;
    lastFailure_ = call;
    lastFailureResult_ = result;
    lastFailureTick_ = GetTickCount64();
    ShowOutcome();
}

void MixerWindow::Succeeded(const std::wstring& call) {
    outcome_ = call + L" succeeded";
    outcomeFailed_ = false;
    ShowOutcome();
}

// The last command's outcome; after a success, the last failure too, with how long ago it was,
// so that an old failure is neither taken for the current state nor lost.
void MixerWindow::ShowOutcome() {
    std::wstring text = outcome_;
    const bool showAge = !outcomeFailed_ && !lastFailure_.empty();
    if (showAge)
        text += L"; " + lastFailure_ + L" failed " + AgeText(GetTickCount64() - lastFailureTick_) + L": " +
                lastFailureResult_;
    SetStatus(SORBEL_MIXER_STATUS_OUTCOME, text);
    if (showAge)
        SetTimer(dialog_, kAgeTimer, kAgeMs, nullptr);
    else
        KillTimer(dialog_, kAgeTimer);
}

bool MixerWindow::Open() {
    const INT result = Initialize();
    initialized_ = result == SORBEL_RESULT_OK || result == SORBEL_RESULT_ALREADY;
    if (!initialized_) {
        Call(CallText(L"Initialize"), result);
        SetEvent(L"The audio system cannot be reached; press Refresh to try again");
        return false;
    }
    // Without the watch the window still works; the list is then as fresh as the last Refresh.
    Call(CallText(L"SetNotifyParamForEndpoints"),
         SetNotifyParamForEndpoints(dialog_, SORBEL_MIXER_ENDPOINTS_MESSAGE));
    return true;
}

void MixerWindow::ListEndpoints() {
    endpoints_.clear();
    HWND combo = Item(IDC_ENDPOINT);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    const INT count = GetCountEndpoint();
    if (count < 0) {
        Fail(CallText(L"GetCountEndpoint"), L"-1");
        SetEvent(L"The playback endpoints cannot be listed");
        return;
    }
    if (count == 0) {
        Succeeded(CallText(L"GetCountEndpoint"));
        SetEvent(L"No active playback endpoint");
        return;
    }
    const INT defaultIndex = GetDefaultEndpointIndex();
    if (defaultIndex < 0) Fail(CallText(L"GetDefaultEndpointIndex"), L"-1");
    std::vector<WCHAR> interfaceName(SORBEL_NAME_CHARS), deviceDesc(SORBEL_NAME_CHARS), id(SORBEL_NAME_CHARS);
    for (INT i = 0; i < count; ++i) {
        Endpoint endpoint;
        const std::wstring position = Number(static_cast<unsigned>(i));
        interfaceName[0] = deviceDesc[0] = id[0] = 0;
        if (Call(CallText(L"GetEndPointName", position),
                 GetEndPointName(static_cast<UINT>(i), interfaceName.data(), deviceDesc.data()))) {
            endpoint.interfaceName = interfaceName.data();
            endpoint.deviceDesc = deviceDesc.data();
        } else {
            endpoint.deviceDesc = L"Endpoint " + position;
            endpoint.interfaceName = L"name unavailable";
        }
        if (Call(CallText(L"GetEndPointId", position), GetEndPointId(static_cast<UINT>(i), id.data())))
            endpoint.id = id.data();
        endpoint.isDefault = i == defaultIndex;
        endpoints_.push_back(endpoint);
        const LRESULT item = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(EndpointText(endpoint).c_str()));
        if (item >= 0) SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    }
    SetEvent(Number(static_cast<unsigned>(count)) + (count == 1 ? L" playback endpoint" : L" playback endpoints"));
}

bool MixerWindow::Bind(UINT index, INT mode) {
    Unbind();
    mode_ = mode;
    ownMaster_ = OwnSetting();
    ownSession_ = OwnSetting();
    const std::wstring binding = CallText(L"InitializeEndPoint", Number(index) + L", " + ModeText(mode));
    if (!Call(binding, InitializeEndPoint(index, mode, dialog_, SORBEL_MIXER_MASTER_MESSAGE))) {
        ShowBound();
        SetEvent(L"Not bound: choose an endpoint or press Refresh");
        ReadValues();
        return false;
    }
    bound_ = true;
    boundIndex_ = index;
    boundListed_ = index < endpoints_.size();
    boundEndpoint_ = boundListed_ ? endpoints_[index] : Endpoint();
    if (mode != SORBEL_APP_VOLUME_SEPARATE ||
        Call(CallText(L"SetNotifyParamForApp"), SetNotifyParamForApp(dialog_, SORBEL_MIXER_SESSION_MESSAGE)))
        Succeeded(binding);
    ShowBound();
    SetEvent(L"Bound in " + ModeText(mode) + L" mode");
    ReadValues();
    return true;
}

void MixerWindow::Unbind() {
    if (!bound_) return;
    // NOT_READY: the library has undone the binding itself already.
    const INT result = UninitializeEndPoint();
    if (result != SORBEL_RESULT_NOT_READY) Call(CallText(L"UninitializeEndPoint"), result);
    bound_ = false;
    KillTimer(dialog_, kSettleTimer);
    // Messages posted before the unbinding are about a binding that is gone.
    MSG stale;
    while (PeekMessageW(&stale, dialog_, SORBEL_MIXER_MASTER_MESSAGE, SORBEL_MIXER_SESSION_MESSAGE, PM_REMOVE)) {
    }
}

// The bound endpoint in the drop-down, the title and the id line: chosen where it stands now,
// or nothing chosen when it is no longer listed. Without a binding the drop-down keeps what
// the user chose, so that a binding that failed shows which endpoint it was for.
void MixerWindow::ShowBound() {
    if (bound_) SendMessageW(Item(IDC_ENDPOINT), CB_SETCURSEL, boundListed_ ? boundIndex_ : static_cast<WPARAM>(-1), 0);
    std::wstring title = L"Sorbel Mixer";
    std::wstring id = L"Not bound";
    if (bound_) {
        if (!boundEndpoint_.deviceDesc.empty()) title += L" \u2013 " + boundEndpoint_.deviceDesc;
        id = L"Id: " + (boundEndpoint_.id.empty() ? std::wstring(L"unknown") : boundEndpoint_.id);
        if (!boundListed_) id += L" (gone)";
    }
    SetWindowTextW(dialog_, title.c_str());
    SetWindowTextW(Item(IDC_ENDPOINT_ID), id.c_str());
}

// Lists the endpoints afresh (the library starts over with a new Initialize) and binds the
// same endpoint again if it is still there, found by its id, otherwise the default one.
void MixerWindow::Refresh() {
    const std::wstring previousId = bound_ ? boundEndpoint_.id : std::wstring();
    const INT mode = mode_;
    Shutdown();
    endpoints_.clear();
    SendMessageW(Item(IDC_ENDPOINT), CB_RESETCONTENT, 0, 0);
    ShowBound();
    if (Open()) {
        ListEndpoints();
        INT index = -1;
        for (UINT i = 0; i < endpoints_.size() && index < 0; ++i)
            if (!previousId.empty() && endpoints_[i].id == previousId) index = static_cast<INT>(i);
        if (index < 0) index = ListedDefault();
        if (!endpoints_.empty()) Bind(index >= 0 ? static_cast<UINT>(index) : 0, mode);
    }
    ReadValues();
}

// The library's collection taken again and shown: the bound endpoint is found in it by the
// library (by identity, not by name or place). A binding the library no longer finds is
// lost; when an endpoint of its id is listed again (unplugged and plugged in again), that
// one is bound in its place (true).
bool MixerWindow::ListAgain() {
    Call(CallText(L"RefreshEndpoints"), RefreshEndpoints());
    ListEndpoints();
    if (bound_) {
        const INT at = GetBoundEndpointIndex();
        boundListed_ = at >= 0 && static_cast<UINT>(at) < endpoints_.size();
        if (boundListed_) {
            boundIndex_ = static_cast<UINT>(at);
            boundEndpoint_ = endpoints_[boundIndex_];
        } else {
            const Endpoint lost = boundEndpoint_;
            for (UINT i = 0; i < endpoints_.size(); ++i) {
                if (!lost.id.empty() && endpoints_[i].id == lost.id) return Bind(i, mode_);
            }
        }
    }
    ShowBound();
    return false;
}

// Where the endpoint marked as the default one stands in the list shown, or -1.
INT MixerWindow::ListedDefault() const {
    for (UINT i = 0; i < endpoints_.size(); ++i)
        if (endpoints_[i].isDefault) return static_cast<INT>(i);
    return -1;
}

// Binds the endpoint the list marks as the default one, unless it is bound already.
void MixerWindow::FollowDefault() {
    const INT index = ListedDefault();
    if (index < 0) return;
    if (bound_ && boundListed_ && boundIndex_ == static_cast<UINT>(index)) return;
    if (Bind(static_cast<UINT>(index), mode_))
        SetEvent(L"Following the default endpoint: " + endpoints_[static_cast<UINT>(index)].deviceDesc);
}

// An endpoint message: the list is taken again on each of them (a change may bring several,
// in any order), and what the status bar says follows from what the list then shows.
void MixerWindow::OnEndpointsMessage(WPARAM what) {
    if (!initialized_) return;
    const bool rebound = ListAgain();
    std::wstring event;
    switch (what) {
    case SORBEL_DEFAULT_CHANGED: event = L"The default endpoint changed"; break;
    case SORBEL_NAMES_CHANGED: event = L"Endpoint names changed"; break;
    case SORBEL_BOUND_ENDPOINT_LOST: event = L"The bound endpoint is no longer active"; break;
    default: event = L"The endpoints changed"; break;
    }
    const UINT count = static_cast<UINT>(endpoints_.size());
    SetEvent(event + L": " + Number(count) + (count == 1 ? L" playback endpoint" : L" playback endpoints"));
    if (rebound) SetEvent(L"The bound endpoint came back and is bound again: " + boundEndpoint_.deviceDesc);
    if (following_ && (what == SORBEL_DEFAULT_CHANGED || what == SORBEL_BOUND_ENDPOINT_LOST)) FollowDefault();
    if (bound_ && !boundListed_) {
        SetEvent(L"The bound endpoint went away: " +
                 (boundEndpoint_.deviceDesc.empty() ? std::wstring(L"unknown") : boundEndpoint_.deviceDesc) +
                 L"; choose another endpoint");
    }
    ReadValues();
}

// --- values ------------------------------------------------------------------------------

// Reads all four values. A value that cannot be read leaves its controls disabled until the
// next binding or refresh.
void MixerWindow::ReadValues() {
    master_ = Level();
    session_ = Level();
    if (bound_) {
        master_.known = Call(CallText(L"GetMainVolume"), GetMainVolume(&master_.volume)) &&
                        Call(CallText(L"GetMainMute"), GetMainMute(&master_.mute));
        session_.known = Call(CallText(L"GetAppVolume"), GetAppVolume(&session_.volume)) &&
                         Call(CallText(L"GetAppMute"), GetAppMute(&session_.mute));
    }
    if (master_.known) master_.volume = ownMaster_.Shown(master_.volume);
    if (session_.known) session_.volume = ownSession_.Shown(session_.volume);
    ShowMode();
    ShowLevels();
}

void MixerWindow::ShowLevels() {
    ShowLevel(IDC_MASTER, IDC_MASTER_VALUE, IDC_MASTER_MUTE, master_, bound_ && master_.known);
    ShowLevel(IDC_SESSION, IDC_SESSION_VALUE, IDC_SESSION_MUTE, session_,
              bound_ && session_.known && mode_ == SORBEL_APP_VOLUME_SEPARATE);
    EnableWindow(Item(IDC_MASTER_LABEL), bound_ && master_.known);
    EnableWindow(Item(IDC_SESSION_LABEL), bound_ && session_.known && mode_ == SORBEL_APP_VOLUME_SEPARATE);
}

// Moves the controls to `level` without any setter: a programmatic position or check sends
// no notification back.
void MixerWindow::ShowLevel(int sliderId, int valueId, int muteId, const Level& level, bool enabled) {
    HWND slider = Item(sliderId);
    // While the user drags the thumb the mouse decides where it is.
    if (GetCapture() != slider)
        SendMessageW(slider, TBM_SETPOS, TRUE, level.known ? static_cast<LPARAM>(level.volume) : 0);
    SetWindowTextW(Item(valueId), level.known ? Number(level.volume).c_str() : L"\u2013");
    CheckDlgButton(dialog_, muteId, level.known && level.mute ? BST_CHECKED : BST_UNCHECKED);
    // A control with the focus keeps it through a disabling, so the focus moves on first.
    const bool hadFocus = GetFocus() == slider || GetFocus() == Item(muteId);
    EnableWindow(slider, enabled);
    EnableWindow(Item(valueId), enabled);
    EnableWindow(Item(muteId), enabled);
    if (!enabled && hadFocus) SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_ENDPOINT)), TRUE);
}

void MixerWindow::ShowMode() {
    CheckRadioButton(dialog_, IDC_LINKED, IDC_SEPARATE, mode_ == SORBEL_APP_VOLUME_LINKED ? IDC_LINKED : IDC_SEPARATE);
    const bool any = !endpoints_.empty();
    EnableWindow(Item(IDC_ENDPOINT), any);
    EnableWindow(Item(IDC_ENDPOINT_LABEL), any);
    EnableWindow(Item(IDC_LINKED), any);
    EnableWindow(Item(IDC_SEPARATE), any);
}

void MixerWindow::SetEvent(const std::wstring& text) { SetStatus(SORBEL_MIXER_STATUS_EVENT, text); }

// A status part's text, whole in its tooltip when the part is too narrow for it.
void MixerWindow::SetStatus(int part, const std::wstring& text) {
    HWND status = Item(IDC_STATUS);
    SendMessageW(status, SB_SETTEXTW, part, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(status, SB_SETTIPTEXTW, part, reinterpret_cast<LPARAM>(text.c_str()));
}

// A change message carries nothing: read everything again and show it.
void MixerWindow::OnChangeMessage(bool session) {
    if (!bound_) return;
    ++changeMessages_;
    ReadValues();
    SetTimer(dialog_, kSettleTimer, kSettleMs, nullptr);
    std::wstring text = std::wstring(session ? L"Session" : L"Master") + L" message " + Number(changeMessages_) + L": ";
    text += L"master " + (master_.known ? Number(master_.volume) : std::wstring(L"?"));
    if (master_.known && master_.mute) text += L" muted";
    text += L", session " + (session_.known ? Number(session_.volume) : std::wstring(L"?"));
    if (session_.known && session_.mute) text += L" muted";
    SetEvent(text);
}

// --- user actions ------------------------------------------------------------------------

void MixerWindow::OnCommand(WORD id, WORD code) {
    switch (id) {
    case IDC_ENDPOINT:
        if (code == CBN_SELCHANGE) {
            const LRESULT item = SendMessageW(Item(IDC_ENDPOINT), CB_GETCURSEL, 0, 0);
            if (item >= 0) {
                const UINT index = static_cast<UINT>(SendMessageW(Item(IDC_ENDPOINT), CB_GETITEMDATA, item, 0));
                if (!bound_ || !boundListed_ || index != boundIndex_) Bind(index, mode_);
            }
        }
        break;
    case IDC_REFRESH:
        if (code == BN_CLICKED) Refresh();
        break;
    case IDC_LINKED:
    case IDC_SEPARATE:
        if (code == BN_CLICKED) {
            const INT mode = id == IDC_LINKED ? SORBEL_APP_VOLUME_LINKED : SORBEL_APP_VOLUME_SEPARATE;
            if (mode == mode_) break;
            if (bound_ && boundListed_) {
                // The library keeps a binding's window and messages; a new mode is a new binding.
                Bind(boundIndex_, mode);
            } else {
                // A binding whose endpoint went away is of no more use.
                Unbind();
                ShowBound();
                mode_ = mode;
                ShowMode();
                ShowLevels();
            }
        }
        break;
    case IDC_FOLLOW_DEFAULT:
        if (code == BN_CLICKED) {
            following_ = IsDlgButtonChecked(dialog_, IDC_FOLLOW_DEFAULT) == BST_CHECKED;
            if (following_ && initialized_) FollowDefault();
        }
        break;
    case IDC_MASTER_MUTE:
    case IDC_SESSION_MUTE:
        if (code == BN_CLICKED && bound_) {
            const BOOL mute = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
            const std::wstring call = CallText(id == IDC_MASTER_MUTE ? L"SetMainMute" : L"SetAppMute",
                                               mute ? L"TRUE" : L"FALSE");
            if (Call(call, id == IDC_MASTER_MUTE ? SetMainMute(mute) : SetAppMute(mute))) Succeeded(call);
            // What the endpoint has now, whether the call took or not.
            ReadValues();
        }
        break;
    case IDCANCEL:  // Esc, or the close box through the dialog manager
        OnClose();
        break;
    default:
        break;
    }
}

void MixerWindow::OnScroll(HWND slider) {
    if (!bound_) return;
    const bool isMaster = slider == Item(IDC_MASTER);
    if (!isMaster && slider != Item(IDC_SESSION)) return;
    const Level& shown = isMaster ? master_ : session_;
    const UINT position = static_cast<UINT>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    if (shown.known && position == shown.volume) return;
    OwnSetting& own = isMaster ? ownMaster_ : ownSession_;
    own.active = false;
    const std::wstring call = CallText(isMaster ? L"SetMainVolume" : L"SetAppVolume", Number(position));
    const bool set = Call(call, isMaster ? SetMainVolume(position) : SetAppVolume(position));
    if (set) Succeeded(call);
    UINT readBack = 0;
    if (set && (isMaster ? GetMainVolume(&readBack) : GetAppVolume(&readBack)) == SORBEL_RESULT_OK) {
        own.active = true;
        own.chosen = position;
        own.readBack = readBack;
    }
    ReadValues();
}

// --- drawing -----------------------------------------------------------------------------

void MixerWindow::MakeFonts() {
    if (boldFont_ != nullptr) DeleteObject(boldFont_);
    boldFont_ = nullptr;
    LOGFONTW font = {};
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
    if (dialogFont != nullptr && GetObjectW(dialogFont, sizeof font, &font) != 0) {
        font.lfWeight = FW_BOLD;
        boldFont_ = CreateFontIndirectW(&font);
    }
}

void MixerWindow::OnMeasureItem(MEASUREITEMSTRUCT& item) { item.itemHeight = ItemHeight(dialog_); }

void MixerWindow::OnDpiSettled() {
    MakeFonts();
    HWND combo = Item(IDC_ENDPOINT);
    MEASUREITEMSTRUCT item = {};
    OnMeasureItem(item);
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item.itemHeight);
    SendMessageW(combo, CB_SETITEMHEIGHT, 0, item.itemHeight);
    LayoutStatus();
    InvalidateRect(dialog_, nullptr, TRUE);
}

// Draws `text` in `box` on one line, cut to whole characters with an ellipsis if it does not fit.
void DrawFitted(HDC dc, const std::wstring& text, RECT box) {
    const long maxWidth = box.right - box.left;
    std::vector<INT> extents(text.size() + 1, 0);
    SIZE size = {};
    if (!text.empty()) GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), 0, nullptr, extents.data(), &size);
    SIZE ellipsis = {};
    const wchar_t ellipsisText[] = {static_cast<wchar_t>(textfit::kEllipsis), 0};
    GetTextExtentPoint32W(dc, ellipsisText, 1, &ellipsis);
    const textfit::Fit fit = textfit::FitToWidth(text.c_str(), text.size(), maxWidth, ellipsis.cx,
                                                 [&](std::size_t n) -> long { return n == 0 ? 0 : extents[n - 1]; });
    std::wstring shown = text.substr(0, fit.keep);
    if (fit.ellipsis) shown += ellipsisText;
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &box,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

// One endpoint in the drop-down: the device description (bold for the default endpoint), its
// interface name in grey, and "default" at the right; long names end in an ellipsis.
void MixerWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF textColor = GetSysColor(disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    const COLORREF quietColor = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT);
    const COLORREF oldColor = SetTextColor(dc, textColor);

    RECT box = item.rcItem;
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const int pad = metrics.tmAveCharWidth / 2 + 2;
    box.left += pad;
    box.right -= pad;

    const LONG_PTR index = item.itemID == static_cast<UINT>(-1)
                               ? -1
                               : static_cast<LONG_PTR>(SendMessageW(item.hwndItem, CB_GETITEMDATA, item.itemID, 0));
    if (index < 0 || static_cast<std::size_t>(index) >= endpoints_.size()) {
        if (endpoints_.empty()) {
            SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            DrawFitted(dc, L"No active playback endpoint", box);
        }
    } else {
        const Endpoint& endpoint = endpoints_[static_cast<std::size_t>(index)];
        if (endpoint.isDefault) {
            const wchar_t tag[] = L"default";
            SIZE tagSize = {};
            GetTextExtentPoint32W(dc, tag, lstrlenW(tag), &tagSize);
            RECT tagBox = box;
            tagBox.left = box.right - tagSize.cx;
            SetTextColor(dc, quietColor);
            DrawTextW(dc, tag, -1, &tagBox, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            box.right = tagBox.left - pad * 2;
        }
        // The description first, then the interface name in the room that is left.
        HGDIOBJ oldFont = nullptr;
        if (endpoint.isDefault && boldFont_ != nullptr) oldFont = SelectObject(dc, boldFont_);
        SetTextColor(dc, textColor);
        SIZE descSize = {};
        GetTextExtentPoint32W(dc, endpoint.deviceDesc.c_str(), static_cast<int>(endpoint.deviceDesc.size()), &descSize);
        const long interfaceRoom = (box.right - box.left) - descSize.cx - pad * 2;
        const long minimumInterface = metrics.tmAveCharWidth * 8;
        RECT descBox = box;
        if (interfaceRoom < minimumInterface) descBox.right = box.right - minimumInterface - pad * 2;
        if (descBox.right < descBox.left) descBox.right = descBox.left;
        DrawFitted(dc, endpoint.deviceDesc, descBox);
        if (oldFont != nullptr) SelectObject(dc, oldFont);

        RECT interfaceBox = box;
        interfaceBox.left = box.left + (descBox.right - box.left < descSize.cx ? descBox.right - box.left : descSize.cx) + pad * 2;
        if (interfaceBox.left < interfaceBox.right) {
            SetTextColor(dc, quietColor);
            DrawFitted(dc, endpoint.interfaceName, interfaceBox);
        }
    }
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) DrawFocusRect(dc, &item.rcItem);
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

void MixerWindow::LayoutStatus() {
    HWND status = Item(IDC_STATUS);
    RECT client = {};
    GetClientRect(status, &client);
    int parts[2] = {client.right / 2, -1};
    SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
}

// The dialog's window class: the standard dialog procedure, with the program's icon.
bool RegisterMixerClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefDlgProcW;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MIXER), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_MIXER), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = SORBEL_MIXER_CLASS;
    return RegisterClassExW(&windowClass) != 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The library never initialises COM: its host does, on the thread that calls it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!RegisterMixerClass(instance)) {
        MessageBoxW(nullptr, L"The window class cannot be registered.", L"Sorbel Mixer", MB_ICONERROR);
        if (SUCCEEDED(com)) CoUninitialize();
        return 1;
    }
    MixerWindow window;
    HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_MIXER), nullptr, MixerWindow::DialogProc,
                                     reinterpret_cast<LPARAM>(&window));
    if (dialog == nullptr) {
        MessageBoxW(nullptr, L"The window cannot be created.", L"Sorbel Mixer", MB_ICONERROR);
        if (SUCCEEDED(com)) CoUninitialize();
        return 1;
    }
    ShowWindow(dialog, show);

    MSG msg;
    int status = 0;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            status = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) {
            status = 1;
            break;
        }
        if (!IsWindow(dialog) || !IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}
