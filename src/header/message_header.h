// The parsed header of one message: a plain value, cleared before every
// header and copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "format/buffer_format.h"
#include "text/bounded_text.h"

namespace puftest {

// What the tool shows of a message (recipient, subject, sender, message id),
// the Zerberus date that marks a message's start, and the body length; the
// parsers read every other field's line, and keep nothing of it.
struct MessageHeader {
    BoundedText<kRecipientCapacity> recipient;
    BoundedText<kSubjectCapacity> subject;
    BoundedText<kSenderCapacity> sender;
    BoundedText<kShortDateCapacity> shortDate;
    BoundedText<kMessageIdCapacity> messageId;
    int32_t bodyLength = 0;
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
