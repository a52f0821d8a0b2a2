// Saved mail files on any bytes: the mailbox reader must find mails that lie
// inside the file, in order and without overlap, read each back, and the
// sorter must keep every file's parts within its count and name the missing
// ones exactly; the subject reader must give a number only in its range.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "replies/mailbox_reader.h"
#include "replies/split_files.h"
#include "replies/subject_part.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckSubject(const std::string& subject)
{
    const SubjectPart part = PartOfSubject(subject);
    Check(part.index >= 0 && part.index <= kPartNumberLimit);
    Check((part.index == 0) == (part.total == 0));
    Check(part.stem.size() <= subject.size() + 1);
}

void CheckFile(const SplitFile& file)
{
    Check(file.total >= 1 && file.total <= kPartsLimit);
    const auto missing = file.Missing();
    Check(missing.size() + file.parts.size() == static_cast<std::size_t>(file.total));
    for (const auto& [index, part] : file.parts) Check(index >= 1 && index <= file.total);
    if (!missing.empty()) Check(!MissingPartsText(file).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    SplitFileSorter sorter;
    std::uint64_t end = 0;
    ScanMailbox(in, [&](SavedMail mail) {
        Check(mail.offset >= end && mail.offset + mail.length <= size);
        end = mail.offset + mail.length;
        Check(mail.subject.size() <= kSubjectLimit);
        CheckSubject(mail.subject);
        std::istringstream again(text);
        Check(ReadSavedMail(again, mail).size() <= mail.length);
        sorter.Add(MailSource{"", mail, {}});
    });
    for (const SplitFile& file : sorter.Files()) CheckFile(file);
    CheckSubject(text.substr(0, 4096));
    return 0;
}
