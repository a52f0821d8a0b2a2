// The store of handled UIDs read from any text: what is read is written
// back as text that reads as the same store, and every set in it holds
// exactly the UIDs its text names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "replies/handled_uids.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const HandledUids store = HandledUids::Parse(text);
    const std::string written = store.Format();
    if (!(HandledUids::Parse(written) == store)) std::abort();
    if (HandledUids::Parse(written).Format() != written) std::abort();
    const UidSet set = UidSet::Parse(text);
    if (!(UidSet::Parse(set.Text()) == set)) std::abort();
    return 0;
}
