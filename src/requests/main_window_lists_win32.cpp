// The history, the queue and the hot list of the main window: their
// entries, their commands and the queue flush.
#include "base/file_util.h"
#include "base/platform.h"
#include "base/scope_guard.h"
#include "base/text_util.h"
#include "forms/dialogs_win32.h"
#include "mail/mail_text.h"
#include "requests/list_files.h"
#include "requests/request_rules.h"
#include "requests/sent_journal.h"
#include "resource.h"
#include "base/debug_log.h"
#include "requests/request_state.h"
#include "base/help.h"
#include "shell/main_window_win32.h"
#include "requests/progress_window_win32.h"

#include <optional>
#include <set>

// --- history ---------------------------------------------------------------------------

void TfrmProps::AddHistoryEntry(const std::string& gateway, const std::string& url)
{
    PutInHistory(gateway, url);
    SaveHistory();
}

// The window's list only; the file is the caller's.
void TfrmProps::PutInHistory(const std::string& gateway, const std::string& url)
{
    lstHistory.Items().Insert(0, HistoryEntry(url, gateway, platform::LocalDateTimeText()));
    LastHistoryTime = NowDays();
    CapList(lstHistory.Items(), kHistoryLimit);
}

void TfrmProps::mnuShowDetailClick()
{
    const int i = lstHistory.ItemIndex();
    if (i < 0) return;
    const HistoryParts p = ParseHistoryEntry(lstHistory.Items().Get(i));
    ShowMessageBox(p.Url + "\r\n\n" + "Via: " + p.Gateway + "\r\n\n" + "Date/Time: " + p.When, mbkNone, MB_OK);
}

void TfrmProps::mnuDeletefromHistoryClick()
{
    const int i = lstHistory.ItemIndex();
    if (i < 0) return;
    lstHistory.Items().Delete(i);
    SaveHistory();
}

void TfrmProps::mnuRequestAgainClick()
{
    const int i = lstHistory.ItemIndex();
    if (i < 0) return;
    const std::string url = ParseHistoryEntry(lstHistory.Items().Get(i)).Url;
    if (SendBusy()) HoldRequest(RequestSource::History, url);
    else RequestAgain(url);
}

// No confirmation and no duplicate rule; a failure is queued.
void TfrmProps::RequestAgain(const std::string& url)
{
    if (SendRequest(url) == SendResult::Failed) QueueRequest(url);
}

// --- queue -----------------------------------------------------------------------------

void TfrmProps::QueueRequest(const std::string& captured)
{
    if (chkNever.Checked() && optConfirm.ItemIndex() != cfQueue) return;
    const std::string url = NormaliseUrl(captured);
    if (IsBlankEntry(url)) return;
    if (CheckDuplicate(url, lstQueue)) return;
    lstQueue.Items().Add(url);
    SaveQueue();
    ShowBriefMessage("Request Queued");
    UpdateControlStates();
}

void TfrmProps::RemoveFromQueue(const std::string& url)
{
    if (TakeFromQueue(url)) SaveQueue();
}

// The window's list only; false when the URL is not in it.
bool TfrmProps::TakeFromQueue(const std::string& url)
{
    const int i = QueueIndexOf(url, lstQueue.Items());
    if (i < 0) return false;
    lstQueue.Items().Delete(i);
    return true;
}

void TfrmProps::SendQueue()
{
    if (!SendBusy()) FlushQueue();
}

// The first entry not tried yet, none when every one was; blank entries
// (an empty line of Queue.Dat) are dropped on the way. Read one at a time:
// the queue is usually taken from its top.
std::optional<std::string> TfrmProps::NextToSend(const std::set<std::string>& tried)
{
    Strings& queue = lstQueue.Items();
    bool dropped = false;
    std::optional<std::string> next;
    for (int i = 0; i < queue.Count() && !next;) {
        std::string entry = queue.Get(i);
        if (IsBlankEntry(entry)) {
            queue.Delete(i);
            dropped = true;
        } else if (tried.contains(entry)) {
            ++i;
        } else {
            next = std::move(entry);
        }
    }
    if (dropped) {
        WriteDebugLog("Blank queue entries dropped");
        SaveQueue();
    }
    return next;
}

// Sends the entries in order through one SMTP session until one fails; an
// entry is removed by value, since the user may delete entries meanwhile.
// Entries queued during the flush are sent too; one shown instead of sent
// is tried once.
bool TfrmProps::FlushQueue()
{
    // The status lines of every entry reach the log in one write at the
    // end (or before a report), not one write each.
    const DebugLogBatch logLines;
    QueueSending = flushOwnsProgress_ = flushSession_ = true;
    refusedMails_.clear();
    stamped_.clear();
    msSMTP1.OnMailRefused = [this](const std::string& reply) { msSMTP1MailRefused(reply); };
    const ScopeExit done([this] {
        msSMTP1.OnMailRefused = nullptr;
        CloseFlushSession();
        CatchUpWithJournal();
        QueueSending = flushOwnsProgress_ = flushSession_ = false;
        FinishJournal(WaitForListFiles());
        flushReads_.clear();
        FreeProgress();
        SendEnded();
    });
    const bool sent = SendQueueEntries() && EndFlushSession();
    ReportRefusedMails();
    return sent && refusedMails_.empty();
}

