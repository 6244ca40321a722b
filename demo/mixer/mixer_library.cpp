// Sorbel Mixer's calls on the library: opening it, listing and binding the endpoints,
// following the default and the endpoint messages, and the outcome of each call.
#include "mixer_window.h"

namespace mixer {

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
    const std::wstring previousMic = micBound_ ? micEndpoint_.id : std::wstring();
    const INT mode = mode_;
    Shutdown();
    endpoints_.clear();
    microphones_.clear();
    SendMessageW(Item(IDC_ENDPOINT), CB_RESETCONTENT, 0, 0);
    SendMessageW(Item(IDC_MIC_ENDPOINT), CB_RESETCONTENT, 0, 0);
    ShowBound();
    if (Open()) {
        ListEndpoints();
        ListMicrophones();
        INT mic = ListedMicOf(previousMic);
        if (mic < 0) mic = ListedMicDefault();
        if (!microphones_.empty()) BindMic(mic >= 0 ? static_cast<UINT>(mic) : 0);
        INT index = ListedIndexOf(previousId);
        if (index < 0) index = ListedDefault();
        if (!endpoints_.empty()) Bind(index >= 0 ? static_cast<UINT>(index) : 0, mode);
    }
    ReadValues();
    ReadMic();
}

// The library's collection taken again and shown: the bound endpoint is found in it by the
// library (by identity, not by name or place). A binding the library no longer finds is
// lost; when an endpoint of its id is listed again (unplugged and plugged in again), that
// one is bound in its place (true).
bool MixerWindow::ListAgain() {
    listingFailed_ = !Call(CallText(L"RefreshEndpoints"), RefreshEndpoints());
    ListEndpoints();
    if (bound_) {
        const INT at = GetBoundEndpointIndex();
        boundListed_ = at >= 0 && static_cast<UINT>(at) < endpoints_.size();
        if (boundListed_) {
            boundIndex_ = static_cast<UINT>(at);
            boundEndpoint_ = endpoints_[boundIndex_];
        } else {
            const INT again = ListedIndexOf(boundEndpoint_.id);
            if (again >= 0) return Bind(static_cast<UINT>(again), mode_);
        }
    }
    ShowBound();
    return false;
}

// Where the endpoint of this id stands in the list shown, or -1 (also for no id).
INT MixerWindow::ListedIndexOf(const std::wstring& id) const {
    if (id.empty()) return -1;
    for (UINT i = 0; i < endpoints_.size(); ++i)
        if (endpoints_[i].id == id) return static_cast<INT>(i);
    return -1;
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
    if (!initialized_ || retrying_) return;
    const bool rebound = ListAgain();
    if (listingFailed_) {
        // Nothing can be listed, so nothing can be bound again: the audio service has most
        // likely stopped, and no message comes when it runs again.
        retrying_ = true;
        SetTimer(dialog_, kRetryTimer, kRetryMs, nullptr);
        SetEvent(L"The audio service is not running; trying again every second");
        ReadValues();
        ReadMic();
        return;
    }
    // A capture message speaks of the microphone only (FollowMicBinding); the render ones,
    // the communications default among them, of the playback endpoints.
    const bool capture = what >= SORBEL_CAPTURE_ENDPOINTS_CHANGED && what != SORBEL_COMMUNICATIONS_DEFAULT_CHANGED;
    if (!capture) ShowPlaybackChange(what, rebound);
    FollowMicBinding(what);
    ReadValues();
}

void MixerWindow::ShowPlaybackChange(WPARAM what, bool rebound) {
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
}

// The list taken again while the endpoints could not be listed: once they can, the audio
// service is back, and the endpoint bound before is bound again by its id (or the default
// one, when following it).
void MixerWindow::OnRetry() {
    if (!initialized_) return;
    const bool rebound = ListAgain();
    if (listingFailed_) return;
    KillTimer(dialog_, kRetryTimer);
    retrying_ = false;
    RebindMicAfterRestart();
    const std::wstring name = boundEndpoint_.deviceDesc.empty() ? std::wstring(L"unknown") : boundEndpoint_.deviceDesc;
    if (!rebound && following_) FollowDefault();
    if (rebound) {
        SetEvent(L"The audio service restarted; the bound endpoint is bound again: " + name);
    } else if (bound_ && boundListed_) {
        SetEvent(L"The audio service restarted; bound to: " + boundEndpoint_.deviceDesc);
    } else if (bound_) {
        SetEvent(L"The audio service restarted; the bound endpoint is not listed: " + name +
                 L"; choose another endpoint");
    } else {
        const UINT count = static_cast<UINT>(endpoints_.size());
        SetEvent(L"The audio service restarted: " + Number(count) +
                 (count == 1 ? L" playback endpoint" : L" playback endpoints"));
    }
    ReadValues();
}

}  // namespace mixer
