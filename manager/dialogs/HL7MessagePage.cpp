#include "manager/dialogs/HL7MessagePage.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/Text.h"
#include "worklist/HL7Message.h"

namespace {

struct SegmentRows {
  const char* labelFormat;
  const char* rowStart;
  HL7FieldList HL7Message::*fields;
};

constexpr const char* kLightRow = "<tr style=\"background:#fafaf4;\">\n";
constexpr const char* kGreenRow = "<tr style=\"background:#f4fff4;\">\n";
constexpr const char* kPlainRow = "<tr>\n";
constexpr const char* kRowEnd = "</tr>\n";
constexpr const char* kCellStart = "<td style=\"padding:3px;\">\n";
constexpr const char* kCellEnd = "</td>\n";
constexpr const char* kFillerCell = "<td style=\"padding:3px;\">\n&nbsp;\n</td>\n";
constexpr const char* kSeparatorCell = "<td style=\"background:#c7d6e4;\">\n</td>\n";

// The order of the table, which is not the order of the segment indexes.
const std::array<SegmentRows, 9> kSegmentRows = {{
    {"MSH <br /> %d", kLightRow, &HL7Message::msh},
    {"PID <br /> %d", kGreenRow, &HL7Message::pid},
    {"AL1 <br /> %d", kLightRow, &HL7Message::al1},
    {"PV1 <br /> %d", kLightRow, &HL7Message::pv1},
    {"ORC <br /> %d", kGreenRow, &HL7Message::orc},
    {"OBR <br /> %d", kLightRow, &HL7Message::obr},
    {"OBX <br /> %d", kLightRow, &HL7Message::obx},
    {"ZDS <br /> %d", kGreenRow, &HL7Message::zds},
    {"SCH <br /> %d", kLightRow, &HL7Message::sch},
}};

void AppendTextCell(std::string& page, std::string_view text) {
  page += kCellStart;
  page += text;
  page += kCellEnd;
}

}  // namespace

std::string NormaliseHL7ViewerText(std::string message) {
  message = ReplaceAll(std::move(message), "\r", "\r\n");
  message = ReplaceAll(std::move(message), "\n\n", "\n");
  message = AsciiUpper(message);
  const std::size_t header = message.find("MSH");
  if (header != std::string::npos && header > 0) message.erase(0, header);
  return message;
}

std::string HL7CellText(std::string_view piece) {
  std::string text;
  for (char c : piece) {
    if (c != '\r' && c != '\n') text += c;
  }
  text = Trim(text);
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string HL7PageSkeleton(std::string_view background, std::string_view content) {
  std::string page;
  page += "<html lang=\"en\">\n";
  page += "<head>\n";
  page += "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />\n";
  page += "<style>\n";
  page += "html,body { margin:0; padding:0; height:100%; background:";
  page += background;
  page += "; font-family:'Open Sans',sans-serif; font-size:0.9em; } \n";
  page += "table { margin:5; border-collapse:collapse; font-size:0.8em; text-align:center; } \n";
  page += "table td { border:1px solid #c7d6e4; } \n";
  page += "</style>\n";
  page += "</head>\n";
  page += "<body>\n";
  page += content;
  page += "</body>\n";
  page += "</html>\n";
  return page;
}

std::string BuildMessageHtml(const std::string& message) {
  const HL7Message parsed(message);
  std::size_t width = 0;
  for (const SegmentRows& rows : kSegmentRows) width = std::max(width, (parsed.*rows.fields).size());

  std::string table = "<table>\n";
  for (const SegmentRows& rows : kSegmentRows) {
    const HL7FieldList& fields = parsed.*rows.fields;
    table += rows.rowStart;
    for (std::size_t position = 0; position < width; ++position)
      AppendTextCell(table, Format(rows.labelFormat, static_cast<int>(position)));
    table += kRowEnd;

    table += rows.rowStart;
    for (const std::string& field : fields) AppendTextCell(table, HL7CellText(field));
    for (std::size_t position = fields.size(); position < width; ++position) table += kFillerCell;
    table += kRowEnd;

    table += kPlainRow;
    for (std::size_t position = 0; position < width; ++position) table += kSeparatorCell;
    table += kRowEnd;
  }
  table += "</table>\n";
  return HL7PageSkeleton("#ffffff", table);
}
