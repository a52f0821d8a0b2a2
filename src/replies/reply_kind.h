// What a mail fetched from a gateway is: a part of a split file, a file of
// its own, a page's text, or a reply that says why a request was not
// served. Our gateway's subjects tell ("[3 of 48] big.bin", "Page: URL",
// "Listing: URL", "Not served: reason", a file's name); other gateways
// send the same kinds of mail under other subjects, so what the mail holds
// decides where the subject does not.
#pragma once

#include <memory>
#include <string>

#include "mail/message.h"
#include "replies/mailbox_reader.h"

enum class ReplyKind {
    Part,     // a part of a split file, kept until all its parts are there
    Refused,  // a part or a file that cannot be taken; `why` says why
    File,     // a file of its own: attachments, uuencoded or MIME
    Page,     // a page's or a listing's text, with any original attached
    Error,    // why a request was not served, or any other mail without a file
};

struct ClassifiedReply {
    ReplyKind kind = ReplyKind::Error;
    // The decoded mail, for every kind but Part and a refused part.
    std::unique_ptr<TmsMessage> message;
    // Refused: one line. Page: the name of its text file, safe and ending
    // in ".txt". Error: the text for the user, a line of the subject and a
    // line of the body's first lines, bounded.
    std::string text;
};

// A page's text file is named after its URL: the last segment of the path,
// or the host when the path has none.
inline constexpr std::size_t kPageNameLimit = 100;  // before ".txt"
// The parts of an error text are cut at these lengths.
inline constexpr std::size_t kErrorSubjectLimit = 200;
inline constexpr std::size_t kErrorBodyLimit = 400;

// Needs the message decoder installed. Linear in the mail's size. Raises
// std::runtime_error for a text the decoder reports as unreadable.
ClassifiedReply ClassifyReply(const std::string& text, const SavedMail& facts);

// The name of a page's text file for its URL: "intro.html.txt",
// "www.example.org.txt"; "page.txt" when the URL names nothing.
std::string PageFileName(const std::string& url);
