#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small buffers of both formats,
sound, incomplete and corrupt, shaped like the test suite's sample messages.

Run from anywhere; the files go to corpus/ beside this script. The input
layouts are those described at the top of each target's source."""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = b"\r\n"


def zc_message(fields, body, length=None):
    header = b"".join(name + b": " + value + CRLF for name, value in fields)
    if not any(name.upper() == b"LEN" for name, _ in fields):
        header += b"LEN: " + (str(len(body)).encode() if length is None else length) + CRLF
    return header + CRLF + body


def zc_sample(n, body=b"Hallo Welt\r\n", length=None):
    k = str(n).encode()
    return zc_message([(b"EMP", b"empf" + k + b"@box.zer"),
                       (b"ABS", b"abs" + k + b"@point.zer (Absender " + k + b")"),
                       (b"BET", b"Betreff " + k),
                       (b"EDA", b"19961231235959W+0"),
                       (b"MID", b"mid" + k + b"@point.zer"),
                       (b"ROT", b"box.zer")], body, length)


def zb_message(recipient, subject, sender, body, length=None):
    length_line = str(len(body)).encode() if length is None else length
    lines = [recipient, subject, sender, b"9612312359", b"box.zer", b"mid@point", b"T", length_line]
    return CRLF.join(lines) + CRLF + body


def zb_sample(n, body=b"Hallo Welt\r\n", length=None):
    k = str(n).encode()
    return zb_message(b"EMPF" + k + b"@BOX.ZER", b"Betreff " + k, b"ABS" + k + b"@POINT.ZER", body,
                      length)


def samples(make, count):
    return b"".join(make(n) for n in range(1, count + 1))


ALL_ZC_NAMES = zc_message([
    (b"EMP", b"empf@box.zer (Empfaenger)"), (b"ABS", b"abs@point.zer (Absender)"),
    (b"BET", b"Alle Namen"), (b"ROT", b"box.zer!gate"), (b"MID", b"all@point.zer"),
    (b"EDA", b"19961231235959W+0"), (b"BEZ", b"ref@point.zer"), (b"MAILER", b"Mailer 1.0"),
    (b"FILE", b"DATEI.ZIP"), (b"DDA", b"19961231235959"), (b"TYP", b"bin"), (b"PRIO", b"25"),
    (b"EB", b""), (b"STAT", b"X  EB"), (b"X-QV-NTP", b"150"), (b"X-QV-ARC", b""),
    (b"X-QV-BOX", b"BOX"), (b"X-QV-PNT", b"POINT"), (b"X-QV-BST", b"bst"),
    (b"X-QV-ATT", b"0010ff"), (b"X-QV-FTO", b"fto"), (b"ABR", b"Real Name"), (b"BIN", b""),
    (b"MAL", b"Mal 2"), (b"len", b"$1F")], b"x" * 31)

def quoted(message):
    return b"".join(b"> " + line + CRLF for line in message.split(CRLF))


QUOTED_ZC = quoted(zc_sample(9))
QUOTED_ZB = quoted(zb_sample(9))

