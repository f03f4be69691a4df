// RerazWorklistService: the server core run unattended, configured only from its settings key.
#include "service/ServiceProgram.h"

int main(int argc, char** argv) { return RunServiceProgram(argc, argv); }
