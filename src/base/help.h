// Help: every help context maps to a page of the help folder beside the
// program, which opens in the user's browser.
#pragma once

#include <string>

// The help contexts the code names; the resource script and the tips name
// the others.
enum HelpContextId {
    hcContents = 0,
    hcHistoryCommands = 10,
    hcDecoder = 21,
    hcAddress = 2000,
    hcSmtpServer = 2001,
    hcRepliesFromMailbox = 2002,
    hcFetchMessages = 2003,
    hcFailedRequest = 9002,
    hcPartNumber = 9005,
};

// The page and anchor for a context: "page.html" or "page.html#anchor".
// An unknown context leads to the contents.
std::string HelpTarget(int context);
