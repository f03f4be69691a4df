// The exchange between a dialog's controls and its members, in one direction at a time, with the
// refusals the dialogs have always given: a field that does not hold the number it must gets the
// standard prompt (translated), then the focus with its text selected, and the exchange stops there.
#pragma once

#include <string>

class QWidget;

class DataExchange {
 public:
  // `dialog` holds the controls, each named by its id (DialogBuilder.h).
  DataExchange(QWidget& dialog, bool saveAndValidate);

  // True: controls to members. False: members to controls.
  bool SaveAndValidate() const { return saveAndValidate_; }
  // An entry was refused; the exchanges after it did nothing.
  bool Failed() const { return failed_; }

  // The text of an edit, an editable combo box or a labelled control.
  void Text(int controlId, std::string& value);
  // The text of a multi-line edit with CR LF between its lines, as the program keeps such texts;
  // the field itself holds plain line breaks.
  void MultilineText(int controlId, std::string& value);
  // A signed decimal number ("Please enter an integer.").
  void Integer(int controlId, int& value);
  // An unsigned decimal number ("Please enter a positive integer.").
  void UnsignedInteger(int controlId, unsigned& value);
  // After a number was read: a value outside min to max is refused
  // ("Please enter an integer between 0 and 65535.").
  void Range(int controlId, long long value, long long min, long long max);
  // After a value was read: refuses it with `shown` (already in the interface language), as the
  // standard prompts are shown.
  void Refuse(int controlId, const std::string& shown);
  // A check box: 0 or 1.
  void Check(int controlId, int& value);
  // The radio group whose first button is `firstControlId`: the index of the button set, -1 for
  // none; loading an index outside the group clears every button.
  void Radio(int firstControlId, int& index);
  // The selected item of a combo box, -1 for none; loading an index outside the items selects none.
  void ComboIndex(int controlId, int& index);

 private:
  QWidget* Field(int controlId) const;
  std::string FieldText(QWidget* field) const;
  void SetFieldText(QWidget* field, const std::string& text);
  // Reads (true when a valid number was read) or writes one number field.
  bool Number(int controlId, long long& value, bool allowSign, long long min, long long max,
              const char* englishPrompt);
  // Shows the prompt, focuses and selects the field, and stops the exchange.
  void Refuse(QWidget* field, const std::string& englishPrompt);
  void RefuseShowing(QWidget* field, const std::string& shown);

  QWidget& dialog_;
  bool saveAndValidate_;
  bool failed_ = false;
};
