/* The benchmark's yardstick: the plainest walk over a buffer that still
 * finds every header's end and length. One pread() of up to 1000 (ZCONNECT)
 * or 400 (Zerberus) bytes per message, nothing parsed beyond the length.
 * Prints the number of messages; exits 1 when the buffer does not walk.
 *
 *   yardstick zconnect|zerberus FILE
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int Digits(const unsigned char* p, const unsigned char* end, int64_t* value) {
    while (p < end && *p == ' ') {
        ++p;
    }
    if (p == end || *p < '0' || *p > '9') {
        return 0;
    }
    *value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        *value = *value * 10 + (*p++ - '0');
    }
    return 1;
}

/* Header size and body length of the header at the start of buf, or 0 when
 * it does not end inside the n bytes read. */
static int64_t ZConnect(const unsigned char* buf, size_t n, int64_t* bodyLength) {
    const unsigned char* p = buf;
    const unsigned char* end = buf + n;
    *bodyLength = 0;
    while (p < end) {
        const unsigned char* cr = memchr(p, '\r', (size_t)(end - p));
        if (cr == NULL || cr + 1 >= end) {
            return 0;
        }
        if (cr == p) {
            return cr + 2 - buf; /* the empty line */
        }
        if (cr - p > 4 && memcmp(p, "LEN:", 4) == 0 && !Digits(p + 4, cr, bodyLength)) {
            return 0;
        }
        p = cr + 2;
    }
    return 0;
}

static int64_t Zerberus(const unsigned char* buf, size_t n, int64_t* bodyLength) {
    const unsigned char* p = buf;
    const unsigned char* end = buf + n;
    for (int line = 1; line <= 8; ++line) {
        const unsigned char* cr = p < end ? memchr(p, '\r', (size_t)(end - p)) : NULL;
        if (cr == NULL || cr + 1 >= end) {
            return 0;
        }
        if (line == 8 && !Digits(p, cr, bodyLength)) {
            return 0;
        }
        p = cr + 2;
    }
    return p - buf;
}

int main(int argc, char** argv) {
    int zconnect = argc == 3 && strcmp(argv[1], "zconnect") == 0;
    if (argc != 3 || (!zconnect && strcmp(argv[1], "zerberus") != 0)) {
        fprintf(stderr, "usage: yardstick zconnect|zerberus FILE\n");
        return 2;
    }
    int fd = open(argv[2], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[2]);
        return 2;
    }
    const size_t window = zconnect ? 1000 : 400;
    unsigned char buf[1000];
    int64_t position = 0;
    int64_t count = 0;
    while (position < info.st_size) {
        ssize_t got = pread(fd, buf, window, position);
        if (got < 0) {
            perror("pread");
            return 2;
        }
        int64_t bodyLength = 0;
        int64_t headerSize = zconnect ? ZConnect(buf, (size_t)got, &bodyLength)
                                      : Zerberus(buf, (size_t)got, &bodyLength);
        if (headerSize == 0) {
            fprintf(stderr, "yardstick: no header at %lld\n", (long long)position);
            return 1;
        }
        position += headerSize + bodyLength;
        ++count;
    }
    printf("%lld\n", (long long)count);
    return 0;
}
