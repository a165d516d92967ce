/*
 * Turns the argument list into Options, or into an error text that says why it cannot be used.
 * ParseOptions takes one option at a time, checks its value on the spot and returns at the first
 * error. Only when all have been read does it check which of them may go together, as their order
 * is free. ParseUtcInstant serves --start, first testing the fixed shape of the text, then its
 * digits, then the calendar. Nothing is printed and no file is opened here; the caller acts on the
 * error and the help flag.
 */
#include "gps_sim/Options.h"

#include <chrono>

#include "tools/Args.h"
#include "tools/PortRegistration.h"

namespace gps_sim {

namespace {

// Reads count characters from at without checking the length, so the caller must have done that. A
// sign or a space is refused like any other non-digit. The callers ask for at most four digits, so
// the int cannot overflow.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// The length is tested first, and the || chain stops there for any other length, so the fixed
// positions are not read from a shorter text.
std::optional<std::int64_t> ParseUtcInstant(std::string_view text) {
  // 2026-12-15T03:15:22Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2);
  const auto minute = Digits(text, 14, 2);
  const auto second = Digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                            std::chrono::day{unsigned(*day)}};
  // date.ok() knows the length of each month: 2026-02-30 is refused, 2028-02-29 accepted. A leap
  // second, written as second 60, is refused too.
  if (*year < 2000 || *year > 2099 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // Days since 1970 plus the time of day, counted in seconds: 2000-01-01T00:00:00Z gives
  // 946684800.
  const sys_seconds instant = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};
  return instant.time_since_epoch().count();
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  // Both names refer into parsed, so each early return below carries the error, along with the
  // options read before it.
  Options& options = parsed.options;
  std::string& error = parsed.error;
  tools::ArgReader reader(args);
  std::string value;
  while (reader.Next()) {
    const std::string& option = reader.option();
    // Options derives from tools::DeviceOptions, so the options the tools share land in the same
    // object. True ends the chain for this option, and error then tells whether reading it failed.
    if (tools::ReadDeviceOption(reader, options, error)) {
      if (!error.empty()) return parsed;
    } else if (option == "--rate") {
      if (!reader.Value(value, error)) return parsed;
      const auto rate = tools::ParseUnsigned(value, 0, kMaxRate);
      if (!rate) {
        error = "--rate wants bits per second from 0 to " + std::to_string(kMaxRate) + ", not \"" +
                value + "\"";
        return parsed;
      }
      // The range check above caps the value at 4,000,000, so the narrowing loses nothing.
      options.rate = static_cast<std::uint32_t>(*rate);
    } else if (option == "--start") {
      if (!reader.Value(value, error)) return parsed;
      options.start = ParseUtcInstant(value);
      if (!options.start) {
        error =
            "--start wants a UTC time such as 2026-12-15T03:15:22Z (years 2000 to 2099), "
            "not \"" +
            value + "\"";
        return parsed;
      }
    } else if (option == "--phase" || option == "--jitter") {
      if (!reader.Value(value, error)) return parsed;
      // One flag picks the limit, the wording and the field to set. The limits in the message are
      // typed out, so they must follow kMaxPhase (999 ms) and kMaxJitter (200 ms) when those
      // change.
      const bool phase = option == "--phase";
      const auto seconds = tools::ParseSeconds(value, phase ? kMaxPhase : kMaxJitter);
      if (!seconds) {
        error = option + " wants seconds from 0 to ";
        error += phase ? "0.999" : "0.2";
        error += " with up to three decimals, not \"" + value + "\"";
        return parsed;
      }
      (phase ? options.phase : options.jitter) = seconds;
    } else if (option == "--date-last") {
      if (!reader.NoValue(error)) return parsed;
      options.dateLast = true;
    } else if (option == "--tell-bursts") {
      if (!reader.NoValue(error)) return parsed;
      options.tellBursts = true;
    } else if (option == "--count") {
      if (!reader.Value(value, error)) return parsed;
      // The generator adds the count as seconds to a time point. Even in nanoseconds the largest
      // count is 10^18, which fits a signed 64-bit number.
      options.count = tools::ParseUnsigned(value, 1, 1'000'000'000);
      if (!options.count) {
        error = "--count wants a whole number from 1, not \"" + value + "\"";
        return parsed;
      }
    } else if (option == "--replay") {
      if (!reader.Value(value, error)) return parsed;
      if (value.empty()) {
        error = "--replay wants a file";
        return parsed;
      }
      options.replay = value;
    } else if (option == "--fault") {
      // AddFault runs only once a value has been read, and whichever of the two fails has set
      // error. Repeated --fault options add up in the same Faults; a second hangup-after replaces
      // the first.
      if (!reader.Value(value, error) || !AddFault(value, options.faults, error)) return parsed;
    } else {
      error = tools::Unexpected(reader);
      return parsed;
    }
  }
  // Help skips the check of combinations, so --help beside options that clash still leaves error
  // empty.
  if (options.help) {
    return parsed;
  }
  const Faults& faults = options.faults;
  // hangupAfter is left out because it changes no bytes and RunReplay honours it. A new fault that
  // alters sentences must be added here, or --replay would accept it and ignore it.
  const bool damages = faults.checksum || faults.shortTime || faults.lfOnly || faults.lowercase ||
                       faults.junk || faults.longLine || faults.noFix || faults.checksumForm ||
                       faults.longGga || faults.badTime || faults.rmcRollover || faults.rmcVoid;
  // The optional ones count as soon as they are given, whatever their value: --phase 0 beside
  // --replay is refused as well.
  const bool shapes =
      options.start || options.phase || options.jitter || options.dateLast || options.tellBursts;
  if (options.replay && (damages || shapes)) {
    error =
        "--replay plays the file as it is: only --fault hangup-after goes with it, and no "
        "--start, --phase, --jitter, --date-last or --tell-bursts";
  }
  return parsed;
}

// The "usage" delimiter is needed because the text itself holds a closing parenthesis followed by
// a quote, after "(simulated)", which would end a plain raw string. Defaults, limits and lengths
// are typed out in it, so a change to the constants in Options.h or Nmea.h, or to the options
// above, has to be repeated here.
std::string Usage() {
  return R"usage(Usage: gps-sim [options]

A GNSS receiver with GN talker IDs on a pseudo-terminal, registered as a
virtual serial port. The first line on standard output is the port name and
the tty, e.g. "COM10 /dev/pts/7". Every 4 bytes that arrive from the program
are printed as "received A0 01 00 A1"; bytes that do not make 4 within 200 ms
are printed as they are. The port is unregistered at every exit.

Once a second, on the second boundary of the simulated clock (or --phase
after it), the receiver sends $GNRMC, $GNVTG, $GNGGA, two $GNGSA (GPS,
GLONASS), two $GPGSV, $GLGSV and $GNGLL, CR LF after each. What it sends while
nobody has the port open is lost, as with a real device.

Options:
  --port COM<n>     register as this port (default: first free from COM10)
  --name TEXT       device name (default: "Prolific USB-to-Serial Comm Port (simulated)")
  --rate BITS       line speed in bit/s, 10 bits a byte (default 9600; 0: as
                    fast as the program reads).
                    Sentences that do not fit into a second at this speed are
                    left out of that second's burst.
  --start YYYY-MM-DDThh:mm:ssZ
                    simulated UTC time of the first burst, sent at once (or
                    --phase later); each burst after it is one second later
                    (default: the current UTC time, from the next whole
                    second)
  --count N         stop after N bursts (N seconds)
  --phase SECONDS   start each burst this long after its second, 0 to 0.999
                    with up to three decimals (default 0); its sentences
                    still carry that second. Real receivers start a fixed
                    time after the UTC second (u-blox M8T 0.15 s, some
                    PL2303 units up to 0.84 s), which the program's
                    --calibrate measures. The end of the run (--count,
                    hangup-after) moves with it
  --jitter SECONDS  move each burst's start by a random amount up to this
                    much either way, 0 to 0.2 with up to three decimals
                    (default 0); a burst never starts before the one before
                    it has gone out. The end of the run moves with it
  --date-last       send $GNRMC last, after $GNGLL, as receivers that end
                    their burst with the date sentence do
  --tell-bursts     print "burst S T" as the first byte of each burst goes
                    on the line: S the UTC second its sentences carry, T
                    this machine's clock then, in seconds since 1970 to the
                    microsecond. Against T a test can judge a program that
                    times bursts, jitter and all
  --replay FILE     send FILE instead, byte for byte, without its lines that
                    begin with "#", paced by --rate; starts once the port is
                    opened; --count N plays it N times (default once), then
                    waits a second and stops; no --start, --phase, --jitter,
                    --date-last or --tell-bursts with it, and of the faults
                    only hangup-after
  --fault KIND      damage the output on purpose; may be repeated:
      checksum        every third $GNGGA (bursts 3, 6, 9, ...) carries a wrong
                      checksum (the right one plus 1)
      short-time      the $GNGGA time field is cut to its first 5 characters
                      ("03152"), checksum correct for what is sent
      lf-only         every line ends in LF alone
      lowercase       "$gngga" instead of "$GNGGA", checksum correct
      junk            the three bytes FF FE 7E before "$GNGGA", on its line
      long-line       a 400-byte $GNTXT line (valid checksum, then CR LF) just
                      before $GNGGA, each second
      no-fix          no position: $GNGGA with fix quality 0, 00 satellites,
                      HDOP 99.99 and empty position, altitude and geoid fields
                      (the time field still there); $GNRMC and $GNGLL status V,
                      $GNGSA mode 1 without satellites, no satellites in view
      checksum-form   every third $GNGGA ends in "*ZZ" instead of its checksum
      long-gga        every third $GNGGA is 300 bytes long (its last field
                      filled with zeros), checksum correct
      bad-time        every third $GNGGA has the time field "ABCDEF",
                      checksum correct
      rmc-rollover    $GNRMC's date 1024 weeks back, as from a receiver with a
                      week-number rollover fault
      rmc-void        $GNRMC with status V (and mode N) while $GNGGA has a fix
      hangup-after=N  after N seconds (N bursts) the device vanishes: the
                      pty is closed, the port unregistered, exit status 0
  --help            this text

Exit status: 0 at the end (--count, hangup-after, SIGINT, SIGTERM, SIGHUP),
1 when the pty, the registration or the replay file fails, 2 for a bad
command line.
)usage";
}

}  // namespace gps_sim
