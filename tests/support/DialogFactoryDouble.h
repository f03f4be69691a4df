// A dialog factory that opens nothing: each entry records its name (and the editor its mode and
// record), then answers what the test queued for that dialog, `defaultResult` (IDOK) once the
// queue is empty. The
// values an entry hands back are the double's public members; the record editor applies the next
// queued edit to the record it hands back.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "manager/app/MessageSink.h"
#include "manager/dialogs/DialogFactory.h"

class DialogFactoryDouble : public DialogFactory {
 public:
  int RunNetworkSetup() override { return Open("NetworkSetup"); }
  int RunDebugMode() override { return Open("DebugMode"); }
  int RunFieldMapping() override { return Open("FieldMapping"); }
  int RunSendHL7Message() override { return Open("SendHL7Message"); }
  int RunHL7Comparison() override { return Open("HL7Comparison"); }
  int RunNetworkReport() override { return Open("NetworkReport"); }
  int RunWorklistQuery() override { return Open("WorklistQuery"); }
  int RunAbout() override { return Open("About"); }
  int RunAutoStudyUI() override { return Open("AutoStudyUI"); }

  int RunRecordEditor(int mode, WorklistItem& record) override {
    editorCalls.emplace_back(mode, record);
    const int result = Open("RecordEditor");
    std::function<void(WorklistItem&)> edit;
    if (!editorEdits.empty()) {
      edit = std::move(editorEdits.front());
      editorEdits.pop_front();
    }
    if (result == IDOK && edit) edit(record);
    return result;
  }
  int RunHL7Host(std::string& host, unsigned& port) override {
    const int result = Open("HL7Host");
    if (result == IDOK) {
      host = hl7Host;
      port = hl7Port;
    }
    return result;
  }
  int RunReceiving(std::string& application, std::string& facility) override {
    const int result = Open("Receiving");
    application = result == IDOK ? receivingApplication : storedReceivingApplication;
    facility = result == IDOK ? receivingFacility : storedReceivingFacility;
    return result;
  }

  // How often a dialog was opened.
  int Count(const std::string& name) const {
    int count = 0;
    for (const auto& each : opened) count += each == name ? 1 : 0;
    return count;
  }

  std::vector<std::string> opened;                        // dialog names, in opening order
  std::map<std::string, std::deque<int>> results;         // answers per dialog name
  std::vector<std::pair<int, WorklistItem>> editorCalls;  // (mode, record as given)
  std::deque<std::function<void(WorklistItem&)>> editorEdits;
  std::string hl7Host = "127.0.0.1";
  unsigned hl7Port = 0;
  std::string receivingApplication, receivingFacility;              // typed, given on OK
  std::string storedReceivingApplication, storedReceivingFacility;  // shown at opening, given on Cancel
  std::function<void(const std::string&)> onOpen;                   // runs as a dialog opens
  int defaultResult = IDOK;

 private:
  int Open(const std::string& name) {
    opened.push_back(name);
    if (onOpen) onOpen(name);
    auto& queue = results[name];
    if (queue.empty()) return defaultResult;
    const int result = queue.front();
    queue.pop_front();
    return result;
  }
};
