// The server's character-set conversions against Debian's Python codecs and pydicom.
#include "dicom/CharacterSets.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/PeerProcesses.h"
#include "tests/support/TemporaryFolder.h"

namespace {

// Two lowercase digits for each byte, high half first: "M\xC3" becomes "4dc3". Requests and
// answers are lines of tab-separated fields, so a payload holding a tab, a newline or an escape
// sequence must travel in this form to stay in one field.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Plain char may be signed. Without the cast, 0xC3 would shift to a negative index and read
    // outside kDigits.
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

// The reverse of Hex, for the peer's answers. An odd last digit is dropped by the loop's bound,
// empty input gives an empty string, and std::stoi throws when a pair doesn't start with a hex
// digit.
std::string Unhex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  // std::getline yields no field after a final tab and none for an empty line: "4d\t" gives one
  // field, "" gives none. An answer that is an empty text therefore arrives as a missing field,
  // not as an empty one.
  for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  return fields;
}

// Runs the peer script over the request lines; one answer line per request.
std::vector<std::vector<std::string>> AskPeer(const std::vector<std::string>& requests) {
  const TemporaryFolder folder("reraz-charset-peer");
  const std::string input = folder.File("requests");
  const std::string output = folder.File("answers");
  {
    // The inner block closes the stream, and so flushes it, before the script opens the file.
    std::ofstream file(input);
    for (const auto& request : requests) file << request << '\n';
  }
  const std::string script = RERAZ_INTEROP_DIR "/charset_peer.py";
  const int status = RunProgram({DEBIAN_PYTHON3, script, input, output}, "", PeerErrors::Shown);
  std::vector<std::vector<std::string>> answers;
  std::ifstream file(output);
  // Read whatever the status was: a missing output file just gives no answers, and the callers'
  // size check then stops the test.
  for (std::string line; std::getline(file, line);) answers.push_back(Split(line));
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and can't be used in a
  // function that returns one.
  EXPECT_EQ(status, 0) << "the peer script failed";
  return answers;
}

// One encoding under its two names: the codec name goes to the peer, the Specific Character Set to
// our converters. The text is UTF-8.
struct CodePageSample {
  const char* pythonCodec;
  const char* charset;
  std::string text;
};

// "😀" has no form in most of these: both sides must make it "?".
const CodePageSample kSamples[] = {
    {"cp1252", "", "Café € naïve — “quoted” 😀"},
    {"ascii", "ISO_IR 6", "Plain ASCII, é 😀"},
    {"iso8859_1", "ISO_IR 100", "Müller Ærø ÿ ß 😀"},
    {"iso8859_2", "ISO_IR 101", "Dvořák Łódź Şţ 😀"},
    {"iso8859_3", "ISO_IR 109", "Ħġ ĉu Ŭ 😀"},
    {"iso8859_4", "ISO_IR 110", "Ķīļ Ŗ ŧ 😀"},
    {"iso8859_5", "ISO_IR 144", "Иван Петров 😀"},
    {"iso8859_6", "ISO_IR 127", "محمد 😀"},
    {"iso8859_7", "ISO_IR 126", "Αθήνα 😀"},
    {"iso8859_8", "ISO_IR 138", "שלום 😀"},
    {"iso8859_9", "ISO_IR 148", "Ağrı Şişli İ 😀"},
    {"cp949", "ISO_IR 149", "홍길동 洪吉洞 똠 😀"},
    {"gb18030", "GB18030", "王小东 中文 € 𠀀 😀"},
    {"cp874", "ISO_IR 166", "สมชาย ใจดี 😀"},
    {"cp932", "ISO_IR 13", "ﾔﾏﾀﾞ 山田 ① ～ 😀"},
    {"iso2022_jp", "ISO_IR 87", "山田太郎 やまだ カタカナ abc 😀"},
};

TEST(CharacterSetPeer, EveryCodePageAgreesWithPythonCodecs) {
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (const auto& sample : kSamples) {
    ours.push_back(ConvertMessageToCharset(sample.text, sample.charset));
    // Fields in order: the command, the codec, the text, then our encoding of it. The answer has
    // two fields: the peer's bytes, compared with ours, and a text, compared with what we decode
    // from the peer's bytes.
    requests.push_back(std::string("encode\t") + sample.pythonCodec + "\t" + Hex(sample.text) + "\t" +
                       Hex(ours.back()));
  }
  const auto answers = AskPeer(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& sample = kSamples[i];
    // Fatal, because both fields are indexed below.
    ASSERT_EQ(answers[i].size(), 2u);
    EXPECT_EQ(Hex(ours[i]), answers[i][0]) << sample.pythonCodec << ": our bytes differ";
    const std::string theirBytes = Unhex(answers[i][0]);
    EXPECT_EQ(ConvertMessageFromCharset(theirBytes, sample.charset), Unhex(answers[i][1]))
        << sample.pythonCodec;
  }
}

