// The field mapping dialog (template 475): where each of the 29 mapped worklist columns is taken from
// in an HL7 order (segment, field position, component), with import and export of mapping files,
// the built-in table, the automatic Study UI dialog, and a sample HL7 file shown modelessly in the
// viewer beside it. Import, export and "Load Default" change only what the dialog shows; the
// process-wide table, which the HL7 intake maps orders with meanwhile, changes only on OK, as one
// whole table, and only once the default mapping file holds it: a save that fails keeps the dialog
// open with the edits and the table in force as it was. Cancel changes nothing. It ends with IDOK
// only when OK changed the table.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "manager/dialogs/CDlgHL7Viewer.h"
#include "manager/ui/MCDialogEx.h"
#include "worklist/HL7FieldMapping.h"

class CDlgWLFieldMapping : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 475;
  static constexpr int kHeaderId = 1146;
  static constexpr int kImportId = 1180;
  static constexpr int kExportId = 1179;
  static constexpr int kLoadDefaultId = 1137;
  static constexpr int kStudyUISetupId = 1159;
  static constexpr int kOpenSampleId = 1154;
  static constexpr int kRowCount = HL7_MAPPED_COLUMN_COUNT;
  // Beneath the row and field of a position or component typed past 2147483647.
  static constexpr const char* kNumberTooLarge =
      "the number is larger than 2147483647, the largest a mapping file holds";

  // One row as the dialog edits it; the segment is the index in every segment list (MSH, PID, PV1,
  // ORC, OBR, ZDS, SCH, AL1, OBX).
  struct Row {
    std::uint32_t segment = 0;
    std::uint32_t position = 0;
    std::uint32_t component = 0;
    bool operator==(const Row&) const = default;
  };
  using Rows = std::array<Row, kRowCount>;

  // The row's worklist column and its controls: segment list, position edit, component edit.
  struct RowControls {
    HL7MappedColumn column;
    int segmentId;
    int positionId;
    int componentId;
  };
  // The rows in the dialog's order (which is neither the table's nor the form's).
  static const std::array<RowControls, kRowCount> kRows;

  CDlgWLFieldMapping();

  bool OnInitDialog() override;
  void DoDataExchange(DataExchange& exchange) override;

  // The dialog's table becomes `mapping`, its rows shown.
  void ShowMapping(const HL7FieldMapping& mapping);
  void OnImport();
  void OnExport();
  void OnLoadDefault();
  void OnStudyUISetup();
  void OnOpenSampleFile();
  void OnOK() override;
  void OnCancel() override;

  // The viewer of the last sample file; its window exists from a sample's opening to the next one,
  // OK or Cancel.
  CDlgHL7Viewer& SampleViewer() { return m_sampleViewer; }
  bool SampleViewerExists() const { return m_sampleViewerExists; }

  Rows m_rows;               // as the controls show them
  const Rows m_openingRows;  // the table in force when the dialog was made; OK compares with it
  // What is wrong with the default mapping file when it is there and cannot be used: OK then asks
  // before a change replaces the file.
  std::string m_unusableFileFault;

 private:
  // The whole table the rows were last filled from (the one in force, a file imported, the
  // built-in one) or exported: an imported file of an older version leaves the entries it does not
  // hold as they are here.
  HL7FieldMapping m_table;

  void CloseSampleViewer();
  void PlaceSampleViewer();

  CDlgHL7Viewer m_sampleViewer;
  bool m_sampleViewerExists = false;
};
