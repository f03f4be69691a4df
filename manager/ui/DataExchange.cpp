/*
 * Copies values between a dialog's controls and the caller's variables, one call per field, in the
 * direction saveAndValidate_ fixes: true reads and checks the controls, false fills them. Each
 * exchange looks up its control through Field, which gives null once a field has been refused. So
 * after the first refusal later calls change nothing and show no second message, and the order of
 * the calls decides which error the user sees. Variables read before the refusal keep their new
 * values.
 */
#include "manager/ui/DataExchange.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "manager/ui/ControlText.h"
#include "manager/ui/DesktopServices.h"
#include "manager/ui/DialogBuilder.h"
#include "manager/ui/Localisation.h"
#include "platform/Text.h"

namespace {

// The whole text, blanks around it allowed, must be one decimal number of the given range.
bool ParseNumber(const std::string& text, bool allowSign, long long min, long long max, long long& value) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  const char first = trimmed.front();
  if (!allowSign && (first == '-' || first == '+')) return false;
  // A sign moves the first digit to 1, so a lone "-" has no digits left and is refused.
  const std::size_t digitsFrom = (first == '-' || first == '+') ? 1 : 0;
  if (digitsFrom == trimmed.size()) return false;
  // strtoll stops quietly at the first character it can't use and would take "12x" as 12, so every
  // character is checked first.
  for (std::size_t at = digitsFrom; at < trimmed.size(); ++at) {
    if (trimmed[at] < '0' || trimmed[at] > '9') return false;
  }
  // strtoll reports overflow through errno but never clears it; an old ERANGE would refuse a good
  // number.
  errno = 0;
  const long long parsed = std::strtoll(trimmed.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < min || parsed > max) return false;
  // Written only on success, so a refused entry leaves the caller's value as it was.
  value = parsed;
  return true;
}

}  // namespace

DataExchange::DataExchange(QWidget& dialog, bool saveAndValidate)
    : dialog_(dialog), saveAndValidate_(saveAndValidate) {}

QWidget* DataExchange::Field(int controlId) const {
  return failed_ ? nullptr : FindControl(&dialog_, controlId);
}

std::string DataExchange::FieldText(QWidget* field) const {
  if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text().toStdString();
  if (auto* text = qobject_cast<QPlainTextEdit*>(field)) return text->toPlainText().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(field)) return combo->currentText().toStdString();
  // Input widgets are read as they stand, because their content is data; only labelled controls go
  // through ControlText, which takes off the direction mark.
  return ControlText(field);
}

void DataExchange::SetFieldText(QWidget* field, const std::string& text) {
  const QString shown = QString::fromStdString(text);
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    line->setText(shown);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
    edit->setPlainText(shown);
  } else if (auto* combo = qobject_cast<QComboBox*>(field)) {
    if (combo->isEditable()) {
      combo->setEditText(shown);
    } else {
      // findText gives -1 for a text that is not in the list, which leaves the combo box with
      // nothing selected.
      combo->setCurrentIndex(combo->findText(shown));
    }
  } else {
    SetControlText(field, text);
  }
}

void DataExchange::Refuse(QWidget* field, const std::string& englishPrompt) {
  RefuseShowing(field, TranslateText(g_InterfaceLanguage, englishPrompt));
}

// Shows the text as given, without translating it; does nothing while the dialog is being filled.
void DataExchange::Refuse(int controlId, const std::string& shown) {
  QWidget* field = Field(controlId);
  if (field && saveAndValidate_ && !failed_) RefuseShowing(field, shown);
}

void DataExchange::RefuseShowing(QWidget* field, const std::string& shown) {
  failed_ = true;
  Desktop().ShowMessage(shown, "", MessageIcon::Warning, MessageButtons::Ok);
  // Focus and selection go to the refused entry, so that typing replaces it at once.
  field->setFocus(Qt::OtherFocusReason);
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
  if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit())
    combo->lineEdit()->selectAll();
}

void DataExchange::Text(int controlId, std::string& value) {
  QWidget* field = Field(controlId);
  if (!field) return;
  if (saveAndValidate_) {
    value = FieldText(field);
  } else {
    SetFieldText(field, value);
  }
}

void DataExchange::MultilineText(int controlId, std::string& value) {
  QWidget* field = Field(controlId);
  if (!field) return;
  if (saveAndValidate_) {
    value = ReplaceAll(FieldText(field), "\n", "\r\n");
  } else {
    SetFieldText(field, ReplaceAll(value, "\r\n", "\n"));
  }
}

// True only when a number was read and accepted; filling the control also gives false, so callers
// store the number only on true.
bool DataExchange::Number(int controlId, long long& value, bool allowSign, long long min, long long max,
                          const char* englishPrompt) {
  QWidget* field = Field(controlId);
  if (!field) return false;
  if (!saveAndValidate_) {
    SetFieldText(field, std::to_string(value));
    return false;
  }
  if (ParseNumber(FieldText(field), allowSign, min, max, value)) return true;
  Refuse(field, englishPrompt);
  return false;
}

void DataExchange::Integer(int controlId, int& value) {
  long long number = value;
  // Parsed as long long, so 3000000000 is refused by the range check instead of wrapping in the
  // cast to int.
  if (Number(controlId, number, true, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
             "Please enter an integer."))
    value = static_cast<int>(number);
}

void DataExchange::UnsignedInteger(int controlId, unsigned& value) {
  long long number = value;
  if (Number(controlId, number, false, 0, std::numeric_limits<unsigned>::max(),
             "Please enter a positive integer."))
    value = static_cast<unsigned>(number);
}

// Checks a value already read, so it belongs after the Integer or UnsignedInteger call for the
// same control. If that call refused the entry, Field gives null here and the old value is not
// judged.
void DataExchange::Range(int controlId, long long value, long long min, long long max) {
  QWidget* field = Field(controlId);
  if (!field || !saveAndValidate_) return;
  if (value < min || value > max)
    Refuse(field, Format("Please enter an integer between %lld and %lld.", min, max));
}

void DataExchange::Check(int controlId, int& value) {
  auto* box = qobject_cast<QAbstractButton*>(Field(controlId));
  if (!box) return;
  if (saveAndValidate_) {
    value = box->isChecked() ? 1 : 0;
  } else {
    box->setChecked(value != 0);
  }
}

void DataExchange::Radio(int firstControlId, int& index) {
  auto* first = qobject_cast<QRadioButton*>(Field(firstControlId));
  if (!first) return;
  // The index is a position in the group's own button list; a button without a group stands alone
  // as index 0.
  const QList<QAbstractButton*> buttons =
      first->group() ? first->group()->buttons() : QList<QAbstractButton*>{first};
  if (saveAndValidate_) {
    // Stays -1 when no button is checked.
    index = -1;
    for (int at = 0; at < buttons.size(); ++at) {
      if (buttons[at]->isChecked()) index = at;
    }
    return;
  }
  // An exclusive group keeps one button set; clearing all of them needs it open for a moment.
  QButtonGroup* group = first->group();
  if (group) group->setExclusive(false);
  // An index that matches no button, such as -1, clears them all.
  for (int at = 0; at < buttons.size(); ++at) buttons[at]->setChecked(at == index);
  if (group) group->setExclusive(true);
}

void DataExchange::ComboIndex(int controlId, int& index) {
  auto* combo = qobject_cast<QComboBox*>(Field(controlId));
  if (!combo) return;
  if (saveAndValidate_) {
    index = combo->currentIndex();
  } else {
    // An index outside the list selects nothing: with 3 entries, 3 becomes -1, and a later read
    // gives -1 back.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  }
}
