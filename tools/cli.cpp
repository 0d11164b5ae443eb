/*
 * Turns argv into a Settings and tells the caller whether to run, print help or the version, or
 * stop after a usage error; it also ranks exit statuses and supplies the help and version text.
 * parse_command_line drives getopt_long, and apply_option stores one option at a time, using the
 * small parsers for times and counts. Rules that involve several options wait for check_settings
 * and check_fix_settings, which run once the files are collected, so the order of options on the
 * command line does not matter to them. The first error is reported through usage_error and ends
 * the parse, so Settings is complete only when the action is kRun.
 */
#include "cli.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "output.h"

#ifndef MPAFRAME_VERSION
#error "the build defines MPAFRAME_VERSION"
#endif

namespace mpaframe::tool {

int worse_status(int a, int b) {
  // 0 < 1 < 3 < 4 < 2: an error outweighs a file that cannot be repaired,
  // which outweighs a problem, and a problem a file without audio.
  auto rank = [](int status) {
    // The ranks exist because the numeric values are not in order of severity: 2 is the worst
    // although 3 and 4 are larger. Statuses 0 and 1 serve as their own rank. For 4 and 3 the ranks
    // are 3 and 2, so 4 is returned; for 4 and 2 they are 3 and 4, so 2 is returned.
    return status == kExitError          ? 4
           : status == kExitUnrepairable ? 3
           : status == kExitProblems     ? 2
                                         : status;
  };
  return rank(a) >= rank(b) ? a : b;
}

namespace {

// The numbers here are written by hand: 16777216 and 65536 repeat kMaxWindow and kDefaultWindow,
// and the closing order of statuses repeats worse_status. A change to one has to be made in the
// other.
const char kHelp[] =
    "usage: mpaframe [OPTION]... FILE...\n"
    "Inspect and check MPEG audio files (MPEG-1, 2, 2.5; Layers I, II, III).\n"
    "FILE - reads standard input.\n"
    "\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "      --frames        list every frame\n"
    "      --json          one JSON document for the run: an array, one object per file\n"
    "      --jsonl         one JSON object per file, one per line, as each file completes\n"
    "      --strict        exit with status 3 when any file has a problem\n"
    "  -p, --problems      print only the problems, one line each:\n"
    "                      FILE: CODE at byte OFFSET (LENGTH bytes): message\n"
    "  -r, --recursive     read directories, and the folders in them, in sorted order\n"
    "  -j, --jobs=N        read N files at once; output stays in argument order\n"
    "      --seek=TIME     where to start reading to play from TIME: seconds (12.5),\n"
    "                      [h:]m:ss(.mmm), or a percentage below 100 (50%)\n"
    "      --exact         with --seek: the exact frame, offset and samples to drop\n"
    "      --index=FILE    write the seek index to FILE; with --seek --exact, use FILE\n"
    "                      when it exists instead of reading the whole stream\n"
    "      --window=BYTES  bytes read at a time, 1 to 16777216 (default 65536)\n"
    "      --fix           repair each file: a true VBR tag; junk, a RIFF wrapper, cut\n"
    "                      and truncated frames and bytes after the audio removed;\n"
    "                      every tag and whole frame kept byte for byte, and the\n"
    "                      result read back and checked before it is kept\n"
    "  -o, --output=FILE   with --fix: write the repair of the one input to FILE\n"
    "                      (a copy when nothing needs repair)\n"
    "      --in-place      with --fix: replace each file that needs repair\n"
    "      --backup=SUFFIX with --in-place: keep each original as FILE + SUFFIX\n"
    "      --dry-run       with --fix: say what would change, write nothing\n"
    "\n"
    "With -r, only regular files in the folders are read (links to them too):\n"
    "FIFOs, devices, sockets, broken links and links to folders are skipped and\n"
    "named. Files that are no MPEG audio are skipped and counted: those in which\n"
    "no frame is found, and those that begin as another format does (images,\n"
    "FLAC, Ogg, MP4, playlists, PDF, ...), which are not read. A file named\n"
    ".mp1, .mp2, .mp3, .mpa or .mpga is read, and skipped only when no frame is\n"
    "found and its bytes are another format's. A file named on the command line\n"
    "is always read.\n"
    "A run of more than one file, or with -r or --problems, ends with a tally on\n"
    "stderr: files clean, with problems, failed (status 1 or 2), skipped.\n"
    "\n"
    "Exit status: 0 every file read held audio (with --fix: was repaired, or\n"
    "needed no repair); 1 some file held no MPEG audio; 2 a usage error, a file\n"
    "or the output could not be read or written, a seek past the end, or an\n"
    "index that could not be read, used or written; 3 with --strict, some file\n"
    "has a problem (with --fix: one the repair leaves); 4 with --fix, some file\n"
    "cannot be repaired faithfully. The highest that applies wins, in the order\n"
    "0, 1, 3, 4, 2.\n";

// Options without a short letter start at 256, above every character value, so that they cannot
// collide with a letter, '?' or ':' in what getopt_long returns.
enum LongOnly : int {
  kVersion = 256,
  kFrames,
  kJson,
  kJsonLines,
  kStrict,
  kSeek,
  kExact,
  kIndex,
  kWindow,
  kFix,
  kInPlace,
  kBackup,
  kDryRun,
};

// With a null flag pointer getopt_long returns the fourth field, so a long option that shares a
// letter with a short one reaches the same case. The all-zero last entry ends the table and has to
// stay last.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"frames", no_argument, nullptr, kFrames},
    {"json", no_argument, nullptr, kJson},
    {"jsonl", no_argument, nullptr, kJsonLines},
    {"strict", no_argument, nullptr, kStrict},
    {"problems", no_argument, nullptr, 'p'},
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"seek", required_argument, nullptr, kSeek},
    {"exact", no_argument, nullptr, kExact},
    {"index", required_argument, nullptr, kIndex},
    {"window", required_argument, nullptr, kWindow},
    {"fix", no_argument, nullptr, kFix},
    {"output", required_argument, nullptr, 'o'},
    {"in-place", no_argument, nullptr, kInPlace},
    {"backup", required_argument, nullptr, kBackup},
    {"dry-run", no_argument, nullptr, kDryRun},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing value instead of '?', which lets
// parse_command_line give the two mistakes different messages. A colon after a letter means that
// it takes a value.
const char kShortOptions[] = ":hprj:o:";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Plain decimal: digits with at most one point and a digit on some side of
// it. Exponents, hexadecimal, signs, "inf" and "nan" are no times.
bool is_decimal(std::string_view text) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos) return all_digits(text);
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = text.substr(point + 1);
  // A lone "." is refused here, while "12." and ".5" pass. A second point ends up in the fraction,
  // where all_digits refuses it.
  if (whole.empty() && fraction.empty()) return false;
  return (whole.empty() || all_digits(whole)) && (fraction.empty() || all_digits(fraction));
}

