/*
 * Turns HL7 message text into complete HTML pages, one for a single message and one that sets two
 * messages against each other. The text is parsed into one field list per segment kind, and
 * kSegmentRows decides the order in which these become table rows. The longest list sets the
 * width, and shorter rows are padded to it so that positions line up. Field texts and file names
 * are escaped before they reach the page. NormaliseHL7ViewerText is a separate step that neither
 * page builder calls.
 */
#include "manager/dialogs/HL7MessagePage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "platform/Files.h"
#include "platform/Text.h"
#include "worklist/HL7Message.h"

namespace {

// The label format takes exactly one int, the position. The fields are named by a member pointer,
// so one table serves both messages of a comparison. BuildMessageHtml alone uses rowStart; the
// comparison colours its rows by file.
struct SegmentRows {
  const char* labelFormat;
  const char* rowStart;
  HL7FieldList HL7Message::*fields;
};

constexpr const char* kLightRow = "<tr style=\"background:#fafaf4;\">\n";
constexpr const char* kGreenRow = "<tr style=\"background:#f4fff4;\">\n";
constexpr const char* kLabelRow = "<tr style=\"background:#eaeaea;\">\n";  // the comparison's positions
constexpr const char* kPlainRow = "<tr>\n";
constexpr const char* kRowEnd = "</tr>\n";
constexpr const char* kCellStart = "<td style=\"padding:3px;\">\n";
constexpr const char* kCellEnd = "</td>\n";
constexpr const char* kFillerCell = "<td style=\"padding:3px;\">\n&nbsp;\n</td>\n";
constexpr const char* kSeparatorCell = "<td style=\"background:#c7d6e4;\">\n</td>\n";
constexpr const char* kFileLabel = "Position<br />----------<br />File";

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

// Inserts the text as it stands, because the labels contain line break tags that must survive.
// Text from a message or a path has to be escaped by the caller.
void AppendTextCell(std::string& page, std::string_view text) {
  page += kCellStart;
  page += text;
  page += kCellEnd;
}

// The number of cells after a row's lead: the longest field list of the messages.
std::size_t TableWidth(std::initializer_list<const HL7Message*> messages) {
  // Stays 0 when no list has a field. If one message has 12 fields in its longest segment and the
  // other 20, both are drawn 20 wide.
  std::size_t width = 0;
  for (const HL7Message* message : messages) {
    for (const SegmentRows& rows : kSegmentRows) width = std::max(width, (message->*rows.fields).size());
  }
  return width;
}

void AppendPositionCells(std::string& page, const SegmentRows& rows, std::size_t width) {
  // Positions count from 0, as the indexes of the field list do: a width of 3 labels the PID cells
  // 0, 1 and 2.
  for (std::size_t position = 0; position < width; ++position)
    AppendTextCell(page, Format(rows.labelFormat, static_cast<int>(position)));
}

// The fields of one kind, then fillers up to the table's width.
void AppendFieldCells(std::string& page, const HL7FieldList& fields, std::size_t width) {
  for (const std::string& field : fields) AppendTextCell(page, HL7CellText(field));
  // Three fields in a table 5 wide give three text cells and two fillers.
  for (std::size_t position = fields.size(); position < width; ++position) page += kFillerCell;
}

// A file's name as its row's lead shows it: not trimmed, control characters (C0, DEL, C1) as "?".
std::string FileNameCellText(const std::string& path) {
  const std::string name = GetFileNamePart(path);
  std::string shown;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    // In UTF-8 the C1 controls are the byte pairs C2 80 to C2 9F, so C2 85 is caught while C2 A9,
    // a printable sign, passes. The casts matter because a plain char may be signed, and bytes
    // from 80 up would then compare as negative.
    const bool c1 = byte == 0xC2 && at + 1 < name.size() &&
                    static_cast<unsigned char>(name[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(name[at + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      shown += '?';
      // Skips the second byte of the pair, so that one control gives one "?" and no stray
      // continuation byte is left to break the UTF-8.
      if (c1) ++at;
    } else {
      shown += name[at];
    }
  }
  return EscapeHtmlText(shown);
}

}  // namespace

std::string NormaliseHL7ViewerText(std::string message) {
  // These two steps belong together in this order. A lone CR becomes CR LF; an existing CR LF
  // first becomes CR LF LF, and the second step takes the extra LF away again. Two bare LFs in a
  // row also shrink to one.
  message = ReplaceAll(std::move(message), "\r", "\r\n");
  message = ReplaceAll(std::move(message), "\n\n", "\n");
  // Capitals come before the search, so a header written "msh" is found as well. The whole text is
  // changed, field values included.
  message = AsciiUpper(message);
  const std::size_t header = message.find("MSH");
  // Whatever stands before the first "MSH" is dropped, so "xxmsh|" ends as "MSH|". Text without a
  // header is kept whole.
  if (header != std::string::npos && header > 0) message.erase(0, header);
  return message;
}

std::string EscapeHtmlText(std::string_view text) {
  std::string escaped;
  // One pass over the input means the ampersands of the entities just written are not escaped a
  // second time, as successive replacements could do.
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

std::string HL7CellText(std::string_view piece) {
  std::string text;
  // Line breaks go before trimming, so a space in front of a trailing CR is at the end by then and
  // is removed too. Escaping comes last, on the text that is really shown.
  for (char c : piece) {
    if (c != '\r' && c != '\n') text += c;
  }
  return EscapeHtmlText(Trim(text));
}

// Both arguments are inserted unescaped: the background must be a CSS colour and the content
// finished markup. The page declares UTF-8, so the content has to be in that encoding.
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
  const std::size_t width = TableWidth({&parsed});
  std::string table = "<table>\n";
  // Each segment kind gives three rows, positions, fields and a separator, even when the message
  // has no such segment; its field row is then all fillers.
  for (const SegmentRows& rows : kSegmentRows) {
    table += rows.rowStart;
    AppendPositionCells(table, rows, width);
    table += kRowEnd;

    table += rows.rowStart;
    AppendFieldCells(table, parsed.*rows.fields, width);
    table += kRowEnd;

    table += kPlainRow;
    for (std::size_t position = 0; position < width; ++position) table += kSeparatorCell;
    table += kRowEnd;
  }
  table += "</table>\n";
  return HL7PageSkeleton("#ffffff", table);
}

std::string BuildComparisonHtml(const std::string& firstPath, const std::string& firstText,
                                const std::string& secondPath, const std::string& secondText) {
  const HL7Message first(firstText);
  const HL7Message second(secondText);
  const std::size_t width = TableWidth({&first, &second});
  // With no field in either message the page stays blank, without even the file names. If just one
  // message is empty, the table is drawn and that file's rows hold fillers.
  if (width == 0) return HL7PageSkeleton("#f0faff", "");

  const std::string firstName = FileNameCellText(firstPath);
  const std::string secondName = FileNameCellText(secondPath);
  std::string table = "<table>\n";
  for (const SegmentRows& rows : kSegmentRows) {
    table += kLabelRow;
    // Every row of this table starts with a lead cell, so it is one cell wider than the field
    // count. The label and the file names fill that column.
    AppendTextCell(table, kFileLabel);
    AppendPositionCells(table, rows, width);
    table += kRowEnd;

    table += kLightRow;
    AppendTextCell(table, firstName);
    AppendFieldCells(table, first.*rows.fields, width);
    table += kRowEnd;

    table += kGreenRow;
    AppendTextCell(table, secondName);
    AppendFieldCells(table, second.*rows.fields, width);
    table += kRowEnd;
  }
  table += "</table>\n";
  return HL7PageSkeleton("#f0faff", table);
}