TEST(CharacterSetPeer, InvalidBytesDecodeAsPythonReplacesThem) {
  const std::pair<const char*, const char*> codecs[] = {
      {"iso8859_3", "ISO_IR 109"}, {"cp949", "ISO_IR 149"}, {"cp932", "ISO_IR 13"}, {"gb18030", "GB18030"},
      {"iso2022_jp", "ISO_IR 87"}, {"cp1252", ""},          {"ascii", "ISO_IR 6"},  {"cp874", "ISO_IR 166"},
  };
  const std::string samples[] = {"\xA5", "\x81 ", "A\xC8", "\x82", "\x81\x30", "\x1B$B;", "\x81", "\xDB"};
  std::vector<std::string> requests;
  // Codec and sample are paired by position, so the two arrays must keep the same length and
  // order. The first request decodes 0xA5, which ISO 8859-3 leaves unassigned.
  for (std::size_t i = 0; i < std::size(codecs); ++i)
    requests.push_back(std::string("decode\t") + codecs[i].first + "\t" + Hex(samples[i]));
  const auto answers = AskPeer(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // at() throws on an answer without fields, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(ConvertMessageFromCharset(samples[i], codecs[i].second), Unhex(answers[i].at(0)))
        << codecs[i].first;
  }
}

TEST(CharacterSetPeer, MultiValuedPersonNamesDecodeAsPydicomDecodesThem) {
  // Each pair is the character set, then the raw bytes. The second and third rows differ only in
  // the escape that leaves kanji: ESC ( B returns to ASCII, ESC ( J to JIS X 0201. The Korean row
  // repeats ESC $ ) C after each delimiter. The last two rows use no escapes.
  const std::pair<std::string, std::string> names[] = {
      {"\\ISO 2022 IR 87",
       "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B"},
      {"ISO 2022 IR 13\\ISO 2022 IR 87",
       "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B("
       "B"},
      {"ISO 2022 IR 13\\ISO 2022 IR 87",
       "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J=\x1B$B$d$^$@\x1B(J^\x1B$B$?$m$&\x1B("
       "J"},
      {"\\ISO 2022 IR 149",
       "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
      {"GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB"},
      {"GBK", "\xCD\xF5^\xD0\xA1\xC3\xF7"},
  };
  std::vector<std::string> requests;
  for (const auto& [charset, bytes] : names) requests.push_back("pn\t" + charset + "\t" + Hex(bytes));
  const auto answers = AskPeer(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(ConvertFromCharset(names[i].second, names[i].first, ValueKind::PersonName),
              Unhex(answers[i].at(0)))
        << names[i].first;
  }
}

// What the server writes under each set, read back by pydicom under that set: the text it meant.
TEST(CharacterSetPeer, PydicomReadsWhatWeWriteUnderEachSet) {
  // The "lo" rows also hold = and ^, which separate parts only in a person name and are ordinary
  // characters here.
  const struct {
    const char* kind;  // "pn": a person name, "lo": any other text
    const char* charset;
    std::string text;
  } cases[] = {
      {"pn", "\\ISO 2022 IR 87", "Yamada^Tarou=山田^太郎=やまだ^たろう"},
      {"pn", "ISO 2022 IR 6\\ISO 2022 IR 87", "山田^太郎"},
      {"pn", "\\ISO 2022 IR 149", "Hong^Gildong=洪^吉洞=홍^길동"},
      {"pn", "ISO 2022 IR 6\\ISO 2022 IR 149", "홍^길동"},
      {"pn", "ISO 2022 IR 6\\ISO 2022 IR 100", "MÜLLER^JÖRG"},
      {"pn", "ISO 2022 IR 13\\ISO 2022 IR 87", "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう"},
      {"pn", "ISO 2022 IR 100\\ISO 2022 IR 144", "Müller=Мюллер"},
      {"pn", "GBK", "王^小明"},
      {"pn", "ISO_IR 144", "Иванов^Иван=Иванов"},
      {"lo", "ISO_IR 144", "МРТ ГОЛОВЫ=КОНТРАСТ"},
      {"lo", "\\ISO 2022 IR 149", "흉부^복부 CT"},
      {"lo", "\\ISO 2022 IR 87", "頭部=造影 MRI"},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    // Wrapped in std::string because == on two const char* would compare addresses.
    const ValueKind kind = std::string(c.kind) == "pn" ? ValueKind::PersonName : ValueKind::Text;
    const std::string bytes = ConvertToCharset(c.text, c.charset, kind);
    // Our own round trip is checked before pydicom's reading. It doesn't stop the loop on failure,
    // so each case still adds its request and answers[i] stays matched to cases[i].
    EXPECT_EQ(ConvertFromCharset(bytes, c.charset, kind), c.text) << c.charset;
    requests.push_back(std::string(c.kind) + "\t" + c.charset + "\t" + Hex(bytes));
  }
  const auto answers = AskPeer(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(Unhex(answers[i].at(0)), cases[i].text) << cases[i].kind << " under " << cases[i].charset;
}

}  // namespace
