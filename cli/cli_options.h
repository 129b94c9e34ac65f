#pragma once

#include "cli/output_names.h"
#include "cli/scale_options.h"
#include "core/capture/capture_request.h"
#include "core/engine/option_table.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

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
    CaptureRequest capture;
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
    // --device list: the devices are listed, nothing is captured.
    bool listDevices = false;
    // The options the command line set (their names), so that settings-file defaults do not override
    // them.
    QSet<QString> given;
};

using CliOptionRow = OptionRow<CliOptions>;

// Every option of lumiclip-cli, in the order --help lists them: its own (output, the list, the batch,
// the browsers) and every row of the capture option table, each applied to the capture's values.
const std::vector<CliOptionRow>& CliOptionRows();

enum class ParseStatus { Ok, UsageError };

// Parses the arguments after the program name. On a usage error *error names the bad argument.
ParseStatus ParseCliArguments(const QStringList& args, CliOptions* options, QString* error);

// The address as it may be shown (messages, JSON lines, the gallery): a password in it
// ("http://user:secret@host/") left out, the rest as given ("http://user@host/").
QString AddressWithoutPassword(const QString& address);

// The usage text of --help.
QString CliUsage();

// Whether -o names a folder. Decided from the options, never from how many addresses a list holds: a
// list (-i), several addresses, a path ending in "/" or an existing folder mean a folder; one address
// on the command line means a file.
bool OutputIsFolder(const CliOptions& options);

}  // namespace lumiclip
