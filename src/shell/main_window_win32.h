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
#include "servers/server_directory.h"
#include "servers/server_lists_win32.h"
#include "servers/update_installer_win32.h"
#include "base/settings.h"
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
    // Hands them to the SMTP client before a send.
    void ApplySmtpSettings();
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
    TfrmProgress* Progress() const { return progress_.get(); }

    // Requests (main_window_requests_win32.cpp): composes the URL's request into
    // msMessage1 and sets the sender and SMTP server whatever the result.
    bool PrepareRequest(const std::string& url);
    // Whether a dial-up connection is active; any failure counts as none.
    bool DialUpActive();
    RequestSettings CurrentRequestSettings() const;

    // The gateway lists (src/servers/server_lists_win32.h): the page's
    // handlers call into them.
    void LoadServerLists();
    void UpdateServerInfo();
    void cboHTTPServersBinaryChange();
    void infoHTTPServersPagesClick(ServerKind kind);
    // The request settings that follow the chosen gateways.
    DerivedSettings Derived;

    [[noreturn]] void RestartProgram();

    // The clipboard watcher (main_window_clipboard_win32.cpp).
    void JoinClipboardChain();
    void LeaveClipboardChain();
    // The next window of the clipboard chain; null when this one is last.
    HWND NextClipboardViewer = nullptr;

    // Update files (src/servers/update_installer_win32.h): an update copied
    // to the clipboard replaces data files and restarts the program.
    void ProcessUpdateFile(const std::string& text) { updates_.Process(text); }

    // The request pipeline (main_window_pipeline_win32.cpp). Inside, a send
    // ends in one of four ways; only a sent request counts as done.
    enum class SendResult { Sent, Shown, NothingToSend, Failed };
    void CaptureUrl(const std::string& url);
    bool CheckDuplicate(const std::string& url, const ListBox& list);
    bool ConfirmRequest(const std::string& url, const std::string& verb);
    bool AskRequest(const std::string& url, const std::string& verb);
    SendResult SendRequest(const std::string& url);

    // Side messages (main_window_side_messages_win32.cpp): no status, no
    // progress, no history; never while another send runs.
    SendResult SendSideMessage(bool newsletterCopy, const std::string& to, const std::string& subject,
                               const std::string& body);
    void SendTestMessage();
    bool TestMessageSent() const;
    void btnFSendClick();
    void btnGoClick();
    void msSMTP1MailSent();
    void msSMTP1MailRefused(const std::string& reply);
    // A request, a queue flush or a side message is being sent: nothing
    // else may start one.
    bool SendBusy() const;

    // The lists (main_window_lists_win32.cpp).
    void AddHistoryEntry(const std::string& gateway, const std::string& url);
    void QueueRequest(const std::string& url);
    void RemoveFromQueue(const std::string& url);
    void SendQueue();
    // Sends the queue until an entry fails; false when one did.
    bool FlushQueue();
    void mnuShowDetailClick();
    void mnuDeletefromHistoryClick();
    void mnuRequestAgainClick();
    void Delete1Click();
    void RequestNow1Click();
    void DeleteAll1Click();
    void btnSendClick();
    void txtLookForChange();
    void btnSearchClick();
    void btnRequestClick();
    PopupMenu PopupMenu1, PopupMenu2;
    // Where the next hot-list search starts.
    int HotSearchPos = 0;

    // Whether the three lists were loaded; a list never loaded is never
    // written back, so a failed start cannot empty the stored files.
    bool HistoryLoaded() const { return historyLoaded_; }

    // Posted when a send has ended with requests held back.
    static constexpr UINT WM_HELDREQUESTS = WM_APP + 2;

