// Code page 437 through iconv(3).
#include "iconv_reference.h"

#include <iconv.h>

namespace puftest::testing {

std::optional<std::string> Cp437ToUtf8ByIconv(const std::string& cp437) {
    return Cp437ByIconv(cp437, "UTF-8");
}

std::optional<std::string> Cp437ByIconv(const std::string& cp437, const char* codeset) {
    iconv_t converter = iconv_open(codeset, "CP437");
    // iconv_open signals failure with -1 cast to its handle type, not with null.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string in = cp437;
    // Four bytes is the longest UTF-8 sequence, so that conversion cannot run out of room.
    std::string out(in.size() * 4 + 4, '\0');
    char* from = in.data();
    std::size_t fromLeft = in.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    const std::size_t done = iconv(converter, &from, &fromLeft, &to, &toLeft);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1) || fromLeft != 0) {
        return std::nullopt;
    }
    // toLeft counts the unused bytes, so this cuts off the zero padding.
    out.resize(out.size() - toLeft);
    return out;
}

}  // namespace puftest::testing
