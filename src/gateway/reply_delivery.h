// Sending the mails of one request so that each arrives once, however often
// the request is tried. The mails go out in order; each one the relay takes
// is recorded in the state store before the next is sent, so a later try
// starts after it. When the relay refuses for now, the texts it has not
// taken are kept, and a later try sends those very texts (same Message-IDs,
// same content) without fetching again.
#pragma once

#include "gateway/shared_state.h"
#include "gateway/state_store.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class DeliveryEnd {
    Delivered,  // the relay took every mail
    Refused,    // the relay refused a mail for good: the request ends here
    Later,      // the relay refused for now: try again later
};

struct DeliveryResult {
    DeliveryEnd End = DeliveryEnd::Delivered;
    std::string Error;      // for Refused and Later
    std::size_t Taken = 0;  // mails the relay took on this try
};

// Hands one mail text to the relay; throws SendError (or anything else,
// taken as a failure for now) when it is not taken.
using SendText = std::function<void(const std::string& text)>;

class RequestState {
public:
    // The record lives in `shared`, the kept texts in `local` (this host's
    // folder). Both may be null: the state then lives as long as this
    // object. A request recorded only under `legacyKey` (by an earlier
    // version) goes on under that key.
    RequestState(const SharedState* shared, const StateStore* local, const std::string& key,
                 const std::string& legacyKey, std::time_t now);

    // The key the request is recorded under, and its record's name.
    const std::string& Key() const { return key_; }
    const std::string& Name() const { return name_; }

    // Takes the request for this try, so that copies of one mail handled
    // at once, on one host or several, are answered once. A claim
    // `staleSeconds` old is of a try that died, and is taken over; so is
    // at once the claim of a try of this host that the shared state failed
    // (it left a note here of its claim and of what the relay took).
    ClaimEnd Claim(std::time_t now, std::time_t staleSeconds);
    // Gives the claim up for a later try.
    void Release();
    // Leaves nothing of the request behind: it was refused before any work.
    void Forget();

    // The request was ended on an earlier try (answered, refused, given up).
    bool Finished() const { return !record_.Get("done").empty(); }
    std::time_t FirstTry() const { return static_cast<std::time_t>(record_.Number("first")); }

    // The texts of an earlier try: one per mail, empty for those the relay
    // took already. Nothing when there was no earlier try or a text is lost.
    std::optional<std::vector<std::string>> KeptTexts() const;

    // Sends the mails the relay has not taken yet, in order.
    DeliveryResult Send(const std::vector<std::string>& texts, const SendText& send);

    // Ends the request: later tries of the same request send nothing.
    void Finish(const std::string& how);

    // Whether this request's mails were counted for the limits already.
    bool Counted() const { return record_.Number("counted") != 0; }
    void MarkCounted();

    // Whether the request's notice of a limit went on an earlier try; noted
    // only when the try ends without forgetting the request.
    bool Noticed() const { return record_.Number("noticed") != 0; }
    void MarkNoticed() { record_.SetNumber("noticed", 1); }

private:
    std::string PartName(std::size_t part) const;
    std::string UnsavedName() const;
    void TakeUnsavedNote(const StateRecord& note);
    void LeaveNote() const;
    enum class Write { Record, RecordAndEndClaim, Counted };
    void Save();
    void SaveAndEndClaim();
    void Save(Write write);
    void KeepUnsent(const std::vector<std::string>& texts);
    void DropKept();

    const SharedState* shared_;
    const StateStore* store_;
    std::string key_;
    std::string name_;
    std::string token_;  // of this try's claim
    StateRecord record_;
};
