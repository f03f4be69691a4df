/*
 * Reads dialog templates from JSON text into plain structures and looks up the built-in ones by
 * id. Parsing is tolerant where an optional field is absent, which gives an empty text, an empty
 * list or a default. It is strict where a dialog could not be built: an unknown kind, a rectangle
 * without four numbers, or a template without a positive id or a two-part size refuses the whole
 * template. The reason travels up through an optional error string. Nothing is cached, so each
 * lookup parses the embedded texts anew.
 */
#include "manager/ui/DialogTemplate.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/Text.h"
#include "resources/EmbeddedDialogTemplates.h"

namespace {

// The "group" kind here makes a group box; the "group" style, which starts a new set of radio
// buttons, is a separate thing.
const std::map<std::string_view, ControlKind> kKindNames = {
    {"label", ControlKind::Label},       {"icon", ControlKind::Icon},
    {"frame", ControlKind::Frame},       {"group", ControlKind::GroupBox},
    {"button", ControlKind::PushButton}, {"check", ControlKind::CheckBox},
    {"radio", ControlKind::RadioButton}, {"edit", ControlKind::Edit},
    {"combo", ControlKind::ComboBox},    {"list", ControlKind::ListView},
    {"listbox", ControlKind::ListBox},   {"date", ControlKind::DatePicker},
    {"link", ControlKind::Link},         {"browser", ControlKind::Browser},
};

std::vector<std::string> Strings(const QJsonValue& value) {
  std::vector<std::string> result;
  // A missing or non-array value gives an empty array, so an absent list reads as no entries; an
  // entry that is not a string becomes an empty one.
  for (const QJsonValue& item : value.toArray()) result.push_back(item.toString().toStdString());
  return result;
}

// [x, y, width, height], four integers.
bool ReadRect(const QJsonValue& value, DialogUnitRect& rect) {
  const QJsonArray numbers = value.toArray();
  if (numbers.size() != 4) return false;
  for (const QJsonValue& number : numbers) {
    if (!number.isDouble()) return false;
  }
  rect = {numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt()};
  return true;
}

// Returns false so that a reader can report and leave in one statement; a null `error` drops the
// message.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool ReadControl(const QJsonObject& object, int index, ControlTemplate& control, std::string* error) {
  const std::string where = Format("control %d: ", index);
  control.id = object.value("id").toInt(-1);
  const std::string kind = object.value("kind").toString().toStdString();
  const auto found = kKindNames.find(kind);
  if (found == kKindNames.end()) return Fail(error, where + "unknown kind \"" + kind + "\"");
  control.kind = found->second;
  control.text = object.value("text").toString().toStdString();
  if (!ReadRect(object.value("rect"), control.rect)) return Fail(error, where + "rect is not four integers");
  control.styles = Strings(object.value("styles"));
  control.items = Strings(object.value("items"));
  control.controlClass = object.value("class").toString().toStdString();
  return true;
}

}  // namespace

bool ControlTemplate::HasStyle(std::string_view style) const {
  return std::find(styles.begin(), styles.end(), style) != styles.end();
}

bool DialogTemplate::HasFlag(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// Gives the first match, so for the shared -1 the first unnamed control. The pointer leads into
// `controls` and must not outlive the template or a change to that list.
const ControlTemplate* DialogTemplate::FindControl(int controlId) const {
  for (const ControlTemplate& control : controls) {
    if (control.id == controlId) return &control;
  }
  return nullptr;
}

std::optional<DialogTemplate> ParseDialogTemplate(std::string_view json, std::string* error) {
  QJsonParseError parseError;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &parseError);
  if (document.isNull()) {
    Fail(error, "not JSON: " + parseError.errorString().toStdString());
    return std::nullopt;
  }
  // A root that is not an object gives an empty one here, whose id reads as 0 and is refused
  // below.
  const QJsonObject object = document.object();
  DialogTemplate dialog;
  dialog.id = object.value("id").toInt(0);
  dialog.caption = object.value("caption").toString().toStdString();
  const QJsonArray size = object.value("size").toArray();
  if (dialog.id <= 0 || size.size() != 2) {
    Fail(error, "a template needs a positive id and a size [width, height]");
    return std::nullopt;
  }
  dialog.width = size[0].toInt();
  dialog.height = size[1].toInt();
  dialog.flags = Strings(object.value("flags"));
  const QJsonArray controls = object.value("controls").toArray();
  for (int index = 0; index < controls.size(); ++index) {
    ControlTemplate control;
    if (!ReadControl(controls[index].toObject(), index, control, error)) return std::nullopt;
    dialog.controls.push_back(std::move(control));
  }
  return dialog;
}

// Parses the texts in order until one has the id, so the first of two equal ids wins; the result
// is the caller's own copy.
std::optional<DialogTemplate> FindDialogTemplate(int templateId) {
  for (std::string_view text : g_DialogTemplateTexts) {
    std::string error;
    std::optional<DialogTemplate> dialog = ParseDialogTemplate(text, &error);
    if (!dialog) {
      // The built-in templates are checked by the tests; a broken one still must not stop the program.
      std::fprintf(stderr, "A built-in dialog template is broken: %s\n", error.c_str());
      continue;
    }
    if (dialog->id == templateId) return dialog;
  }
  return std::nullopt;
}

// Broken templates are left out without a message here; the ids of the rest come in ascending
// order.
std::vector<int> DialogTemplateIds() {
  std::vector<int> ids;
  for (std::string_view text : g_DialogTemplateTexts) {
    if (std::optional<DialogTemplate> dialog = ParseDialogTemplate(text)) ids.push_back(dialog->id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}
