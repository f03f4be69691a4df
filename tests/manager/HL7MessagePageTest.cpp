/*
 * Checks the HTML pages that show one HL7 message as a table or set two messages side by side, and
 * the text clean-up behind them. The table tests build a page, split it into lines and turn these
 * back into rows of cell texts, so that cells can be counted and indexed. Both tables hold three
 * rows for each of nine segment kinds in a fixed order, so the rows of a kind start at kind * 3.
 * Colours and the page frame are compared as plain text.
 */
#include "manager/dialogs/HL7MessagePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table row of the page: the text of each cell, "&nbsp;" for a filler and "|" for a separator.
struct PageRow {
  // In a data row of a single message the index is the field position, with the segment name at 0.
  // On a comparison page cell 0 holds the file name, so position p is at p + 1.
  std::vector<std::string> cells;
};

std::vector<std::string> Lines(const std::string& page) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text closed by a line feed becomes a line. At the end start is one past the last line
  // feed, which equals page.size() only if nothing follows it.
  for (std::size_t end; (end = page.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(page.substr(start, end - start));
  EXPECT_EQ(start, page.size()) << "the page ends with a line feed";
  return lines;
}

// Relies on the exact line layout of the builders and does not parse HTML in general. A cell with
// another style is skipped, so a changed style shows up as missing cells. A cell line needs an
// earlier row line, since its text is added to the last row.
std::vector<PageRow> TableRows(const std::string& page) {
  std::vector<PageRow> rows;
  const std::vector<std::string> lines = Lines(page);
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].rfind("<tr", 0) == 0) {
      rows.emplace_back();
    } else if (lines[at] == "<td style=\"background:#c7d6e4;\">") {
      rows.back().cells.push_back("|");
      ++at;  // "</td>"
    } else if (lines[at] == "<td style=\"padding:3px;\">") {
      // A filler has its closing tag on the next line, a field on the same line. This keeps a
      // position that the message never reached apart from an empty field, which comes back as an
      // empty string.
      const std::string& text = lines[++at];
      if (text == "&nbsp;") {
        rows.back().cells.push_back(text);
        ++at;  // "</td>"
      } else {
        EXPECT_TRUE(text.ends_with("</td>")) << text;
        rows.back().cells.push_back(text.substr(0, text.size() - 5));
      }
    }
  }
  return rows;
}

int Count(const PageRow& row, const std::string& cell) {
  int count = 0;
  for (const std::string& text : row.cells) count += text == cell;
  return count;
}

}  // namespace

