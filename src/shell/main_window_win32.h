// The main window: a tabbed settings notebook that stays hidden while the
// program lives in the notification area, and the owner of the shared
// components.
#pragma once

#include "forms/form_win32.h"
#include "mail/dialup_win32.h"
#include "mail/message.h"
#include "mail/smtp_client_win32.h"
#include "requests/compose.h"
#include "replies/reply_fetch_win32.h"
#include "replies/reply_wait_page_win32.h"
#include "requests/list_writer.h"
#include "requests/request_pipeline_win32.h"
#include "requests/request_state.h"
#include "servers/server_directory.h"
#include "servers/server_lists_win32.h"
#include "servers/update_installer_win32.h"
#include "base/settings.h"
#include "shell/auto_sender_win32.h"
#include "shell/single_instance_win32.h"
#include "shell/smtp_settings_win32.h"
#include "shell/tray_icon_win32.h"
#include "requests/progress_window_win32.h"
#include "shell/version_label_win32.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct ReplyFetchOutcome;

class TfrmProps : public Form {
public:
    TfrmProps();
    ~TfrmProps() override;

    // The joined command-line parameters; tests set it before Create.
    std::string CommandLine;

    // Controls, named as on the window.
    PageControl PageControl1;
    Button btnOk, btnCancel, btnUnload, btnHelp, btnDecoderTools;
    RadioGroup optEnabled, optConfirm, optBinaryFormat;
    CheckBox chkCheckHistory, chkShowTips, chkOnFailure, chkNotEnabled, chkNever, chkNoSplit;
    Edit txtURL, txtEmail, txtSMTP, txtLookFor, medChunksize, txtFName, txtFemail, txtMyName;
    Button btnGo, btnNow, btnSend, btnSearch, btnRequest, btnFSend, btnAdvanced;
    Label lblEmail, lblSMTP, lblChunkSize;
    ComboBox cboHTTPServersPages, cboHTTPServersBinary, cboFTPservers;
    Label infoHTTPServersPages, infoHTTPServersBinary, infoFTPservers;
    ListBox lstHistory, lstQueue, lstHot;
    TVersionLabel VersionLabel2;
    Timer Timer1;
    TTaskIcon TaskIcon1;
    // The request mail and the SMTP client that sends it.
    TmsMessage msMessage1;
    TmsSMTP msSMTP1;
    // The dial-up library the component loads; tests point it at a stand-in.
    static std::string RasLibraryName;
    // Tells whether a dial-up connection is up.
    TagRas agRas1{RasLibraryName};
    // The three tray images: enabled, disabled, sending.
    HICON TrayIconImageBright = nullptr, TrayIconImageDim = nullptr, TrayIconImmageSend = nullptr;

    // Pages, in order.
    enum Page { pgGeneral, pgDetails, pgServers, pgHistory, pgQueue, pgHotList, pgPrefs,
                pgFriend, pgAbout };

    // Event handlers.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormResize();
    void FormDestroy();
    void FormKeyDown(WORD& key, ShiftState shift);
    void btnOkClick();
    void btnCancelClick();
    void btnUnloadClick();
    void btnHelpClick();
    // Opens the decoder wizard with the main window hidden
    // (main_window_decoder_win32.cpp).
    void btnDecoderToolsClick();
    // Files dropped on the window open the wizard with them.
    void DecodeFiles(std::vector<std::string> files);
    void mnuHelpClick();
    void Timer1Timer();

    void UpdateControlStates();

    // The tray icon (main_window_tray_win32.cpp).
    void UpdateTrayIcon();
    void SetTrayIconActive(bool active);
    void TaskIcon1Click();
    void TaskIcon1DblClick();
    void TaskIcon1RightClick(int button, ShiftState shift, int x, int y);
    // Shows the window when a second copy of the program asks for it.
    void BringForward();
    void btnNowClick();

