/*
 * Defines the pipeline's shared flags and settings with their start-up values, plus SetStatus,
 * which records and logs each step, and the day clock.
 */
#include "requests/request_state.h"

#include "base/debug_log.h"

#include <chrono>

bool SuperDebug = false;
bool DontSendMode = false;
bool SettingsValid = false;
bool SendingIcon = false;

bool RequestBusy = false;
bool QueueSending = false;
bool SideMessageMode = false;
std::string RequestedUrl;
std::string StatusText;

int ChunkSize = 60;
bool Chunks = false;
int prefBinaryFormat = 1;
int RequestCount = 0;
int NewsLetterRequest = nlNeverAsked;

std::string DistInfo;

void SetStatus(const std::string& text)
{
    StatusText = text;
    WriteDebugLog(text);
}

double LastHistoryTime = 0;

double NowDays()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Milliseconds since the system clock's epoch divided by 86,400,000 per day: 43,200,000 ms
    // gives 0.5.
    return static_cast<double>(ms) / 86400000.0;
}
