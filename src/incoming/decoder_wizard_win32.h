// The decoder wizard's window: the user copies each part of a split reply
// to the clipboard and presses Next, or picks saved mails with Files... or
// drops them on the window; the rules live in DecoderWizard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "forms/form_win32.h"
#include "incoming/decoder_wizard.h"

class TfrmDecode : public Form, private DecoderWizardWindow {
public:
    TfrmDecode();
    ~TfrmDecode() override;

    Label UseYourOwnMailer, lblPart, lblInstruct;
    Button btnHelp, btnFiles, btnNext, btnCancel;

    void FormCreate();
    void btnNextClick();
    void btnFilesClick();
    // Files to read once the window is up, as if dropped on it.
    void AddFilesWhenShown(std::vector<std::string> paths);
    void btnCancelClick();
    void btnHelpClick();

    int PartNumber() const { return wizard_.PartNumber(); }

protected:
    void BindControls() override;
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    std::string ClipboardText() override;
    void EmptyClipboard() override;
    void ShowStatus(const std::string& text) override;
    bool AcceptUnexpectedPart(const std::string& question) override;
    void ShowError(const std::string& text, bool cancelButton) override;
    void ShowInformation(const std::string& text) override;
    void Beep() override;
    void Pause(int milliseconds) override;
    void CloseWizard() override;
    void Log(const std::vector<std::string>& messages) override;

    DecoderWizard wizard_;
    std::unique_ptr<ReplyFilesInput> files_;
    std::vector<std::string> filesWhenShown_;
    HFONT partFont_ = nullptr;
};

// The wizard while it is open; null otherwise.
extern TfrmDecode* frmDecode;

// Opens a wizard of its own, modal, and frees it when it closes; `files`
// are read as soon as it is up.
void ShowDecoderWizard(std::vector<std::string> files = {});