ZC = {
    "sound_1": zc_sample(1),
    "sound_3": samples(zc_sample, 3),
    "sound_12": samples(zc_sample, 12),
    "all_names": ALL_ZC_NAMES + zc_sample(2),
    "empty_header": b"\r\n" + zc_sample(1),
    "incomplete_last": samples(zc_sample, 2) + zc_sample(3)[:-5],
    "incomplete_only": zc_sample(1, b"x" * 40)[:-20],
    "end_two_past": samples(zc_sample, 2) + zc_sample(3)[:-2],
    "end_three_past": samples(zc_sample, 2) + zc_sample(3)[:-3],
    "header_to_end": zc_sample(1) + zc_sample(2, b""),
    "no_colon": zc_sample(1) + b"EMP: x\r\nkein Doppelpunkt\r\n\r\nbody",
    "bad_length": zc_sample(1) + zc_sample(2, length=b"12\t"),
    "negative_length": zc_sample(1, b"", length=b"-3") + zc_sample(2),
    "huge_length": zc_sample(1) + zc_sample(2, length=b"2147483647"),
    # Lengths that cancel the header: a message of size 0, and one of size 1.
    "zero_size": zc_sample(1) + b"LEN:-11\r\n\r\n" + zc_sample(2),
    "one_byte_size": zc_sample(1) + b"LEN:-10\r\n\r\n" + zc_sample(2),
    "cr_only_lines": b"EMP: a@b\rABS: c@d\rLEN: 2\r\rxy" + zc_sample(2),
    "long_line": zc_message([(b"BET", b"b" * 300), (b"EMP", b"e@f")], b"body") + zc_sample(2),
    # A length past the end with a message behind it: wrong, not torn.
    "wrong_length": zc_sample(1) + zc_sample(2, b"w" * 45, length=b"450") + zc_sample(3),
    "torn_then_appended": samples(zc_sample, 2) + zc_sample(3, b"t" * 400)[:-390]
    + zc_sample(4) + zc_sample(5),
    # A message quoted line by line in a torn body is no header.
    "incomplete_quoted": zc_sample(1, QUOTED_ZC + b"q" * 300)[:-200],
}

ZB = {
    "sound_1": zb_sample(1),
    "sound_3": samples(zb_sample, 3),
    "sound_11": samples(zb_sample, 11),
    "incomplete_last": samples(zb_sample, 2) + zb_sample(3)[:-5],
    "incomplete_only": zb_sample(1, b"y" * 40)[:-20],
    "seven_lines": zb_sample(1) + CRLF.join([b"a", b"b", b"c", b"d", b"e", b"f", b"T"]) + CRLF,
    "bad_length": zb_sample(1) + zb_sample(2, length=b"1 2"),
    "hex_length": zb_sample(1, b"z" * 255, length=b" $FF\t") + zb_sample(2),
    "negative_length": zb_sample(1, b"", length=b"-1") + zb_sample(2),
    "zero_size": zb_sample(1) + b"\r\n" * 7 + b"-19\r\n" + zb_sample(2),
    "empty_lines": b"\r\n" * 7 + b"0\r\n" + zb_sample(1),
    "long_lines": zb_message(b"r" * 100 + b"   ", b"s" * 50, b"t" * 90, b"body") + zb_sample(2),
    "wrong_length": zb_sample(1) + zb_sample(2, b"w" * 45, length=b"450") + zb_sample(3),
    "torn_then_appended": samples(zb_sample, 2) + zb_sample(3, b"t" * 400)[:-390]
    + zb_sample(4) + zb_sample(5),
    "incomplete_quoted": zb_sample(1, QUOTED_ZB + b"q" * 300)[:-200],
}

SHORT = {"empty": b"", "eight_bytes": b"12345678", "nine_bytes": b"\r\n\r\n\r\n\r\n\r"}

ANSWERS = [b"", b"j\r\n", b"n\r\n", b"Ja\r", b"\x1a", b" j\r\n"]

