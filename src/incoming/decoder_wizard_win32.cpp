/*
 * TfrmDecode is the dialog behind the decoder wizard: it turns button clicks, dropped files and a
 * self-posted message into calls on DecoderWizard, and answers the wizard's calls for the
 * clipboard, status line, dialogs and log through its private DecoderWizardWindow side.
 * ShowDecoderWizard builds one form, queues any files to read, publishes it in frmDecode, runs it
 * modally, and on exit clears frmDecode and destroys the window.
 */
#include "incoming/decoder_wizard_win32.h"

#include "base/scope_guard.h"
#include "forms/clipboard_win32.h"
#include "forms/dialogs_win32.h"
#include "forms/file_dialogs_win32.h"
#include "resource.h"
#include "base/debug_log.h"
#include "forms/window_placement_win32.h"

TfrmDecode* frmDecode = nullptr;

namespace {

constexpr int kHelpContext = 21;
constexpr int kWrongPartHelpContext = 9005;
constexpr UINT WM_FILESWHENSHOWN = WM_APP + 40;
const char kMailFilesFilter[] = "Mail files (*.eml;*.txt;*.mbox;*.mbx)\0*.eml;*.txt;*.mbox;*.mbx\0All files (*.*)\0*.*\0";

}  // namespace

// Members start in declaration order, wizard_ before files_, so wizard_.DownloadsFolder() is ready
// here; files_ is null when no ReplyFilesFactory has been installed.
TfrmDecode::TfrmDecode()
    : Form("TfrmDecode", IDD_DECODE),
      wizard_(*this, ProgramDir),
      files_(NewReplyFilesInput(wizard_.DownloadsFolder(), [this](const std::vector<std::string>& lines) { Log(lines); }))
{
    wizard_.SetFilesInput(files_.get());
    OnCreate = [this] { FormCreate(); };
}

TfrmDecode::~TfrmDecode()
{
    if (partFont_) DeleteObject(partFont_);
}

void TfrmDecode::BindControls()
{
    // 409 by 161 at 96 DPI; its controls grow with the dialog font.
    SetClientSize(ScaledToScreen(409), ScaledToScreen(161));
    PlaceForm(Handle(), 0.5, 0.5);
    Bind(UseYourOwnMailer, IDC_UseYourOwnMailer);
    Bind(lblPart, IDC_lblPart);
    Bind(lblInstruct, IDC_lblInstruct);
    Bind(btnHelp, IDC_DecodeHelp);
    Bind(btnFiles, IDC_btnFiles);
    Bind(btnNext, IDC_btnNext);
    Bind(btnCancel, IDC_DecodeCancel);
    btnNext.SetDefault(true);
    btnCancel.SetCancel(true);
    btnHelp.OnClick = [this] { btnHelpClick(); };
    btnNext.OnClick = [this] { btnNextClick(); };
    btnFiles.OnClick = [this] { btnFilesClick(); };
    // Files... and dropping are offered only when a files input exists, since the wizard's
    // AddFiles ignores paths without one.
    btnFiles.SetEnabled(files_ != nullptr);
    DragAcceptFiles(Handle(), files_ != nullptr);
    btnCancel.OnClick = [this] { btnCancelClick(); };
    // The part asked for stands out: bold, half as large again.
    LOGFONTA font{};
    // lfHeight is usually negative (a character height), and the sign survives the scaling: -12
    // becomes -18.
    GetObjectA(reinterpret_cast<HFONT>(SendMessageA(Handle(), WM_GETFONT, 0, 0)), sizeof font, &font);
    font.lfWeight = FW_BOLD;
    font.lfHeight = font.lfHeight * 3 / 2;
    // The font lives as long as the form: the destructor deletes it.
    partFont_ = CreateFontIndirectA(&font);
    SendMessageA(lblPart.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(partFont_), FALSE);
}

void TfrmDecode::FormCreate()
{
    wizard_.Open();
}

void TfrmDecode::btnNextClick()
{
    wizard_.Next();
}

void TfrmDecode::btnFilesClick()
{
    wizard_.AddFiles(OpenFilesDialog(Handle(), "Saved replies", kMailFilesFilter));
}

void TfrmDecode::AddFilesWhenShown(std::vector<std::string> paths)
{
    filesWhenShown_ = std::move(paths);
    // Posting defers the reading to the message loop, so the files are read once ShowModal runs;
    // an empty list posts nothing.
    if (!filesWhenShown_.empty()) PostMessageA(Handle(), WM_FILESWHENSHOWN, 0, 0);
}

bool TfrmDecode::HandleMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result)
{
    if (msg == WM_DROPFILES) {
        wizard_.AddFiles(DroppedFiles(reinterpret_cast<HDROP>(wParam)));
    } else if (msg == WM_FILESWHENSHOWN) {
        std::vector<std::string> paths;
        // Swapping empties the queue before reading, so a second posted message finds nothing to
        // add again.
        paths.swap(filesWhenShown_);
        wizard_.AddFiles(paths);
    } else {
        return false;
    }
    result = 0;
    return true;
}

void TfrmDecode::btnCancelClick()
{
    // Cancel closes with mrYes, and a finished decode with mrOk through CloseWizard.
    Close(mrYes);
}

void TfrmDecode::btnHelpClick()
{
    Application.HelpContext(kHelpContext);
}

std::string TfrmDecode::ClipboardText()
{
    return clipboard::Text();
}

void TfrmDecode::EmptyClipboard()
{
    clipboard::Clear();
}

void TfrmDecode::ShowStatus(const std::string& text)
{
    lblPart.SetText(text);
    UpdateWindow(lblPart.Handle());  // shown before the long work that follows
}

bool TfrmDecode::AcceptUnexpectedPart(const std::string& question)
{
    // Retry gives false, and Next then returns without taking the clipboard's part.
    return MessageDlg(question, mtWarning, mbRetry | mbIgnore | mbHelp, kWrongPartHelpContext) != mrRetry;
}

void TfrmDecode::ShowError(const std::string& text, bool cancelButton)
{
    MessageDlg(text, mtError, cancelButton ? mbCancel : mbOK, 0);
}

void TfrmDecode::ShowInformation(const std::string& text)
{
    MessageDlg(text, mtInformation, mbOK, 0);
}

void TfrmDecode::Beep()
{
    MessageBeep(MB_OK);
}

void TfrmDecode::Pause(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}

void TfrmDecode::CloseWizard()
{
    Close(mrOk);
}

void TfrmDecode::Log(const std::vector<std::string>& messages)
{
    try {
        WriteDebugLogLines(messages);
    } catch (...) {
        // A log that cannot be written must not cost the user the file.
    }
}

void ShowDecoderWizard(std::vector<std::string> files)
{
    TfrmDecode wizard;
    // Create comes first: AddFilesWhenShown posts to the window's handle.
    wizard.Create();
    wizard.AddFilesWhenShown(std::move(files));
    frmDecode = &wizard;
    // The guard clears frmDecode and destroys the window even when ShowModal throws.
    const ScopeExit closed([&wizard] {
        frmDecode = nullptr;
        wizard.Destroy();
    });
    wizard.ShowModal();
}
