/*
 * Carries two text values between the "HL7 Host" profile section, the dialog's members and its two
 * text controls. OnInitDialog loads the members and then the controls; OnOK goes the other way,
 * and both directions pass through DoDataExchange.
 */
#include "manager/dialogs/CDlgWLReceiving.h"

#include "manager/app/ManagerSettings.h"
#include "manager/app/MessageSink.h"
#include "manager/ui/CButtonColor.h"
#include "manager/ui/DataExchange.h"
#include "manager/ui/Localisation.h"

namespace {

constexpr const char* kHL7HostSection = "HL7 Host";

}  // namespace

CDlgWLReceiving::CDlgWLReceiving() : MCDialogEx(kTemplateId, nullptr, false) {}

void CDlgWLReceiving::DoDataExchange(DataExchange& exchange) {
  exchange.Text(kApplicationId, ReceivingApplication);
  exchange.Text(kFacilityId, ReceivingFacility);
}

bool CDlgWLReceiving::OnInitDialog() {
  MCDialogEx::OnInitDialog();
  ReceivingApplication = GetProfileString(kHL7HostSection, "Receiving Application", "");
  ReceivingFacility = GetProfileString(kHL7HostSection, "Receiving Facility", "");
  UpdateData(false);
  if (auto* title = ControlAs<CButtonColor>(kTitleBarId))
    title->SetCaption(TranslateText(g_InterfaceLanguage, "Receiving Application and Facility"));
  return true;
}

void CDlgWLReceiving::OnOK() {
  // When the controls cannot be read the dialog stays open and neither value is written, so the
  // profile keeps its previous pair.
  if (!UpdateData(true)) return;
  WriteProfileString(kHL7HostSection, "Receiving Application", ReceivingApplication);
  WriteProfileString(kHL7HostSection, "Receiving Facility", ReceivingFacility);
  EndDialog(IDOK);
}