# Damage of every kind the repair plan knows, in both formats.
REPAIR = {
    "zc_wrong_len": zc_sample(1) + zc_sample(2, length=b"450") + zc_sample(3),
    "zc_short_len": zc_sample(1) + zc_sample(2, length=b"3") + zc_sample(3),
    "zc_bad_len": zc_sample(1) + zc_sample(2, length=b"4x") + zc_sample(3),
    "zc_bad_first": zc_sample(1, length=b"x") + zc_sample(2),
    "zc_junk_first": b"Schrott\r\n" + samples(zc_sample, 2),
    "zc_no_len": zc_message([(b"EMP", b"a@b"), (b"ABS", b"c@d"), (b"EDA", b"19961231235959W+0"),
                             (b"BET", b"ohne"), (b"LEN", b"5")], b"xy") + zc_sample(2),
    "zc_zero_tail": samples(zc_sample, 2) + b"\0" * 40,
    "zc_torn_then_more": zc_sample(1) + zc_sample(2, b"x" * 60)[:-30] + zc_sample(3),
    "zc_torn_header": samples(zc_sample, 2) + zc_sample(3)[:30],
    "zc_bad_last": zc_sample(1) + zc_sample(2, length=b"?"),
    "zb_wrong_len": zb_sample(1) + zb_sample(2, length=b"450") + zb_sample(3),
    "zb_bad_len": zb_sample(1) + zb_sample(2, length=b"4x") + zb_sample(3),
    "zb_junk_first": b"Schrott\r\n" + samples(zb_sample, 2),
    "zb_zero_tail": samples(zb_sample, 2) + b"\0" * 40,
    "zb_torn_then_more": zb_sample(1) + zb_sample(2, b"x" * 60)[:-30] + zb_sample(3),
    "zb_torn_header": samples(zb_sample, 2) + zb_sample(3)[:30],
    "zb_bad_last": zb_sample(1) + zb_sample(2, length=b"?"),
    # A body that forwards a whole message at its start, then a length that
    # is no number, or a torn header.
    "zc_forward_bad_len": zc_sample(1, zc_sample(9, b"alt\r\n")) + zc_sample(2, length=b"4x"),
    "zb_forward_bad_len": zb_sample(1, zb_sample(9, b"alt\r\n")) + zb_sample(2, length=b"4x"),
    "zc_forward_torn_header": zc_sample(1, zc_sample(9, b"alt\r\n")) + zc_sample(3)[:30],
    # Stray lines, then a Zerberus message forwarding a ZCONNECT header:
    # repaired, it would read as ZCONNECT.
    "zb_reads_as_zc": b"Schrott\r\n\r\n" + zb_sample(1, b"EMP: otto@box.zer\r\nABS: a@p\r\n"
                                                     b"EDA: 19961231235959W+0\r\nBET: Alt\r\n"
                                                     b"\r\nalt\r\n"),
}


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    corpus = os.path.join(HERE, "corpus")
    for target in ("check_buffer", "read_header", "repair_plan"):
        shutil.rmtree(os.path.join(corpus, target), ignore_errors=True)
        os.makedirs(os.path.join(corpus, target))

    # check_buffer: answer length, answer, buffer. Incomplete buffers get
    # every answer; the others one, as it is never read.
    directory = os.path.join(corpus, "check_buffer")
    buffers = [("zc_" + k, v) for k, v in ZC.items()] + [("zb_" + k, v) for k, v in ZB.items()]
    buffers += list(SHORT.items())
    for name, data in buffers:
        answers = ANSWERS if "incomplete" in name or "past" in name else [b""]
        for i, answer in enumerate(answers):
            write(directory, "%s_a%d" % (name, i), bytes([len(answer)]) + answer + data)

    # read_header: format, two capacities, start offset, file. Each buffer is
    # read at its first byte with a tiny and a large window, and at the start
    # of its second message with two others.
    directory = os.path.join(corpus, "read_header")
    for fmt, table, second in ((1, ZC, zc_sample(1)), (0, ZB, zb_sample(1))):
        prefix = "zc_" if fmt else "zb_"
        for name, data in table.items():
            write(directory, prefix + name + "_0", struct.pack("<BHHH", fmt, 0, 999, 0) + data)
            if data.startswith(second) and len(data) > len(second):
                write(directory, prefix + name + "_1",
                      struct.pack("<BHHH", fmt, 6, 399, len(second)) + data)


    # repair_plan: a flag byte (bit 0: no hard links), then the buffer.
    directory = os.path.join(corpus, "repair_plan")
    for name, data in list(REPAIR.items()) + [("zc_" + k, v) for k, v in ZC.items()]:
        write(directory, name + "_link", b"\0" + data)
    for name, data in REPAIR.items():
        write(directory, name + "_copy", b"\1" + data)


if __name__ == "__main__":
    main()
