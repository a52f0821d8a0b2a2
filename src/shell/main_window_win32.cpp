/*
 * Builds and runs the program's main window. The constructor registers it as the global frmProps
 * and hooks its form events. BindControls ties the dialog's controls to their resource ids, wires
 * their handlers, and then sets up the SMTP client, the tray icon and the six-second timer.
 * FormCreate runs start-up in a fixed order, recording each stage in Checkpoint and loading lists
 * and settings before the controls that show them. Most of the work is handed to the servers_,
 * requests_ and updates_ members; HandleMessage routes window messages to them, and RestartProgram
 * and FormDestroy save the lists before the window goes.
 */
#include "shell/main_window_win32.h"

#include "base/file_util.h"
#include "base/platform.h"
#include "base/scope_guard.h"
#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "forms/file_dialogs_win32.h"
#include "requests/list_files.h"
#include "resource.h"
#include "shell/command_line_win32.h"
#include "base/debug_log.h"
#include "shell/globals.h"
#include "base/help.h"
#include "shell/tips_window_win32.h"

static_assert(QUILLO_HINT_BASE == kHintStringBase, "hints are found by their control id");

// Set by the constructor and cleared by the destructor only while it still points at that window.
TfrmProps* frmProps = nullptr;
std::string TfrmProps::RasLibraryName = "rasapi32.dll";