bool parse_decimal(std::string_view text, double *value) {
  if (!is_decimal(text)) return false;
  // strtod needs a terminated string, and the view may be a slice of a longer one, such as the "1"
  // of "1:30" or the "50" of "50%".
  const std::string copy(text);
  *value = strtod(copy.c_str(), nullptr);
  // A long enough run of digits overflows to infinity in strtod; it is refused here, though *value
  // has been written by then.
  return std::isfinite(*value);
}

// [[h:]m:]s, each field but the first below 60.
bool parse_clock(std::string_view text, double *seconds) {
  double total = 0.0;
  int fields = 0;
  while (true) {
    const size_t colon = text.find(':');
    const std::string_view field = text.substr(0, colon);
    double value = 0.0;
    const bool last = colon == std::string_view::npos;
    // Only the last field may have a fraction, so "1.5:00" is refused. A trailing colon leaves an
    // empty last field, which parse_decimal refuses.
    if (last ? !parse_decimal(field, &value)
             : !all_digits(field) || !parse_decimal(field, &value)) {
      return false;
    }
    if (fields > 0 && value >= 60.0) return false;
    total = total * 60.0 + value;
    if (++fields > 3) return false;
    if (last) break;
    text.remove_prefix(colon + 1);
  }
  *seconds = total;
  // Each field is finite, but multiplying a huge first field by 60 can still overflow.
  return std::isfinite(total);
}

bool parse_seek(const char *text, SeekRequest *seek) {
  std::string_view value(text);
  // The fields are set one by one, leaving seek->exact alone, because --exact may have come before
  // --seek. A repeated --seek replaces the earlier time.
  seek->text = text;
  seek->wanted = true;
  seek->percent = !value.empty() && value.back() == '%';
  if (seek->percent) {
    value.remove_suffix(1);
    // A percentage is a plain decimal, never a clock time: "99.9%" passes, "100%" and "1:30%" do
    // not.
    return parse_decimal(value, &seek->value) && seek->value < 100.0;
  }
  return parse_clock(value, &seek->value);
}

