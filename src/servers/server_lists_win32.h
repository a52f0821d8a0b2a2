// The "Servers" page's three gateway lists: filled from the server file,
// settled at start-up (a gateway the distribution suggests is offered),
// their descriptions, and the request settings that follow from the
// choice. The window hands over its page's controls.
#pragma once

#include <functional>
#include <string>

#include "forms/form_win32.h"
#include "servers/server_directory.h"

class ServerLists {
public:
    // What the lists need of the window: the page's lists and description
    // panels, and the tray icon, which goes while a question is open.
    struct Page {
        ComboBox& pages;
        ComboBox& binary;
        ComboBox& ftp;
        Label& infoPages;
        Label& infoBinary;
        Label& infoFtp;
        std::function<void(bool active)> trayIconActive;
    };

    explicit ServerLists(Page page) : page_(std::move(page)) {}

    ComboBox& List(ServerKind kind);
    // Fills the lists from the server file and settles each one's choice.
    void Load();
    // Each list's choice: the stored one, or the suggested one the user
    // takes (asked once per distribution), else the first.
    void Settle();
    // The description panels and `derived` from the lists' choices.
    void UpdateInfo(int binaryFormat, DerivedSettings& derived);
    // The chosen gateway's whole description, in a message box.
    void ShowInfo(ServerKind kind);
    // The last Settle took a suggested gateway.
    bool SuggestionAccepted() const { return suggestionAccepted_; }
    // The distribution's tag, read by Load; the test message carries it.
    const std::string& DistInfo() const { return distInfo_; }
    // "Use the suggested ...?": the server to use.
    std::string OfferSuggestedServer(const std::string& current, const std::string& suggested,
                                     const std::string& questionName);

private:
    Page page_;
    bool suggestionAccepted_ = false;
    std::string distInfo_;
};

// One key of one gateway, read afresh from the server file; empty when
// the file, section or key is missing.
std::string ReadServerKey(const std::string& server, const std::string& key);
