// Any bytes as a fetched mail: the classification ends (or the decoder
// reports the text unreadable), a page's text file
// gets a plain name within its limit, an error text is a subject line and
// at most one body line within theirs (or that body line alone), a refusal is one line, and the
// content's name is always the same size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "incoming/decoder.h"
#include "mail/safe_name.h"
#include "replies/fetched_replies.h"
#include "replies/reply_kind.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool HasControl(const std::string& text)
{
    for (const unsigned char c : text)
        if (c < ' ') return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (InstallMessageDecoder(), true);
    (void)installed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const SavedMail facts = ScanOneMail(in);
    Check(ReplyContentHash(facts.subject, text).size() == 32);
    ClassifiedReply reply;
    try {
        reply = ClassifyReply(text, facts);
    } catch (const std::logic_error&) {
        std::abort();  // a fault of the code, not of the text
    } catch (const std::runtime_error&) {
        return 0;  // a text the decoder reports as unreadable
    }
    switch (reply.kind) {
    case ReplyKind::Part:
        Check(!reply.message && reply.text.empty());
        break;
    case ReplyKind::Refused:
        Check(reply.text.find_first_of("\r\n") == std::string::npos);
        break;
    case ReplyKind::File:
        Check(reply.message && reply.message->Attachments().Count() > 0);
        break;
    case ReplyKind::Page: {
        Check(reply.text.ends_with(".txt") && reply.text.size() <= kPageNameLimit + 4);
        const std::string stem = reply.text.substr(0, reply.text.size() - 4);
        Check(!stem.empty() && SafeFileName(stem) == stem && !HasControl(stem));
        break;
    }
    case ReplyKind::Error: {
        const std::size_t lineEnd = reply.text.find("\r\n");
        // A body that says the subject's reason and more stands alone.
        if (lineEnd == std::string::npos) {
            Check(!reply.text.empty() && !HasControl(reply.text) &&
                  reply.text.size() <= std::max(kErrorSubjectLimit, kErrorBodyLimit) + 3);
            break;
        }
        const std::string subject = reply.text.substr(0, lineEnd);
        const std::string body = lineEnd == std::string::npos ? "" : reply.text.substr(lineEnd + 2);
        Check(!subject.empty() && subject.size() <= kErrorSubjectLimit + 3 && !HasControl(subject));
        Check(body.size() <= kErrorBodyLimit + 3 && !HasControl(body));
        break;
    }
    }
    return 0;
}
