// Sorbel Mixer's controls: the values read and shown, the user's actions, and the drawing.
#include "mixer_window.h"

namespace mixer {
namespace {


// Draws `text` in `box` on one line, cut to whole characters with an ellipsis if it does not fit.
void DrawFitted(HDC dc, const std::wstring& text, RECT box) {
    const long maxWidth = box.right - box.left;
    // extents[i] receives the width of the first i + 1 characters. The extra element keeps the
    // array from being empty when the text is.
    std::vector<INT> extents(text.size() + 1, 0);
    SIZE size = {};
    // Without a pointer for the fitting count GDI ignores the maximum extent of 0 and measures the
    // whole string. The widths are those of the font selected in `dc`, so a caller selects its
    // font before calling.
    if (!text.empty()) GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), 0, nullptr, extents.data(), &size);
    SIZE ellipsis = {};
    const wchar_t ellipsisText[] = {static_cast<wchar_t>(textfit::kEllipsis), 0};
    GetTextExtentPoint32W(dc, ellipsisText, 1, &ellipsis);
    // The callback turns a count into a width: for n = 3 it reads extents[2], and n = 0 needs its
    // own answer because there is no element before the first.
    const textfit::Fit fit = textfit::FitToWidth(text.c_str(), text.size(), maxWidth, ellipsis.cx,
                                                 [&](std::size_t n) -> long { return n == 0 ? 0 : extents[n - 1]; });
    std::wstring shown = text.substr(0, fit.keep);
    if (fit.ellipsis) shown += ellipsisText;
    // DT_NOPREFIX draws an ampersand in a device name as it is instead of underlining the next
    // character.
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &box,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

}  // namespace

// --- values ------------------------------------------------------------------------------

// Reads all four values. A value that cannot be read leaves its controls disabled until the
// next binding or refresh.
void MixerWindow::ReadValues() {
    // Both levels are replaced before anything is read, so no number from an earlier read or
    // binding stays on show after a failure.
    master_ = Level();
    session_ = Level();
    if (bound_) {
        // A level is known only when volume and mute were both read; if the volume fails, the mute
        // is not asked for.
        master_.known = Call(CallText(L"GetMainVolume"), GetMainVolume(&master_.volume)) &&
                        Call(CallText(L"GetMainMute"), GetMainMute(&master_.mute));
        session_.known = Call(CallText(L"GetAppVolume"), GetAppVolume(&session_.volume)) &&
                         Call(CallText(L"GetAppMute"), GetAppMute(&session_.mute));
    }
    // From here on `volume` is the number to display rather than the raw reading. OnScroll
    // compares the thumb with this displayed number and fills the record that Shown() works from.
    if (master_.known) master_.volume = ownMaster_.Shown(master_.volume);
    if (session_.known) session_.volume = ownSession_.Shown(session_.volume);
    ShowMode();
    ShowLevels();
}

// The session controls need separate mode as well as a known level. In linked mode the session's
// volume and mute are still shown, but disabled.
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
    // The temporary string from Number() lives until the end of this statement, long enough for
    // SetWindowTextW to read it.
    SetWindowTextW(Item(valueId), level.known ? Number(level.volume).c_str() : L"\u2013");
    CheckDlgButton(dialog_, muteId, level.known && level.mute ? BST_CHECKED : BST_UNCHECKED);
    // A control with the focus keeps it through a disabling, so the focus moves on first.
    const bool hadFocus = GetFocus() == slider || GetFocus() == Item(muteId);
    EnableWindow(slider, enabled);
    EnableWindow(Item(valueId), enabled);
    EnableWindow(Item(muteId), enabled);
    // WM_NEXTDLGCTL with TRUE takes the control's handle and lets the dialog manager move the
    // focus, so its default-button state stays right, which a bare SetFocus does not ensure.
    if (!enabled && hadFocus) SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_ENDPOINT)), TRUE);
}

