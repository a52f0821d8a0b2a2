// Where base helpers that never raise send their failures. The frame of the
// program installs its reporter (the debug log and a message box); base
// itself knows nothing of either.
#pragma once

#include <string>

using FailureReporter = void (*)(const std::string& place, const std::string& detail);

void SetFailureReporter(FailureReporter reporter);

// Hands the failure to the installed reporter; without one it is dropped.
void ReportFailure(const std::string& place, const std::string& detail);
