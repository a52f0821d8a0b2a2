// Operating the gateway: a configuration that is wrong says where, before
// any mail is touched; --check-config shows what would run; the log has
// one line per mail with whom, what, how it ended, the bytes and the time.
#include "gateway/gateway_config.h"
#include "gateway/gateway_log.h"
#include "testutil.h"
#include "unit/gateway/gateway_program.h"
#include "unit/gateway/gateway_test_util.h"
#include "unit/gateway/local_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

using namespace gatewaytest;

namespace {

// Returns the ConfigError message, or "(accepted)" when the text parses; any other exception type
// propagates to the test.
std::string ErrorOf(const std::string& ini)
{
    try {
        ParseGatewayConfig(ini);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(GatewayConfigErrors, NameTheLineAndTheKey)
{
    // Messages are prefixes of the full error, so a case can stop before the part it does not fix,
    // as "(a whole number from 1 to" does.
    const struct {
        const char* ini;
        const char* message;
    } cases[] = {
        {"[Gateway]\nAddress=a@b.example\n[Limit]\nMaxBytes=1\n", "line 3: unknown section [Limit]"},
        {"[Limits]\n; the fetch\nMaxByte=1000\n", "line 3: unknown key MaxByte in [Limits]"},
        {"[Smtp]\nPort=25\n[Network]\nPort=80\n", "line 4: unknown key Port in [Network]"},
        {"Address=a@b.example\n", "line 1: key Address before any [section]"},
        {"[Smtp]\nHost 127.0.0.1\n", "line 2: neither a [section] nor a key=value line"},
        {"[Smtp\nHost=h\n", "line 1: neither a [section] nor a key=value line"},
        {"[Limits]\nMaxBytes=1000\n[limits]\nmaxbytes=2000\n", "line 4: limits/maxbytes given again (first on line 2)"},
        {"[Limits]\nMaxBytes=10M\n", "line 2: bad value for Limits/MaxBytes: \"10M\" (a whole number from 1 to"},
        {"[Limits]\nMaxBytes=0\n", "line 2: bad value for Limits/MaxBytes: \"0\""},
        {"[Smtp]\n\n\nPort=70000\n", "line 4: bad value for Smtp/Port: \"70000\" (a whole number from 1 to 65535)"},
        {"[Network]\nAllowPrivate=yes\n", "line 2: bad value for Network/AllowPrivate"},
        {"[Network]\nAllowedPorts=80,,443\n", "line 2: bad value for Network/AllowedPorts"},
        {"[Verbs]\nFile=GET FILE\n", "line 2: bad value for Verbs/File: \"GET FILE\" (a request word is one word)"},
        {"[Limits]\nDefaultFormat=BTOA\n", "line 2: bad value for Limits/DefaultFormat: \"BTOA\" (UUENCODE or MIME)"},
        {"[Gateway]\nAddress=quillo\n", "line 2: bad value for Gateway/Address: \"quillo\" (not a usable mail address)"},
        {"[Smtp]\nHost=\n", "line 2: bad value for Smtp/Host"},
        {"[Limits]\nRecipientDelimiter=+@\n", "line 2: bad value for Limits/RecipientDelimiter"},
        {"[State]\nBackend=memcached\n", "line 2: bad value for State/Backend: \"memcached\" (folder or redis)"},
        {"[State]\nRedis=http://127.0.0.1:6379/0\n", "line 2: bad value for State/Redis"},
        {"[State]\nRedis=redis://127.0.0.1:0/0\n", "line 2: bad value for State/Redis"},
        {"[State]\nRedis=redis://127.0.0.1:6379/x\n", "line 2: bad value for State/Redis"},
        {"[State]\nRedis=redis://user@127.0.0.1:6379\n", "line 2: bad value for State/Redis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        // rfind with position 0 returns 0 only when the message starts with the expected text; the
        // second ErrorOf call only prints the actual message.
        EXPECT_EQ(ErrorOf(c.ini).rfind(c.message, 0), 0u) << ErrorOf(c.ini);
    }
}

// The message is the file's path, a colon and the reason; for a missing file the reason includes
// the system's text for the error.
TEST(GatewayConfigErrors, AFileThatCannotBeReadIsNoConfiguration)
{
    testutil::TempDir dir;
    const struct {
        std::string file;
        const char* message;
    } cases[] = {
        {dir.File("missing.ini"), "cannot be read: No such file or directory"},
        {dir.Path(), "a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            LoadGatewayConfig(c.file);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(std::string(e.what()), c.file + ": " + c.message);
        }
    }
}

TEST(GatewayConfigErrors, AFileWithoutReadPermission)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its mode; the folder case covers a read error";
    testutil::TempDir dir;
    testutil::WriteBytes(dir.File("secret.ini"), "[Gateway]\n");
    // Mode 0 takes every permission away, so opening the file fails for a user other than root.
    chmod(dir.File("secret.ini").c_str(), 0);
    EXPECT_THROW(LoadGatewayConfig(dir.File("secret.ini")), ConfigError);
}

// Values at their edges have to survive formatting and parsing: an empty SplitSuffix, zero notices
// per hour, an empty port list, and 5LL << 30 (5 GiB) and 7LL << 20 (7 MiB).
TEST(GatewayConfigCheck, TheWrittenSettingsReadBackTheSame)
{
    GatewayConfig c;
    c.Address = "robot@example.net";
    c.Workers = 9;
    c.State.Folder = "/var/lib/quillo-gateway";
    c.State.GiveUpSeconds = 5 * 3600;
    c.State.StaleClaimSeconds = 7 * 60;
    c.Verbs.Page = "WEB";
    c.Verbs.Mime = "MULTI";
    c.Verbs.SplitSuffix = "";
    c.Limits.DefaultFormat = ReplyFormat::Mime;
    c.Limits.MaxBytes = 12345;
    c.Limits.MaxBytesPerDay = 5LL << 30;
    c.Limits.MaxFetchBytesPerSenderPerDay = 7LL << 20;
    c.Limits.MaxNoticesPerHour = 0;
    c.Limits.RecipientDelimiter = "+-";
    c.State.MaxFiles = 5000;
    c.Network.AllowLoopback = true;
    c.Network.AllowedPorts = {};
    c.Smtp.Host = "mail.example.net";
    c.Smtp.Port = 2525;
    // Only the password is set, so finding any part of it in the text would mean it was written
    // out.
    GatewayConfig secret;
    secret.State.RedisPassword = "hunter2-secret";
    EXPECT_EQ(FormatGatewayConfig(secret).find("hunter2"), std::string::npos) << "the password is never shown";
    // Both the changed settings and the defaults must format to text that parses back to an equal
    // configuration.
    for (const GatewayConfig& config : {c, GatewayConfig{}}) {
        const std::string text = FormatGatewayConfig(config);
        SCOPED_TRACE(text);
        EXPECT_TRUE(ParseGatewayConfig(text) == config);
    }
}

TEST(GatewayConfigCheck, TheProgramPrintsTheSettingsOrWhatIsWrong)
{
    testutil::TempDir dir;
    testutil::WriteBytes(dir.File("good.ini"), "[Gateway]\nAddress=robot@example.net\n[Smtp]\nPort=2525\n");
    testutil::WriteBytes(dir.File("bad.ini"), "[Gateway]\nAddress=robot@example.net\n[Smtp]\nPorts=2525\n");

    const ProgramRun good = RunGateway({"--config", dir.File("good.ini"), "--check-config"});
    // A valid file still exits 0 with the warning about Require; nothing else may appear on
    // stderr.
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "quillo-gateway: warning: [Senders] Require is not set: every sender is answered, whoever it "
                        "claims to be; set Require=authenticated and AuthServId (or Require=allow-list and AllowList)\n");
    GatewayConfig expected;
    expected.Address = "robot@example.net";
    expected.Smtp.Port = 2525;
    // The printed settings are themselves a configuration, equal to the file's values with
    // defaults filled in.
    EXPECT_TRUE(ParseGatewayConfig(good.out) == expected) << good.out;
    // 1073741824 is 1 << 30, the default MaxBytesPerDay, printed although the file never sets it.
    EXPECT_NE(good.out.find("\nMaxBytesPerDay=1073741824\n"), std::string::npos) << "every key, defaults too";

    const ProgramRun bad = RunGateway({"--config", dir.File("bad.ini"), "--check-config"});
    EXPECT_EQ(bad.exitCode, 78);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find(dir.File("bad.ini") + ": line 4: unknown key Ports in [Smtp]"), std::string::npos) << bad.err;
}

// Before a mail is read: the mail server keeps the mail and shows the
// reason. A mail on standard input exits 75, which a mail server takes for
// "try again later" (for 78 Postfix bounces it); a Maildir run exits 78.
TEST(GatewayConfigErrors, TheGatewayStopsBeforeAnyMailAndSaysWhy)
{
    // typo.ini is a file, so a state folder beneath it cannot be made.
    testutil::TempDir dir;
    testutil::WriteBytes(dir.File("typo.ini"), "[Gateway]\nAdress=robot@example.net\n");
    const std::string mail = "From: " + kUser + "\r\n\r\nPAGE http://example.org/\r\n";
    const struct {
        std::vector<std::string> args;
        std::string message;
        int exitCode;
    } cases[] = {
        {{"--config", dir.File("none.ini")}, dir.File("none.ini") + ": cannot be read", 75},
        {{"--config", dir.File("typo.ini")}, dir.File("typo.ini") + ": line 2: unknown key Adress in [Gateway]", 75},
        {{"--config", dir.File("typo.ini"), "--maildir", dir.File("Maildir")}, "unknown key Adress", 78},
        {{"--log", dir.File("no-such-folder/log")}, "cannot open the log file " + dir.File("no-such-folder/log"), 75},
        {{"--log", dir.File("no-such-folder/log"), "--maildir", dir.File("Maildir")}, "cannot open the log file", 78},
        {{"--state", dir.File("typo.ini/state")}, "cannot make the state folder " + dir.File("typo.ini/state"), 75},
        {{"--state", dir.File("typo.ini/state"), "--maildir", dir.File("Maildir")}, "cannot make the state folder", 78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each run gets the same mail on standard input; with --maildir, the Maildir folder is
        // named instead.
        const ProgramRun run = RunGateway(c.args, mail);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // No case may create the Maildir folder, so the checks run before any mail is read.
    EXPECT_FALSE(std::filesystem::exists(dir.File("Maildir"))) << "no mail is touched";
}

TEST(GatewayLogLine, AMailCannotForgeOrFloodALine)
{
    // The note is the constructor's second argument; the request text is set apart from it.
    HandledMail handled(MailOutcome::Answered, "http://x.example/: 10 bytes");
    handled.Sender = "user@example.org";
    handled.Request = "PAGE http://x.example/\"a\\b\"\x01" + std::string(1000, 'y');
    handled.BytesSent = 4321;
    // The fields are the mail's name, the outcome word, the handled mail and the seconds taken;
    // 1.234 is printed as 1.23s.
    const std::string line = MailLogLine({"1700000000.M1P2.host", "answered", handled, 1.234});
    // Quotes and backslashes are escaped and the control byte \x01 becomes "?", so a request
    // cannot close its field and add one of its own.
    EXPECT_EQ(line.rfind("mail=\"1700000000.M1P2.host\" from=<user@example.org> "
                         "request=\"PAGE http://x.example/\\\"a\\\\b\\\"?yyy",
                         0),
              0u)
        << line;
    // The 1000 y's are cut short and marked with "...", and the outcome and the rest still follow.
    EXPECT_NE(line.find("y...\" outcome=answered bytes=4321 time=1.23s note=\"http://x.example/: 10 bytes\""),
              std::string::npos)
        << line;
    EXPECT_LT(line.size(), 500u);
}

// No byte beyond ASCII reaches the log as it is: a line or paragraph
// separator of any character set would start a forged line in a reader.
TEST(GatewayLogLine, BytesBeyondAsciiAreEscaped)
{
    // Each byte of 0x80 and above is written as \x and two lowercase hex digits; a backslash of
    // the sender's is doubled, so its text "\x9b" cannot pass for an escape.
    const struct {
        std::string request;
        const char* logged;
    } cases[] = {
        {"PAGE a\xE2\x80\xA8" "from=<x>", "request=\"PAGE a\\xe2\\x80\\xa8from=<x>\" "},  // U+2028
        {"PAGE a\xC2\x85" "b", "request=\"PAGE a\\xc2\\x85b\" "},                          // U+0085
        {"PAGE a\x9B" "2Kb", "request=\"PAGE a\\x9b2Kb\" "},                               // a raw CSI
        {"PAGE \\x9b", "request=\"PAGE \\\\x9b\" "},  // a backslash of the sender's stays apart from an escape
    };
    for (const auto& c : cases) {
        HandledMail handled(MailOutcome::Ignored, c.request);
        handled.Request = c.request;
        const std::string line = MailLogLine({"", "ignored", handled, 0});
        EXPECT_NE(line.find(c.logged), std::string::npos) << line;
        // Checked over the whole line, not only the request field.
        for (const unsigned char byte : line) EXPECT_LT(byte, 0x80) << line;
    }
}

// Through --log FILE: one line appended for each mail, whatever its end.
TEST(GatewayLogLine, OneLinePerMailInTheLogFile)
{
    testutil::TempDir received, work;
    // The extra argument goes to local_servers.py; the exit codes below expect the second of the
    // three runs to end deferred.
    LocalServer relay({"smtp", received.Path(), "data:2:451"});
    ASSERT_GT(relay.Port(), 0);
    testutil::WriteBytes(work.File("gateway.ini"), "[Smtp]\nPort=" + std::to_string(relay.Port()) + "\n");
    const std::vector<std::string> args = {"--config", work.File("gateway.ini"), "--state", work.File("state"),
                                           "--log", work.File("gateway.log")};
    // The requests differ in Message-ID and port, so their three log lines can be told apart.
    const std::string request = "From: " + kUser + "\r\nMessage-ID: <1@example.org>\r\n\r\nPAGE http://127.0.0.1:1/\r\n";
    const std::string deferred = "From: " + kUser + "\r\nMessage-ID: <2@example.org>\r\n\r\nPAGE http://127.0.0.1:2/\r\n";
    const std::string noRequest = "From: " + kUser + "\r\n\r\nHello there\r\n";
    // Three separate runs share the state folder and the log file, so each must append its own
    // line in this order.
    const int codes[] = {RunGateway(args, request).exitCode, RunGateway(args, deferred).exitCode,
                         RunGateway(args, noRequest).exitCode};
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 75);
    EXPECT_EQ(codes[2], 0);

    // The size of the first mail as the relay stored it; the first log line's bytes= must give the
    // same number.
    const std::string sent = std::to_string(testutil::ReadBytes(received.File("1.eml")).size());
    // A UTC time, the program's name and its process ID start each line.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ quillo-gateway\[\d+\]: )";
    const std::string from = "from=<" + kUser + "> ";
    const std::vector<std::string> expected = {
        stamp + from + R"(request="PAGE http://127.0.0.1:1/" outcome=answered bytes=\d+ time=\d+\.\d\ds note=".*1 of 1 mail\(s\) sent")",
        stamp + from + R"(request="PAGE http://127.0.0.1:2/" outcome=deferred bytes=0 time=\d+\.\d\ds note=".*refused for now.*")",
        stamp + from + R"(request="Hello there" outcome=ignored bytes=0 time=\d+\.\d\ds note="no request in the mail")",
    };
    const std::vector<std::string> lines = SplitLines(testutil::ReadBytes(work.File("gateway.log")));
    // Exactly one line per run, the deferred one and the one without a request included.
    ASSERT_EQ(lines.size(), expected.size()) << testutil::ReadBytes(work.File("gateway.log"));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    EXPECT_NE(lines[0].find(" bytes=" + sent + " "), std::string::npos) << "the bytes the relay took: " << sent;
}
