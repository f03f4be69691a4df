/*
 * Lets a stop from another thread reach a client only while it is attached, and turns the
 * conversation's end into the job's result.
 */
#include "net/requester/RequesterRun.h"

#include "net/requester/MCServiceCU.h"

bool ClientStop::Attach(MCServiceCU& client) {
  const std::lock_guard<std::mutex> lock(lock_);
  client_ = &client;
  return !stopped_;
}

void ClientStop::Detach() {
  const std::lock_guard<std::mutex> lock(lock_);
  client_ = nullptr;
}

void ClientStop::Stop() {
  const std::lock_guard<std::mutex> lock(lock_);
  stopped_ = true;
  // Abort runs under the lock, so Detach waits for it and the client's thread cannot go on to
  // destroy it meanwhile.
  if (client_) client_->Abort();
}

void RunClient(RequesterJob& job, MCServiceCU& client, bool (*converse)(RequesterJob&, MCServiceCU&)) {
  const bool result = job.stop.Attach(client) && converse(job, client);
  job.stop.Detach();
  job.result = result ? 1 : 0;
  job.outcome.succeeded = result;
  job.outcome.reason = result ? client.Warning() : client.FailureReason();
  job.outcome.warning = result && !client.Warning().empty();
}
