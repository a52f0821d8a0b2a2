// Files of saved mail: one mail, or a mailbox of many where each begins with
// a "From " line and body lines that began with "From " were written as
// ">From " (one more ">" for each level). The file is read as a stream in
// chunks: of each mail only what finds its place in a split file is kept,
// and its text is read again when the file it belongs to is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

struct SavedMail {
    std::uint64_t offset = 0;  // of the mail's first byte, past a "From " line
    std::uint64_t length = 0;
    std::string subject;       // unfolded, at most kSubjectLimit bytes
    std::string beginName;     // the name on the first begin line, or empty
    bool uuData = false;       // its body holds a full uuencoded data line, or a file's end
    bool mime = false;         // it has a MIME-Version header
    bool quoted = false;       // it comes from a mailbox: ">From " lines are unquoted
};

inline constexpr std::size_t kSubjectLimit = 1024;

// Calls `found` for each mail in `in`, in order. One pass, memory bounded by
// the chunk and the kept fields, whatever the lines' lengths and ends (CR LF,
// LF or CR alone).
void ScanMailbox(std::istream& in, const std::function<void(SavedMail)>& found);

// The whole of `in` as one mail, whatever its first line: a mail fetched
// from a server or kept in a file of its own, where a "From " line is text.
SavedMail ScanOneMail(std::istream& in);

// The text of one mail as the decoder reads it, with the mailbox quoting
// undone. Raises std::runtime_error when the file no longer holds it.
std::string ReadSavedMail(std::istream& in, const SavedMail& mail);
