// Which network addresses a fetch may reach. The check runs on the address
// a connection is about to be opened to, after every name lookup and every
// redirect, so neither a DNS answer nor a Location header can lead a
// request to the gateway's own machine or network.
#pragma once

#include "gateway/gateway_config.h"

#include <string>

struct sockaddr;

enum class AddressClass {
    Public,
    Loopback,   // 127/8, ::1, and 0/8 and ::, which reach the own machine too
    Private,    // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7, fec0::/10
    LinkLocal,  // 169.254/16, fe80::/10, and the cloud hosts' service addresses
    // Never reached: multicast, broadcast, 240/4, documentation, benchmarking,
    // protocol assignments (192.0.0/24, 2001::/23 with Teredo), and families
    // other than IPv4 and IPv6.
    Reserved,
};

// IPv4 addresses inside IPv6 ones (mapped, translated, compatible, NAT64
// with the well-known and the local-use prefix, 6to4) count as the IPv4
// address they carry.
AddressClass ClassifyAddress(const sockaddr* address);
bool IsAddressAllowed(const sockaddr* address, const NetworkPolicy& policy);
// Whether a fetch may connect to `port`: one of the policy's ports.
bool IsPortAllowed(long port, const NetworkPolicy& policy);
// The address as text, for the reply that says it was refused.
std::string AddressText(const sockaddr* address);
