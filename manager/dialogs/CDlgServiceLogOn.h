// The service log-on dialog (template 480): the account the service is installed under, the system
// account or a named one, kept in the profile's section "Service". It is the one dialog that is not
// an MCDialogEx: no header strip, and its texts always show the template's English.
//
// The account's password is never stored: systemd runs a unit as its User= without one, so nothing
// needs it, and a stored password could be read back by anyone who knows the scramble. The field
// opens empty and OK removes a password an earlier version stored.
#pragma once

#include <QDialog>
#include <string>

#include "manager/app/MessageSink.h"

class DataExchange;

class CDlgServiceLogOn : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 480;
  static constexpr int kLocalSystemId = 1052;
  static constexpr int kThisAccountId = 1053;
  static constexpr int kUserId = 1284;
  static constexpr int kPasswordId = 1285;
  static constexpr int kPasswordLabelId = 1046;

  explicit CDlgServiceLogOn(QWidget* parent = nullptr);

  int m_logOnMode = 0;  // 0 "Local System account", 1 "This account:"
  std::string m_user;
  std::string m_password;

  // Builds the controls and runs OnInitDialog, once.
  void Create();
  // Create, then the modal loop: IDOK or IDCANCEL.
  int DoModal();

  bool OnInitDialog();
  void DoDataExchange(DataExchange& exchange);
  bool UpdateData(bool saveAndValidate);
  void OnLocalSystem();
  void OnThisAccount();
  void OnOK();

  QWidget* Control(int id) const;

 protected:
  // Cancel, Escape and the close button: IDCANCEL, nothing written.
  void reject() override { done(IDCANCEL); }

 private:
  void EnableAccountFields(bool enable);

  bool m_created = false;
};

// The stored form of an account name: a name without a backslash is a local account, ".\" + name;
// a name with one anywhere, and the empty name, stay as they are.
std::string StoredServiceUser(const std::string& user);
