#include "gateway/shared_state.h"

ClaimEnd FolderState::Claim(const std::string& name, std::time_t now, std::time_t staleSeconds,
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

std::unique_ptr<SendingLimits> FolderState::Limits(const GatewayLimits& limits) const
{
    return std::make_unique<FolderSendingLimits>(store_, limits);
}
