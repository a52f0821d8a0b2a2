// Helpers of the joining tests: a uuencoded file cut into mails as a
// gateway sends them.
#pragma once

#include <string>
#include <vector>

#include "base/string_list.h"
#include "unit/incoming/decoder_test_util.h"

namespace parttest {

// The lines of the uuencoded form of `bytes`: begin line, data lines, "`", "end".
inline std::vector<std::string> BlockLines(const std::string& name, const std::string& bytes)
{
    return SplitLines(decodetest::UuBlock(name, bytes));
}

inline std::string Text(const std::vector<std::string>& lines, std::size_t from = 0, std::size_t to = std::string::npos)
{
    std::string text;
    for (std::size_t i = from; i < lines.size() && i < to; ++i) text += lines[i] + "\r\n";
    return text;
}

// The text with each CR LF made `eol`.
inline std::string WithLineEnds(const std::string& text, const std::string& eol)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            out += eol;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The header lines of a gateway's mail and its signature.
inline std::vector<std::string> Headers(const std::string& subject)
{
    return {"From: files@gateway.example.org", "To: me@example.org", "Subject: " + subject,
            "Message-ID: <1234@gateway.example.org>"};
}
inline const std::vector<std::string> kSignature = {"-- ", "Sent by the gateway at example.org"};

// A whole mail as the user copies it: headers, an empty line, the body and
// the signature.
inline std::string Mail(const std::string& subject, const std::string& body)
{
    return Text(Headers(subject)) + "\r\n" + body + Text(kSignature);
}

// The block's lines cut before each of `cuts`, each piece a mail whose
// subject names its part as "[n of total]".
inline std::vector<std::string> Mails(const std::vector<std::string>& lines, const std::vector<std::size_t>& cuts,
                                      const std::string& name = "file.bin")
{
    std::vector<std::string> mails;
    const std::string total = std::to_string(cuts.size() + 1);
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : lines.size();
        mails.push_back(Mail(name + " [" + std::to_string(i + 1) + " of " + total + "]", Text(lines, from, to)));
        from = to;
    }
    return mails;
}

}  // namespace parttest
