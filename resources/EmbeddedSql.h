// The SQL scripts of resources/, built into the core (resources/CMakeLists.txt).
#pragma once

#include <string_view>

// The WORKLIST table in its first form, as a new worklist database is created.
extern const std::string_view g_WorklistTemplateSql;
// The statements that bring a first-form WORKLIST table to today's columns, one by one.
extern const std::string_view g_WorklistUpgradeSql;
// The indexes of WORKLIST, each made unless it exists.
extern const std::string_view g_WorklistIndexesSql;
// The SERVICE table of a new network-log database.
extern const std::string_view g_ServiceLogTemplateSql;
