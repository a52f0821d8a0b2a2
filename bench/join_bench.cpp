// The decoder wizard against decoding the same file whole, in one process:
//   quillo_join_bench FOLDER WHOLE MAIL...
// WHOLE is the file's uuencoded text as the wizard hands it to the decoder;
// MAIL... are the mails it came in. Each round decodes WHOLE through
// TmsMessage::LoadFromFile and saves its attachments into FOLDER/whole, then
// presses the wizard's Next once for each mail, as a user copying the parts
// in turn would; the last press joins, cleans, decodes and saves into
// FOLDER/downloads. The mails are read before the clock starts (the
// clipboard hands them over from memory). Times are processor times of the
// process. Prints the medians of the rounds:
//   <parts> <whole seconds> <wizard seconds> <seconds per part, first half>
//   <seconds per part, second half> <last press seconds>
// run-join.sh runs it for several part counts.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "incoming/decoder.h"
#include "incoming/decoder_wizard.h"

namespace {

constexpr int kRounds = 9;

// Processor time of the process, the system's share included (page faults,
// copies into and out of the page cache): on a shared machine it varies far
// less than the time on the clock.
double Now()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Hands each mail over as the clipboard's text, copied once as the
// clipboard's is; the dialogs need no answer.
class BenchWindow : public DecoderWizardWindow {
public:
    const std::string* clipboard = nullptr;
    bool closed = false;
    std::string ClipboardText() override { return *clipboard; }
    void EmptyClipboard() override {}
    void ShowStatus(const std::string&) override {}
    bool AcceptUnexpectedPart(const std::string&) override { return true; }
    void ShowError(const std::string& text, bool) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void ShowInformation(const std::string&) override {}
    void Beep() override {}
    void Pause(int) override {}
    void CloseWizard() override { closed = true; }
    void Log(const std::vector<std::string>&) override {}
};

std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double Since(double start)
{
    return Now() - start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double DecodeWhole(const std::string& file, const std::string& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const double start = Now();
    {
        TmsMessage message;  // freed inside the time, as the wizard frees its own
        message.LoadFromFile(file);
        for (int i = 0; i < message.Attachments().Count(); ++i) message.SaveAttachment(i, folder);
    }
    return Since(start);
}

struct WizardTimes {
    double total = 0, firstHalf = 0, secondHalf = 0, lastPress = 0;
};

// The presses before the last only collect: their time per part must not
// grow with the parts collected before.
WizardTimes PressThrough(const std::vector<std::string>& mails, const std::string& folder)
{
    std::filesystem::remove_all(folder + "downloads");
    BenchWindow window;
    DecoderWizard wizard(window, folder);
    std::vector<double> presses;
    const double start = Now();
    wizard.Open();
    for (const auto& mail : mails) {
        const double pressed = Now();
        window.clipboard = &mail;
        wizard.Next();
        presses.push_back(Since(pressed));
    }
    WizardTimes times;
    times.total = Since(start);
    if (!window.closed) throw std::runtime_error("the wizard did not finish");
    const std::size_t collecting = presses.size() - 1, half = collecting / 2;
    for (std::size_t i = 0; i < collecting; ++i) (i < half ? times.firstHalf : times.secondHalf) += presses[i];
    if (half) times.firstHalf /= static_cast<double>(half);
    if (collecting - half) times.secondHalf /= static_cast<double>(collecting - half);
    times.lastPress = presses.back();
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER WHOLE MAIL...\n", argv[0]);
        return 2;
    }
    InstallMessageDecoder();
    const std::string folder = platform::FolderPrefix(argv[1]);
    std::vector<std::string> mails;
    for (int i = 3; i < argc; ++i) mails.push_back(ReadFile(argv[i]));

    std::vector<double> whole, total, first, second, last;
    for (int round = 0; round < kRounds; ++round) {
        whole.push_back(DecodeWhole(argv[2], folder + "whole"));
        const WizardTimes times = PressThrough(mails, folder);
        total.push_back(times.total);
        first.push_back(times.firstHalf);
        second.push_back(times.secondHalf);
        last.push_back(times.lastPress);
    }
    std::printf("%zu %.6f %.6f %.9f %.9f %.6f\n", mails.size(), Median(whole), Median(total), Median(first),
                Median(second), Median(last));
    return 0;
}
