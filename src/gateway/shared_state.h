// What gateway hosts that answer the same senders must agree on: the
// records of requests (which parts the relay took, whether a request is
// done), the claim that lets one try work on a request at a time, and the
// counts of the sending limits. Two backends keep them: the state folder of
// one host, and a Redis server that several hosts share. What is large
// stays in the host's own folder either way (the kept texts of a reply for
// its retries).
//
// A backend that cannot be reached throws StateUnavailable: the mail waits
// for a later try, and nothing is answered without its limits.
#pragma once

#include "gateway/gateway_config.h"
#include "gateway/sending_limits.h"
#include "gateway/state_record.h"
#include "gateway/state_store.h"

#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

class StateUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who claims a request: this try, and the try whose claim it may take over
// (empty when none).
struct ClaimTokens {
    std::string Token, Inherited;
};

enum class ClaimEnd {
    Claimed,   // this try works on the request
    Finished,  // an earlier try ended it
    Busy,      // another try works on it now
};

class SharedState {
public:
    virtual ~SharedState() = default;

    // The record of a request; empty when there is none.
    virtual StateRecord ReadRecord(const std::string& name) const = 0;
    virtual void WriteRecord(const std::string& name, const StateRecord& record) const = 0;
    // Removes a request's record and its claim with it, at once.
    virtual void RemoveRecord(const std::string& name) const = 0;
    // Takes the request `name` for this try, as `token`, unless it is
    // finished or a try took it less than `staleSeconds` ago; a claim still
    // held as `inherited` (a try of this host that ended and left a note of
    // what it sent) is taken over at once. `record` becomes the stored one.
    virtual ClaimEnd Claim(const std::string& name, const ClaimTokens& tokens, std::time_t now,
                           std::time_t staleSeconds, StateRecord& record) const = 0;
    // Gives the claim up; the record was written without it just before.
    virtual void EndClaim(const std::string& name) const = 0;
    // Writes the record and gives the claim up, at once where the backend
    // can, so that a try killed between the two leaves no claim behind.
    virtual void WriteRecordAndEndClaim(const std::string& name, const StateRecord& record) const
    {
        WriteRecord(name, record);
        EndClaim(name);
    }
    // Writes the record that says the request `name` was counted for the
    // limits: what its tries counted is its own from now on.
    virtual void WriteCountedRecord(const std::string& name, const StateRecord& record) const
    {
        WriteRecord(name, record);
    }
    // The sending limits counted here, for the request `request` (its
    // record's name; empty for none).
    virtual std::unique_ptr<SendingLimits> Limits(const GatewayLimits& limits, const std::string& request = {}) const = 0;
};

// The state folder of one host: records are files, the claim is a field of
// the record written under the folder's lock.
class FolderState : public SharedState {
public:
    explicit FolderState(const StateStore& store) : store_(store) {}

    StateRecord ReadRecord(const std::string& name) const override { return store_.ReadRecord(name); }
    void WriteRecord(const std::string& name, const StateRecord& record) const override
    {
        store_.WriteRecord(name, record);
    }
    void RemoveRecord(const std::string& name) const override { store_.Remove(name); }
    ClaimEnd Claim(const std::string& name, const ClaimTokens& tokens, std::time_t now, std::time_t staleSeconds,
                   StateRecord& record) const override;
    void EndClaim(const std::string&) const override {}
    std::unique_ptr<SendingLimits> Limits(const GatewayLimits& limits, const std::string& request = {}) const override;

private:
    const StateStore& store_;
};
