// Starting the programs under test as processes of their own: the one
// runner every end-to-end test uses, for a run to its end, a run with a time
// limit, or a program left running in the background (a lock holder, a run
// to be signalled).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testproc {

// Starts `program` with `args` and the test's environment plus
// `environment` ("NAME=value"). stdin is /dev/null; stdout goes to
// `stdoutPath` and stderr to `stderrPath` (created 0600, or appended to
// when they name the same file). The process id, or -1 when it did not start.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& stdoutPath,
            const std::string& stderrPath);

// Waits for the end of `pid`. With `seconds` above 0 a process still
// running then is killed (SIGKILL) and *timedOut set. Its wait status, or
// -1 when it could not be waited for.
int WaitFor(pid_t pid, int seconds, bool* timedOut = nullptr);

// The exit code a shell would show for a wait status: the exit status, or
// 128 plus the signal that ended it.
int ExitCode(int status);

}  // namespace testproc
