// A bounded trace of refused connections, so that a scanner left running cannot fill the disk or
// the journal: per peer address and minute, the first g_TracedRefusalsPerMinute refusals leave
// their whole trace and the rest are only counted, one journal line per address and minute.
#pragma once

#include <netinet/in.h>

namespace RefusalTrace {

// Counts one connection from `address` refused or closed before its first PDU; true when it may
// leave its whole trace, false when it is only counted.
bool Count(const in_addr& address);

// One journal line for each address whose minute has ended with refusals that were only counted;
// `all`: for every address, its minute ended or not (at shut-down). The periodic pass calls it.
void ReportCounted(bool all);

}  // namespace RefusalTrace
