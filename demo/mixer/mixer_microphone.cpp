// Sorbel Mixer's microphone row: the capture endpoints in a drop-down of their own (drawn as
// the playback one), a capture binding beside the playback binding, its volume and mute, and
// the capture side of the endpoint messages (a microphone unplugged, plugged in again, the
// capture default moving).
//
// The row says what it does in the status bar like the playback controls, but it stays
// quiet where the playback side speaks (at the start, on a refresh, on a playback message),
// so that a microphone never hides what the playback endpoint did.
#include "mixer_window.h"

namespace mixer {

// --- the capture list and binding --------------------------------------------------------

void MixerWindow::ListMicrophones() {
    microphones_.clear();
    HWND combo = Item(IDC_MIC_ENDPOINT);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    const INT count = GetCountCaptureEndpoint();
    if (count < 0) {
        Fail(CallText(L"GetCountCaptureEndpoint"), L"-1");
        return;
    }
    // -1 with capture endpoints listed: there is no default, or it cannot be found.
    const INT defaultIndex = count > 0 ? GetDefaultCaptureEndpointIndex() : -1;
    std::vector<WCHAR> interfaceName(SORBEL_NAME_CHARS), deviceDesc(SORBEL_NAME_CHARS), id(SORBEL_NAME_CHARS);
    for (INT i = 0; i < count; ++i) {
        Endpoint endpoint;
        const std::wstring position = Number(static_cast<unsigned>(i));
        interfaceName[0] = deviceDesc[0] = id[0] = 0;
        if (Call(CallText(L"GetCaptureEndPointName", position),
                 GetCaptureEndPointName(static_cast<UINT>(i), interfaceName.data(), deviceDesc.data()))) {
            endpoint.interfaceName = interfaceName.data();
            endpoint.deviceDesc = deviceDesc.data();
        } else {
            endpoint.deviceDesc = L"Microphone " + position;
            endpoint.interfaceName = L"name unavailable";
        }
        if (Call(CallText(L"GetCaptureEndPointId", position), GetCaptureEndPointId(static_cast<UINT>(i), id.data())))
            endpoint.id = id.data();
        endpoint.isDefault = i == defaultIndex;
        microphones_.push_back(endpoint);
        const LRESULT item =
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(EndpointText(endpoint).c_str()));
        if (item >= 0) SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    }
}

bool MixerWindow::BindMic(UINT index) {
    UnbindMic();
    ownMic_ = OwnSetting();
    const std::wstring binding = CallText(L"InitializeCaptureEndPoint", Number(index));
    if (!Call(binding, InitializeCaptureEndPoint(index, dialog_, SORBEL_MIXER_CAPTURE_MESSAGE))) {
        ReadMic();
        return false;
    }
    micBound_ = true;
    micIndex_ = index;
    micListed_ = index < microphones_.size();
    micEndpoint_ = micListed_ ? microphones_[index] : Endpoint();
    Succeeded(binding);
    ReadMic();
    return true;
}

void MixerWindow::UnbindMic() {
    if (!micBound_) return;
    // NOT_READY: the library has undone the capture binding itself already.
    const INT result = UninitializeCaptureEndPoint();
    if (result != SORBEL_RESULT_NOT_READY) Call(CallText(L"UninitializeCaptureEndPoint"), result);
    micBound_ = false;
    // Messages posted before the unbinding are about a binding that is gone.
    MSG stale;
    while (PeekMessageW(&stale, dialog_, SORBEL_MIXER_CAPTURE_MESSAGE, SORBEL_MIXER_CAPTURE_MESSAGE, PM_REMOVE)) {
    }
}

INT MixerWindow::ListedMicOf(const std::wstring& id) const {
    if (id.empty()) return -1;
    for (UINT i = 0; i < microphones_.size(); ++i)
        if (microphones_[i].id == id) return static_cast<INT>(i);
    return -1;
}

INT MixerWindow::ListedMicDefault() const {
    for (UINT i = 0; i < microphones_.size(); ++i)
        if (microphones_[i].isDefault) return static_cast<INT>(i);
    return -1;
}

void MixerWindow::FollowMicDefault() {
    const INT index = ListedMicDefault();
    if (index < 0) return;
    if (micBound_ && micListed_ && micIndex_ == static_cast<UINT>(index)) return;
    if (BindMic(static_cast<UINT>(index)))
        SetEvent(L"Following the default microphone: " + microphones_[static_cast<UINT>(index)].deviceDesc);
}

