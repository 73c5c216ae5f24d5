// Every text the program can print, in one place. Code page 437 letters are
// written as escapes: \x81 is u-umlaut, \x84 a-umlaut, \x07 the bell.
#pragma once

namespace puftest::messages {

inline constexpr char kUsage[] =
    "Pufferdatei \x81"
    "berpr\x81"
    "fen mit:   PUFTEST <Puffer>";
// The usage text of --help: the usage line with the options, and one line
// for each option.
inline constexpr char kHelpUsage[] =
    "Pufferdatei \x81"
    "berpr\x81"
    "fen mit:   PUFTEST [Optionen] <Puffer>";
inline constexpr char kHelpOptionsTitle[] = "Optionen, vor dem Namen:";
inline constexpr const char* kHelpOptions[] = {
    "  -y, --yes      die Frage mit \"j\" beantworten",
    "  -n, --no       die Frage mit \"n\" beantworten",
    "  -r, --repair   einen defekten Puffer reparieren, mit Sicherung",
    "  -h, --help     diesen Text zeigen",
    "  -V, --version  die Version zeigen",
    "  --             Ende der Optionen, danach kommt der Name",
};
// The documentation that comes with the build: the manual page on POSIX
// systems, the README beside the program on Windows.
inline constexpr char kDocumentationPosix[] = "Dokumentation: man puftest";
inline constexpr char kDocumentationWindows[] = "Dokumentation: README.md";
// Followed by the version, as the only line of --version.
inline constexpr char kVersionLabel[] = "puftest ";

inline constexpr char kFileMissing[] = "Datei nicht vorhanden: ";
// On standard error, as the one line of a run whose standard output is the buffer.
inline constexpr char kOutputIsBuffer[] =
    "puftest: Standardausgabe ist die Pufferdatei, nichts gepr\x81"
    "ft.";
inline constexpr char kFormatLabel[] = "Pufferformat: ";
inline constexpr char kZConnect[] = "ZCONNECT";
inline constexpr char kZerberus[] = "Zerberus-Netcall";

// Five trailing spaces: the field the progress counter overwrites.
inline constexpr char kChecking[] =
    "Puffer wird \x81"
    "berpr\x81"
    "ft...     ";
inline constexpr char kBufferEmpty[] = "Puffer ist leer.";
inline constexpr char kBufferCorrupt[] = "Fehlerhafter Puffer!\x07";
inline constexpr char kLastReadable[] = "letzte lesbare Nachricht:";
inline constexpr char kBufferSound[] = "Pufferdatei ist ok.";

inline constexpr char kLastIncomplete[] =
    "letzte Nachricht am Pufferende ist unvollst\x84"
    "ndig:\x07";
inline constexpr char kAskRemoveBegin[] = "letzte Nachricht entfernen (";
inline constexpr char kAskRemoveEnd[] = " Bytes) (j/n)? ";
inline constexpr char kRemoving[] = "Nachricht entfernen.. ";
inline constexpr char kReadableAgain[] = "Puffer ist jetzt wieder lesbar.";
inline constexpr char kChangedMeanwhile[] =
    "Puffer wurde inzwischen ver\x84"
    "ndert, nichts entfernt.\x07";
inline constexpr char kBufferInUse[] = "Puffer wird gerade benutzt, nichts entfernt.\x07";
// After a repair's success report, when a writer waited on the original
// through the rename: the backup's name between the two parts.
inline constexpr char kWriterInBackup[] =
    "Achtung: ein anderes Programm schreibt gerade in die alte Datei; neue Post steht dann in ";
inline constexpr char kWriterInBackupEnd[] = ".";

// The repair. Each label of the proposal is padded with blanks to 24
// characters, so the numbers stand in one column.
inline constexpr char kRepairTitle[] = "Reparaturvorschlag:";
inline constexpr char kRepairDamagedAt[] = "  defekt ab Byte:       ";
inline constexpr char kRepairKept[] = "  lesbare Nachrichten:  ";
inline constexpr char kRepairCorrected[] =
    "  berichtigte L\x84"
    "ngen:   ";
inline constexpr char kRepairRemoved[] = "  entfernte Bytes:      ";
inline constexpr char kRepairBackup[] = "  Sicherung:            ";
inline constexpr char kAskRepair[] = "Puffer reparieren (j/n)? ";
inline constexpr char kRepairing[] = "Puffer reparieren.. ";
inline constexpr char kNotRepaired[] = "Puffer nicht repariert.";
inline constexpr char kNothingToRepair[] =
    "Keine lesbare Nachricht, keine Reparatur m\x94"
    "glich.";
inline constexpr char kRepairedUnreadable[] =
    "Der reparierte Puffer w\x84"
    "re nicht lesbar, keine Reparatur m\x94"
    "glich.";
// The repair's own names beside the buffer: NAME.bak, then NAME.bak1 to
// NAME.bak9 for the backup; NAME.neu to NAME.neu9 for the repaired buffer
// until it takes the buffer's place.
inline constexpr char kBackupSuffix[] = ".bak";
inline constexpr char kNewFileSuffix[] = ".neu";
// The repair refused under the guard, before anything is written: a rename
// can give the repaired buffer only one of the buffer's names, and a user's
// new file cannot be given to another user.
inline constexpr char kSeveralNames[] = "Puffer hat mehrere Namen (harte Links), nicht repariert.";
inline constexpr char kOtherUsersBuffer[] =
    "Puffer geh\x94rt einem anderen Benutzer, nicht repariert.";
// Followed by the name of a file the run made and could not remove when it
// ended early.
inline constexpr char kNotRemoved[] = "Nicht entfernt: ";

inline constexpr char kLabelSender[] = "Absender:  ";
inline constexpr char kLabelSubject[] = "Betreff:   ";
inline constexpr char kLabelRecipient[] =
    "Empf\x84"
    "nger: ";
inline constexpr char kLabelMessageId[] = "MessageID: ";

inline constexpr char kRuntimeError[] = "Runtime error ";
inline constexpr char kRuntimeErrorAt[] = " at ";

inline constexpr char kBackspace = '\x08';

}  // namespace puftest::messages
