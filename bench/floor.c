/* The benchmark's floor: the least work a walk over a buffer can do and still
 * find every header's end and length. The whole file is mapped once; each
 * header is walked line by line with memchr, only the length is read (the
 * ZCONNECT line "LEN:", the eighth Zerberus line), the body is jumped over.
 * No field is kept, nothing is allocated, no system call per message.
 * Prints the number of messages; exits 1 when the buffer does not walk.
 *
 *   floor zconnect|zerberus FILE
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* The decimal number after any blanks, or -1 when there is none. */
static int64_t Length(const unsigned char* p, const unsigned char* end) {
    while (p < end && *p == ' ') {
        ++p;
    }
    if (p == end || *p < '0' || *p > '9') {
        return -1;
    }
    int64_t value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
    }
    return value;
}

/* The end of the line that starts at p (the byte after its CR LF), or NULL
 * when the file ends inside it. */
static const unsigned char* NextLine(const unsigned char* p, const unsigned char* end) {
    const unsigned char* cr = memchr(p, '\r', (size_t)(end - p));
    return cr == NULL || cr + 1 >= end ? NULL : cr + 2;
}

/* The body start of the header at p, its length in *bodyLength; NULL when
 * the header does not end in the file or its length is unreadable. */
static const unsigned char* ZConnect(const unsigned char* p, const unsigned char* end,
                                     int64_t* bodyLength) {
    *bodyLength = 0;
    for (;;) {
        const unsigned char* next = NextLine(p, end);
        if (next == NULL) {
            return NULL;
        }
        if (next - p == 2) {
            return next; /* the empty line */
        }
        if (next - p > 6 && memcmp(p, "LEN:", 4) == 0) {
            *bodyLength = Length(p + 4, next - 2);
            if (*bodyLength < 0) {
                return NULL;
            }
        }
        p = next;
    }
}

static const unsigned char* Zerberus(const unsigned char* p, const unsigned char* end,
                                     int64_t* bodyLength) {
    for (int line = 1; line <= 8; ++line) {
        const unsigned char* next = NextLine(p, end);
        if (next == NULL) {
            return NULL;
        }
        if (line == 8) {
            *bodyLength = Length(p, next - 2);
            if (*bodyLength < 0) {
                return NULL;
            }
        }
        p = next;
    }
    return p;
}

int main(int argc, char** argv) {
    int zconnect = argc == 3 && strcmp(argv[1], "zconnect") == 0;
    if (argc != 3 || (!zconnect && strcmp(argv[1], "zerberus") != 0)) {
        fprintf(stderr, "usage: floor zconnect|zerberus FILE\n");
        return 2;
    }
    int fd = open(argv[2], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[2]);
        return 2;
    }
    int64_t count = 0;
    if (info.st_size > 0) {
        size_t size = (size_t)info.st_size;
        const unsigned char* start = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (start == MAP_FAILED) {
            perror("mmap");
            return 2;
        }
        const unsigned char* end = start + size;
        const unsigned char* p = start;
        while (p < end) {
            int64_t bodyLength = 0;
            const unsigned char* body =
                zconnect ? ZConnect(p, end, &bodyLength) : Zerberus(p, end, &bodyLength);
            if (body == NULL) {
                fprintf(stderr, "floor: no header at %lld\n", (long long)(p - start));
                return 1;
            }
            ++count;
            if (bodyLength >= end - body) {
                break; /* the last message, whole or torn */
            }
            p = body + bodyLength;
        }
    }
    printf("%lld\n", (long long)count);
    return 0;
}
