#include "gateway/sending_limits.h"

#include "mail/mail_text.h"

namespace {

// Today's counts of a record; a record of another day counts nothing.
StateRecord Today(const StateStore& store, const std::string& name, long long day)
{
    StateRecord record = store.ReadRecord(name);
    if (record.Number("day") != day) {
        record = {};
        record.SetNumber("day", day);
    }
    return record;
}

// This hour's mails of a record; the count of another hour is gone.
void ThisHour(StateRecord& record, long long hour)
{
    if (record.Number("hour") == hour) return;
    record.SetNumber("hour", hour);
    record.SetNumber("hour-mails", 0);
}

void Count(StateRecord& record, long long mails, long long bytes)
{
    record.SetNumber("mails", record.Number("mails") + mails);
    record.SetNumber("hour-mails", record.Number("hour-mails") + mails);
    record.SetNumber("bytes", record.Number("bytes") + bytes);
}

LimitVerdict Decide(const StateStore& store, const GatewayLimits& limits, const std::string& sender,
                    long long mails, long long bytes, std::time_t now, bool count)
{
    const long long day = now / (24 * 3600), hour = now / 3600;
    const std::string senderName = "sender-" + StateKey(mstext::Lower(sender));
    LimitVerdict verdict = LimitVerdict::Allowed;
    store.Locked([&] {
        StateRecord one = Today(store, senderName, day), all = Today(store, "total", day);
        ThisHour(one, hour);
        ThisHour(all, hour);
        const bool fits = one.Number("mails") + mails <= limits.MaxMailsPerSenderPerDay &&
                          one.Number("hour-mails") + mails <= limits.MaxMailsPerSenderPerHour &&
                          one.Number("bytes") + bytes <= limits.MaxBytesPerSenderPerDay &&
                          all.Number("hour-mails") + mails <= limits.MaxMailsPerHour &&
                          all.Number("bytes") + bytes <= limits.MaxBytesPerDay;
        if (fits && count) {
            Count(one, mails, bytes);
            Count(all, mails, bytes);
            store.WriteRecord(senderName, one);
            store.WriteRecord("total", all);
        } else if (!fits) {
            verdict = one.Number("noticed") != 0 ? LimitVerdict::Silent : LimitVerdict::Notice;
            one.SetNumber("noticed", 1);
            store.WriteRecord(senderName, one);
        }
    });
    return verdict;
}

}  // namespace

LimitVerdict CheckSending(const StateStore& store, const GatewayLimits& limits, const std::string& sender,
                          std::time_t now)
{
    return Decide(store, limits, sender, 1, 0, now, false);
}

LimitVerdict ReserveSending(const StateStore& store, const GatewayLimits& limits, const std::string& sender,
                            std::size_t mails, std::size_t bytes, std::time_t now)
{
    return Decide(store, limits, sender, static_cast<long long>(mails), static_cast<long long>(bytes), now, true);
}
