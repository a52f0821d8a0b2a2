#include "gateway/shared_state.h"

// Only a try whose Redis went away leaves a note with its claim's token;
// a folder's claims are never inherited.
ClaimEnd FolderState::Claim(const std::string& name, const ClaimTokens&, std::time_t now, std::time_t staleSeconds,
                            StateRecord& record) const
{
    ClaimEnd end = ClaimEnd::Claimed;
    store_.Locked([&] {
        const StateRecord stored = store_.ReadRecord(name);
        if (!stored.Values.empty()) record = stored;
        const long long claimed = record.Number("claimed"), age = now - claimed;
        if (!record.Get("done").empty()) end = ClaimEnd::Finished;
        else if (claimed != 0 && age >= 0 && age < staleSeconds) end = ClaimEnd::Busy;
        if (end != ClaimEnd::Claimed) return;
        record.SetNumber("claimed", now);
        store_.WriteRecord(name, record);
    });
    return end;
}

std::unique_ptr<SendingLimits> FolderState::Limits(const GatewayLimits& limits, const std::string& request) const
{
    return std::make_unique<FolderSendingLimits>(store_, limits, request);
}