// After an endpoint message the library's lists are new (the playback side took them with
// RefreshEndpoints): the capture list is shown again and the bound microphone found in it by
// the library. A capture binding the library no longer finds is lost; a microphone of its id
// listed again is bound in its place. Only the capture kinds speak in the status bar.
void MixerWindow::FollowMicBinding(WPARAM what) {
    ListMicrophones();
    bool rebound = false;
    if (micBound_) {
        const INT at = GetBoundCaptureEndpointIndex();
        micListed_ = at >= 0 && static_cast<UINT>(at) < microphones_.size();
        if (micListed_) {
            micIndex_ = static_cast<UINT>(at);
            micEndpoint_ = microphones_[micIndex_];
        } else {
            const INT again = ListedMicOf(micEndpoint_.id);
            if (again >= 0) rebound = BindMic(static_cast<UINT>(again));
        }
    }
    const bool capture = what == SORBEL_CAPTURE_ENDPOINTS_CHANGED || what == SORBEL_CAPTURE_DEFAULT_CHANGED ||
                         what == SORBEL_BOUND_CAPTURE_ENDPOINT_LOST || what == SORBEL_CAPTURE_NAMES_CHANGED;
    if (capture) {
        std::wstring event;
        switch (what) {
        case SORBEL_CAPTURE_DEFAULT_CHANGED: event = L"The default microphone changed"; break;
        case SORBEL_CAPTURE_NAMES_CHANGED: event = L"Microphone names changed"; break;
        case SORBEL_BOUND_CAPTURE_ENDPOINT_LOST: event = L"The bound microphone is no longer active"; break;
        default: event = L"The microphones changed"; break;
        }
        const UINT count = static_cast<UINT>(microphones_.size());
        SetEvent(event + L": " + Number(count) + (count == 1 ? L" capture endpoint" : L" capture endpoints"));
        if (rebound) SetEvent(L"The bound microphone came back and is bound again: " + micEndpoint_.deviceDesc);
        if (following_ && (what == SORBEL_CAPTURE_DEFAULT_CHANGED || what == SORBEL_BOUND_CAPTURE_ENDPOINT_LOST))
            FollowMicDefault();
        if (micBound_ && !micListed_)
            SetEvent(L"The bound microphone went away: " +
                     (micEndpoint_.deviceDesc.empty() ? std::wstring(L"unknown") : micEndpoint_.deviceDesc) +
                     L"; choose another microphone");
        // With no microphone bound yet (none was there at the start), the default one is.
        if (!micBound_ && !microphones_.empty()) {
            const INT index = ListedMicDefault();
            BindMic(index >= 0 ? static_cast<UINT>(index) : 0);
        }
    }
    ReadMic();
}

// The audio service ran again: every object of the capture binding died with it, so it is
// made again on the microphone of its id (or the default one), quietly: the playback side
// tells of the restart.
void MixerWindow::RebindMicAfterRestart() {
    const std::wstring id = micEndpoint_.id;
    const bool wasBound = micBound_;
    UnbindMic();
    ListMicrophones();
    INT index = wasBound ? ListedMicOf(id) : -1;
    if (index < 0 && (following_ || !wasBound)) index = ListedMicDefault();
    if (index >= 0) BindMic(static_cast<UINT>(index));
    ReadMic();
}

// --- the level -----------------------------------------------------------------------------

void MixerWindow::ReadMic() {
    mic_ = Level();
    if (micBound_ && micListed_) {
        mic_.known = Call(CallText(L"GetCaptureVolume"), GetCaptureVolume(&mic_.volume)) &&
                     Call(CallText(L"GetCaptureMute"), GetCaptureMute(&mic_.mute));
    }
    if (mic_.known) mic_.volume = ownMic_.Shown(mic_.volume);
    ShowMic();
}

// The drop-down chooses the bound microphone where it stands now (nothing when it went), and
// the row is greyed without a capture endpoint, or while its values cannot be read.
void MixerWindow::ShowMic() {
    HWND combo = Item(IDC_MIC_ENDPOINT);
    if (micBound_) SendMessageW(combo, CB_SETCURSEL, micListed_ ? micIndex_ : static_cast<WPARAM>(-1), 0);
    const bool any = !microphones_.empty();
    const bool hadFocus = GetFocus() == combo;
    EnableWindow(combo, any);
    EnableWindow(Item(IDC_MIC_ENDPOINT_LABEL), any);
    if (!any && hadFocus) SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_ENDPOINT)), TRUE);
    const bool enabled = micBound_ && micListed_ && mic_.known;
    ShowLevel(IDC_MIC, IDC_MIC_VALUE, IDC_MIC_MUTE, mic_, enabled);
    EnableWindow(Item(IDC_MIC_LABEL), enabled);
}

// A capture change message carries nothing: the microphone's values are read again.
void MixerWindow::OnCaptureMessage() {
    if (!micBound_) return;
    ++micMessages_;
    ReadMic();
    std::wstring text = L"Microphone message " + Number(micMessages_) + L": ";
    text += mic_.known ? Number(mic_.volume) : std::wstring(L"?");
    if (mic_.known && mic_.mute) text += L" muted";
    SetEvent(text);
}

// --- the user's actions ----------------------------------------------------------------------

void MixerWindow::OnMicCommand(WORD id, WORD code) {
    if (id == IDC_MIC_ENDPOINT && code == CBN_SELCHANGE) {
        const LRESULT item = SendMessageW(Item(IDC_MIC_ENDPOINT), CB_GETCURSEL, 0, 0);
        if (item < 0) return;
        const UINT index = static_cast<UINT>(SendMessageW(Item(IDC_MIC_ENDPOINT), CB_GETITEMDATA, item, 0));
        if ((!micBound_ || !micListed_ || index != micIndex_) && BindMic(index))
            SetEvent(L"Microphone bound: " + micEndpoint_.deviceDesc);
    } else if (id == IDC_MIC_MUTE && code == BN_CLICKED && micBound_) {
        const BOOL mute = IsDlgButtonChecked(dialog_, IDC_MIC_MUTE) == BST_CHECKED;
        const std::wstring call = CallText(L"SetCaptureMute", mute ? L"TRUE" : L"FALSE");
        if (Call(call, SetCaptureMute(mute))) Succeeded(call);
        // What the microphone has now, whether the call took or not.
        ReadMic();
    }
}

void MixerWindow::OnMicScroll() {
    if (!micBound_) return;
    const UINT position = static_cast<UINT>(SendMessageW(Item(IDC_MIC), TBM_GETPOS, 0, 0));
    if (mic_.known && position == mic_.volume) return;
    ownMic_.active = false;
    const std::wstring call = CallText(L"SetCaptureVolume", Number(position));
    const bool set = Call(call, SetCaptureVolume(position));
    if (set) Succeeded(call);
    UINT readBack = 0;
    if (set && GetCaptureVolume(&readBack) == SORBEL_RESULT_OK) {
        ownMic_.active = true;
        ownMic_.chosen = position;
        ownMic_.readBack = readBack;
    }
    ReadMic();
}

}  // namespace mixer