    // Settings (main_window_settings_win32.cpp).
    void LoadSettings();
    void SaveSettings();
    void SaveTipSettings();
    void SaveNewsletterState();
    bool CheckRequiredField(Edit& edit, const Label& label, int helpContext);
    bool CheckRequiredFields();
    void chkShowTipsClick();
    void txtEmailChange();
    void txtSMTPChange();
    // The mail server's port, security and login ("Advanced...").
    SmtpSettings Smtp;
    void btnAdvancedClick();
    // Writes the dialog's settings to the settings file as its OK is pressed.
    void StoreAdvancedSettings();
    // Hands them to the SMTP client before a send; a flush's session pipelines.
    void ApplySmtpSettings(bool flushSession = false);
    // Where the replies are fetched from (also under "Advanced...").
    IncomingMailSettings IncomingMail;

    // Fetching the replies (main_window_replies_win32.cpp): at once from
    // "Fetch Replies", or by the timer while a connection is up.
    Button btnFetchReplies;
    void btnFetchRepliesClick();
    // False when a send or another fetch runs, or nothing is set up. With
    // `wait`, the session stays open for the replies still to come.
    bool FetchReplies(bool asked, std::optional<ReplyFetchWait> wait = std::nullopt);
    // Send and Wait for Replies (main_window_replies_win32.cpp): the queue
    // sent, then one session that waits for the replies to what it sent,
    // on a line dialled for it when none is up.
    Button btnSendAndWait;
    CheckBox chkWaitAfterSend;
    Label lblWaitMinutes, lblDialEntry;
    Edit medWaitMinutes;
    ComboBox cboDialEntry;
    ReplyWaitSettings ReplyWaiting;
    void btnSendAndWaitClick();
    // A fetch is running: nothing may be sent meanwhile.
    bool Fetching() const { return fetching_; }
    // The progress window while a send or a fetch runs, or none.
    TfrmProgress* Progress() const { return requests_.Progress(); }

    // The gateway lists (src/servers/server_lists_win32.h): the page's
    // handlers call into them.
    void LoadServerLists();
    void UpdateServerInfo();
    void cboHTTPServersBinaryChange();
    void infoHTTPServersPagesClick(ServerKind kind);
    // The request settings that follow the chosen gateways.
    DerivedSettings Derived;

    [[noreturn]] void RestartProgram();

    // Update files (src/servers/update_installer_win32.h): an update copied
    // to the clipboard replaces data files and restarts the program.
    void ProcessUpdateFile(const std::string& text) { updates_.Process(text); }

