// Before a service is installed under an account: what it writes is handed to that account, and
// what it must read or write and cannot is named, so that the account it runs as can serve.
#pragma once

#include <string>

#include "platform/ServiceControl.h"

// Hands the account of the definition (root when it names none) the data the manager made as
// root: the data folder when the database lies in it, the database file with its journal files and
// the log folder's tree; then checks that the account can write the database folder, the database,
// the log folder and the monitored folder, read its settings, TLS, mapping and AE-titles files and
// run the program. False, with the message for the manager to show in `refusal`, when the account
// does not exist or one of them is out of its reach; nothing is installed then.
bool PrepareServiceAccountFiles(const ServiceDefinition& definition, std::string& refusal);
