#include "dicom/IconvCodec.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "platform/Text.h"

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// An open conversion; opening one costs far more than most conversions, so each thread keeps those
// it has used (see Converter).
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `input` as it can, appending to `out`; returns 0 or the errno that stopped it.
  int Convert(std::string_view& input, std::string& out) {
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    int error = 0;
    while (inLeft > 0) {
      char buffer[1024];
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      const std::size_t result = iconv(handle_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      if (result != static_cast<std::size_t>(-1)) break;
      if (errno != E2BIG) {
        error = errno;
        break;
      }
    }
    input.remove_prefix(input.size() - inLeft);
    return error;
  }

  void Reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t handle_;
};

// This thread's conversion from `from` to `to`, in its initial state.
IconvHandle& Converter(const char* to, const char* from) {
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<IconvHandle>> converters;
  auto& converter = converters[{to, from}];
  if (!converter) converter = std::make_unique<IconvHandle>(to, from);
  if (converter->valid()) converter->Reset();
  return *converter;
}

// Length of the UTF-8 sequence that starts with `lead` (input here is always valid UTF-8).
std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

std::string EncodeWithIconv(std::string_view text, const char* charset) {
  // Re-encoding first makes the input valid UTF-8, so every stop of iconv is at a whole character.
  const std::string valid = EncodeUtf8(DecodeUtf8(text));
  std::string out;
  IconvHandle& converter = Converter(charset, "UTF-8");
  std::string_view input = valid;
  if (!converter.valid()) {
    for (const char32_t cp : DecodeUtf8(valid)) out += cp < 0x80 ? static_cast<char>(cp) : '?';
    return out;
  }
  while (!input.empty()) {
    if (converter.Convert(input, out) == 0) break;
    out += '?';
    input.remove_prefix(std::min(input.size(), Utf8SequenceLength(static_cast<unsigned char>(input[0]))));
  }
  return out;
}

std::string DecodeWithIconv(std::string_view bytes, const char* charset) {
  std::string out;
  IconvHandle& converter = Converter("UTF-8", charset);
  if (!converter.valid()) {
    for (const char byte : bytes) {
      if (static_cast<unsigned char>(byte) < 0x80) {
        out += byte;
      } else {
        out += kReplacementUtf8;
      }
    }
    return out;
  }
  std::string_view input = bytes;
  while (!input.empty()) {
    const int error = converter.Convert(input, out);
    if (error == 0) break;
    out += kReplacementUtf8;
    if (error == EINVAL) break;  // a sequence cut off by the end of the bytes
    // The C library may report a sequence invalid having taken it whole, with nothing left after it.
    if (input.empty()) break;
    input.remove_prefix(1);
  }
  return out;
}
