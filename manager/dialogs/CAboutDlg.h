// The about box (template 463): the product, its version, the copyright notice, the copyright
// warning and the clinical-use disclaimer in the interface language, and the links to the home
// page and the contact address.
#pragma once

#include <string>

#include "manager/ui/MCDialogEx.h"

class CEditDisabled;
class LinkButton;

class CAboutDlg : public MCDialogEx {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 463;
  static constexpr int kLegalTextId = 1239;
  static constexpr int kHomePageLinkId = 1070;
  static constexpr int kContactLinkId = 1071;
  static constexpr int kCopyrightNoticeId = 1069;

  CAboutDlg();

  bool OnInitDialog() override;

  // The warning and the disclaimer in the current language, each followed by a blank line.
  static std::string LegalText();
};
