// Writes a large, sound mail buffer for the benchmark: realistic headers of
// 150 to 300 bytes in either format, bodies of one given size. With --sparse
// the bodies are holes, so buffers of many gigabytes take no disk space; with
// --flat the bodies hold no empty line, so format detection finds none.
//
//   gen_buffer zconnect|zerberus COUNT BODY_BYTES FILE [--sparse|--flat]
//              [--size=BYTES] [--declare-first=N] [--declare-last=N]
//              [--length-text=N:TEXT] [--header-lines]
//
// The damaged buffers: --size makes the last message's body fill the file up
// to BYTES (one giant message behind the others); --declare-first and
// --declare-last write N as the first or the last message's length instead
// of its body's size (a wrong length, a torn message); --header-lines
// makes the giant body header lines without an empty line.
// --length-text writes TEXT as the length of message N (counted from 1), a
// length that need not be a number.
//
// The output is the same for the same arguments (fixed seed).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    template <std::size_t N>
    const char* Pick(const char* const (&list)[N]) {
        return list[Below(N)];
    }
};

const char* const kFirstNames[] = {"Anna",   "Bernd",   "Claudia", "Dieter", "Elke",   "Frank",
                                   "Gabi",   "Heinz",   "Ingrid",  "Jochen", "Karin",  "Lutz",
                                   "Monika", "Norbert", "Petra",   "Rainer", "Sabine", "Thomas"};
const char* const kLastNames[] = {"Mueller", "Schmidt", "Schneider", "Fischer", "Weber",
                                  "Meyer",   "Wagner",  "Becker",    "Schulz",  "Hoffmann",
                                  "Koch",    "Richter", "Klein",     "Wolf",    "Neumann"};
const char* const kBoxes[] = {"HAFEN.ZER",     "LINDE.ZER",      "MUEHLE.ZER", "BRUNNEN.ZER",
                              "KIRCHTURM.ZER", "SCHLOSS.ZER",    "ANGER.ZER",  "DEICH.ZER",
                              "WEINBERG.ZER",  "MARKTPLATZ.ZER", "TOR.ZER",    "STEG.ZER"};
const char* const kGroups[] = {"/Z-NETZ/ALLGEMEIN/DISKUSSION", "/Z-NETZ/RECHNER/IBM/PROGRAMMIEREN",
                               "/Z-NETZ/FREIZEIT/KOCHEN",      "/T-NETZ/POINTS/SOFTWARE",
                               "/Z-NETZ/WISSENSCHAFT/PHYSIK",  "/CL/UMWELT/ENERGIE",
                               "/Z-NETZ/MARKT/BIETE/HARDWARE", "/Z-NETZ/SUPPORT/MODEMS"};
const char* const kSubjects[] = {"Modem legt nach 5 Minuten auf",
                                 "Suche Treiber fuer Drucker",
                                 "Treffen am Samstag?",
                                 "Netcall klappt nicht mehr",
                                 "Rezept: Kartoffelsuppe",
                                 "Biete 486er Board",
                                 "Frage zur Nodeliste",
                                 "Wer kennt sich mit Pascal aus",
                                 "Sonnenkollektoren auf dem Dach",
                                 "Update der Software",
                                 "Antwort auf die Umfrage",
                                 "Festplatte macht Geraeusche"};
const char* const kWords[] = {"der",      "die",     "das",      "und",         "ist",    "nicht",
                              "ich",      "habe",    "mit",      "auf",         "ein",    "eine",
                              "Modem",    "Netcall", "Box",      "Nachricht",   "Puffer", "heute",
                              "gestern",  "morgen",  "vielen",   "Dank",        "wieder", "schon",
                              "Programm", "Rechner", "Treiber",  "Einstellung", "leider", "einfach",
                              "Version",  "Fehler",  "gefunden", "probiert",    "Gruss",  "Frage"};
const char* const kGreetings[] = {"Hallo,", "Moin,", "Hallo Leute,", "Hi,", "Guten Tag,"};

std::string Person(Random& r, char separator) {
    std::string s = r.Pick(kFirstNames);
    s += separator;
    s += r.Pick(kLastNames);
    return s;
}

std::string Address(Random& r) {
    return Person(r, '.') + "@" + r.Pick(kBoxes);
}

