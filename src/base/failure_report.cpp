/*
 * One plain function pointer, set by SetFailureReporter, receives each ReportFailure; without one,
 * failures vanish.
 */
#include "base/failure_report.h"

namespace {

FailureReporter installed = nullptr;

} // namespace

void SetFailureReporter(FailureReporter reporter)
{
    installed = reporter;
}

void ReportFailure(const std::string& place, const std::string& detail)
{
    if (installed) installed(place, detail);
}
