// The number of descriptors the process may hold. Every connection costs one, and the soft limit a
// process inherits (1,024 under systemd) is far below what a port needs when peers pile up, so both
// programs raise it at start to the hard limit, which only an administrator can raise further.
#pragma once

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit in force afterwards.
long RaiseDescriptorLimit();

// The soft RLIMIT_NOFILE now in force.
long DescriptorLimit();
