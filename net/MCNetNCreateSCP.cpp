#include "net/MCNetNCreateSCP.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "net/UpperLayerPdu.h"
#include "platform/Text.h"

std::atomic<std::uint32_t> g_FilmBoxCounter{1};

namespace {

constexpr std::uint16_t kNCreateResponse = 0x8140;
constexpr std::uint16_t kPrintGroup = 0x2010;
constexpr std::uint16_t kReferencedFilmSessionSequence = 0x0500;
constexpr std::uint16_t kReferencedImageBoxSequence = 0x0510;
const std::string kBasicGrayscaleImageBox = "1.2.840.10008.5.1.1.4";
const char* const kServedPrintClasses[] = {
    "1.2.840.10008.5.1.1.1",    // Basic Film Session
    "1.2.840.10008.5.1.1.2",    // Basic Film Box
    "1.2.840.10008.5.1.1.4",    // Basic Grayscale Image Box
    "1.2.840.10008.5.1.1.4.1",  // Basic Color Image Box
    "1.2.840.10008.5.1.1.23",   // Presentation LUT, which a film box or image box may reference
};

// A GUID's fields: 128 random bits.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
};

Guid NewGuid() {
  std::uint8_t bits[16] = {};
  for (std::size_t filled = 0; filled < sizeof bits;) {
    const ssize_t got = getrandom(bits + filled, sizeof bits - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  Guid guid;
  std::memcpy(&guid.data1, bits, 4);
  std::memcpy(&guid.data2, bits + 4, 2);
  std::memcpy(&guid.data3, bits + 6, 2);
  std::memcpy(guid.data4, bits + 8, 8);
  return guid;
}

// Several bytes as one UID component: their decimal numbers joined. A UID component must not start
// with 0 unless it is 0, so the leading zeros of the joined text are dropped.
std::string JoinedComponent(const std::uint8_t* bytes, std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits += std::to_string(bytes[i]);
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

MCNetField ImageBoxItem(bool explicitVR, const std::string& filmBoxUid, int number) {
  MCNetField sopClass;
  sopClass.SetValue(0x0008, 0x1150, static_cast<std::uint32_t>(kBasicGrayscaleImageBox.size()),
                    kBasicGrayscaleImageBox.data());
  const std::string instance = filmBoxUid + "." + std::to_string(number);
  MCNetField sopInstance;
  sopInstance.SetValue(0x0008, 0x1155, static_cast<std::uint32_t>(instance.size()), instance.data());
  MCNetField item(kItemGroup, kItemElement);
  item.AddItem(explicitVR, &sopClass);
  item.AddItem(explicitVR, &sopInstance);
  return item;
}

}  // namespace

bool IsServedPrintClass(const std::string& sopClassUid) {
  return std::find(std::begin(kServedPrintClasses), std::end(kServedPrintClasses), sopClassUid) !=
         std::end(kServedPrintClasses);
}

std::unique_ptr<MCNetData> MCNetNCreateSCP::BuildRefusal(MCNetFieldArray request, std::uint8_t contextId,
                                                         MCNetFieldArray& response,
                                                         std::uint32_t peerMaxPduLength) {
  DeriveResponse(request, kNCreateResponse, kNoDataSet, kStatusSopClassNotSupported);
  return FrameResponse(request, contextId, response, peerMaxPduLength);
}

std::string MCNetNCreateSCP::MakeFilmBoxUid() const {
  const Guid guid = NewGuid();
  const std::uint32_t number = ++g_FilmBoxCounter;
  return Format("%s.%u.%u.%u.%s.%s.%u", uidRoot.c_str(), guid.data1, unsigned{guid.data2},
                unsigned{guid.data3}, JoinedComponent(guid.data4, 2).c_str(),
                JoinedComponent(guid.data4 + 2, 6).c_str(), number);
}

std::unique_ptr<MCNetData> BuildImageBoxReferences(std::uint8_t dataSetSyntax, MCNetFieldArray& dataSet,
                                                   const std::string& filmBoxUid) {
  const bool explicitVR = dataSetSyntax != kImplicitVRLittleEndian;
  MCNetField sequence;
  sequence.SetValue(kPrintGroup, kReferencedImageBoxSequence, 0, nullptr);
  for (int number = 1; number <= 2; ++number) {
    const MCNetField item = ImageBoxItem(explicitVR, filmBoxUid, number);
    sequence.AddItem(explicitVR, &item);
  }
  dataSet.SetField(&sequence);
  return EncodeToData(dataSet, dataSetSyntax);
}

std::unique_ptr<MCNetData> MCNetNCreateSCP::BuildResponse(std::uint8_t dataSetSyntax, MCNetFieldArray request,
                                                          std::uint8_t contextId, MCNetFieldArray& response,
                                                          MCNetFieldArray& dataSet,
                                                          std::uint32_t peerMaxPduLength) {
  std::unique_ptr<MCNetData> out(new (std::nothrow) MCNetData);
  if (!out) return nullptr;
  const bool filmBox = dataSet.FindField(kPrintGroup, kReferencedFilmSessionSequence) != nullptr;
  // The response names the instance the request named (PS3.7 10.1.5.1.3). The image boxes are
  // named under a film-box UID made here, which a requester's UID, up to 64 characters long, may
  // not leave room for.
  const std::string requested = CommandUid(request, kAffectedSopInstanceUid);
  const std::string imageBoxRoot = filmBox ? MakeFilmBoxUid() : std::string();
  const std::string uid = !requested.empty() ? requested : filmBox ? imageBoxRoot : instanceUid;
  DeriveResponse(request, kNCreateResponse, filmBox ? kDataSetFollows : kNoDataSet, kStatusSuccess);
  SetText(request, 0x0000, kAffectedSopInstanceUid, uid);
  if (!AppendCommand(*out, request, contextId, peerMaxPduLength)) return nullptr;
  response = request;

  if (!filmBox) {
    dataSet.Clear();
    return out;
  }
  std::unique_ptr<MCNetData> references = BuildImageBoxReferences(dataSetSyntax, dataSet, imageBoxRoot);
  if (!references ||
      !AppendPDataTF(*out, contextId, kPdvDataSetLast, references->data, references->size, peerMaxPduLength))
    return nullptr;
  // The caller logs what was sent, read back from the bytes themselves.
  dataSet.Decode(dataSetSyntax, references->data, references->size);
  return out;
}
