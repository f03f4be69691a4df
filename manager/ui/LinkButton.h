// A link shown as underlined text: a click opens its address through the desktop services (the
// default browser, or the e-mail program for a "mailto:" address).
#pragma once

#include <QPushButton>
#include <string>

class LinkButton : public QPushButton {
  Q_OBJECT
 public:
  explicit LinkButton(QWidget* parent = nullptr);

  const std::string& Url() const { return url_; }
  void SetUrl(const std::string& url);
  // Resizes the button to its text, keeping its top-left corner.
  void SizeToContent();

 private:
  std::string url_;
};
