// Saved replies decoded in one step, as the UUDecoder's Files... does it:
//   quillo_replies_bench DOWNLOADS FILE...
// reads the mail files (single mails or mailboxes), joins every split file
// that is complete and decodes it into DOWNLOADS. Prints the seconds on the
// clock and the report; exits 1 when nothing was written. run.sh runs it
// under /usr/bin/time for the peak memory.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "incoming/decoder.h"
#include "replies/reply_files.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: quillo_replies_bench DOWNLOADS FILE...\n");
        return 2;
    }
    InstallMessageDecoder();
    ReplyFiles files(argv[1], [](const std::vector<std::string>&) {});
    const auto start = std::chrono::steady_clock::now();
    const ReplyFilesReport report = files.AddFiles(std::vector<std::string>(argv + 2, argv + argc));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    std::fprintf(stderr, "%s\n", report.Text(argv[1]).c_str());
    return report.written.empty() ? 1 : 0;
}
