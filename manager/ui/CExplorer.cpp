#include "manager/ui/CExplorer.h"

#include <QTextDocument>

namespace {

// Borders and centring the pages rely on, which the simple HTML of the view does not take from
// their own markup attributes alone.
constexpr const char* kDefaultStyleSheet =
    "table { border-style: solid; border-width: 1px; border-color: #808080; }"
    "td, th { border-style: solid; border-width: 1px; border-color: #C0C0C0; padding: 2px; }"
    ".center, [align=center] { text-align: center; }";

}  // namespace

CExplorer::CExplorer(QWidget* parent) : QTextBrowser(parent) {
  setLineWrapMode(QTextEdit::NoWrap);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  document()->setDefaultStyleSheet(kDefaultStyleSheet);
}

bool CExplorer::ShowHtml(const std::string& html) {
  if (html.empty()) return false;
  setHtml(QString::fromStdString(html));
  return true;
}

QVariant CExplorer::loadResource(int, const QUrl&) { return {}; }
