// The request pipeline's program-wide state: its guards against re-entry,
// the last step of a request, and the request settings as loaded.
// Everything runs on the one user-interface thread, so plain variables serve.
#pragma once

#include <string>

extern bool SuperDebug;     // log short clipboard texts
extern bool DontSendMode;   // show requests instead of sending them
extern bool SettingsValid;  // address and SMTP server were filled in at the last check
extern bool SendingIcon;    // the timer is sending the queue

// The request pipeline's guards against re-entry.
extern bool RequestBusy;
extern bool QueueSending;
extern bool SideMessageMode;
extern std::string RequestedUrl;
extern std::string StatusText;

// The choices of "When requesting files or pages" (optConfirm), as stored.
enum ConfirmChoice { cfConfirmAll = 0, cfConfirmBinary = 1, cfJustDoIt = 2, cfQueue = 3 };

// Where the newsletter question stands, as stored: never asked, declined,
// wanted (it goes out with the test message), the test message has gone.
enum NewsletterState { nlNeverAsked = 0, nlDeclined = 1, nlWanted = 2, nlSent = 3 };

// Request settings, as loaded from the settings file.
extern int ChunkSize;
extern bool Chunks;
extern int prefBinaryFormat;
extern int RequestCount;
extern int NewsLetterRequest;

// The distribution tag read at start-up; the test message carries it.
extern std::string DistInfo;

// Sets StatusText, the last step of a request, and notes it in the log.
void SetStatus(const std::string& text);

// When the last history entry was added, in days (0 at start-up).
extern double LastHistoryTime;

// The current date and time as a count of days with a fraction.
double NowDays();
