// Steps of the main window that belong to parts of the program still to
// come. Each does nothing yet; its part replaces it.
#include "shell/props.h"

void TfrmProps::LoadServerLists() {}
void TfrmProps::LoadSettings() {}
void TfrmProps::SaveSettings() {}
bool TfrmProps::CheckRequiredFields() { return true; }
void TfrmProps::JoinClipboardChain() {}
void TfrmProps::LeaveClipboardChain() {}
void TfrmProps::ShowTipOfTheDay() {}
void TfrmProps::AskNewsletter() {}
void TfrmProps::SaveNewsletterState() {}
bool TfrmProps::DialUpActive() { return false; }
void TfrmProps::SendQueue() {}
void TfrmProps::UpdateTrayIcon() {}
void TfrmProps::cboHTTPServersBinaryChange() {}
void TfrmProps::SetSmtpLogFile(const std::string&) {}
