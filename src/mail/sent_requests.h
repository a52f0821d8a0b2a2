// The requests sent from here, each known by a Message-ID of its own that
// no stranger can guess: a mail is taken as a gateway's reply only when
// its In-Reply-To or References names one of them, and only when it comes
// from the gateway that request went to. The record is a text file that
// grows by a line for each request and forgets what is older than 60 days:
//
//   Quillo sent requests
//   <id>TAB<seconds since 1970>TAB<gateway>TAB<URL>
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The record's file in the program folder.
inline constexpr const char* kSentRequestsFile = "RequestIds.Dat";

struct SentRequest {
    std::string id;  // with its angle brackets
    std::int64_t sent = 0;
    std::string gateway;
    std::string url;
};

// "<32 hex digits@domain>": 128 bits from the system's random source and
// the domain of `address` in lower case ("quillo.invalid" without one).
std::string NewMessageId(const std::string& address);

inline constexpr std::size_t kMostReferences = 100;
inline constexpr std::size_t kMostIdLength = 250;

// Whether `id` is one "<local@domain>" of plain characters, at most
// kMostIdLength long: the only form recorded, echoed or looked up.
bool IsMessageId(std::string_view id);

// The ids of the "<...>" items of an In-Reply-To or References value, in
// order; at most kMostReferences of them, each at most kMostIdLength long.
std::vector<std::string> ReferencedIds(std::string_view value);

// The one mailbox of a From value, in lower case: "gw@example.org" of
// "Pages <gw@example.org>", "gw@example.org (Pages)" or a bare address.
// Empty for a value of several mailboxes, none, or one that is no plain
// local@domain: a reply's sender must be a single unmistakable address.
std::string SoleMailbox(std::string_view value);

class SentRequests {
public:
    static constexpr std::int64_t kKeptSeconds = 60LL * 24 * 60 * 60;
    static constexpr std::size_t kMostKept = 20000;
    static constexpr std::string_view kTitle = "Quillo sent requests";

    // The records of the file younger than kKeptSeconds at `now`, the
    // newest kMostKept of them; lines out of form are left out. A missing
    // file is an empty record. Throws std::runtime_error when it cannot be read.
    static SentRequests Load(const std::string& path, std::int64_t now);
    static SentRequests Parse(std::string_view text, std::int64_t now);

    const SentRequest* Find(const std::string& id) const;
    std::size_t Count() const { return records_.size(); }
    // Whether the text read held lines that were left out.
    bool Dropped() const { return dropped_; }
    std::string Format() const;

private:
    void Add(SentRequest request);

    std::vector<SentRequest> records_;
    std::unordered_map<std::string, std::size_t> byId_;
    bool dropped_ = false;
};

// One record's line, CR LF ended. Raises std::invalid_argument for an id
// out of form or a field holding a tab or a line break.
std::string SentRequestLine(const SentRequest& request);
// Appends the request's record to the file (written before the request
// goes, so that a reply never arrives for a request not on record). The
// first record of a run rewrites the file without what has aged out.
// Throws std::runtime_error.
void RecordSentRequest(const std::string& path, const SentRequest& request);

class TmsMessage;
// Gives the request mail a new Message-ID (from its sender's domain) and
// records it under the mail's first recipient, the gateway, at `now`: the
// record, which it returns.
SentRequest StampRequest(TmsMessage& message, const std::string& url, const std::string& recordPath, std::int64_t now);
// Gives a mail a new Message-ID of its own, which it returns.
std::string StampMessageId(TmsMessage& message);
