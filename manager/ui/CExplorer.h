// The HTML view of the HL7 viewer and comparison dialogs. It shows pages the program builds in
// memory and nothing else: links are not followed, and no image, style sheet or other resource is
// loaded from anywhere, so a message's text cannot make the view fetch a file or an address.
#pragma once

#include <QTextBrowser>
#include <string>

class CExplorer : public QTextBrowser {
  Q_OBJECT
 public:
  explicit CExplorer(QWidget* parent = nullptr);

  // The page in UTF-8; an empty page loads nothing and gives false.
  bool ShowHtml(const std::string& html);

  QVariant loadResource(int type, const QUrl& name) override;
};
