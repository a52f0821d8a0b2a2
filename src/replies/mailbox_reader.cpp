#include "replies/mailbox_reader.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/byte_search.h"
#include "incoming/part_joiner.h"
#include "mail/mail_text.h"
#include "mail/uucode.h"

namespace {

constexpr std::size_t kChunk = 65536;
// Of a line only its start is looked at: header names, subjects and begin
// lines fit in it.
constexpr std::size_t kLineKept = kSubjectLimit + 64;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads lines with the offset of each, keeping at most kLineKept bytes of one.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in), buffer_(kChunk) {}

    // False at the end. A last line without a break counts as a line.
    bool Next(std::string& line, std::uint64_t& start, std::uint64_t& next)
    {
        line.clear();
        start = offset_;
        bool any = false;
        while (Fill()) {
            any = true;
            const char* begin = buffer_.data() + pos_;
            const char* end = buffer_.data() + size_;
            const char* found = FindLineBreak(begin, end);
            const char* stop = found ? found : end;
            const std::size_t room = kLineKept - std::min(kLineKept, line.size());
            line.append(begin, std::min<std::size_t>(room, stop - begin));
            Advance(static_cast<std::size_t>(stop - begin));
            if (stop == end) continue;
            const bool cr = *stop == '\r';
            Advance(1);
            if (cr && Fill() && buffer_[pos_] == '\n') Advance(1);  // CR LF is one break
            next = offset_;
            return true;
        }
        next = offset_;
        return any;
    }

private:
    bool Fill()
    {
        if (pos_ < size_) return true;
        in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        size_ = static_cast<std::size_t>(in_.gcount());
        pos_ = 0;
        return size_ > 0;
    }

    void Advance(std::size_t n)
    {
        pos_ += n;
        offset_ += n;
    }

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, size_ = 0;
    std::uint64_t offset_ = 0;
};

bool IsSeparator(std::string_view line)
{
    return line.substr(0, 5) == "From ";
}

// Follows one mail's lines and keeps what SavedMail holds.
class MailFacts {
public:
    explicit MailFacts(SavedMail& mail) : mail_(&mail) {}

    void Line(std::string_view line)
    {
        if (inHeaders_) {
            Header(line);
            return;
        }
        if (mail_->beginName.empty() && IsBeginLine(line))
            mail_->beginName = UUBeginFileName(line);
        else if (!mail_->uuData && (IsFullDataLine(line) || IsFilesEnd(line)))
            mail_->uuData = true;
        afterZero_ = IsZeroCountLine(line);
        bodyText_ = bodyText_ || !line.empty();
    }

private:
    // The last part of a file may hold no full data line: only the short
    // last one, the zero-count line and the end line, or the end line alone
    // when the gateway cut right before it.
    bool IsFilesEnd(std::string_view line) const { return IsEndLine(line) && (afterZero_ || !bodyText_); }

    void Header(std::string_view line)
    {
        if (line.empty()) {
            inHeaders_ = false;
            return;
        }
        if (IsBlank(line[0])) {
            if (inSubject_) AddToSubject(line);
            return;
        }
        inSubject_ = false;
        if (mstext::StartsWithNoCase(line, "mime-version:")) mail_->mime = true;
        if (mstext::StartsWithNoCase(line, "subject:") && !subjectSeen_) {
            subjectSeen_ = inSubject_ = true;
            AddToSubject(line.substr(8));
        }
    }

    void AddToSubject(std::string_view piece)
    {
        std::string& subject = mail_->subject;
        const std::string_view text = mstext::TrimView(piece);
        if (!subject.empty() && !text.empty()) subject += ' ';
        subject.append(text.substr(0, kSubjectLimit - std::min(kSubjectLimit, subject.size())));
        if (subject.size() > kSubjectLimit) subject.resize(kSubjectLimit);
    }

    SavedMail* mail_;
    bool inHeaders_ = true, inSubject_ = false, subjectSeen_ = false;
    bool afterZero_ = false;  // the body line before was a zero-count line
    bool bodyText_ = false;   // a body line that is not empty came already
};

void Scan(std::istream& in, bool oneMail, const std::function<void(SavedMail)>& found)
{
    LineReader reader(in);
    std::string line;
    std::uint64_t start = 0, next = 0;
    SavedMail mail;
    MailFacts facts(mail);
    bool open = false, mailbox = false, first = true;
    const auto finish = [&](std::uint64_t end) {
        if (!open) return;
        mail.length = end - mail.offset;
        found(std::move(mail));
        open = false;
    };
    while (reader.Next(line, start, next)) {
        if (first) mailbox = !oneMail && IsSeparator(line);
        first = false;
        if (mailbox && IsSeparator(line)) {
            finish(start);
            mail = SavedMail{};
            mail.offset = next;
            mail.quoted = true;
            facts = MailFacts(mail);
            open = true;
            continue;
        }
        if (!open) {
            mail = SavedMail{};
            mail.offset = start;
            facts = MailFacts(mail);
            open = true;
        }
        facts.Line(line);
    }
    finish(next);
}

}  // namespace

void ScanMailbox(std::istream& in, const std::function<void(SavedMail)>& found)
{
    Scan(in, false, found);
}

SavedMail ScanOneMail(std::istream& in)
{
    SavedMail one;
    Scan(in, true, [&one](SavedMail mail) { one = std::move(mail); });
    return one;
}

std::string ReadSavedMail(std::istream& in, const SavedMail& mail)
{
    in.clear();
    in.seekg(static_cast<std::streamoff>(mail.offset));
    std::string text(mail.length, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!in || static_cast<std::uint64_t>(in.gcount()) != mail.length)
        throw std::runtime_error("The file changed while it was read");
    if (!mail.quoted) return text;
    // One ">" goes from each line that is ">From " behind any number of ">".
    std::string out;
    out.reserve(text.size());
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (lineStart && c == '>') {
            std::size_t j = i;
            while (j < text.size() && text[j] == '>') ++j;
            if (std::string_view(text).substr(j, 5) == "From ") {
                out.append(text, i + 1, j - i - 1);
                i = j - 1;
                lineStart = false;
                continue;
            }
        }
        out += c;
        lineStart = c == '\n' || c == '\r';
    }
    return out;
}