namespace {

// Six seconds per tick; the timer's kTicksPerDay of 14400 relies on it, since 14400 × 6 s = 86400
// s, one day.
constexpr UINT kTimerInterval = 6000;

// The window's font made bold, or scaled by `percent`.
HFONT VariantOf(HFONT font, bool bold, int percent)
{
    LOGFONTA lf{};
    // A null font, which WM_GETFONT returns for a window on the system font, falls back to the
    // stock GUI font.
    GetObjectA(font ? font : GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    if (bold) lf.lfWeight = FW_BOLD;
    // MulDiv rounds to the nearest integer and keeps the sign, so a height of -12 at 85 percent
    // gives -10; at 100 it is unchanged.
    lf.lfHeight = MulDiv(lf.lfHeight, percent, 100);
    // The caller owns the new font; the window keeps its two in boldFont_ and smallFont_ and
    // deletes them in its destructor.
    return CreateFontIndirectA(&lf);
}

void SetFont(Control& control, HFONT font)
{
    // WM_SETFONT leaves the font owned by the caller, so these fonts must live as long as the
    // controls; FALSE skips an immediate redraw.
    SendMessageA(control.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

}  // namespace

TfrmProps::TfrmProps()
    : Form("TfrmProps", IDD_PROPS), CommandLine(CommandLineText()), PopupMenu1(IDM_PopupMenu1),
      PopupMenu2(IDM_PopupMenu2)
{
    frmProps = this;
    // Lets the tips window save its settings and switch the tray icon through this window; the
    // destructor clears these hooks again.
    SetTipsWindowHooks({[this] { SaveTipSettings(); }, [this](bool active) { SetTrayIconActive(active); }});
    OnCreate = [this] { FormCreate(); };
    OnShow = [this] { FormShow(); };
    OnCloseQuery = [this] { return FormCloseQuery(); };
    OnResize = [this] { FormResize(); };
    OnDestroy = [this] { FormDestroy(); };
    OnKeyDown = [this](WORD& key, ShiftState shift) { FormKeyDown(key, shift); };
    KeyPreview = true;
}

TfrmProps::~TfrmProps()
{
    // Another window that registered since is left alone: only this window's own registration and
    // hooks are undone.
    if (frmProps == this) {
        frmProps = nullptr;
        SetTipsWindowHooks({});
    }
    if (boldFont_) DeleteObject(boldFont_);
    if (smallFont_) DeleteObject(smallFont_);
}

void TfrmProps::BindControls()
{
    // Constructing the guard ends this process when another copy of the
    // program runs (it brings that copy's window forward first).
    TJustOne32 JustOne321;
    SetClientSize(640, 342);
    // Controls are bound before handlers are attached to them, and SetUpComponents, which starts
    // the timer, runs last so the first tick finds everything bound.
    BindPages();
    WireHandlers();
    SetUpComponents();
}

void TfrmProps::BindPages()
{
    Bind(PageControl1, IDC_PageControl1);
    // The order here must match the Page enum, because FormCreate selects the first page by
    // pgGeneral's index.
    PageControl1.CreatePages({IDD_PAGE_GENERAL, IDD_PAGE_DETAILS, IDD_PAGE_SERVERS,
                              IDD_PAGE_HISTORY, IDD_PAGE_QUEUE, IDD_PAGE_HOTLIST, IDD_PAGE_PREFS,
                              IDD_PAGE_FRIEND, IDD_PAGE_ABOUT});
    Bind(btnOk, IDC_btnOk);
    Bind(btnCancel, IDC_btnCancel);
    Bind(btnUnload, IDC_btnUnload);
    Bind(btnHelp, IDC_btnHelp);
    Bind(btnDecoderTools, IDC_btnDecoderTools);
    Bind(optEnabled, IDC_optEnabled);
    Bind(optConfirm, IDC_optConfirm);
    Bind(chkCheckHistory, IDC_chkCheckHistory);
    Bind(txtURL, IDC_txtURL);
    Bind(btnGo, IDC_btnGo);
    Bind(chkShowTips, IDC_chkShowTips);
    Bind(btnNow, IDC_btnNow);
    Bind(btnFetchReplies, IDC_btnFetchReplies);
    Bind(lblEmail, IDC_lblEmail);
    Bind(txtEmail, IDC_txtEmail);
    Bind(lblSMTP, IDC_lblSMTP);
    Bind(txtSMTP, IDC_txtSMTP);
    Bind(btnAdvanced, IDC_btnAdvanced);
    Bind(cboHTTPServersPages, IDC_cboHTTPServersPages);
    Bind(infoHTTPServersPages, IDC_infoHTTPServersPages);
    Bind(cboHTTPServersBinary, IDC_cboHTTPServersBinary);
    Bind(infoHTTPServersBinary, IDC_infoHTTPServersBinary);
    Bind(cboFTPservers, IDC_cboFTPservers);
    Bind(infoFTPservers, IDC_infoFTPservers);
    Bind(lstHistory, IDC_lstHistory);
    Bind(chkOnFailure, IDC_chkOnFailure);
    Bind(chkNotEnabled, IDC_chkNotEnabled);
    Bind(chkNever, IDC_chkNever);
    Bind(lstQueue, IDC_lstQueue);
    Bind(btnSend, IDC_btnSend);
    Bind(btnSendAndWait, IDC_btnSendAndWait);
    Bind(txtLookFor, IDC_txtLookFor);
    Bind(btnSearch, IDC_btnSearch);
    Bind(lstHot, IDC_lstHot);
    Bind(btnRequest, IDC_btnRequest);
    Bind(optBinaryFormat, IDC_optBinaryFormat);
    Bind(chkNoSplit, IDC_chkNoSplit);
    Bind(lblChunkSize, IDC_lblChunkSize);
    Bind(medChunksize, IDC_medChunksize);
    Bind(chkWaitAfterSend, IDC_chkWaitAfterSend);
    Bind(lblWaitMinutes, IDC_lblWaitMinutes);
    Bind(medWaitMinutes, IDC_medWaitMinutes);
    Bind(lblDialEntry, IDC_lblDialEntry);
    Bind(cboDialEntry, IDC_cboDialEntry);
    Bind(txtFName, IDC_txtFName);
    Bind(txtFemail, IDC_txtFemail);
    Bind(txtMyName, IDC_txtMyName);
    Bind(btnFSend, IDC_btnFSend);
    Bind(VersionLabel2, IDC_VersionLabel2);
    VersionLabel2.InfoPrefix = "Quillo, Copyright (C) 2026 the Quillo developers. Version:";
    // Refreshed after the prefix is set so that the label shows it.
    VersionLabel2.Refresh();
    const auto font = reinterpret_cast<HFONT>(SendMessageA(Handle(), WM_GETFONT, 0, 0));
    boldFont_ = VariantOf(font, true, 100);
    SetFont(VersionLabel2, boldFont_);
    // The gateway descriptions are long texts in small panels.
    smallFont_ = VariantOf(font, false, 85);
    for (Label* info : {&infoHTTPServersPages, &infoHTTPServersBinary, &infoFTPservers})
        SetFont(*info, smallFont_);
}

void TfrmProps::WireHandlers()
{
    btnOk.OnClick = [this] { btnOkClick(); };
    btnCancel.OnClick = [this] { btnCancelClick(); };
    btnUnload.OnClick = [this] { btnUnloadClick(); };
    btnHelp.OnClick = [this] { btnHelpClick(); };
    btnDecoderTools.OnClick = [this] { btnDecoderToolsClick(); };
    PageControl1.OnChange = [this] { UpdateControlStates(); };
    optEnabled.OnClick = [this] { UpdateTrayIcon(); };
    // While FillPreferences loads the Preferences page, the change events it triggers do not run
    // UpdateControlStates.
    auto update = [this] {
        if (!fillingPreferences_) UpdateControlStates();
    };
    chkNoSplit.OnClick = update;
    medChunksize.OnChange = update;
    // The program sets the box while loading: only the user's change counts.
    chkNever.OnUserClick = update;
    txtFName.OnChange = update;
    txtFemail.OnChange = update;
    txtMyName.OnChange = update;
    txtLookFor.OnChange = [this] { txtLookForChange(); };
    lstHot.OnClick = update;
    // The history, queue and hot-list menus are wired by the request pipeline itself.
    requests_.WireListCommands();

    chkShowTips.OnClick = [this] { chkShowTipsClick(); };
    txtEmail.OnChange = [this] { txtEmailChange(); };
    txtSMTP.OnChange = [this] { txtSMTPChange(); };
    btnAdvanced.OnClick = [this] { btnAdvancedClick(); };
    cboHTTPServersPages.OnChange = [this] { UpdateServerInfo(); };
    cboHTTPServersBinary.OnChange = [this] { UpdateServerInfo(); };
    cboFTPservers.OnChange = [this] { UpdateServerInfo(); };
    // One handler serves all three description panels; the ServerKind tells which gateway list to
    // describe.
    infoHTTPServersPages.OnClick = [this] { infoHTTPServersPagesClick(ServerKind::Pages); };
    infoHTTPServersBinary.OnClick = [this] { infoHTTPServersPagesClick(ServerKind::Binary); };
    infoFTPservers.OnClick = [this] { infoHTTPServersPagesClick(ServerKind::Ftp); };

    btnNow.OnClick = [this] { btnNowClick(); };
    btnFetchReplies.OnClick = [this] { btnFetchRepliesClick(); };
    btnSendAndWait.OnClick = [this] { btnSendAndWaitClick(); };
    btnSend.OnClick = [this] { btnSendClick(); };
    btnSearch.OnClick = [this] { btnSearchClick(); };
    btnRequest.OnClick = [this] { btnRequestClick(); };
    btnGo.OnClick = [this] { btnGoClick(); };
    btnFSend.OnClick = [this] { btnFSendClick(); };
}

void TfrmProps::SetUpComponents()
{
    // The SMTP client's stored settings; every send sets Server first.
    msSMTP1.SetWinsockLoaded(true);
    msSMTP1.Server = "mail";
    msSMTP1.DefaultPort = 25;
    msSMTP1.TimeOut = 120;
    msSMTP1.MailMessage = &msMessage1;
    requests_.WireSmtpEvents();
    agRas1.ForceService = false;

    // Each tick runs Timer1Timer: automatic sending and fetching, the stop-flag check and the
    // daily log trim.
    Timer1.OnTimer = [this] { Timer1Timer(); };
    Timer1.SetInterval(kTimerInterval);
    Timer1.SetEnabled(true);

    TrayIconImageBright = LoadIconA(Application.Instance(), MAKEINTRESOURCEA(IDI_QUILLO));
    TrayIconImageDim = LoadIconA(Application.Instance(), MAKEINTRESOURCEA(IDI_TRAY_DIM));
    TrayIconImmageSend = LoadIconA(Application.Instance(), MAKEINTRESOURCEA(IDI_TRAY_SEND));
    TaskIcon1.OnClick = [this] { TaskIcon1Click(); };
    TaskIcon1.OnDblClick = [this] { TaskIcon1DblClick(); };
    TaskIcon1.OnRightClick = [this](int b, ShiftState s, int x, int y) { TaskIcon1RightClick(b, s, x, y); };
    TaskIcon1.SetTaskIconID(0);
    TaskIcon1.SetActive(true);
    // Only the bring-forward message that another copy sends is consumed; returning false lets
    // every other message go on as usual. FormDestroy removes this handler.
    Application.OnMessage = [this](UINT msg, WPARAM, LPARAM) {
        if (msg != BringForwardMessage()) return false;
        BringForward();
        return true;
    };
}

void TfrmProps::Step(int checkpoint) const
{
    Checkpoint = checkpoint;
    // The first steps of start-up each give up the rest of the time slice.
    Sleep(1);
}

void TfrmProps::FormCreate()
{
    // Checkpoint records how far start-up got: 909xx for the early window steps, 90999 once the
    // server lists are done, then 44xx for the later steps.
    Checkpoint = 90901;
    SettingsValid = SuperDebug = DontSendMode = SendingIcon = false;
    QueueSending = SideMessageMode = false;
    TipWindowOpen = false;
    TickCount = 0;
    WriteDebugLog("Cmd:" + CommandLine);
    // "/s" keeps the tip of the day from showing at start-up; "/p" makes the first timer tick show
    // the window if it is still hidden.
    SilentStart = Contains(CommandLine, "/s");
    ShowOnFirstTick = Contains(CommandLine, "/p");
    WriteDebugLog(VersionLabel2.GetInfo());
    Application.OnException = AppException;
    // Files dropped on the window arrive as WM_DROPFILES, which HandleMessage passes to
    // DecodeFiles.
    DragAcceptFiles(Handle(), TRUE);

    Step(90902);
    Application.ProcessMessages();
    Step(90903);
    PageControl1.SetActivePageIndex(pgGeneral);
    Step(90904);
    msSMTP1.LogFileName = ProgramDir + "SMTP.LOG";
    Step(90905);
    // The program starts in the notification area: the main form, the application window and this
    // window are all kept hidden.
    Application.ShowMainForm = false;
    Step(90906);
    ShowWindow(Application.Handle(), SW_HIDE);
    Step(90907);
    Hide();

    updates_.Settle();
    Step(90910);
    {
        // The checkpoint moves to 90999 even when loading the server lists throws.
        const ScopeExit done([] { Checkpoint = 90999; });
        LoadServerLists();
    }

    LoadLists();

    Checkpoint = 4400;
    // The settings must be loaded before the controls below are filled from TipEnabled,
    // prefBinaryFormat, Chunks and ChunkSize.
    LoadSettings();
    Checkpoint = 4401;
    chkShowTips.SetChecked(TipEnabled);
    Checkpoint = 4407;
    requests_.JoinClipboardChain();
    Checkpoint = 4408;
    Checkpoint = 4410;
    if (Contains(CommandLine, "/i")) Hide();
    FillPreferences();
    Checkpoint = 4411;
    Hide();
    Checkpoint = 4412;
    // Run once here because FillPreferences kept it from running while the values were loaded.
    UpdateControlStates();
    Checkpoint = 4413;
    SettingsValid = CheckRequiredFields();
    Checkpoint = 4414;
    // The tip shows at start-up only if tips are on and "/s" was not given.
    if (TipEnabled && !SilentStart) ShowTipOfTheDay();
    Checkpoint = 4415;
    AskNewsletter();
    Checkpoint = 4416;
    // The answer is saved right away, so AskNewsletter finds it already answered at the next
    // start.
    SaveNewsletterState();
    Checkpoint = 4417;
    TrimDebugLog();
}

void TfrmProps::LoadLists() { requests_.LoadLists(); }

// The three Preferences controls take the loaded values. Their change
// handlers stay quiet meanwhile: run half-way, UpdateControlStates would
// read the chunk size from the control before it holds the loaded value.
void TfrmProps::FillPreferences()
{
    fillingPreferences_ = true;
    optBinaryFormat.SetItemIndex(prefBinaryFormat);
    // The box shows the opposite of Chunks: checked means files are not split.
    chkNoSplit.SetChecked(!Chunks);
    medChunksize.SetText(std::to_string(ChunkSize));
    // The reply-wait controls are filled from ReplyWaiting, with the dial-up entries that agRas1
    // lists to choose from.
    replyWaitPage_.Fill(ReplyWaiting, agRas1.Entries());
    fillingPreferences_ = false;
}

void TfrmProps::AskNewsletter()
{
    // Asked only once: a Yes sets nlWanted and a No sets nlDeclined, and either one ends the
    // asking.
    if (NewsLetterRequest != nlNeverAsked) return;
    const char question[] = "We send out a short newsletter by e-mail no more than 12 times a year. "
                            "Would you like to receive it?";
    if (ShowMessageBox(question, mbkQuestion, MB_YESNO) == IDYES) {
        NewsLetterRequest = nlWanted;
        ShowMessageBox("Your request will be sent along with your first file retrieval", mbkInformation, MB_OK);
    } else {
        NewsLetterRequest = nlDeclined;
    }
}

void TfrmProps::LoadServerLists()
{
    servers_.Load();
    // DistInfo is read only after Load, so it reflects the lists that were just read.
    DistInfo = servers_.DistInfo();
}

void TfrmProps::UpdateServerInfo() { servers_.UpdateInfo(prefBinaryFormat, Derived); }

void TfrmProps::cboHTTPServersBinaryChange() { UpdateServerInfo(); }

void TfrmProps::infoHTTPServersPagesClick(ServerKind kind) { servers_.ShowInfo(kind); }

void TfrmProps::RestartProgram()
{
    // The new copy must find the lists as they are now, and this window out
    // of the clipboard chain.
    SaveLists();
    requests_.LeaveClipboardChain();
    // The flag file is written before the new copy is started, so it already exists when that copy
    // runs.
    WriteFileString(ProgramDir + "AllowDuplicateInstance.Flg", "\r");
    // The path is quoted so that a program folder with blanks starts the
    // right file.
    const std::string command = "\"" + ProgramDir + "Quillo.Exe\" " + CommandLineText();
    // The new copy gets the same command-line parameters as this one.
    WinExec(command.c_str(), SW_SHOWNORMAL);
    Destroy();
    // Exits at once with code 0 after the window is destroyed, so no code after a call to
    // RestartProgram ever runs.
    ExitProcess(0);
}

void TfrmProps::SaveLists() { requests_.SaveLists(); }

void TfrmProps::FormDestroy()
{
    // The timer is stopped first so that no tick sends or fetches while the window is being torn
    // down.
    Timer1.SetEnabled(false);
    SaveLists();
    Checkpoint = 90021;
    requests_.LeaveClipboardChain();
    // Removes the icon from the notification area before the window goes.
    TaskIcon1.SetActive(false);
    if (Application.OnMessage) Application.OnMessage = nullptr;
}

bool TfrmProps::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Clipboard-chain messages are tried first; any message the pipeline takes is not looked at
    // here.
    if (requests_.HandleClipboardMessage(msg, wParam, lParam, result)) return true;
    switch (msg) {
    case RequestPipeline::WM_HELDREQUESTS:
        Application.Guard(ClassName(), [this] { requests_.RunHeldRequests(); });
        result = 0;
        return true;
    case WM_DROPFILES: {
        // The dropped names are read from the HDROP before the guarded call and moved into
        // DecodeFiles.
        auto files = DroppedFiles(reinterpret_cast<HDROP>(wParam));
        Application.Guard(ClassName(), [&] { DecodeFiles(std::move(files)); });
        result = 0;
        return true;
    }
    case WM_QUERYENDSESSION:
        // The program never objects to Windows ending the session.
        result = TRUE;
        return true;
    case WM_ENDSESSION:
        // Windows ends the process after this message: save now.
        if (wParam) {
            SaveLists();
            requests_.LeaveClipboardChain();
        }
        result = 0;
        return true;
    default:
        // Returning false lets the form's default handling take the message.
        return false;
    }
}