bool TfrmProps::SendQueueEntries()
{
    std::set<std::string> tried;
    while (const std::optional<std::string> next = NextToSend(tried)) {
        const std::string url = *next;
        tried.insert(url);
        const SendResult result = SendRequest(url);
        if (result == SendResult::Failed) return false;
        // A sent entry leaves the queue when the server has taken it.
        if (result == SendResult::NothingToSend) RemoveFromQueue(url);
        // While the session is open, the next mail's waits for the server
        // let the window work; a look more would be a round trip more.
        if (!msSMTP1.Connected()) Application.ProcessMessages();
    }
    return true;
}

// Mails the server refused while later ones went on: each entry is named,
// and stays queued.
void TfrmProps::ReportRefusedMails()
{
    for (const auto& [url, reply] : refusedMails_)
        ReportErrorDlg("Request Failed", "The server refused the request for " + url + ": " + mstext::OneLine(reply),
                       hcFailedRequest);
}

// Says goodbye once the last entry went; the last mail's acceptance may
// come only now.
bool TfrmProps::EndFlushSession()
{
    if (!msSMTP1.Connected()) return true;
    try {
        msSMTP1.Disconnect();
        return true;
    } catch (const std::exception& e) {
        return SendFailed(e.what()) != SendResult::Failed;
    } catch (...) {
        return SendFailed("unknown error") != SendResult::Failed;
    }
}

// A session that a failure left open says goodbye where it still can: a
// mail whose end was held back then ends and is recorded when taken.
void TfrmProps::CloseFlushSession()
{
    if (msSMTP1.Connected()) Goodbye();
    awaited_.clear();
}

void TfrmProps::Delete1Click()
{
    const int i = lstQueue.ItemIndex();
    if (i < 0) return;
    lstQueue.Items().Delete(i);
    SaveQueue();
    UpdateControlStates();
}

void TfrmProps::RequestNow1Click()
{
    const int i = lstQueue.ItemIndex();
    if (i < 0 || RefusedWhileBusy()) return;
    const std::string url = lstQueue.Items().Get(i);
    QueueSending = true;
    const ScopeExit done([this] {
        QueueSending = false;
        SendEnded();
    });
    if (SendRequest(url) == SendResult::Sent) RemoveFromQueue(url);
    UpdateControlStates();
}

void TfrmProps::DeleteAll1Click()
{
    lstQueue.Items().Clear();
    SaveQueue();
    UpdateControlStates();
}

void TfrmProps::btnSendClick()
{
    if (!RefusedWhileBusy()) FlushQueue();
    UpdateControlStates();
}

// --- pop-up menus ------------------------------------------------------------------------

// The entry under the pointer becomes the selection (none below the last);
// a right click on an entry opens the list's menu.
void TfrmProps::ListMouseDown(ListBox& list, PopupMenu& menu, int button, int x, int y)
{
    const int at = list.ItemAtPos(x, y);
    list.SetItemIndex(at);
    if (button != VK_RBUTTON || at < 0) return;
    POINT p{x, y};
    ClientToScreen(list.Handle(), &p);
    menu.Popup(Handle(), p.x, p.y);
}

void TfrmProps::WireListCommands()
{
    PopupMenu1.OnClick = {{IDM_mnuShowDetail, [this] { mnuShowDetailClick(); }},
                          {IDM_mnuDeletefromHistory, [this] { mnuDeletefromHistoryClick(); }},
                          {IDM_mnuRequestAgain, [this] { mnuRequestAgainClick(); }},
                          {IDM_mnuHelp, [this] { mnuHelpClick(); }}};
    PopupMenu2.OnClick = {{IDM_mnuDelete, [this] { Delete1Click(); }},
                          {IDM_mnuRequestNow, [this] { RequestNow1Click(); }},
                          {IDM_mnuDeleteAll, [this] { DeleteAll1Click(); }}};
    lstHistory.OnMouseDown = [this](int b, int x, int y) { ListMouseDown(lstHistory, PopupMenu1, b, x, y); };
    lstQueue.OnMouseDown = [this](int b, int x, int y) { ListMouseDown(lstQueue, PopupMenu2, b, x, y); };
    btnSend.OnClick = [this] { btnSendClick(); };
    btnSearch.OnClick = [this] { btnSearchClick(); };
    btnRequest.OnClick = [this] { btnRequestClick(); };
    btnGo.OnClick = [this] { btnGoClick(); };
    btnFSend.OnClick = [this] { btnFSendClick(); };
}

// --- hot list --------------------------------------------------------------------------

void TfrmProps::txtLookForChange()
{
    UpdateControlStates();
    HotSearchPos = 0;
}

void TfrmProps::btnSearchClick()
{
    lstHot.SetItemIndex(-1);
    const int found = FindHotEntry(lstHot.Items(), txtLookFor.Text(), HotSearchPos);
    if (found >= 0) {
        lstHot.SetItemIndex(found);
        HotSearchPos = found + 1;
    } else {
        HotSearchPos = 0;
        ShowMessageBox("No match for search string", mbkStop, MB_OK);
    }
    UpdateControlStates();
}

