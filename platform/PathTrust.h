// Whether a user other than root could redirect what root does through a path, and the paths root
// takes from its environment. Root acts on a path only when nobody else can change it: otherwise
// that user chooses what root runs, reads or writes.
//
// An entry others may change belongs to another user, or its mode or its POSIX access control list
// lets another user, or a group but root's, write it. A sticky folder on the way only lets others add
// and remove their own entries, so it does not count above the end; at the end (a folder root will
// create in) it does, as does the folder where a missing path would be made.
#pragma once

#include <string>

// Why a user other than root may change what `path` leads to: "/", each folder on the way, each link
// and the way to where it leads, and the entry at its end (or, for a path that does not exist, the
// folder where it would be made). Empty when only root may.
std::string WhyOthersMayChangeTheWayTo(const std::string& path);

// The path an environment variable names, for the program to use in place of its default. Run as a
// user: its value, as given. Run as root: its value only when it is absolute and no other user may
// change its way (WhyOthersMayChangeTheWayTo); otherwise empty, and standard error says once which
// variable was ignored and why. Empty too when the variable is unset or empty.
std::string EnvironmentPath(const char* variable);

// The home folder of the user the program runs as: HOME as EnvironmentPath takes it, else the one
// the account database names, else "/root".
std::string HomeFolder();
