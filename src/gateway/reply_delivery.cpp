#include "gateway/reply_delivery.h"

#include "gateway/smtp_sender.h"

#include <cstdio>
#include <random>

namespace {

std::string RecordName(const std::string& key) { return "request-" + key; }

// What tells one try's claim from another's, on any host.
std::string NewClaimToken(std::time_t now)
{
    std::random_device random;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", random(), random());
    return std::to_string(now) + "-" + hex;
}

}  // namespace

RequestState::RequestState(const SharedState* shared, const StateStore* local, const std::string& key,
                           const std::string& legacyKey, std::time_t now)
    : shared_(shared), store_(local), key_(key), name_(RecordName(key))
{
    if (shared_) record_ = shared_->ReadRecord(name_);
    if (shared_ && record_.Values.empty() && !legacyKey.empty()) {
        StateRecord legacy = shared_->ReadRecord(RecordName(legacyKey));
        if (!legacy.Values.empty()) {
            key_ = legacyKey;
            name_ = RecordName(legacyKey);
            record_ = std::move(legacy);
        }
    }
    if (record_.Number("first") == 0) record_.SetNumber("first", now);
}

ClaimEnd RequestState::Claim(std::time_t now, std::time_t staleSeconds)
{
    if (!shared_) return ClaimEnd::Claimed;
    const StateRecord note = store_ ? store_->ReadRecord(UnsavedName()) : StateRecord{};
    token_ = NewClaimToken(now);
    StateRecord stored = record_;
    ClaimEnd end = ClaimEnd::Busy;
    try {
        // The try that left the note has ended: its claim is this try's.
        end = shared_->Claim(name_, {token_, note.Get("claim")}, now, staleSeconds, stored);
    } catch (const StateUnavailable&) {
        // Redis may have set the claim and gone before it answered.
        if (note.Values.empty()) LeaveNote();
        throw;
    }
    if (!stored.Values.empty()) {
        // The first try of a request that another host knows is its first.
        const std::string first = record_.Get("first");
        record_ = std::move(stored);
        if (record_.Number("first") == 0) record_.Set("first", first);
    }
    if (note.Values.empty() || end == ClaimEnd::Busy) return end;
    if (end == ClaimEnd::Claimed) TakeUnsavedNote(note);
    store_->Remove(UnsavedName());
    if (end == ClaimEnd::Finished || !Finished()) return end;
    shared_->EndClaim(name_);
    return ClaimEnd::Finished;
}

// A try of this host that sent mails but could not note it in the shared
// state (Redis went away) left the note in this host's folder; the mail
// server brings the mail back to the same host, which writes it now, under
// the claim it took over from that try.
void RequestState::TakeUnsavedNote(const StateRecord& note)
{
    for (const char* field : {"taken", "counted", "noticed"})
        if (note.Number(field) > record_.Number(field)) record_.SetNumber(field, note.Number(field));
    if (record_.Get("done").empty() && !note.Get("done").empty()) record_.Set("done", note.Get("done"));
    Save();
}

std::string RequestState::UnsavedName() const { return name_ + ".unsaved"; }

void RequestState::Release()
{
    record_.Values.erase("claimed");
    SaveAndEndClaim();
}

void RequestState::Forget()
{
    if (!shared_) return;
    DropKept();
    shared_->RemoveRecord(name_);
}

std::string RequestState::PartName(std::size_t part) const { return name_ + ".part-" + std::to_string(part); }

void RequestState::Save() { Save(Write::Record); }

void RequestState::SaveAndEndClaim() { Save(Write::RecordAndEndClaim); }

void RequestState::Save(Write write)
{
    if (!shared_) return;
    try {
        switch (write) {
        case Write::Record: shared_->WriteRecord(name_, record_); break;
        case Write::RecordAndEndClaim: shared_->WriteRecordAndEndClaim(name_, record_); break;
        case Write::Counted: shared_->WriteCountedRecord(name_, record_); break;
        }
    } catch (const StateUnavailable&) {
        LeaveNote();
        throw;
    }
}

// What the relay took must not be sent again by this host's next try, nor
// the request counted again; and the claim this try cannot give up is
// that try's at once, not only when it is stale.
void RequestState::LeaveNote() const
{
    if (!store_) return;
    try {
        StateRecord note = record_;
        note.Set("claim", token_);
        store_->WriteRecord(UnsavedName(), note);
    } catch (const std::exception&) {
    }
}

std::optional<std::vector<std::string>> RequestState::KeptTexts() const
{
    const auto parts = static_cast<std::size_t>(record_.Number("parts"));
    const auto taken = static_cast<std::size_t>(record_.Number("taken"));
    if (!store_ || parts == 0 || taken >= parts) return std::nullopt;
    std::vector<std::string> texts(parts);
    for (std::size_t i = taken; i < parts; ++i) {
        auto text = store_->ReadText(PartName(i + 1));
        if (!text) return std::nullopt;
        texts[i] = std::move(*text);
    }
    return texts;
}

DeliveryResult RequestState::Send(const std::vector<std::string>& texts, const SendText& send)
{
    DeliveryResult result;
    // A request built anew after a lost text may have a different number of
    // mails; the ones taken stay taken.
    record_.SetNumber("parts", static_cast<long long>(texts.size()));
    for (auto i = static_cast<std::size_t>(record_.Number("taken")); i < texts.size(); ++i) {
        try {
            send(texts[i]);
        } catch (const SendError& e) {
            result.Error = e.what();
            result.End = e.Permanent() ? DeliveryEnd::Refused : DeliveryEnd::Later;
        } catch (const std::exception& e) {
            result.Error = e.what();
            result.End = DeliveryEnd::Later;
        }
        if (result.End != DeliveryEnd::Delivered) break;
        ++result.Taken;
        record_.SetNumber("taken", static_cast<long long>(i + 1));
        Save();
    }
    if (result.End == DeliveryEnd::Later) {
        KeepUnsent(texts);
        Save();
    }
    return result;
}

void RequestState::KeepUnsent(const std::vector<std::string>& texts)
{
    if (!store_) return;
    for (auto i = static_cast<std::size_t>(record_.Number("taken")); i < texts.size(); ++i)
        store_->WriteText(PartName(i + 1), texts[i]);
}

void RequestState::DropKept()
{
    if (!store_) return;
    for (std::size_t i = 1; i <= static_cast<std::size_t>(record_.Number("parts")); ++i) store_->Remove(PartName(i));
}

void RequestState::Finish(const std::string& how)
{
    DropKept();
    record_.Values.erase("claimed");
    record_.Set("done", how);
    SaveAndEndClaim();
}

void RequestState::MarkCounted()
{
    record_.SetNumber("counted", 1);
    Save(Write::Counted);
}