void TfrmProps::btnRequestClick()
{
    const int i = lstHot.ItemIndex();
    if (i < 0) return;
    const std::string url = HotListUrl(lstHot.Items().Get(i));
    if (SendBusy()) HoldRequest(RequestSource::HotList, url);
    else RequestHotUrl(url);
}

// Sent as it stands: no completion, no confirmation, no duplicate rule; a
// failure is reported and not queued.
void TfrmProps::RequestHotUrl(const std::string& url)
{
    SendRequest(url);
}

// --- files -----------------------------------------------------------------------------

std::string TfrmProps::HistoryFile() { return ProgramDir + "History.Dat"; }
std::string TfrmProps::QueueFile() { return ProgramDir + "Queue.Dat"; }
std::string TfrmProps::SentJournalFile() { return ProgramDir + "Sent.Jnl"; }

// Written after every change (or journaled, in a flush), so a crash or a
// kill loses nothing; a list never loaded is never written.
void TfrmProps::SaveHistory()
{
    if (historyLoaded_ && SaveList(HistoryFile(), lstHistory.Items())) ListCaughtUp(historyCaughtUp_);
}

void TfrmProps::SaveQueue()
{
    if (queueLoaded_ && SaveList(QueueFile(), lstQueue.Items())) ListCaughtUp(queueCaughtUp_);
}

// During a flush every change goes through the writer, so that a file is
// never overtaken by an older content of itself. True when the file was
// written now.
bool TfrmProps::SaveList(const std::string& name, const Strings& list)
{
    if (!flushSession_) return SaveListFile(name, list);
    listWriter_.Write(name, list.Text());
    return false;
}

// A journal left behind goes once both lists are whole on the disk.
void TfrmProps::ListCaughtUp(bool& caughtUp)
{
    caughtUp = true;
    if (journalLeft_ && historyCaughtUp_ && queueCaughtUp_) RemoveJournal();
}

// Kept until both lists are written whole; taken up again at a start, it
// would drop a URL queued since and bring back a deleted history entry.
void TfrmProps::KeepJournal()
{
    journalLeft_ = true;
    historyCaughtUp_ = queueCaughtUp_ = false;
}

// A journal that cannot be removed is emptied instead: an empty journal
// changes nothing. Failing both, the next write of both lists tries again.
void TfrmProps::RemoveJournal()
{
    const std::string name = SentJournalFile();
    journalLeft_ = !platform::RemoveFile(name) && FileExists(name) && !WriteFileString(name, "");
    if (journalLeft_) WriteDebugLog("The journal " + name + " could not be removed");
}

// A file that could not be written is reported as any list write is.
bool TfrmProps::WaitForListFiles()
{
    bool listsWritten = true;
    for (const auto& [name, why] : listWriter_.Wait()) {
        ReportError("WriteFileString:" + name, why);
        if (name == HistoryFile() || name == QueueFile()) listsWritten = false;
    }
    return listsWritten;
}

// The mail of `sent` was taken: its entry moves from the queue (when it
// came from there) to the history. In a flush one line in the journal
// keeps the move, a write that costs far less than rewriting both lists.
void TfrmProps::JournalSentEntry(const Awaited& sent, bool queued)
{
    if (!flushSession_) {
        if (queued) RemoveFromQueue(sent.url);
        AddHistoryEntry(sent.gateway, sent.url);
        return;
    }
    if (queued) TakeFromQueue(sent.url);
    PutInHistory(sent.gateway, sent.url);
    listWriter_.Append(SentJournalFile(), SentJournalRecord(lstHistory.Items().Get(0)));
    listsBehind_ = true;
}

// Before the flush ends: the lists go whole to their files. Called while
// the flush's writer still takes the writes.
void TfrmProps::CatchUpWithJournal()
{
    if (!listsBehind_) return;
    SaveHistory();
    SaveQueue();
}

// Once both lists are whole on the disk, the journal has served.
void TfrmProps::FinishJournal(bool listsWritten)
{
    if (!std::exchange(listsBehind_, false)) return;
    if (listsWritten && historyLoaded_ && queueLoaded_) RemoveJournal();
    else KeepJournal();
}

// A journal found at the start was left by a flush that did not end (a
// crash, a kill): the sends it holds happened after the lists were last
// written, so they are taken up before anything else touches the lists.
void TfrmProps::TakeUpJournal()
{
    const std::string name = SentJournalFile();
    if (!FileExists(name) || !historyLoaded_ || !queueLoaded_) return;
    KeepJournal();
    try {
        if (!TakeUpSentJournal(ReadWholeFile(name), lstHistory.Items(), lstQueue.Items())) {
            RemoveJournal();
            return;
        }
    } catch (const std::exception& e) {
        ReportError("ReadWholeFile:" + name, e.what());
        return;
    }
    // Each list that is written counts; the journal goes with the second.
    SaveHistory();
    SaveQueue();
}
