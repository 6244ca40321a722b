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
// The window's threading contract is in mixer_window.h.
#include "mixer_window.h"

namespace mixer {

UINT ItemHeight(HWND dialog) {
    HDC dc = GetDC(dialog);
    TEXTMETRICW metrics = {};
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(dialog, dc);
    return static_cast<UINT>(metrics.tmHeight + metrics.tmHeight / 3);
}

namespace {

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

}  // namespace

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
    case SORBEL_MIXER_CAPTURE_MESSAGE:
        OnCaptureMessage();
        return TRUE;
    case WM_MEASUREITEM:
        OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_DRAWITEM:
        if (wParam == IDC_ENDPOINT || wParam == IDC_MIC_ENDPOINT) {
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
        } else if (wParam == kRetryTimer) {
            OnRetry();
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
    for (int id : {IDC_MASTER, IDC_SESSION, IDC_MIC}) {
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
        // The microphone first, so that the status bar ends with the playback binding.
        ListMicrophones();
        if (!microphones_.empty()) {
            const INT mic = ListedMicDefault();
            BindMic(mic >= 0 ? static_cast<UINT>(mic) : 0);
        }
        if (!endpoints_.empty()) {
            const INT index = ListedDefault();
            Bind(index >= 0 ? static_cast<UINT>(index) : 0, SORBEL_APP_VOLUME_LINKED);
        }
    }
    ShowBound();
    ShowMode();
    ShowLevels();
    ShowMic();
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
    KillTimer(dialog_, kRetryTimer);
    retrying_ = false;
    Unbind();
    UnbindMic();
    if (initialized_) Uninitialize();
    initialized_ = false;
    MSG stale;
    while (PeekMessageW(&stale, dialog_, SORBEL_MIXER_ENDPOINTS_MESSAGE, SORBEL_MIXER_ENDPOINTS_MESSAGE, PM_REMOVE)) {
    }
}

// The dialog's window class: the standard dialog procedure, with the program's icon.
namespace {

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
}  // namespace mixer

using mixer::MixerWindow;
using mixer::RegisterMixerClass;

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
