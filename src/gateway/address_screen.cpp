#include "gateway/address_screen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace {

struct Range {
    std::uint32_t Net;  // host byte order
    int Bits;
    AddressClass Class;
};

// The special-purpose ranges of IPv4, as the address registries list them;
// the first match counts. Ranges the registries mark as reachable from
// anywhere (anycast services) are refused too: nothing is fetched there.
const Range kV4Ranges[] = {
    {0x00000000, 8, AddressClass::Loopback},    // "this network" reaches the own machine
    {0x7F000000, 8, AddressClass::Loopback},
    {0x0A000000, 8, AddressClass::Private},
    {0xAC100000, 12, AddressClass::Private},
    {0xC0A80000, 16, AddressClass::Private},
    {0x64400000, 10, AddressClass::Private},    // shared address space of carriers
    {0xA9FE0000, 16, AddressClass::LinkLocal},
    {0xA83F8110, 32, AddressClass::LinkLocal},  // 168.63.129.16, where a cloud host serves its own
    {0xC0000000, 24, AddressClass::Reserved},   // protocol assignments
    {0xC0000200, 24, AddressClass::Reserved},   // documentation
    {0xC6336400, 24, AddressClass::Reserved},
    {0xCB007100, 24, AddressClass::Reserved},
    {0xC6120000, 15, AddressClass::Reserved},   // benchmarking
    {0xC0586300, 24, AddressClass::Reserved},   // the old 6to4 relays
    {0xE0000000, 4, AddressClass::Reserved},    // multicast
    {0xF0000000, 4, AddressClass::Reserved},    // reserved, broadcast
};

AddressClass ClassifyV4(std::uint32_t a)  // host byte order
{
    for (const Range& range : kV4Ranges)
        if ((a >> (32 - range.Bits)) == (range.Net >> (32 - range.Bits))) return range.Class;
    return AddressClass::Public;
}

std::uint32_t V4At(const unsigned char* b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool AllZero(const unsigned char* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// The stricter of two classes: of the ranges an address may carry, the
// one least reachable counts.
AddressClass Stricter(AddressClass a, AddressClass b)
{
    const auto rank = [](AddressClass c) {
        switch (c) {
        case AddressClass::Public: return 0;
        case AddressClass::Private: return 1;
        case AddressClass::Loopback: return 2;
        case AddressClass::LinkLocal: return 3;
        case AddressClass::Reserved: return 4;
        }
        return 4;
    };
    return rank(a) >= rank(b) ? a : b;
}

// The local-use NAT64 prefix 64:ff9b:1::/48 may be used with any prefix
// length from /48 to /96. With nothing between the prefix and the last 32
// bits it is the /96 form, which carries the IPv4 address there. Other
// forms put it elsewhere, after the operator's own prefix bits (skipping
// the reserved byte 8): every place whose following bytes are zero, as
// they must be, is screened, and the address is at least private.
AddressClass ClassifyLocalNat64(const unsigned char* b)
{
    if (AllZero(b + 6, 6)) return ClassifyV4(V4At(b + 12));
    struct Place {
        int bytes[4];
        int zeroFrom;  // the suffix after the address
    };
    static const Place kPlaces[] = {{{6, 7, 9, 10}, 11}, {{7, 9, 10, 11}, 12}, {{9, 10, 11, 12}, 13}};
    AddressClass result = AddressClass::Private;
    for (const Place& place : kPlaces) {
        if (b[8] != 0 || !AllZero(b + place.zeroFrom, 16 - place.zeroFrom)) continue;
        const unsigned char v4[4] = {b[place.bytes[0]], b[place.bytes[1]], b[place.bytes[2]], b[place.bytes[3]]};
        result = Stricter(result, ClassifyV4(V4At(v4)));
    }
    return result;
}

AddressClass ClassifyV6(const unsigned char* b)
{
    static const unsigned char kNat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char kLocalNat64[6] = {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};
    // fd00:ec2::254, a cloud host's service address for its instances' secrets
    static const unsigned char kCloudMetadata[16] = {0xfd, 0, 0x0e, 0xc2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x54};
    if (AllZero(b, 15) && b[15] <= 1) return AddressClass::Loopback;  // :: and ::1
    if (AllZero(b, 10) && b[10] == 0xff && b[11] == 0xff) return ClassifyV4(V4At(b + 12));  // mapped
    // ::ffff:0:a.b.c.d, the IPv4-translated form of SIIT
    if (AllZero(b, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) return ClassifyV4(V4At(b + 12));
    if (AllZero(b, 12) || std::memcmp(b, kNat64, 12) == 0) return ClassifyV4(V4At(b + 12));
    if (std::memcmp(b, kLocalNat64, 6) == 0) return ClassifyLocalNat64(b);
    if (b[0] == 0x20 && b[1] == 0x02) return ClassifyV4(V4At(b + 2));  // 6to4
    if (std::memcmp(b, kCloudMetadata, 16) == 0) return AddressClass::LinkLocal;
    if ((b[0] & 0xfe) == 0xfc) return AddressClass::Private;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressClass::LinkLocal;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressClass::Private;  // the old site-local
    if (b[0] == 0xff) return AddressClass::Reserved;
    // Protocol assignments (Teredo and the like, 2001::/23), documentation
    // (2001:db8::/32, 3fff::/20), discard-only (100::/64), segment routing (5f00::/16).
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return AddressClass::Reserved;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return AddressClass::Reserved;
    if (b[0] == 0x3f && b[1] == 0xff && b[2] < 0x10) return AddressClass::Reserved;
    if (b[0] == 0x01 && b[1] == 0x00 && AllZero(b + 2, 6)) return AddressClass::Reserved;
    if (b[0] == 0x5f && b[1] == 0x00) return AddressClass::Reserved;
    return AddressClass::Public;
}

}  // namespace

AddressClass ClassifyAddress(const sockaddr* address)
{
    if (address && address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return ClassifyV4(ntohl(in.sin_addr.s_addr));
    }
    if (address && address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return ClassifyV6(in6.sin6_addr.s6_addr);
    }
    return AddressClass::Reserved;
}

bool IsAddressAllowed(const sockaddr* address, const NetworkPolicy& policy)
{
    switch (ClassifyAddress(address)) {
    case AddressClass::Public: return true;
    case AddressClass::Loopback: return policy.AllowLoopback;
    case AddressClass::Private: return policy.AllowPrivate;
    case AddressClass::LinkLocal: return policy.AllowLinkLocal;
    case AddressClass::Reserved: return false;
    }
    return false;
}

bool IsPortAllowed(long port, const NetworkPolicy& policy)
{
    if (policy.AllowedPorts.empty()) return port > 0 && port <= 65535;
    for (const int allowed : policy.AllowedPorts)
        if (allowed == port) return true;
    return false;
}

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address && address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    } else if (address && address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    }
    return text;
}
