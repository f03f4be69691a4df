// Dialog templates as data: each dialog of the manager is described by one JSON file in
// resources/dialogs/, built into the program, and turned into Qt widgets by DialogBuilder. Sizes and
// positions are in dialog units (DialogUnits.h), as the dialogs were designed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a control is; the Qt widget of each kind is chosen in DialogBuilder.
enum class ControlKind {
  Label,       // static text; styles "center", "right"
  Icon,        // the program icon
  Frame,       // etched rectangle
  GroupBox,    // captioned frame drawn behind the controls inside it
  PushButton,  // styles "default" (the one Enter presses), "bitmap" (image, no text)
  CheckBox,
  RadioButton,  // consecutive radio buttons form one group; style "group" starts a new one
  // styles "multiline", "readonly", "password", "number" (digits only), "autohscroll", "vscroll",
  // "hscroll", "wantreturn"
  Edit,
  ComboBox,  // styles "list" (choice only, no free text), "sorted"; initial items in `items`
  ListView,  // report view with columns
  ListBox,   // a plain list of texts, one selectable at a time, kept in insertion order
  DatePicker,
  Link,     // a link that opens its address through the desktop services
  Browser,  // HTML view
};

struct DialogUnitRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const DialogUnitRect&) const = default;
};

struct ControlTemplate {
  int id = -1;  // -1 for controls no code refers to
  ControlKind kind = ControlKind::Label;
  std::string text;  // English, '&' marking a mnemonic and "&&" a literal '&'
  DialogUnitRect rect;
  std::vector<std::string> styles;
  std::vector<std::string> items;  // a combo box's items, in order
  std::string controlClass;  // the program's own control class, e.g. "CEditDisabled"; empty for the plain one

  bool HasStyle(std::string_view style) const;
};

struct DialogTemplate {
  int id = 0;
  std::string caption;  // English
  int width = 0;        // dialog units
  int height = 0;
  std::vector<std::string> flags;         // "resizable", "minimizebox", "maximizebox"
  std::vector<ControlTemplate> controls;  // in template order: creation, tab and capture order

  bool HasFlag(std::string_view flag) const;
  const ControlTemplate* FindControl(int controlId) const;
};

// Parses one template's JSON text; an error names what is wrong ("control 3: unknown kind \"x\"").
std::optional<DialogTemplate> ParseDialogTemplate(std::string_view json, std::string* error = nullptr);

// The template built into the program with that id; none when no template has it.
std::optional<DialogTemplate> FindDialogTemplate(int templateId);
// The ids of every built-in template, ascending.
std::vector<int> DialogTemplateIds();
