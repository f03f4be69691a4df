#include "manager/ui/TranslateMenu.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <bitset>
#include <utility>

#include "manager/ui/InterfaceLanguages.h"
#include "manager/ui/Localisation.h"
#include "platform/Text.h"

namespace {

// The ten digits and the 26 letters, a letter standing for both its cases.
class MnemonicSet {
 public:
  // Puts '&' before the first free digit, else the first free capital, else the first free small
  // letter, and takes that character; the text stays as it is when none is free.
  void Mark(std::string& text) {
    for (auto isWanted : {&MnemonicSet::IsDigit, &MnemonicSet::IsCapital, &MnemonicSet::IsSmall}) {
      for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ' ' || !isWanted(c) || taken_[Slot(c)]) continue;
        taken_[Slot(c)] = true;
        text.insert(at, 1, '&');
        return;
      }
    }
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
  static bool IsSmall(char c) { return c >= 'a' && c <= 'z'; }
  static std::size_t Slot(char c) {
    if (IsDigit(c)) return static_cast<std::size_t>(c - '0');
    if (IsCapital(c)) return 10 + static_cast<std::size_t>(c - 'A');
    return 10 + static_cast<std::size_t>(c - 'a');
  }
  std::bitset<36> taken_;
};

std::string RemoveAmpersands(std::string text) {
  std::erase(text, '&');
  return text;
}

std::string TextOf(const QAction* action) { return action->text().toStdString(); }

}  // namespace

std::vector<std::string> AssignAutomaticMnemonics(const std::vector<std::string>& itemTexts) {
  std::vector<std::string> result = itemTexts;
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (std::size_t position = 0; position < itemTexts.size(); ++position) {
    entries.emplace_back(TranslateText(g_InterfaceLanguage, itemTexts[position]), position);
  }
  // This exchange order, not a stable sort, settles which of two equally long texts goes first.
  for (std::size_t b = 0; b < entries.size(); ++b) {
    for (std::size_t i = b; i < entries.size(); ++i) {
      if (Utf16Length(entries[b].first) > Utf16Length(entries[i].first)) std::swap(entries[b], entries[i]);
    }
  }
  MnemonicSet mnemonics;
  for (const auto& [translated, position] : entries) {
    if (Utf16Length(translated) <= 1) continue;
    std::string text = RemoveAmpersands(TranslateText(g_InterfaceLanguage, translated));
    mnemonics.Mark(text);
    result[position] = std::move(text);
  }
  return result;
}

void TranslateMenu(QMenu* menu) {
  const QList<QAction*> actions = menu->actions();
  if (actions.isEmpty()) return;
  if (!HasAutomaticMnemonics(g_InterfaceLanguage)) {
    // Item by item on the calling thread: Qt menus belong to the GUI thread.
    for (int position = 0; position < actions.size(); ++position) TranslateMenuItem(menu, position);
    return;
  }
  std::vector<std::string> texts;
  for (const QAction* action : actions) texts.push_back(TextOf(action));
  const std::vector<std::string> translated = AssignAutomaticMnemonics(texts);
  for (int position = 0; position < actions.size(); ++position) {
    const auto index = static_cast<std::size_t>(position);
    if (translated[index] != texts[index])
      actions[position]->setText(QString::fromStdString(translated[index]));
  }
  for (QAction* action : actions) {
    if (QMenu* submenu = action->menu()) TranslateMenu(submenu);
  }
}

void TranslateMenuItem(QMenu* menu, int position) {
  const QList<QAction*> actions = menu->actions();
  if (position < 0 || position >= actions.size()) return;
  QAction* action = actions[position];
  const std::string text = TextOf(action);
  if (Utf16Length(text) > 1)
    action->setText(QString::fromStdString(TranslateText(g_InterfaceLanguage, text)));
  if (QMenu* submenu = action->menu()) TranslateMenu(submenu);
}
