// Loaded with LD_PRELOAD to make one memory request fail: the N-th request of
// exactly PUFTEST_FAULT_MALLOC_SIZE bytes (N = PUFTEST_FAULT_MALLOC_AT) gets
// no memory. Only requests of that size are counted, so whatever the C library
// allocates for itself neither fails nor moves the count. A library of its own,
// since a sanitizer build owns malloc and must not meet this one.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {

void* __libc_malloc(std::size_t size);

void* malloc(std::size_t size) {
    // getenv needs no memory, so it is safe here even before main.
    static long failSize = -2;
    static long failAt = 0;
    static long seen = 0;
    if (failSize == -2) {
        const char* sizeText = std::getenv("PUFTEST_FAULT_MALLOC_SIZE");
        const char* atText = std::getenv("PUFTEST_FAULT_MALLOC_AT");
        failSize =
            sizeText != nullptr && atText != nullptr ? std::strtol(sizeText, nullptr, 10) : -1;
        failAt = atText != nullptr ? std::strtol(atText, nullptr, 10) : 0;
    }
    if (failSize >= 0 && static_cast<long>(size) == failSize && ++seen == failAt) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

}  // extern "C"