    // The request pipeline (src/requests/request_pipeline_win32.h): the
    // window's handlers and the frame call into it.
    RequestPipeline& Requests() { return requests_; }
    using SendResult = RequestPipeline::SendResult;
    void CaptureUrl(const std::string& url) { requests_.CaptureUrl(url); }
    bool SendBusy() const { return requests_.SendBusy(); }
    bool DialUpActive() { return requests_.DialUpActive(); }
    bool FlushQueue() { return requests_.FlushQueue(); }
    void QueueRequest(const std::string& url) { requests_.QueueRequest(url); }
    void AddHistoryEntry(const std::string& gateway, const std::string& url)
    {
        requests_.AddHistoryEntry(gateway, url);
    }
    bool PrepareRequest(const std::string& url) { return requests_.PrepareRequest(url); }
    void SendTestMessage() { requests_.SendTestMessage(); }
    bool TestMessageSent() const { return requests_.TestMessageSent(); }
    void btnGoClick() { requests_.btnGoClick(); }
    void btnFSendClick() { requests_.btnFSendClick(); }
    void btnSendClick() { requests_.btnSendClick(); }
    void btnSearchClick() { requests_.btnSearchClick(); }
    void btnRequestClick() { requests_.btnRequestClick(); }
    void txtLookForChange() { requests_.txtLookForChange(); }
    void mnuShowDetailClick() { requests_.mnuShowDetailClick(); }
    void mnuDeletefromHistoryClick() { requests_.mnuDeletefromHistoryClick(); }
    void mnuRequestAgainClick() { requests_.mnuRequestAgainClick(); }
    void Delete1Click() { requests_.Delete1Click(); }
    void RequestNow1Click() { requests_.RequestNow1Click(); }
    void DeleteAll1Click() { requests_.DeleteAll1Click(); }
    PopupMenu PopupMenu1, PopupMenu2;
    // Whether the history was loaded; a list never loaded is never written
    // back, so a failed start cannot empty the stored files.
    bool HistoryLoaded() const { return requests_.HistoryLoaded(); }

protected:
    void BindControls() override;
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BindPages();
    void WireHandlers();
    // Waits for the replies to what the last flush sent.
    void WaitForFlushReplies(bool asked);
    // What a user changes to make another automatic flush worth trying.
    std::string AutoSendState();
    // The SMTP client, dial-up, timer and tray icon.
    void SetUpComponents();
    // One step of start-up: its checkpoint, then a short pause.
    void Step(int checkpoint) const;
    void LoadLists();
    void SaveLists();
    void FillPreferences();
    void LoadSmtpSettings(const ProfileFile& ini);
    void SaveSmtpSettings(ProfileFile& ini);
    void LoadIncomingSettings(const ProfileFile& ini);
    void SaveIncomingSettings(ProfileFile& ini);
    void FetchRepliesAutomatically();
    ReplyFetchOutcome RunFetch(bool asked, std::optional<ReplyFetchWait> wait);
    void ReportFetch(const ReplyFetchOutcome& outcome, bool asked);
    bool fetching_ = false;
    // GetTickCount of the timer's last fetch.
    DWORD lastAutoFetch_ = 0;
    bool AskToggle(const char* question, bool state) const;
    void ShowChunkSizeError();
    void AskNewsletter();

    // Settings never loaded are never written: a failed start must not
    // replace the stored ones with the built-in defaults.
    bool settingsLoaded_ = false;
    bool fillingPreferences_ = false;
    // Whether Quillo is enabled, as the tray icon last showed it.
    bool trayEnabled_ = true;
    HFONT boldFont_ = nullptr;
    HFONT smallFont_ = nullptr;
    // The rooms the window's handlers call into.
    ServerLists servers_{{cboHTTPServersPages, cboHTTPServersBinary, cboFTPservers, infoHTTPServersPages,
                          infoHTTPServersBinary, infoFTPservers, [this](bool active) { SetTrayIconActive(active); }}};
    ReplyWaitPage replyWaitPage_{{medWaitMinutes, chkWaitAfterSend, cboDialEntry}};
    RequestPipeline requests_{{optEnabled, optConfirm, chkCheckHistory, chkOnFailure, chkNotEnabled, chkNever, txtURL,
                               txtEmail, txtSMTP, txtLookFor, txtFName, txtFemail, txtMyName, cboHTTPServersPages,
                               cboHTTPServersBinary, cboFTPservers, lstHistory, lstQueue, lstHot, PopupMenu1,
                               PopupMenu2, msMessage1, msSMTP1, agRas1, Derived, [this] { return Handle(); },
                               [this] { UpdateControlStates(); }, [this] { return Fetching(); },
                               [this](bool flushSession) { ApplySmtpSettings(flushSession); }, [this] { SaveNewsletterState(); },
                               [this](const std::string& text) { ProcessUpdateFile(text); },
                               [this] { mnuHelpClick(); }}};
    AutoSender autoSender_{{[this] {
                                 return optConfirm.ItemIndex() == cfQueue && lstQueue.Items().Count() > 0 &&
                                        !SendBusy();
                             },
                             [this] { return DialUpActive(); }, [this] { return FlushQueue(); },
                             [this](bool sending) {
                                 SendingIcon = sending;
                                 UpdateTrayIcon();
                             },
                             [this] { return AutoSendState(); }}};
    UpdateInstaller updates_{{[this] { return SendBusy(); }, [this] { return Handle(); }, [this] { RestartProgram(); }}};
};

// The one main window, while it exists.
extern TfrmProps* frmProps;
