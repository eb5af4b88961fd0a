// The one clock of the programs: every "today" and "now" of maint and
// Plandock comes from here (or from CSP_SysDate and CSP_SysTime, which use
// it). CUSPORA_TODAY=YYYY-MM-DD fixes the date and makes the clock read
// 12:00:00, so that runs, reports and logs can be reproduced.
#pragma once

#include <ctime>

namespace csp {

// The local date and time of the run.
std::tm Now();

}  // namespace csp