bool parse_count(const char *text, unsigned long long low, unsigned long long high,
                 unsigned long long *value) {
  // strtoull alone would skip leading spaces, stop at trailing text and accept a sign, turning
  // "-1" into a huge count; requiring digits throughout rules all of that out.
  if (!all_digits(text)) return false;
  // strtoull sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would look like a failure.
  errno = 0;
  *value = strtoull(text, nullptr, 10);
  return errno == 0 && *value >= low && *value <= high;
}

// One option; false after a usage error.
bool apply_option(int option, const char *value, Settings *settings) {
  unsigned long long count = 0;
  switch (option) {
    case kFrames:
      settings->frames = true;
      return true;
    case kJson:
    case kJsonLines: {
      const Format format = option == kJson ? Format::kJson : Format::kJsonLines;
      // kText doubles as "no format chosen yet", so repeating the same option is accepted and only
      // a mix of the two is an error.
      if (settings->format != Format::kText && settings->format != format) {
        usage_error("--json and --jsonl exclude each other");
        return false;
      }
      settings->format = format;
      return true;
    }
    case kStrict:
      settings->strict = true;
      return true;
    case 'p':
      settings->problems_only = true;
      return true;
    case 'r':
      settings->recursive = true;
      return true;
    case kExact:
      settings->seek.exact = true;
      return true;
    case kIndex:
      // An empty index_file means that --index was not given, so an empty name has to be refused
      // here or the option would be silently ignored.
      if (*value == '\0') {
        usage_error("--index: the file name is empty");
        return false;
      }
      settings->index_file = value;
      return true;
    case 'j':
      if (!parse_count(value, 1, kMaxJobs, &count)) {
        usage_error("--jobs: '" + printable(value) + "' is not a number from 1 to " +
                    std::to_string(kMaxJobs));
        return false;
      }
      settings->jobs = static_cast<unsigned>(count);
      return true;
    case kWindow:
      // The upper limit is left open so that a number that is merely too large gets its own
      // message below: 0 fails here, 20000000 fails at kMaxWindow.
      if (!parse_count(value, 1, ~0ull, &count)) {
        usage_error("--window: '" + printable(value) + "' is not a number of bytes");
        return false;
      }
      if (count > kMaxWindow) {
        usage_error("--window: at most " + std::to_string(kMaxWindow) + " bytes");
        return false;
      }
      settings->window = static_cast<size_t>(count);
      return true;
    case kFix:
      settings->fix.wanted = true;
      return true;
    case kInPlace:
      settings->fix.in_place = true;
      return true;
    case kDryRun:
      settings->fix.dry_run = true;
      return true;
    case 'o':
    case kBackup:
      // check_fix_settings takes an empty string to mean that the option is absent, so neither
      // value may be empty.
      if (*value == '\0') {
        usage_error(option == 'o' ? "-o: the file name is empty" : "--backup: the suffix is empty");
        return false;
      }
      (option == 'o' ? settings->fix.output : settings->fix.backup_suffix) = value;
      return true;
    case kSeek:
      if (!parse_seek(value, &settings->seek)) {
        usage_error("--seek: '" + printable(value) +
                    "' is not a time (seconds, [h:]m:ss, or a percentage below 100%)");
        return false;
      }
      return true;
    // Returns false without a message, unlike the other failures. Help, version, '?' and ':' are
    // dealt with before this call, so a new table entry needs a case here or the program would
    // stop without saying why.
    default:
      return false;
  }
}

