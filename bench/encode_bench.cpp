// Times the message encoder on one large attachment, sent as base64 and as
// quoted-printable. Prints one line per encoding:
//   <encoding> <best seconds> <encoded bytes>
// run-encode.sh compares the times with the oracles on the same data.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "mail/encoder.h"

namespace {

std::string ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Counts the text and drops it, as the oracles write theirs to /dev/null.
class CountingSink final : public MailSink {
public:
    void Rewind() override { size = 0; }
    void Write(std::string_view bytes) override { size += bytes.size(); }
    std::size_t size = 0;
};

// Best wall time of `runs` encodings of the message.
double BestSeconds(TmsMessage& message, int runs, std::size_t& size)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        CountingSink sink;
        const auto start = std::chrono::steady_clock::now();
        message.EncodeToStream(sink);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        size = sink.size;
    }
    return best;
}

void Time(const char* label, TAttEncoding encoding, const std::string& data, int runs)
{
    TmsMessage message;
    message.Sender().SetAddress("bench@example.org");
    message.Recipients().Add("gateway@example.org", "");
    message.SetSubject("Benchmark");
    auto& item = message.Attachments().AddItem(std::make_unique<TmsAttItem>());
    item.SetFileName("data.txt");
    item.SetContentType("text/plain");
    item.SetEncoding(encoding);
    item.Data() = data;
    std::size_t size = 0;
    const double seconds = BestSeconds(message, runs, size);
    std::printf("%s %.6f %zu\n", label, seconds, size);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATAFILE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string data = ReadFile(argv[1]);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Time("base64", TAttEncoding::Base64, data, runs);
    Time("quoted-printable", TAttEncoding::QuotedPrintable, data, runs);
    return 0;
}