std::string Route(Random& r, std::size_t hops) {
    std::string s;
    for (std::size_t i = 0; i < hops; ++i) {
        if (i > 0) {
            s += '!';
        }
        s += r.Pick(kBoxes);
    }
    return s;
}

std::string MessageId(Random& r, std::size_t letters) {
    static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (std::size_t i = 0; i < letters; ++i) {
        s += kAlnum[r.Below(sizeof kAlnum - 1)];
    }
    return s;
}

// Year 96, a day and a time that move on with the message number.
std::string Stamp(std::size_t n, bool full) {
    char text[32];
    unsigned minutes = static_cast<unsigned>(n % 525600);
    unsigned day = minutes / 1440 % 28 + 1, month = minutes / 40320 % 12 + 1;
    unsigned hour = minutes / 60 % 24, minute = minutes % 60;
    if (full) {
        std::snprintf(text, sizeof text, "1996%02u%02u%02u%02u%02uW+1", month, day, hour, minute,
                      static_cast<unsigned>(n % 60));
    } else {
        std::snprintf(text, sizeof text, "96%02u%02u%02u%02u", month, day, hour, minute);
    }
    return text;
}

void Line(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

std::string ZConnectHeader(Random& r, std::size_t n, std::size_t bodyBytes) {
    for (;;) {
        std::string h;
        bool reply = r.Below(3) == 0;
        std::string box = r.Pick(kBoxes);
        Line(h, "EMP", r.Below(2) == 0 ? std::string(r.Pick(kGroups)) : Address(r));
        Line(h, "ABS", Address(r) + " (" + Person(r, ' ') + ")");
        Line(h, "BET", std::string(reply ? "Re: " : "") + r.Pick(kSubjects));
        Line(h, "ROT", Route(r, 1 + r.Below(4)));
        Line(h, "MID", MessageId(r, 6 + r.Below(6)) + "@" + box);
        Line(h, "EDA", Stamp(n, true));
        Line(h, "LEN", std::to_string(bodyBytes));
        if (reply) {
            Line(h, "BEZ", MessageId(r, 8) + "@" + r.Pick(kBoxes));
        }
        if (r.Below(2) == 0) {
            Line(h, "MAILER", "PunktPost 2.14 [Registriert]");
        }
        if (r.Below(8) == 0) {
            Line(h, "STAT", "EB");
        }
        if (r.Below(4) == 0) {
            Line(h, "X-QV-BOX", box);
        }
        h += "\r\n";
        if (h.size() >= 150 && h.size() <= 300) {
            return h;
        }
    }
}

std::string ZerberusHeader(Random& r, std::size_t n, std::size_t bodyBytes) {
    for (;;) {
        std::string h;
        h += (r.Below(2) == 0 ? std::string(r.Pick(kGroups)) : Address(r)) + "\r\n";
        h += std::string(r.Below(3) == 0 ? "Re: " : "") + r.Pick(kSubjects) + "\r\n";
        h += Address(r) + " (" + Person(r, ' ') + ")\r\n";
        h += Stamp(n, false) + "\r\n";
        h += Route(r, 2 + r.Below(5)) + "\r\n";
        h += MessageId(r, 6) + "@" + r.Pick(kBoxes) + "\r\n";
        h += "T\r\n";
        h += std::to_string(bodyBytes) + "\r\n";
        if (h.size() >= 150 && h.size() <= 300) {
            return h;
        }
    }
}

// The header's length line with TEXT in place of the number; the header is
// made the same way as without it, so the messages around it do not change.
void ReplaceLength(std::string& header, bool zconnect, uint64_t declared, const std::string& text) {
    const std::string number = std::to_string(declared);
    const std::string from = zconnect ? "\r\nLEN: " + number + "\r\n" : "\r\n" + number + "\r\n";
    const std::size_t at = zconnect ? header.find(from) : header.rfind(from);
    if (at == std::string::npos) {
        std::fprintf(stderr, "gen_buffer: no length line to replace\n");
        std::exit(2);
    }
    const std::size_t value = at + from.size() - 2 - number.size();
    header.replace(value, number.size(), text);
}

// Running text: lines of about 70 characters, paragraphs of a few lines with
// an empty line between them, as mail bodies are; or, flat, without them.
std::string Prose(Random& r, std::size_t bytes, bool flat) {
    std::string s;
    std::size_t column = 0, lines = 0;
    while (s.size() < bytes) {
        const char* word = r.Pick(kWords);
        if (column > 0 && column + std::strlen(word) > 70) {
            s += "\r\n";
            column = 0;
            if (++lines % (3 + r.Below(4)) == 0 && !flat) {
                s += "\r\n";
            }
        } else if (column > 0) {
            s += ' ';
            ++column;
        }
        s += word;
        column += std::strlen(word);
    }
    return s;
}

struct Output {
    int fd;
    std::string pending;
    uint64_t written = 0;
};

void Fail(const char* what) {
    std::fprintf(stderr, "gen_buffer: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void Flush(Output& out) {
    const char* p = out.pending.data();
    std::size_t left = out.pending.size();
    while (left > 0) {
        ssize_t n = write(out.fd, p, left);
        if (n <= 0) {
            Fail("write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    out.pending.clear();
}

void Put(Output& out, const char* data, std::size_t length) {
    out.pending.append(data, length);
    out.written += length;
    if (out.pending.size() >= (1u << 20)) {
        Flush(out);
    }
}

void Skip(Output& out, std::size_t length) {
    Flush(out);
    if (lseek(out.fd, static_cast<off_t>(length), SEEK_CUR) < 0) {
        Fail("lseek");
    }
    out.written += length;
}

// A body of any size, written as it is made: the greeting, then running text
// cut from the prose at line starts, so that it reads as one long letter.
void PutLongBody(Output& out, Random& r, const std::string& prose, uint64_t bytes, bool flat) {
    std::string text = r.Pick(kGreetings);
    text += flat ? "\r\n" : "\r\n\r\n";
    while (bytes > 0) {
        if (text.empty()) {
            std::size_t lineStart = prose.find("\r\n", r.Below(1u << 20)) + 2;
            std::size_t lineEnd = prose.rfind("\r\n", lineStart + (1u << 16));
            if (lineEnd == std::string::npos || lineEnd < lineStart) {
                lineEnd = prose.size() - 2;
            }
            text.assign(prose, lineStart, lineEnd + 2 - lineStart);
        }
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(bytes, text.size()));
        Put(out, text.data(), n);
        text.clear();
        bytes -= n;
    }
}

// The giant body of --header-lines: lines that each begin with one of the
// four names every ZCONNECT header has, and no empty line, so that every line
// of it is a place a header could begin and none of them ends.
void PutHeaderLineBody(Output& out, Random& r, uint64_t bytes) {
    static const char* const kNames[] = {"EMP: ", "ABS: ", "EDA: ", "BET: "};
    std::string text;
    while (bytes > 0) {
        text.clear();
        while (text.size() < (1u << 16)) {
            text += kNames[r.Below(4)];
            text += "otto";
            text += std::to_string(r.Below(100000));
            text += "@box.zer\r\n";
        }
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(bytes, text.size()));
        Put(out, text.data(), n);
        bytes -= n;
    }
}

// The value of "--NAME=NUMBER" in *value; false when the argument is not it.
bool NumberOption(const char* arg, const char* name, uint64_t* value) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=' || arg[length + 1] == 0) {
        return false;
    }
    char* end = nullptr;
    *value = std::strtoull(arg + length + 1, &end, 10);
    return *end == 0;
}

// "--length-text=N:TEXT": message N (from 1) gets TEXT as its length.
bool LengthTextOption(const char* arg, uint64_t* message, std::string* text) {
    const char* name = "--length-text=";
    std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) {
        return false;
    }
    char* end = nullptr;
    *message = std::strtoull(arg + length, &end, 10);
    if (end == arg + length || *end != ':' || *message == 0) {
        return false;
    }
    *text = end + 1;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool sparse = false, flat = false, fill = false, declareFirst = false, declareLast = false;
    bool headerLines = false;
    uint64_t size = 0, firstLength = 0, lastLength = 0;
    uint64_t textMessage = 0;  // --length-text: the message, 0 for none
    std::string lengthText;
    bool usable = argc >= 5;
    for (int i = 5; usable && i < argc; ++i) {
        if (std::strcmp(argv[i], "--sparse") == 0) {
            sparse = true;
        } else if (std::strcmp(argv[i], "--flat") == 0) {
            flat = true;
        } else if (NumberOption(argv[i], "--size", &size)) {
            fill = true;
        } else if (NumberOption(argv[i], "--declare-first", &firstLength)) {
            declareFirst = true;
        } else if (NumberOption(argv[i], "--declare-last", &lastLength)) {
            declareLast = true;
        } else if (LengthTextOption(argv[i], &textMessage, &lengthText)) {
        } else if (std::strcmp(argv[i], "--header-lines") == 0) {
            headerLines = true;
        } else {
            usable = false;
        }
    }
    if (!usable || (sparse && flat)) {
        std::fprintf(stderr,
                     "usage: gen_buffer zconnect|zerberus COUNT BODY_BYTES FILE [--sparse|--flat]\n"
                     "                  [--size=BYTES] [--declare-first=N] [--declare-last=N]\n"
                     "                  [--length-text=N:TEXT] [--header-lines]\n");
        return 2;
    }
    bool zconnect = std::strcmp(argv[1], "zconnect") == 0;
    if (!zconnect && std::strcmp(argv[1], "zerberus") != 0) {
        std::fprintf(stderr, "gen_buffer: unknown format %s\n", argv[1]);
        return 2;
    }
    std::size_t count = std::strtoull(argv[2], nullptr, 10);
    std::size_t bodyBytes = std::strtoull(argv[3], nullptr, 10);
    Output out{open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644), {}};
    if (out.fd < 0) {
        Fail(argv[4]);
    }
    Random r;
    // Bodies are cut from one stretch of prose, each opened by a greeting and
    // an empty line, so that even a short body holds a paragraph break
    // (flat: a greeting line alone).
    const std::string prose = Prose(r, (1u << 20) + bodyBytes + 100, flat);
    std::string body;
    for (std::size_t n = 0; n < count; ++n) {
        bool last = n + 1 == count;
        uint64_t thisBody = bodyBytes;
        uint64_t declared = bodyBytes;
        std::string header;
        if (last && fill) {
            // The header holds the body's size, and the body's size depends
            // on the header's: the same header again until the two agree.
            Random before = r;
            for (;;) {
                header = zconnect ? ZConnectHeader(r, n, declareLast ? lastLength : declared)
                                  : ZerberusHeader(r, n, declareLast ? lastLength : declared);
                if (out.written + header.size() > size) {
                    std::fprintf(stderr, "gen_buffer: --size=%llu is too small\n",
                                 static_cast<unsigned long long>(size));
                    return 2;
                }
                thisBody = size - out.written - header.size();
                if (declareLast || declared == thisBody) {
                    break;
                }
                declared = thisBody;
                r = before;
            }
        } else {
            if (n == 0 && declareFirst) {
                declared = firstLength;
            } else if (last && declareLast) {
                declared = lastLength;
            }
            header = zconnect ? ZConnectHeader(r, n, declared) : ZerberusHeader(r, n, declared);
            if (n + 1 == textMessage) {
                ReplaceLength(header, zconnect, declared, lengthText);
            }
        }
        Put(out, header.data(), header.size());
        if (sparse) {
            Skip(out, static_cast<std::size_t>(thisBody));
            continue;
        }
        if (thisBody != bodyBytes && headerLines) {
            PutHeaderLineBody(out, r, thisBody);
            continue;
        }
        if (thisBody != bodyBytes) {
            PutLongBody(out, r, prose, thisBody, flat);
            continue;
        }
        body = r.Pick(kGreetings);
        body += flat ? "\r\n" : "\r\n\r\n";
        std::size_t lineStart = prose.find("\r\n", r.Below(1u << 20)) + 2;
        body.append(prose, lineStart, bodyBytes);
        body.resize(bodyBytes, ' ');
        Put(out, body.data(), body.size());
    }
    Flush(out);
    if (ftruncate(out.fd, static_cast<off_t>(out.written)) != 0 || close(out.fd) != 0) {
        Fail("finish");
    }
    std::printf("%zu messages, %llu bytes\n", count, static_cast<unsigned long long>(out.written));
    return 0;
}