// The repair's options: each needs --fix, and --fix needs a place to write.
bool check_fix_settings(const Settings &settings) {
  const FixRequest &fix = settings.fix;
  // Pairs whether an option was given with its name; when several lack --fix, the first in this
  // order is the one named.
  const std::pair<bool, const char *> needing_fix[] = {{!fix.output.empty(), "-o"},
                                                       {fix.in_place, "--in-place"},
                                                       {!fix.backup_suffix.empty(), "--backup"},
                                                       {fix.dry_run, "--dry-run"}};
  for (const auto &[given, name] : needing_fix) {
    if (given && !fix.wanted) {
      usage_error(std::string(name) + " needs --fix");
      return false;
    }
  }
  if (!fix.wanted) return true;
  // The chain keeps only the first conflict found, so one message is printed however many rules
  // are broken.
  const char *problem = nullptr;
  if (!fix.output.empty() && fix.in_place) {
    problem = "-o and --in-place exclude each other";
  } else if (!fix.dry_run && fix.output.empty() && !fix.in_place) {
    problem = "--fix needs -o FILE, --in-place or --dry-run";
  } else if (!fix.backup_suffix.empty() && !fix.in_place) {
    problem = "--backup needs --in-place";
  } else if (settings.seek.wanted || !settings.index_file.empty()) {
    problem = "--fix takes neither --seek nor --index";
  } else if (std::find(settings.files.begin(), settings.files.end(), "-") != settings.files.end()) {
    problem = "--fix reads files, not standard input";
  }
  // The null test must guard the call: usage_error takes a std::string, which cannot be built from
  // a null pointer.
  if (problem != nullptr) usage_error(problem);
  return problem == nullptr;
}

// Whole-command checks, once every option is read.
bool check_settings(const Settings &settings) {
  // Standard input is not a default; it has to be named as "-".
  if (settings.files.empty()) {
    usage_error("no input file");
    return false;
  }
  if (settings.seek.exact && !settings.seek.wanted) {
    usage_error("--exact needs --seek");
    return false;
  }
  if (settings.seek.exact && settings.seek.percent) {
    // A percentage of the exact length is known only at the end of the pass
    // that would have to answer it.
    usage_error("--exact takes a time, not a percentage");
    return false;
  }
  if (settings.problems_only) {
    // The problems are lines of text, and nothing else is written.
    const char *other = settings.format == Format::kJson        ? "--json"
                        : settings.format == Format::kJsonLines ? "--jsonl"
                        : settings.frames                       ? "--frames"
                        : settings.seek.wanted                  ? "--seek"
                                                                : nullptr;
    if (other != nullptr) {
      usage_error(std::string("--problems and ") + other + " exclude each other");
      return false;
    }
  }
  // --index without --seek passes, as does --index with an exact seek; only the approximate seek
  // is refused.
  if (!settings.index_file.empty() && settings.seek.wanted && !settings.seek.exact) {
    usage_error("--index with --seek needs --exact");
    return false;
  }
  return check_fix_settings(settings);
}

}  // namespace

void usage_error(const std::string &message) {
  say("mpaframe: " + message + "\nTry 'mpaframe --help' for more information.");
}

const char *help_text() { return kHelp; }

// The literals are joined at compile time, so MPAFRAME_VERSION has to expand to a quoted string.
std::string version_text() { return "mpaframe " MPAFRAME_VERSION "\n"; }

Action parse_command_line(int argc, char **argv, Settings *settings) {
  opterr = 0;  // the messages are ours: one line, the program's name, not argv[0]
  // optind is a global that an earlier scan leaves advanced; 1 starts this one at the first
  // argument after the program's name.
  optind = 1;
  for (;;) {
    const int option = getopt_long(argc, argv, kShortOptions, kOptions, nullptr);
    if (option == -1) break;
    // Once getopt_long has finished with a word, optind is past it and this is that word. Within a
    // cluster such as -xr it has not moved on yet, which is why an unknown letter is reported from
    // optopt.
    const char *given = argv[optind - 1];
    // Help and version act as soon as they are met: "--help --bogus" shows the help, while
    // "--bogus --help" is a usage error.
    if (option == 'h') return Action::kHelp;
    if (option == kVersion) return Action::kVersion;
    if (option == '?') {
      usage_error("unknown option '" +
                  printable(optopt != 0 ? std::string("-") + static_cast<char>(optopt) : given) +
                  "'");
      return Action::kUsageError;
    }
    if (option == ':') {
      usage_error("option '" + printable(given) + "' needs a value");
      return Action::kUsageError;
    }
    if (!apply_option(option, optarg, settings)) return Action::kUsageError;
  }
  // GNU getopt_long moves the operands behind the options as it scans, so files may stand between
  // options and are still found from optind on, in their given order. check_settings needs this
  // list, so it runs afterwards.
  for (int i = optind; i < argc; ++i) settings->files.emplace_back(argv[i]);
  return check_settings(*settings) ? Action::kRun : Action::kUsageError;
}

}  // namespace mpaframe::tool