protected:
    void BindControls() override;
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void BindPages();
    void WireHandlers();
    void WireListCommands();
    void WireSmtpEvents();
    void CaptureWhileEnabled(const std::string& url);
    void CaptureWhileDisabled(const std::string& url);
    // Where a request came from decides the rules it meets.
    enum class RequestSource { Capture, HotList, History };
    void HoldRequest(RequestSource source, const std::string& url);
    void RunRequest(RequestSource source, const std::string& url);
    void RequestHotUrl(const std::string& url);
    void RequestAgain(const std::string& url);
    // A command that cannot start while something is being sent says so.
    bool RefusedWhileBusy();
    // Called whenever a send ends: the requests held back meanwhile are
    // taken up once nothing is being sent any more.
    void SendEnded();
    void RunHeldRequests();
    std::optional<std::string> NextToSend(const std::set<std::string>& tried);
    void FreeProgress();
    std::string FirstRecipient() const;
    bool SendQueueEntries();
    bool EndFlushSession();
    void CloseFlushSession();
    void ReportRefusedMails();
    bool MayConnectAgain(const std::string& error) const;
    void ConnectAgain(const std::string& error);
    void Goodbye();
    // Composing reads its files and gateway keys afresh, but once per flush.
    std::string ReadDataFile(const std::string& name) const;
    std::string ReadGatewayKey(const std::string& server, const std::string& key) const;
    SendResult Transmit(const std::string& url);
    SendResult SendFailed(const std::string& error);
    void ShowProgress(const std::string& url);
    void SetProgress(int percent);
    void SmtpStep(const char* status, int percent);
    void ListMouseDown(ListBox& list, PopupMenu& menu, int button, int x, int y);
    void SaveHistory();
    void SaveQueue();
    LRESULT PassOnClipboardNotice(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT ClipboardChainChanged(HWND leaving, HWND following);
    LRESULT ClipboardChanged();
    void ScreenClipboard();
    bool HandleClipboardMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The timer's queue step, and its pause after a failed flush.
    // True when it sent the queue through.
    bool SendQueueAutomatically();
    // Waits for the replies to what the last flush sent.
    void WaitForFlushReplies(bool asked);
    // The requests sent since the flush began, as recorded.
    std::vector<SentRequest> stamped_;
    void PauseAutomaticSending();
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
    bool IsFastDuplicate(const std::string& url) const;
    void SetSenderAndServer();

    // Settings never loaded are never written: a failed start must not
    // replace the stored ones with the built-in defaults.
    bool settingsLoaded_ = false;
    bool historyLoaded_ = false;
    bool queueLoaded_ = false;
    bool fillingPreferences_ = false;
    bool listsSaved_ = false;
    // Whether Quillo is enabled, as the tray icon last showed it.
    bool trayEnabled_ = true;
    std::unique_ptr<TfrmProgress> progress_;
    // A queue flush keeps one progress window from its first send to its
    // end, instead of a new window flashing up for every entry.
    bool flushOwnsProgress_ = false;
    // OnMailSent came: the gateway has the mail, whatever follows.
    bool mailAccepted_ = false;
    // A queue flush sends all its entries through one SMTP session.
    bool flushSession_ = false;
    // The session's entries whose mails went but which the server has not
    // yet said it took, oldest first.
    struct Awaited {
        std::string url, gateway;
    };
    std::deque<Awaited> awaited_;
    // Mails the server took on the current connection.
    int mailsThisConnection_ = 0;
    // A flush's mails refused while later ones went on: entry and reply.
    std::vector<std::pair<std::string, std::string>> refusedMails_;
    // A flush's list files are written beside its sends, all on disk when
    // it ends.
    ListFileWriter listWriter_;
    bool SaveList(const std::string& name, const Strings& list);
    static std::string HistoryFile();
    static std::string QueueFile();
    static std::string SentJournalFile();
    // True when the history and the queue files were written.
    bool WaitForListFiles();
    // A flush journals each sent entry instead of rewriting both lists for
    // it; the lists follow whole when the flush ends (listsBehind_ until
    // then).
    bool listsBehind_ = false;
    void PutInHistory(const std::string& gateway, const std::string& url);
    bool TakeFromQueue(const std::string& url);
    void JournalSentEntry(const Awaited& sent, bool queued);
    void CatchUpWithJournal();
    void FinishJournal(bool listsWritten);
    void TakeUpJournal();
    // A journal that could not go yet, and which lists are whole on the
    // disk since it was left.
    bool journalLeft_ = false;
    bool historyCaughtUp_ = false;
    bool queueCaughtUp_ = false;
    void ListCaughtUp(bool& caughtUp);
    void KeepJournal();
    void RemoveJournal();
    // What composing read during this flush: files by name, gateway keys.
    mutable std::map<std::string, std::string> flushReads_;
    // The status when the connection began to close: a failure report
    // names the last step of the send, not the closing after it.
    std::string statusBeforeClosing_;
    // After a failed automatic flush: what has to change before the next.
    bool autoSendPaused_ = false;
    std::string pausedState_;
    bool sawNoConnection_ = false;
    bool inClipboardChain_ = false;
    // URLs copied, typed or asked for from the lists during a send, in the
    // order they came.
    struct HeldRequest {
        RequestSource source;
        std::string url;
    };
    std::deque<HeldRequest> heldRequests_;
    // Clipboard texts taken when their notices came, not yet screened.
    std::deque<std::string> copiedTexts_;
    // The timer's queue step is running (its report included).
    bool autoSending_ = false;
    // The one-time test message went in this run.
    bool testMessageSentThisRun_ = false;
    HFONT boldFont_ = nullptr;
    HFONT smallFont_ = nullptr;
    // The rooms the window's handlers call into.
    ServerLists servers_{{cboHTTPServersPages, cboHTTPServersBinary, cboFTPservers, infoHTTPServersPages,
                          infoHTTPServersBinary, infoFTPservers, [this](bool active) { SetTrayIconActive(active); }}};
    ReplyWaitPage replyWaitPage_{{medWaitMinutes, chkWaitAfterSend, cboDialEntry}};
    UpdateInstaller updates_{{[this] { return SendBusy(); }, [this] { return Handle(); }, [this] { RestartProgram(); }}};
};

// The one main window, while it exists.
extern TfrmProps* frmProps;
