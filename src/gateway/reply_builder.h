// The mails a gateway answers with, built with the program's own mail
// library: a page as its text with the original attached; a file uuencoded
// in parts whose subjects carry "[n of total]", which the UUDecoder wizard
// checks, or as one MIME mail; a short mail saying why a request was not
// served.
#pragma once

#include "mail/message.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What a fetch brought back.
struct FetchedDocument {
    std::string Url;          // where it came from in the end (after redirects)
    std::string ContentType;  // as the server gave it; empty for FTP
    std::string Data;
};

// Who a reply goes from and to.
struct ReplyEnvelope {
    std::string From;  // the gateway
    std::string To;    // the sender of the request
};

using ReplyMails = std::vector<std::unique_ptr<TmsMessage>>;

// A reply that would break a limit; its text says which, for the sender.
class ReplyTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The page's text in the body (HTML made readable, other text as it is), the
// original attached. A document that is not text gets a line saying so. The
// mail stays within maxReplyBytes: a longer text is cut with a note, and
// the original is attached only when it fits, else a line says why not.
std::unique_ptr<TmsMessage> PageReply(const ReplyEnvelope& envelope, const FetchedDocument& document,
                                      std::size_t maxReplyBytes);
// A directory listing of an FTP server, as text, within maxReplyBytes.
std::unique_ptr<TmsMessage> ListingReply(const ReplyEnvelope& envelope, const FetchedDocument& document,
                                         std::size_t maxReplyBytes);
// The file uuencoded: one mail when chunkKb is 0, else mails of at most
// chunkKb KiB of encoded lines each. Throws ReplyTooLarge for more than
// maxParts mails.
ReplyMails UuencodedReplies(const ReplyEnvelope& envelope, const FetchedDocument& document, int chunkKb,
                            int maxParts);
// The part size in KiB for a file's reply: the size asked for (0 for one
// mail), made smaller when mails of that size would pass what the mail
// server takes.
int FittingChunkKb(int chunkKb, std::size_t maxMailBytes);
// The file as the one attachment of a MIME mail.
std::unique_ptr<TmsMessage> MimeReply(const ReplyEnvelope& envelope, const FetchedDocument& document);
// Why the request (its URL or its first line) was not served.
std::unique_ptr<TmsMessage> ErrorReply(const ReplyEnvelope& envelope, const std::string& request,
                                       const std::string& reason);

// Whether the content type names text the gateway shows as a page.
bool IsPageType(const std::string& contentType);
// The name the file goes under: the last part of the URL's path, made of
// letters, digits, ".", "-" and "_" only; `fallback` when nothing is left.
std::string ReplyFileName(const std::string& url, const std::string& fallback);

// The lines of the uuencoded file: "begin 644 name", the data lines, "`", "end".
std::vector<std::string> UuencodedLines(const std::string& name, const std::string& data);
// Where each part of the lines begins and ends ([first, last)); a part holds
// at most `budget` bytes of lines with their CR LF unless a single line is
// longer, and the last data line keeps its "`" and "end" lines with it.
std::vector<std::pair<std::size_t, std::size_t>> SplitIntoParts(const std::vector<std::string>& lines,
                                                                std::size_t budget);

// The mail's text as it goes to an SMTP client that doubles leading dots
// itself: the encoder's doubled dots are taken back out.
std::string MailTextForSending(TmsMessage& mail);
