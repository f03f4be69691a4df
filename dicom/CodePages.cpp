/*
 * Converts between UTF-8 text and the bytes of a numbered code page. Both directions choose among
 * the same three routes: a pass through code points for UTF-8, a separate codec for ISO-2022-JP,
 * and iconv under a looked-up name for the rest.
 */
#include "dicom/CodePages.h"

#include "dicom/IconvCodec.h"
#include "dicom/Iso2022JpCodec.h"
#include "platform/Text.h"

namespace {

// The C library's name for a code page; ISO-2022-JP and UTF-8 are handled apart.
const char* IconvName(unsigned codePage) {
  switch (codePage) {
    case kCodePageUsAscii:
      return "US-ASCII";
    case 28591:
      return "ISO-8859-1";
    case 28592:
      return "ISO-8859-2";
    case 28593:
      return "ISO-8859-3";
    case 28594:
      return "ISO-8859-4";
    case 28595:
      return "ISO-8859-5";
    case 28596:
      return "ISO-8859-6";
    case 28597:
      return "ISO-8859-7";
    case 28598:
      return "ISO-8859-8";
    case 28599:
      return "ISO-8859-9";
    case kCodePageKorean:
      return "CP949";
    case kCodePageGb18030:
      return "GB18030";
    case kCodePageGbk:
      return "GBK";
    case kCodePageThai:
      return "CP874";
    case kCodePageShiftJis:
      return "CP932";
    // Code page 0, which CharsetToCodePage gives for an empty or unknown set, ends here, so the
    // name is never null.
    default:
      return "CP1252";
  }
}

}  // namespace

std::string EncodeInCodePage(std::string_view text, unsigned codePage) {
  if (codePage == kCodePageUtf8) return EncodeUtf8(DecodeUtf8(text));
  // Must precede the iconv call: IconvName has no case for this page and would answer CP1252.
  if (codePage == kCodePageIso2022Jp) return EncodeIso2022Jp(text);
  return EncodeWithIconv(text, IconvName(codePage));
}

std::string DecodeFromCodePage(std::string_view bytes, unsigned codePage) {
  // Not a plain copy: decoding turns invalid sequences into U+FFFD.
  if (codePage == kCodePageUtf8) return EncodeUtf8(DecodeUtf8(bytes));
  if (codePage == kCodePageIso2022Jp) return DecodeIso2022Jp(bytes);
  return DecodeWithIconv(bytes, IconvName(codePage));
}
