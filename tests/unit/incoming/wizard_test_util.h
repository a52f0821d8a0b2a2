// The decoder wizard's window and user played by a fake: what the user
// sees and hears, in order, and what goes to the log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "incoming/decoder_wizard.h"

namespace wizardtest {

using Lines = std::vector<std::string>;

class FakeWindow : public DecoderWizardWindow {
public:
    std::string clipboard;
    Lines events;  // what the user saw and heard, in order
    Lines log;
    bool retry = false;  // the answer to the unexpected-part warning
    std::function<void()> onInformation;

    std::string ClipboardText() override { return clipboard; }
    void EmptyClipboard() override { clipboard.clear(); }
    void ShowStatus(const std::string& text) override { events.push_back(text); }
    bool AcceptUnexpectedPart(const std::string& question) override
    {
        events.push_back("warning: " + question);
        return !retry;
    }
    void ShowError(const std::string& text, bool cancelButton) override
    {
        events.push_back("error: " + text + (cancelButton ? " [Cancel]" : " [OK]"));
    }
    void ShowInformation(const std::string& text) override
    {
        events.push_back("information: " + text);
        if (onInformation) onInformation();
    }
    void Beep() override { events.push_back("beep"); }
    void Pause(int) override {}
    void CloseWizard() override { events.push_back("closed"); }
    void Log(const Lines& messages) override { log.insert(log.end(), messages.begin(), messages.end()); }
};

}  // namespace wizardtest
