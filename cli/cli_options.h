#pragma once

#include "cli/output_names.h"
#include "cli/scale_options.h"
#include "core/capture/capture_options.h"

#include <QString>
#include <QStringList>

namespace lumiclip {

// What lumiclip-cli was asked to do. Defaults are the program's own; the settings file and then the
// flags override them.
struct CliOptions {
    QStringList urls;
    // A file with one address per line ("-" is standard input).
    QString inputList;
    QString output;
    QString settingsFile;
    // The capture's values (each address then gets its own address and output path): the program's
    // defaults, overridden by the settings file, overridden by the flags.
    CaptureOptions capture;
    int jobs = 2;
    bool json = false;
    // Refuse every address but http and https (for lists taken from others).
    bool webOnly = false;
    // An address whose output file is already there is not loaded again (finishing an earlier run).
    bool skipExisting = false;
    // The names of the images in an output folder (--name); empty: names derived from the addresses.
    QString nameTemplate;
    // An HTML page of every result, written after the batch (--gallery); empty: none.
    QString gallery;
    // Browsers elsewhere, retries and the shard.
    ScaleOptions scale;
    bool help = false;
    bool version = false;
    // Which values the command line set, so that settings-file defaults do not override them.
    bool viewGiven = false;
    bool sizeGiven = false;
    bool formatGiven = false;
};

enum class ParseStatus { Ok, UsageError };

// Parses the arguments after the program name. On a usage error *error names the bad argument.
ParseStatus ParseCliArguments(const QStringList& args, CliOptions* options, QString* error);

// The image formats the tool writes, upper case: JPG, GIF, PNG and WEBP.
const QStringList& CliFormats();
// The format name in upper case when the tool writes it (compared without regard to case), else empty.
QString CliFormatName(const QString& name);

// The largest script --javascript takes.
inline constexpr qint64 kMaxScriptBytes = qint64{4} * 1024 * 1024;

// One of the flags that shape the page (--wait, --wait-for, --delay, --user-agent, -H/--header,
// --javascript, --hide) into capture; false with *error naming the flag and the value.
bool ParsePageOption(const QString& flag, const QString& value, CaptureOptions* capture, QString* error);

// The address as it may be shown (messages, JSON lines, the gallery): a password in it
// ("http://user:secret@host/") left out, the rest as given ("http://user@host/").
QString AddressWithoutPassword(const QString& address);

// Whether text holds a control character (a line break, an escape, DEL, C1) other than a tab.
bool HasControlCharacter(const QString& text);
// Request headers the browser decides itself (of the connection and the message's framing): a -H that
// sets one is refused rather than dropped without a word.
const QStringList& BrowserOwnedHeaders();

// "WxH" with both sides from 1 to the capture maximum; with zeroKeepsProportions one side (not both) may
// be 0, which keeps the proportions of what is captured.
bool ParseSize(const QString& text, int* width, int* height, bool zeroKeepsProportions = false);

// The usage text of --help.
QString CliUsage();

// Whether -o names a folder. Decided from the options, never from how many addresses a list holds: a
// list (-i), several addresses, a path ending in "/" or an existing folder mean a folder; one address
// on the command line means a file.
bool OutputIsFolder(const CliOptions& options);

// Text for a terminal or a log line: control characters (line breaks, escape sequences) written as
// \n, \r, \t or \xNN, and the bidirectional controls as \uNNNN, so that an address from a list can
// neither split a result line, nor drive the terminal, nor show its characters in another order.
QString PrintableText(const QString& text);

}  // namespace lumiclip
