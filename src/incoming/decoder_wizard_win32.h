// The decoder wizard's window: the user copies each part of a split reply
// to the clipboard and presses Next; the rules live in DecoderWizard.
#pragma once

#include "forms/form_win32.h"
#include "incoming/decoder_wizard.h"

class TfrmDecode : public Form, private DecoderWizardWindow {
public:
    TfrmDecode();
    ~TfrmDecode() override;

    Label UseYourOwnMailer, lblPart, lblInstruct;
    Button btnHelp, btnNext, btnCancel;

    void FormCreate();
    void btnNextClick();
    void btnCancelClick();
    void btnHelpClick();

    int PartNumber() const { return wizard_.PartNumber(); }

protected:
    void BindControls() override;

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
    HFONT partFont_ = nullptr;
};

// The wizard while it is open; null otherwise.
extern TfrmDecode* frmDecode;

// Opens a wizard of its own, modal, and frees it when it closes.
void ShowDecoderWizard();
