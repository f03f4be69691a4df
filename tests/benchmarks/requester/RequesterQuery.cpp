// The load client of requester_large_result.sh: one worklist query with the manager's requester,
// every key empty (so every item matches), the answers turned into worklist records as the query
// dialog turns them. Prints one line: "rows N records N seconds S".
//
//   requester_query HOST PORT CALLED_AE DATA_DIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/requester/MCWorklistSCU.h"
#include "platform/ServerState.h"
#include "worklist/WorklistItem.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: requester_query HOST PORT CALLED_AE DATA_DIR\n");
    return 2;
  }
  g_ServerStrings.SetAll({"requester_query", "benchmark", "BENCH", std::string(argv[4]) + "/Worklist.db"});
  const auto start = std::chrono::steady_clock::now();
  // Each answer becomes its record as it arrives, as in the query dialog.
  std::size_t rows = 0;
  std::vector<WorklistItem> records;
  bool answered = false;
  {
    WorklistQueryRun query(argv[3], argv[1], std::atoi(argv[2]), MCNetFieldArray(), "", "", "",
                           [&](MCNetFieldArray& response) {
                             ++rows;
                             records.push_back(WorklistItem::SetFromDataSet(response));
                           });
    answered = query.Join();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("rows %zu records %zu seconds %.2f\n", rows, records.size(), seconds);
  return answered ? 0 : 1;
}