TEST(HL7MessagePage, NormalisesLineEndsCaseAndLeadingText) {
  struct Case {
    const char* what;
    std::string message;
    std::string shown;
  };
  // The bytes \xc3\xbc are one letter in UTF-8 and stay as they are while the ASCII letters around
  // them change. No line end is added after a last segment that lacks one, as the second case
  // shows.
  const Case cases[] = {
      {"CR alone becomes CR LF", "MSH|a\rPID|b\r", "MSH|A\r\nPID|B\r\n"},
      {"CR LF stays CR LF", "MSH|a\r\nPID|b", "MSH|A\r\nPID|B"},
      {"LF LF becomes one LF", "MSH|a\n\nPID|b", "MSH|A\nPID|B"},
      {"a lone LF stays", "MSH|a\nPID|b", "MSH|A\nPID|B"},
      {"lower case msh is found and shown upper-cased", "msh|^~\\&|app\rpid|1", "MSH|^~\\&|APP\r\nPID|1"},
      {"an MLLP start and a note before MSH are dropped", "\x0bnote: order\r\nMSH|x", "MSH|X"},
      {"only ASCII letters change case", "MSH|m\xc3\xbcller", "MSH|M\xc3\xbcLLER"},
      {"a text without MSH stays whole", "PID|1\rnote", "PID|1\r\nNOTE"},
      {"an empty message stays empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormaliseHL7ViewerText(c.message), c.shown) << c.what;
}

TEST(HL7MessagePage, CellTextIsTrimmedFreedOfLineBreaksAndEscaped) {
  // Blanks are trimmed at the ends only, while line breaks go wherever they stand, with nothing
  // put in their place.
  EXPECT_EQ(HL7CellText(" \tDOE^JANE\r\n "), "DOE^JANE");
  EXPECT_EQ(HL7CellText("A\rB\nC"), "ABC");
  EXPECT_EQ(HL7CellText(""), "");
  // A field must never turn into markup: the page text carries entities, the screen the characters.
  EXPECT_EQ(HL7CellText("^~\\&"), "^~\\&amp;");
  // The ampersand must be escaped first or in the same pass as the rest; otherwise the one that
  // begins an entity would be escaped a second time.
  EXPECT_EQ(HL7CellText("<b>\"x\"</b> & 'y'"), "&lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; 'y'");
}

TEST(HL7MessagePage, SkeletonLinesAreFixed) {
  // The body text goes in unchanged, so the caller has to escape it and end it with a line feed;
  // without that the closing body tag would not stand on its own line.
  const std::string page = HL7PageSkeleton("#f0f0f0", "<p>x</p>\n");
  const std::vector<std::string> expected = {
      "<html lang=\"en\">",
      "<head>",
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />",
      "<style>",
      "html,body { margin:0; padding:0; height:100%; background:#f0f0f0; font-family:'Open Sans',sans-serif; "
      "font-size:0.9em; } ",
      "table { margin:5; border-collapse:collapse; font-size:0.8em; text-align:center; } ",
      "table td { border:1px solid #c7d6e4; } ",
      "</style>",
      "</head>",
      "<body>",
      "<p>x</p>",
      "</body>",
      "</html>",
  };
  EXPECT_EQ(Lines(page), expected);
}

TEST(HL7MessagePage, EmptyMessageGivesTwentySevenRowsWithoutCells) {
  // No segment means a width of 0, so there is nothing to label or fill, yet the nine kinds still
  // give 9 * 3 = 27 rows.
  const std::string page = BuildMessageHtml("");
  EXPECT_TRUE(page.starts_with("<html lang=\"en\">\n"));
  EXPECT_NE(page.find("background:#ffffff;"), std::string::npos);
  EXPECT_NE(page.find("<body>\n<table>\n<tr style=\"background:#fafaf4;\">\n</tr>\n"), std::string::npos);
  EXPECT_NE(page.find("</tr>\n</table>\n</body>\n"), std::string::npos);
  const std::vector<PageRow> rows = TableRows(page);
  ASSERT_EQ(rows.size(), 27u);
  for (const PageRow& row : rows) EXPECT_TRUE(row.cells.empty());
}

TEST(HL7MessagePage, WorkedExampleCountsCellsOfEveryRow) {
  // MSH of 12 pieces (padded to 16) and PID of 10 pieces (padded to 27): N = 27.
  const std::string page =
      BuildMessageHtml("MSH|^~\\&|A|B|C|D|20260101||ORM^O01|1|P|2.3\rPID|1||ID1||DOE^JANE|||F|x");
  const std::vector<PageRow> rows = TableRows(page);
  ASSERT_EQ(rows.size(), 27u);
  const char* kinds[] = {"MSH", "PID", "AL1", "PV1", "ORC", "OBR", "OBX", "ZDS", "SCH"};
  // The widest kind, here PID, sets the width for the whole table, so even kinds that the message
  // lacks get labels 0 to 26 and 27 separators.
  for (int kind = 0; kind < 9; ++kind) {
    const PageRow& labels = rows[kind * 3];
    ASSERT_EQ(labels.cells.size(), 27u) << kinds[kind];
    EXPECT_EQ(labels.cells[0], std::string(kinds[kind]) + " <br /> 0");
    EXPECT_EQ(labels.cells[26], std::string(kinds[kind]) + " <br /> 26");
    const PageRow& separators = rows[kind * 3 + 2];
    EXPECT_EQ(Count(separators, "|"), 27) << kinds[kind];
    EXPECT_EQ(separators.cells.size(), 27u);
  }
  const PageRow& msh = rows[1];
  ASSERT_EQ(msh.cells.size(), 27u);
  EXPECT_EQ(msh.cells[0], "MSH");
  EXPECT_EQ(msh.cells[1], "^~\\&amp;");
  EXPECT_EQ(msh.cells[11], "2.3");
  // The message fills positions 0 to 11. Padding up to 16 gives empty cells, and the rest is
  // filler: 27 - 16 = 11.
  for (int at = 12; at < 16; ++at) EXPECT_EQ(msh.cells[at], "") << at;
  EXPECT_EQ(Count(msh, "&nbsp;"), 11);
  const PageRow& pid = rows[4];
  ASSERT_EQ(pid.cells.size(), 27u);
  EXPECT_EQ(pid.cells[5], "DOE^JANE");
  EXPECT_EQ(Count(pid, "&nbsp;"), 0);
  EXPECT_EQ(Count(pid, ""), 4 + 17) << "four empty fields as sent, then the padding";
  for (int kind = 2; kind < 9; ++kind) EXPECT_EQ(Count(rows[kind * 3 + 1], "&nbsp;"), 27) << kinds[kind];
  // Row colours by kind.
  EXPECT_NE(page.find("<tr style=\"background:#f4fff4;\">\n<td style=\"padding:3px;\">\nPID <br /> 0</td>\n"),
            std::string::npos);
}

TEST(HL7MessagePage, TwoSegmentsOfOneKindShareItsRow) {
  const std::string page = BuildMessageHtml("MSH|^~\\&\rOBX|1|a\rOBX|2|b");
  const std::vector<PageRow> rows = TableRows(page);
  ASSERT_EQ(rows.size(), 27u);
  // The first OBX has 3 pieces and is filled up to 29 before the second is appended, which adds
  // just its own 3: N = 29 + 3 = 32. Position p of the second segment is therefore at 29 + p.
  const PageRow& obx = rows[6 * 3 + 1];
  ASSERT_EQ(obx.cells.size(), 32u) << "the first OBX padded to 29 pieces, then the second's three";
  EXPECT_EQ(obx.cells[0], "OBX");
  EXPECT_EQ(obx.cells[29], "OBX");
  EXPECT_EQ(obx.cells[31], "b");
  EXPECT_EQ(rows[0].cells.size(), 32u);
  EXPECT_EQ(Count(rows[1], "&nbsp;"), 32 - 16);
}

TEST(HL7MessagePage, ComparisonWithoutFieldsHasAnEmptyBody) {
  // Unlike the page of a single empty message, which keeps its 27 rows, a comparison without any
  // known segment has no table at all.
  const std::string page = BuildComparisonHtml("", "", "/orders/none.hl7", "no segment of the nine kinds");
  EXPECT_EQ(page, HL7PageSkeleton("#f0faff", ""));
  EXPECT_NE(page.find("background:#f0faff;"), std::string::npos);
  EXPECT_NE(page.find("<body>\n</body>\n</html>\n"), std::string::npos);
}

TEST(HL7MessagePage, ComparisonAlignsTwoMessagesByPosition) {
  // MSH pads to 16, PID to 27, the two OBX to 29 + 4 = 33: N = 33. ORC only in the second file.
  const std::string first = "MSH|^~\\&|RIS|EAST\rPID|1||P1||M\xc3\xbcller^Jane\rOBX|1|TX|a\rOBX|2|TX|b";
  const std::string second = "MSH|^~\\&|RIS|WEST\r\nPID|1||P1||DOE^JOHN\r\nORC|NW|A1";
  const std::string page = BuildComparisonHtml("/orders/first.hl7", first, "/orders/second.hl7", second);

  const std::string lead =
      "<body>\n<table>\n"
      "<tr style=\"background:#eaeaea;\">\n"
      "<td style=\"padding:3px;\">\nPosition<br />----------<br />File</td>\n"
      "<td style=\"padding:3px;\">\nMSH <br /> 0</td>\n"
      "<td style=\"padding:3px;\">\nMSH <br /> 1</td>\n";
  EXPECT_NE(page.find(lead), std::string::npos);
  EXPECT_TRUE(page.starts_with(HL7PageSkeleton("#f0faff", "").substr(0, page.find("<body>"))));
  EXPECT_NE(page.find("<tr style=\"background:#fafaf4;\">\n<td style=\"padding:3px;\">\nfirst.hl7</td>\n"
                      "<td style=\"padding:3px;\">\nMSH</td>\n<td style=\"padding:3px;\">\n^~\\&amp;</td>\n"),
            std::string::npos);
  EXPECT_NE(page.find("<tr style=\"background:#f4fff4;\">\n<td style=\"padding:3px;\">\nsecond.hl7</td>\n"
                      "<td style=\"padding:3px;\">\nMSH</td>\n"),
            std::string::npos);
  EXPECT_TRUE(page.ends_with("</tr>\n</table>\n</body>\n</html>\n"));
  // The style block names this colour too, for the cell borders, so the search text includes the
  // quote and bracket that end a cell's opening tag.
  EXPECT_EQ(page.find("#c7d6e4;\">"), std::string::npos) << "no separator rows";

  const std::vector<PageRow> rows = TableRows(page);
  ASSERT_EQ(rows.size(), 27u);
  const char* kinds[] = {"MSH", "PID", "AL1", "PV1", "ORC", "OBR", "OBX", "ZDS", "SCH"};
  for (int kind = 0; kind < 9; ++kind) {
    const PageRow& labels = rows[kind * 3];
    ASSERT_EQ(labels.cells.size(), 34u) << kinds[kind];
    EXPECT_EQ(labels.cells[0], "Position<br />----------<br />File");
    EXPECT_EQ(labels.cells[1], std::string(kinds[kind]) + " <br /> 0");
    EXPECT_EQ(labels.cells[33], std::string(kinds[kind]) + " <br /> 32");
    EXPECT_EQ(rows[kind * 3 + 1].cells.size(), 34u) << kinds[kind];
    EXPECT_EQ(rows[kind * 3 + 1].cells[0], "first.hl7");
    EXPECT_EQ(rows[kind * 3 + 2].cells.size(), 34u) << kinds[kind];
    EXPECT_EQ(rows[kind * 3 + 2].cells[0], "second.hl7");
  }
  // MSH: 16 pieces each, then fillers.
  EXPECT_EQ(rows[1].cells[4], "EAST");
  // WEST is the last field before a CR LF, so this also shows that no line break is left in the
  // cell.
  EXPECT_EQ(rows[2].cells[4], "WEST");
  EXPECT_EQ(Count(rows[1], "&nbsp;"), 33 - 16);
  EXPECT_EQ(Count(rows[2], "&nbsp;"), 33 - 16);
  // PID: non-ASCII kept as it is.
  EXPECT_EQ(rows[4].cells[6], "M\xc3\xbcller^Jane");
  // Position 5 is at cell 6, behind the file name. The name in the first file kept its small
  // letters: this builder does not change case as NormaliseHL7ViewerText does.
  EXPECT_EQ(rows[5].cells[6], "DOE^JOHN");
  EXPECT_EQ(Count(rows[4], "&nbsp;"), 33 - 27);
  // ORC in the second file only: the first file's row is fillers behind its name.
  EXPECT_EQ(Count(rows[4 * 3 + 1], "&nbsp;"), 33);
  EXPECT_EQ(rows[4 * 3 + 2].cells[1], "ORC");
  EXPECT_EQ(rows[4 * 3 + 2].cells[3], "A1");
  // OBX twice in the first file: one row, the second segment from position 29.
  const PageRow& obx = rows[6 * 3 + 1];
  EXPECT_EQ(obx.cells[1], "OBX");
  EXPECT_EQ(obx.cells[1 + 29], "OBX");
  EXPECT_EQ(obx.cells[1 + 32], "b");
  EXPECT_EQ(Count(obx, "&nbsp;"), 0);
  EXPECT_EQ(Count(rows[6 * 3 + 2], "&nbsp;"), 33);
}

TEST(HL7MessagePage, ComparisonFileNamesAreShownAsTextOnly) {
  struct Case {
    const char* what;
    std::string path;
    std::string cell;
  };
  // A C1 control takes two bytes, \xc2\x85, but gives one question mark, so the four controls of
  // the second case give four. Unlike a field, a name keeps the blanks at its ends.
  const Case cases[] = {
      {"markup characters become entities", "/in<b>/a&b<i>\"c\".hl7", "a&amp;b&lt;i&gt;&quot;c&quot;.hl7"},
      {"C0, DEL and C1 controls become ?", "/in/a\x01\tb\x7f\xc2\x85.hl7", "a??b??.hl7"},
      {"blanks and other characters stay", "/in/ Ba\xc3\xa9 'x'.hl7 ", " Ba\xc3\xa9 'x'.hl7 "},
      {"a path ending in / is shown whole", "/in/", "/in/"},
  };
  for (const Case& c : cases) {
    // The first text needs a field, because a comparison without fields has no table to show names
    // in. The second is empty and still gets its file name.
    const std::vector<PageRow> rows = TableRows(BuildComparisonHtml(c.path, "MSH|x", c.path, ""));
    ASSERT_EQ(rows.size(), 27u) << c.what;
    EXPECT_EQ(rows[1].cells[0], c.cell) << c.what;
    EXPECT_EQ(rows[2].cells[0], c.cell) << c.what;
  }
}
