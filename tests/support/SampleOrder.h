// The sample order of tools/sample-order.hl7 (patient DOE^JANE, id 12345, a CT head study), moved to
// today, as the manager's "Today" search and a day's monitored folder expect it.
#pragma once

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

inline std::string TodaysSampleOrder() {
  std::ifstream file(RERAZ_SOURCE_DIR "/tools/sample-order.hl7", std::ios::binary);
  std::ostringstream read;
  read << file.rdbuf();
  std::string order = read.str();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  for (std::size_t at = 0; (at = order.find("20261215", at)) != std::string::npos; at += 8)
    order.replace(at, 8, today);
  return order;
}
