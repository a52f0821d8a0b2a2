// Loads a mail text through TmsMessage::LoadFromFile, as the decoder wizard
// does, and saves every attachment into a folder. Prints one line:
//   <load seconds> <total seconds> <attachments> <decoded bytes>
// run-decode.sh times the whole program against GNU uudecode on the same file.
#include <chrono>
#include <cstdio>
#include <string>

#include "incoming/decoder.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MAILFILE FOLDER\n", argv[0]);
        return 2;
    }
    InstallMessageDecoder();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    TmsMessage message;
    message.LoadFromFile(argv[1]);
    const std::chrono::duration<double> load = Clock::now() - start;
    std::size_t bytes = 0;
    for (int i = 0; i < message.Attachments().Count(); ++i) {
        message.SaveAttachment(i, argv[2]);
        bytes += message.Attachments().Items(i).Data().size();
    }
    const std::chrono::duration<double> total = Clock::now() - start;
    std::printf("%.6f %.6f %d %zu\n", load.count(), total.count(), message.Attachments().Count(), bytes);
    return 0;
}
