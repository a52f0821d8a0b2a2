// One fetch of replies from a real IMAP server on 127.0.0.1, driven by
// tests/e2e/imap/fetch_replies.py: it starts the servers (Dovecot, and
// scripted hostile ones), delivers the mails, names them here in the
// environment, runs this case once per round and reads its report. The
// program folder persists between rounds, as it does for a user.
#include "base/platform.h"
#include "incoming/decoder.h"
#include "mail/registry_content_type_win32.h"
#include "replies/reply_fetch_win32.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

ReplyFetchJob JobFromEnvironment()
{
    ReplyFetchJob job;
    job.Mail.Server = "localhost";
    job.Mail.Port = std::atoi(Env("QUILLO_IMAP_PORT").c_str());
    job.Mail.Security = Env("QUILLO_IMAP_SECURITY") == "tls" ? ImapSecurity::Tls : ImapSecurity::StartTls;
    job.Mail.SameLogin = false;
    job.Mail.UserName = Env("QUILLO_IMAP_USER");
    job.Mail.Password = Env("QUILLO_IMAP_PASSWORD");
    job.TrustedAuthorityFile = Env("QUILLO_IMAP_CA");
    job.Senders = {Env("QUILLO_IMAP_SENDER")};
    job.ProgramDir = Env("QUILLO_PROGRAM_DIR");
    job.SessionLogFile = job.ProgramDir + "IMAP.LOG";
    if (const std::string timeOut = Env("QUILLO_IMAP_TIMEOUT"); !timeOut.empty()) job.TimeOut = std::atoi(timeOut.c_str());
    // A fetch that waits for the replies to the requests named.
    if (const std::string waitFor = Env("QUILLO_WAIT_FOR"); !waitFor.empty()) {
        const SentRequests record = SentRequests::Load(job.ProgramDir + kSentRequestsFile, std::time(nullptr));
        ReplyFetchWait wait;
        if (const SentRequest* request = record.Find(waitFor)) wait.Requests.push_back(*request);
        wait.Limit = std::chrono::seconds(std::atoi(Env("QUILLO_WAIT_SECONDS").c_str()));
        job.Wait = wait;
    }
    return job;
}

// The outcome, a line each, for the driver to read.
void WriteReport(const std::string& path, const ReplyFetchOutcome& outcome, DWORD ms)
{
    std::ofstream out(path, std::ios::binary);
    out << "found " << outcome.Counts.found << "\nfetched " << outcome.Counts.fetched << "\ntoolarge "
        << outcome.Counts.tooLarge << "\nms " << ms << "\nfailure " << OneLine(outcome.Failure) << "\nballoon "
        << DownloadedText(outcome.Report) << "\n";
    for (const auto& [path, size] : outcome.Report.written) out << "written " << path << "\t" << size << "\n";
    for (const auto& error : outcome.Report.errors) out << "error " << OneLine(error) << "\n";
    for (const auto& problem : outcome.Report.problems) out << "problem " << OneLine(problem) << "\n";
    for (const auto& note : outcome.Report.notes) out << "note " << OneLine(note) << "\n";
    out << "skipped " << outcome.Counts.skipped << "\n";
    out << "awaited " << outcome.Awaited << "\nwaitend "
        << (!outcome.Counts.waitEnd ? "none" : *outcome.Counts.waitEnd == ImapWaitEnd::TimeUp ? "timeup" : "other")
        << "\n";
    for (const auto& line : outcome.Missing) out << "missing " << line << "\n";
    for (const auto& line : outcome.Report.waiting) out << "waiting " << line << "\n";
}

void RunOneFetch()
{
    if (Env("QUILLO_FETCH_REPORT").empty()) GTEST_SKIP() << "run by tests/e2e/imap/fetch_replies.py";
    // As the program does at its start.
    InstallMessageDecoder(RegistryContentType);
    const ReplyFetchJob job = JobFromEnvironment();
    const DWORD start = GetTickCount();
    ReplyFetchEvents events;
    DWORD decoding = 0, firstMail = 0;
    events.Status = [&](const std::string& status, int) {
        if (status == "Decoding") decoding = GetTickCount();
        if (status.rfind("Reading reply 1 of", 0) == 0 && !firstMail) firstMail = GetTickCount();
    };
    const ReplyFetchOutcome outcome = FetchReplies(job, events);
    // Where the time went, for the benchmark.
    if (firstMail && decoding)
        std::printf("phases: login and search %lu ms, fetch %lu ms, joins and decoding %lu ms\n", firstMail - start,
                    decoding - firstMail, GetTickCount() - decoding);
    WriteReport(Env("QUILLO_FETCH_REPORT"), outcome, GetTickCount() - start);
}

}  // namespace

// A second copy of the program does not fetch while the first one does.
TEST(ReplyFetchLock, ASecondCopyDoesNotFetchAtTheSameTime)
{
    testutil::TempDir dir;
    ReplyFetchJob job;
    job.ProgramDir = dir.Path();
    job.Mail.Server = "127.0.0.1";
    job.Mail.Port = 1;
    const platform::FileLock first(dir.File(kFetchLockFile));
    ASSERT_TRUE(first.Held());
    const ReplyFetchOutcome outcome = FetchReplies(job, {});
    EXPECT_EQ(outcome.Failure, "Another copy of Quillo is fetching replies now: fetch them when it is done");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Replies.Dat")));
}

TEST(ReplyFetch, OneRound)
{
    RunOneFetch();
}

// The same fetch, timed by bench/imap/run.sh against its reference.
TEST(ImapBench, FetchAndDecode)
{
    RunOneFetch();
}
