/*
 * Tests of request composition in the main window. PrepareRequest refuses a URL with a line feed,
 * and it refuses the newest history URL when it comes back within a few seconds. Every sample
 * gateway is composed and sent to an SMTP server that an outside script runs, and the composed
 * mails are written to a file for that script to compare. Each RequestsTest copies the gateway
 * list, the extension lists and the letter templates into the program folder and writes filled
 * settings before Start. Choose then selects gateways by name in the form's combo boxes.
 */
#include "mail/smtp_client_win32.h"
#include "shell/globals.h"
#include "win32/main_window_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

class RequestsTest : public wintest::MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The files are copied and the settings written in SetUp, before any test calls Start, so
        // the form finds them in the program folder when it starts.
        wintest::CopyDataFiles(ProgramDir, {"uservers.da3", "nbinary.ext", "unbinary.txt",
                                            "letters-page.tpl", "fetch-uu.tpl", "fetch-mime.tpl",
                                            "mirror-uu.tpl", "mirror-mime.tpl"});
        wintest::WriteSettings(wintest::kFilledSettings);
    }
    // Picks the gateways of the three roles by name.
    void Choose(const char* pages, const char* binary, const char* ftp)
    {
        props->cboHTTPServersPages.SetItemIndex(props->cboHTTPServersPages.Items().IndexOf(pages));
        props->cboHTTPServersBinary.SetItemIndex(props->cboHTTPServersBinary.Items().IndexOf(binary));
        props->cboFTPservers.SetItemIndex(props->cboFTPservers.Items().IndexOf(ftp));
        // Runs once after all three indices change, so every row of SampleGatewaysOverSmtp is
        // composed with the gateways it names.
        props->UpdateServerInfo();
    }
};

std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    // Reading each byte as unsigned char keeps bytes from 0x80 up, such as those in the mailserver
    // row, out of the control branch. A signed char would make them negative and so below 0x20.
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

}  // namespace

TEST_F(RequestsTest, PrepareRefusesLineFeedsAndFastDuplicates)
{
    TfrmProps& form = Start();
    form.txtSMTP.SetText("smtp.example.org:2525");
    // A URL that holds a line feed is refused.
    EXPECT_FALSE(form.PrepareRequest("http://a/\nb"));
    form.lstHistory.Items().Insert(0, "http://www.example.org/ via gw on 1/1/2026 10:00:00");
    // The same URL at the top of the history, stamped now, makes the next request for it a fast
    // duplicate.
    LastHistoryTime = NowDays();
    EXPECT_FALSE(form.PrepareRequest("http://www.example.org/"));
    EXPECT_NE(testutil::ReadBytes(dir.File("DebugLog.Txt")).find("Fast Duplicate Discarded"),
              std::string::npos);
    EXPECT_TRUE(form.PrepareRequest("http://WWW.example.org/")) << "another case is another URL";
    // 4.0 / 86400 is four seconds in days, one past the three-second window, so the repeat is
    // accepted.
    LastHistoryTime = NowDays() - 4.0 / 86400;
    EXPECT_TRUE(form.PrepareRequest("http://www.example.org/")) << "after three seconds";
    form.txtEmail.SetText("other@example.org");
    // A changed sender with a scheme that is refused: nothing is composed, but the server and
    // sender are still set.
    EXPECT_FALSE(form.PrepareRequest("telnet://host/"));
    EXPECT_EQ(form.msSMTP1.Server, "smtp.example.org:2525") << "set even when nothing was composed";
    EXPECT_EQ(form.msMessage1.Sender().Address(), "other@example.org");
    // Clears the global so that no later test sees a recent history time.
    LastHistoryTime = 0;
}

// Composes a request for every gateway of the sample directory and sends
// each to the SMTP server on QUILLO_SMTP_PORT; what was composed goes to
// QUILLO_EXPECT_FILE for the server side to compare.
TEST_F(RequestsTest, SampleGatewaysOverSmtp)
{
    const char* port = std::getenv("QUILLO_SMTP_PORT");
    const char* expect = std::getenv("QUILLO_EXPECT_FILE");
    // The test runs only when both variables are set.
    if (!port || !expect) GTEST_SKIP() << "run by tests/e2e/requests_real_server.py";
    TfrmProps& form = Start();
    form.txtSMTP.SetText(std::string("127.0.0.1:") + port);
    struct Row { const char* pages; const char* binary; const char* ftp; int format; const char* url; };
    const Row rows[] = {
        {"webpage@pages.example.org", "files@fetch.example.org", "ftpmail@ftp.example.com", 1, "http://www.example.org/index.html"},
        {"www@letters.example.net", "files@fetch.example.org", "ftpmail@ftp.example.com", 1, "http://www.example.org/news/"},
        {"webpage@pages.example.org", "files@fetch.example.org", "ftpmail@ftp.example.com", 0, "http://www.example.org/files/tool.zip"},
        {"webpage@pages.example.org", "files@fetch.example.org", "ftpmail@ftp.example.com", 1, "http://www.example.org/files/tool.zip"},
        {"webpage@pages.example.org", "files@fetch.example.org", "ftpmail@ftp.example.com", 1, "ftp://ftp.example.com/pub/tools/tool.zip"},
        {"webpage@pages.example.org", "files@fetch.example.org", "getfile@mirror.example.net", 0, "ftp://ftp.example.net/pub/readme.txt"},
        {"agent@all.example.com", "agent@all.example.com", "agent@all.example.com", 1, "http://www.example.com/a.zip"},
        {"agent@all.example.com", "agent@all.example.com", "agent@all.example.com", 1, "ftp://ftp.example.com/pub/"},
        {"webpage@pages.example.org", "files@fetch.example.org", "ftpmail@ftp.example.com", 1,
         "mailserver:list@example.org\x9F" "subscribe\x9F" "subscribe quillo\x9F" "end"},
    };
    std::ofstream out(wintest::FromUnix(expect), std::ios::binary);
    out << "[\n";
    // Puts a comma before every object but the first, so the file holds a valid JSON array.
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        form.optBinaryFormat.SetItemIndex(row.format);
        // The binary format is set and the controls updated before the gateways are chosen for the
        // row.
        form.UpdateControlStates();
        Choose(row.pages, row.binary, row.ftp);
        ASSERT_TRUE(form.PrepareRequest(row.url));
        // The recipient, subject and body are read before SendMail, so the file records what this
        // row composed.
        const std::string to = form.msMessage1.Recipients().Items(0).Address();
        const std::string subject = form.msMessage1.Subject();
        const std::string body = form.msMessage1.Body().Text();
        form.msSMTP1.SendMail();
        out << (first ? "" : ",\n") << "{\"to\": " << JsonText(to) << ", \"subject\": " << JsonText(subject)
            << ", \"body\": " << JsonText(body) << "}";
        first = false;
    }
    out << "\n]\n";
}

TEST_F(RequestsTest, NoDialUpConnectionUnderTest)
{
    // Wine has no dial-up connections: the timer's queue step never starts.
    TfrmProps& form = Start();
    EXPECT_FALSE(form.DialUpActive());
}
