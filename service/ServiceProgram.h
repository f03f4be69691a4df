// The service program from its first line to its exit code: main's whole work, in the library so that
// a test program can run it with the step sizes of its long work lowered.
#pragma once

// argv[0] names the service (its file name without folder and extension). 0 after a normal stop,
// also one that came while the start was still at its long work; 1 when it could not start.
int RunServiceProgram(int argc, char** argv);
