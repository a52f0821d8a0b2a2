// The message decoder on any text: it must end in a filled message or in an
// error it reports (a runtime_error), and saving its attachments must write
// every file directly into the folder it is given and nowhere else.
#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "incoming/decoder.h"
#include "mail/safe_name.h"

namespace fs = std::filesystem;

namespace {

// The attachments are saved to <sandbox>/a/b/target; a file anywhere else
// in the sandbox went out of the folder it was saved to.
struct Sandbox {
    fs::path root;
    fs::path target;

    Sandbox()
    {
        std::string pattern = (fs::temp_directory_path() / "quillo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        target = root / "a" / "b" / "target";
    }
    ~Sandbox() { fs::remove_all(root); }

    void Empty()
    {
        fs::remove_all(root / "a");
        fs::create_directories(target);
    }

    bool HoldsOnlyTargetFiles() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const auto& path = entry.path();
            const bool folder = entry.is_directory() && !entry.is_symlink();
            if (folder && (path == root / "a" || path == root / "a" / "b" || path == target)) continue;
            if (folder || path.parent_path() != target) return false;
        }
        return true;
    }
};

void SaveAll(const TmsMessage& message, Sandbox& sandbox)
{
    sandbox.Empty();
    const auto& items = message.Attachments();
    for (int i = 0; i < items.Count(); ++i) {
        // The decoder names every attachment with something left to save under.
        if (SafeFileName(items.Items(i).FileName(), "").empty()) std::abort();
        try {
            message.SaveAttachment(i, sandbox.target.string());
        } catch (const std::runtime_error&) {
            // a file the system would not create: reported to the user
        }
    }
    if (!sandbox.HoldsOnlyTargetFiles()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (InstallMessageDecoder(), true);
    (void)installed;
    static Sandbox sandbox;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TmsMessage message;
    std::istringstream in(text);
    try {
        message.DecodeFromStream(in);
    } catch (const std::logic_error&) {
        std::abort();  // a fault of the code, not of the text
    } catch (const std::runtime_error&) {
        return 0;  // a text the decoder reports as unreadable
    }
    const auto& items = message.Attachments();
    for (int i = 0; i < items.Count(); ++i)
        if (items.Items(i).FileName().size() > 255) std::abort();
    // After a parse error the raw text is kept whole as the last attachment.
    const auto& body = message.Body();
    if (body.Count() >= 3 && body.Get(body.Count() - 1) == "The original message will be stored as an attachment") {
        if (items.Count() == 0 || items.Items(items.Count() - 1).Data() != text) std::abort();
    }
    if (items.Count() > 0) SaveAll(message, sandbox);
    return 0;
}
