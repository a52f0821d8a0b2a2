// How much the gateway sends in a day and in an hour, to each sender and to
// all: counted
// in the state store, under its lock, so that parallel workers and runs
// count together. A sender over a limit gets one short notice a day, then
// nothing.
#pragma once

#include "gateway/gateway_config.h"
#include "gateway/state_store.h"

#include <ctime>
#include <string>

enum class LimitVerdict {
    Allowed,  // counted (or, for CheckSending, not yet over a limit)
    Notice,   // over a limit: send the one notice of the day
    Silent,   // over a limit, and noticed today already
};

// Whether `sender` may still get a reply today, before it is fetched.
LimitVerdict CheckSending(const StateStore& store, const GatewayLimits& limits, const std::string& sender,
                          std::time_t now);
// Counts `mails` mails of `bytes` bytes to `sender` today when they fit
// every limit; counts nothing otherwise.
LimitVerdict ReserveSending(const StateStore& store, const GatewayLimits& limits, const std::string& sender,
                            std::size_t mails, std::size_t bytes, std::time_t now);