// These controls depend on endpoints being listed, not on one being bound, so the user can still
// choose an endpoint or a mode after the bound one has gone.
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
    // A message posted before the binding ended can still be in the queue; it is dropped here.
    if (!bound_) return;
    ++changeMessages_;
    ReadValues();
    // Setting a timer that is already running restarts it, so a burst of messages leads to one
    // further read, kSettleMs after the last of them. Handle() stops the timer when it fires.
    SetTimer(dialog_, kSettleTimer, kSettleMs, nullptr);
    // `session` only picks the first word, since both kinds of message read all the values. The
    // result looks like "Master message 3: master 40 muted, session 100".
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
                // The item data, not the position in the drop-down, is the index into endpoints_;
                // OnDrawItem looks its endpoint up the same way.
                const UINT index = static_cast<UINT>(SendMessageW(Item(IDC_ENDPOINT), CB_GETITEMDATA, item, 0));
                // Choosing the endpoint that is already bound does nothing. Once the bound
                // endpoint is no longer listed, boundIndex_ says nothing about the present list,
                // so any choice binds.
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
            // A click on the mode already in force must not tear down and remake the binding.
            if (mode == mode_) break;
            if (bound_ && boundListed_) {
                // The library keeps a binding's window and messages; a new mode is a new binding.
                Bind(boundIndex_, mode);
            } else {
                // A binding whose endpoint went away is of no more use.
                Unbind();
                ShowBound();
                // The mode is remembered although nothing is bound: the next choice in the
                // drop-down passes mode_ to Bind.
                mode_ = mode;
                ShowMode();
                ShowLevels();
            }
        }
        break;
    case IDC_FOLLOW_DEFAULT:
        if (code == BN_CLICKED) {
            following_ = IsDlgButtonChecked(dialog_, IDC_FOLLOW_DEFAULT) == BST_CHECKED;
            if (following_ && initialized_) {
                // The microphone goes first so that the playback endpoint has the last word in the
                // status bar, as in OnInit.
                FollowMicDefault();
                FollowDefault();
            }
        }
        break;
    case IDC_MASTER_MUTE:
    case IDC_SESSION_MUTE:
        if (code == BN_CLICKED && bound_) {
            // The check box's state after the click is the mute the user wants. If the setter
            // fails, ReadValues below puts the box back to what the endpoint reports.
            const BOOL mute = IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
            const std::wstring call = CallText(id == IDC_MASTER_MUTE ? L"SetMainMute" : L"SetAppMute",
                                               mute ? L"TRUE" : L"FALSE");
            if (Call(call, id == IDC_MASTER_MUTE ? SetMainMute(mute) : SetAppMute(mute))) Succeeded(call);
            // What the endpoint has now, whether the call took or not.
            ReadValues();
        }
        break;
    case IDC_MIC_ENDPOINT:
    case IDC_MIC_MUTE:
        OnMicCommand(id, code);
        break;
    case IDCANCEL:  // Esc, or the close box through the dialog manager
        OnClose();
        break;
    default:
        break;
    }
}

// Runs for every trackbar notification that Handle passes on, so during a drag it sets the volume
// again and again, once for each new position.
void MixerWindow::OnScroll(HWND slider) {
    if (slider == Item(IDC_MIC)) {
        OnMicScroll();
        return;
    }
    if (!bound_) return;
    const bool isMaster = slider == Item(IDC_MASTER);
    if (!isMaster && slider != Item(IDC_SESSION)) return;
    const Level& shown = isMaster ? master_ : session_;
    const UINT position = static_cast<UINT>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    // A trackbar also notifies when a drag ends, without having moved. With 43 on show and the
    // thumb at 43 there is nothing to set.
    if (shown.known && position == shown.volume) return;
    OwnSetting& own = isMaster ? ownMaster_ : ownSession_;
    // The old record ends before the new setting is tried, so a failed setter or a failed
    // read-back leaves none active.
    own.active = false;
    const std::wstring call = CallText(isMaster ? L"SetMainVolume" : L"SetAppVolume", Number(position));
    const bool set = Call(call, isMaster ? SetMainVolume(position) : SetAppVolume(position));
    if (set) Succeeded(call);
    UINT readBack = 0;
    // The read-back goes around Call, so its failure is not reported as an outcome; it only leaves
    // the record inactive. Position and read-back are stored separately because they may differ,
    // for instance 43 chosen and 42 read.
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
    // The bold font copies the dialog's current font and changes only the weight. If that font
    // cannot be had, boldFont_ stays null and OnDrawItem draws the default endpoint in the normal
    // weight.
    if (dialogFont != nullptr && GetObjectW(dialogFont, sizeof font, &font) != 0) {
        font.lfWeight = FW_BOLD;
        boldFont_ = CreateFontIndirectW(&font);
    }
}

// ItemHeight gives the text height plus a third: a 15 pixel font makes 20 pixel items. DialogProc
// answers the same request itself while the window has no object attached yet.
void MixerWindow::OnMeasureItem(MEASUREITEMSTRUCT& item) { item.itemHeight = ItemHeight(dialog_); }

// Reached through a posted message, after the dialog manager has given the controls their new
// fonts. The bold font and the item height both derive from the dialog's font, so running earlier
// would keep the old size.
void MixerWindow::OnDpiSettled() {
    MakeFonts();
    HWND combo = Item(IDC_ENDPOINT);
    MEASUREITEMSTRUCT item = {};
    OnMeasureItem(item);
    for (HWND list : {combo, Item(IDC_MIC_ENDPOINT)}) {
        // The drop-down does not ask for its item height again, so it is told. Index -1 sets the
        // closed selection field and index 0 the height of the list's items; both are needed.
        SendMessageW(list, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), item.itemHeight);
        SendMessageW(list, CB_SETITEMHEIGHT, 0, item.itemHeight);
    }
    LayoutStatus();
    InvalidateRect(dialog_, nullptr, TRUE);
}

