// The parsed header of one message: a plain value, cleared before every
// header and copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/buffer_format.h"
#include "text/bounded_text.h"

namespace puftest {

inline constexpr uint16_t attrEbHeader = 0x1000;
inline constexpr uint16_t attrEbStatus = 0x2000;

struct MessageHeader {
    uint8_t netType = 0;
    bool archiveFlag = false;
    BoundedText<kRecipientCapacity> recipient;
    BoundedText<kSubjectCapacity> subject;
    BoundedText<kSenderCapacity> sender;
    BoundedText<kShortDateCapacity> shortDate;
    BoundedText<17> date;
    BoundedText<255> route;
    BoundedText<kMessageIdCapacity> messageId;
    BoundedText<60> reference;
    BoundedText<1> contentType;
    int32_t bodyLength = 0;
    BoundedText<40> realName;
    BoundedText<40> mailer;
    BoundedText<20> fileName;
    BoundedText<14> fileDate;
    uint8_t priority = 0;
    BoundedText<20> boxName;
    BoundedText<25> pointName;
    BoundedText<20> bstText;
    uint16_t attributes = 0;
    BoundedText<36> ftoText;
};

// A cleared record (every number 0, every flag false, every text empty) is all
// zero bytes. Cleared in pieces of 32 bytes it takes a few vector stores; for
// the whole record at once the compiler picks a string instruction that is
// several times slower on current x86 processors, once per message.
inline void ClearHeader(MessageHeader& header) {
    static_assert(std::is_trivially_copyable_v<MessageHeader>);
    auto* bytes = reinterpret_cast<unsigned char*>(&header);
    constexpr std::size_t kPiece = 32;
    std::size_t done = 0;
    for (; done + kPiece <= sizeof header; done += kPiece) {
        std::memset(bytes + done, 0, kPiece);
    }
    std::memset(bytes + done, 0, sizeof header - done);
}

}  // namespace puftest
