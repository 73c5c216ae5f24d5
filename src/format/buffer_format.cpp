// The ZCONNECT names looked up: every name has a slot of its own in a small
// table, found by a multiplicative hash of its bytes.
#include "format/buffer_format.h"

#include <limits>
#include <string>

namespace puftest {

namespace {

// A name of up to eight bytes packed into one number, so that a slot is
// compared in one step. Longer names are in no slot and match nothing.
constexpr std::size_t kLongestName = 8;

constexpr uint64_t NameKey(const char* name, std::size_t length) {
    uint64_t key = 0;
    for (std::size_t i = 0; i < length; ++i) {
        key = key << 8 | static_cast<uint8_t>(name[i]);
    }
    return key;
}

struct NameSlot {
    uint64_t key = 0;
    // An empty slot: a length no name can have. A key holds only a name's
    // last eight bytes, so a name of nine with eight NUL bytes at its end has
    // the key of an empty slot, and nothing but the length tells them apart.
    std::size_t length = std::numeric_limits<std::size_t>::max();
    ZConnectName name = ZConnectName::Emp;
};

// The multiplier was picked so that the names do not collide.
constexpr int kSlotBits = 6;
constexpr uint64_t kSlotMultiplier = 0xcc55c2eb8b2e19e1u;

constexpr std::size_t SlotOf(uint64_t key) {
    return static_cast<std::size_t>(key * kSlotMultiplier >> (64 - kSlotBits));
}

struct NameSlots {
    NameSlot slots[std::size_t{1} << kSlotBits];
    bool collided = false;
    bool tooLong = false;
};

constexpr NameSlots PlaceNames() {
    NameSlots table;
    for (std::size_t i = 0; i < kZConnectNameCount; ++i) {
        const std::size_t length = std::char_traits<char>::length(kZConnectNames[i]);
        const uint64_t key = NameKey(kZConnectNames[i], length);
        NameSlot& slot = table.slots[SlotOf(key)];
        table.collided = table.collided || slot.length != std::numeric_limits<std::size_t>::max();
        table.tooLong = table.tooLong || length > kLongestName;
        slot = NameSlot{key, length, static_cast<ZConnectName>(i)};
    }
    return table;
}

constexpr NameSlots kSlots = PlaceNames();
static_assert(!kSlots.collided, "two header names share a slot: pick another multiplier");
static_assert(!kSlots.tooLong, "a header name is longer than a key holds");

// kZConnectNameLengths is every length a name has, each once, the longest
// first.
constexpr bool LengthsListed() {
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    for (std::size_t length : kZConnectNameLengths) {
        if (length >= previous) {
            return false;
        }
        previous = length;
        bool some = false;
        for (const char* name : kZConnectNames) {
            some = some || std::char_traits<char>::length(name) == length;
        }
        if (!some) {
            return false;
        }
    }
    for (const char* name : kZConnectNames) {
        bool listed = false;
        for (std::size_t length : kZConnectNameLengths) {
            listed = listed || std::char_traits<char>::length(name) == length;
        }
        if (!listed) {
            return false;
        }
    }
    return true;
}
static_assert(LengthsListed(), "kZConnectNameLengths must list the names' lengths");

}  // namespace

bool FindZConnectName(const uint8_t* bytes, std::size_t length, ZConnectName* name) {
    if (length == 0 || length > kLongestName) {
        return false;
    }
    uint64_t key = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t ch = bytes[i];
        key = key << 8 | (ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 32) : ch);
    }
    const NameSlot& slot = kSlots.slots[SlotOf(key)];
    if (slot.key != key || slot.length != length) {
        return false;
    }
    *name = slot.name;
    return true;
}

}  // namespace puftest