// One endpoint in a drop-down (playback or capture): the device description (bold for the default endpoint), its
// interface name in grey, and "default" at the right; long names end in an ellipsis.
void MixerWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    // The whole item is repainted whatever the reason for the request, which also wipes an old
    // focus rectangle before a new one is drawn.
    FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF textColor = GetSysColor(disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    // Grey would be hard to read on the highlight colour, so a selected item draws its secondary
    // text in the highlight's own text colour.
    const COLORREF quietColor = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_GRAYTEXT);
    const COLORREF oldColor = SetTextColor(dc, textColor);

    RECT box = item.rcItem;
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const int pad = metrics.tmAveCharWidth / 2 + 2;
    box.left += pad;
    box.right -= pad;

    const bool capture = item.CtlID == IDC_MIC_ENDPOINT;
    const std::vector<Endpoint>& list = capture ? microphones_ : endpoints_;
    // An item number of -1 means the control has no item to draw, as with an empty list or no
    // selection, so no data is asked for.
    const LONG_PTR index = item.itemID == static_cast<UINT>(-1)
                               ? -1
                               : static_cast<LONG_PTR>(SendMessageW(item.hwndItem, CB_GETITEMDATA, item.itemID, 0));
    // This also catches CB_ERR, which is -1, and an index beyond the present list. The placeholder
    // appears only when the list is empty; otherwise just the background is drawn.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        if (list.empty()) {
            SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            DrawFitted(dc, capture ? L"No active capture endpoint" : L"No active playback endpoint", box);
        }
    } else {
        const Endpoint& endpoint = list[static_cast<std::size_t>(index)];
        if (endpoint.isDefault) {
            const wchar_t tag[] = L"default";
            SIZE tagSize = {};
            GetTextExtentPoint32W(dc, tag, lstrlenW(tag), &tagSize);
            RECT tagBox = box;
            tagBox.left = box.right - tagSize.cx;
            SetTextColor(dc, quietColor);
            DrawTextW(dc, tag, -1, &tagBox, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
            // The names get what is left of the tag, less a gap of two pads, so they cannot run
            // into it.
            box.right = tagBox.left - pad * 2;
        }
        // The description first, then the interface name in the room that is left.
        HGDIOBJ oldFont = nullptr;
        if (endpoint.isDefault && boldFont_ != nullptr) oldFont = SelectObject(dc, boldFont_);
        SetTextColor(dc, textColor);
        SIZE descSize = {};
        // Measured with the bold font already selected for the default endpoint, so the width
        // matches what DrawFitted draws.
        GetTextExtentPoint32W(dc, endpoint.deviceDesc.c_str(), static_cast<int>(endpoint.deviceDesc.size()), &descSize);
        const long interfaceRoom = (box.right - box.left) - descSize.cx - pad * 2;
        const long minimumInterface = metrics.tmAveCharWidth * 8;
        RECT descBox = box;
        // The interface name keeps room for about eight characters. In a 300 pixel box with pad 5
        // and average width 6, a description of 200 leaves 90, more than 48, and stays whole; one
        // of 270 leaves 20, so it is cut to 300 - 48 - 10 = 242.
        if (interfaceRoom < minimumInterface) descBox.right = box.right - minimumInterface - pad * 2;
        if (descBox.right < descBox.left) descBox.right = descBox.left;
        DrawFitted(dc, endpoint.deviceDesc, descBox);
        // The normal font comes back before the interface name is drawn, and boldFont_ must not
        // stay selected because MakeFonts and WM_DESTROY delete it.
        if (oldFont != nullptr) SelectObject(dc, oldFont);

        RECT interfaceBox = box;
        // Starts after the narrower of the description and its box: at 200 + 10 for the short
        // description above, at 242 + 10 for the cut one, which leaves exactly the 48 reserved.
        interfaceBox.left = box.left + (descBox.right - box.left < descSize.cx ? descBox.right - box.left : descSize.cx) + pad * 2;
        if (interfaceBox.left < interfaceBox.right) {
            SetTextColor(dc, quietColor);
            DrawFitted(dc, endpoint.interfaceName, interfaceBox);
        }
    }
    if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) DrawFocusRect(dc, &item.rcItem);
    // The device context belongs to the control, so its colour and background mode go back as they
    // were found.
    SetTextColor(dc, oldColor);
    SetBkMode(dc, oldMode);
}

void MixerWindow::LayoutStatus() {
    HWND status = Item(IDC_STATUS);
    RECT client = {};
    GetClientRect(status, &client);
    // The numbers are right edges, and -1 extends the last part to the border: a 400 pixel bar
    // splits at 200. The bar must have its new size already, so the WM_SIZE case forwards the
    // message to it before calling this.
    int parts[2] = {client.right / 2, -1};
    SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
}

}  // namespace mixer
