// cspdb: makes and inspects practice databases from the command line.
#include "tools/cspdb/commands.h"

int main(int argc, char** argv) { return cspdb::RunCommandLine(argc, argv); }
