// The header lookups on any header block: each ends in a value within its
// limit or in the error of an encoded word it cannot decode, and in time in
// proportion to the text (libFuzzer's timeout catches the rest).
//
// Input: one byte n, the first line of the block, then lines that are
// repeated 2^(n - 0xEB) times when n is 0xF0 or more, else once (the block
// stays within 1 MiB). So a short input can stand for a field folded over a
// megabyte of encoded words, and most runs stay short and quick.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mail/codecs.h"
#include "mail/message.h"
#include "mail/message_parts.h"

namespace {

constexpr std::size_t kMostText = 1 << 20;

std::string HeaderBlock(std::string_view input)
{
    const unsigned n = static_cast<unsigned char>(input[0]);
    const std::size_t repeats = n < 0xF0 ? 1 : std::size_t{1} << (n - 0xEB);
    input.remove_prefix(1);
    const auto firstBreak = input.find('\n');
    const auto head = input.substr(0, firstBreak == std::string_view::npos ? input.size() : firstBreak + 1);
    const auto tail = input.substr(head.size());
    std::string text(head);
    for (std::size_t i = 0; i < repeats && text.size() + tail.size() <= kMostText; ++i) text.append(tail);
    return text;
}

void CheckValue(const TmsHeaders& headers, const char* name, std::size_t limit)
{
    try {
        if (GetFieldValue(headers, name).size() > limit) std::abort();
    } catch (const EInOutError&) {
    }
}

void CheckList(const TmsHeaders& headers)
{
    StringList items;
    try {
        GetFieldList(headers, "To", items);
    } catch (const EInOutError&) {
        return;
    }
    for (const auto& item : items.Lines())
        if (item.size() > 255) std::abort();
}

void CheckMessageFields(const TmsHeaders& headers)
{
    TmsMessage message;
    try {
        message.ReadHeaderFields(headers);
    } catch (const std::runtime_error&) {
        return;  // a bad encoded word, or an address without its ">"
    }
    if (message.Subject().size() > 255 || message.Sender().Address().size() > 255) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::string text = HeaderBlock(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        if (DecodeHeaderWords(text).size() > 255) std::abort();
    } catch (const EInOutError&) {
    }
    TmsHeaders headers;
    headers.SetText(text);
    CheckValue(headers, "Subject", 255);
    CheckValue(headers, "Content-Type", kMaxFieldValue);
    CheckList(headers);
    CheckMessageFields(headers);
    DeleteField(headers, "Subject");  // of a folded field: in time too
    return 0;
}
