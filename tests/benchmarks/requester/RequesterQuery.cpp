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
  std::vector<MCNetFieldArray> responses;
  const bool answered =
      RunWorklistQuery(argv[3], argv[1], std::atoi(argv[2]), MCNetFieldArray(), "", "", "", &responses);
  std::vector<WorklistItem> records;
  records.reserve(responses.size());
  for (MCNetFieldArray& response : responses) {
    records.push_back(WorklistItem::SetFromDataSet(response));
    response = MCNetFieldArray();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("rows %zu records %zu seconds %.2f\n", responses.size(), records.size(), seconds);
  return answered ? 0 : 1;
}
