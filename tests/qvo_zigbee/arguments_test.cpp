/*
 * Checks how parseArguments turns the words of a command line into a ParseOutcome: an action, the
 * filled Arguments and the text to print. Most tests are tables that pair a command line with a
 * predicate on Arguments or with pieces of the expected text, and a loop sends each row through
 * parse. The helper parsed builds on parse and also expects the line to be accepted, handing back
 * just the Arguments. Flow functions are compared by address and not called. Help, usage and error
 * texts are matched literally, so rewording them in the parser means changing the tables here as
 * well.
 */
#include "qvo_zigbee/arguments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/version.hpp"
#include "qvo_zigbee/flows.hpp"

namespace qvo::cli {
namespace {

using Action = ParseOutcome::Action;
using Words = std::vector<std::string>;

// Takes the words by value because it inserts the program path as the first word, which the parser
// expects as in argv. The usage lines expected below start with the bare name qvo_zigbee, so the
// directory part must not reach the output.
ParseOutcome parse(Words words) {
  words.insert(words.begin(), "/usr/local/bin/qvo_zigbee");
  return parseArguments(words);
}

// Uses EXPECT because a fatal gtest assertion cannot be used in a function that returns a value.
// After a refused line the caller therefore still gets out.args, and its own checks may fail as
// well; the parser's output printed here shows the real cause.
Arguments parsed(const Words& words) {
  const ParseOutcome out = parse(words);
  EXPECT_EQ(out.action, Action::Run) << out.output;
  return out.args;
}

// The file name "f" made absolute, whatever the system's separator.
bool isAbsoluteF(const std::string& name) {
  const std::filesystem::path path(name);
  return path.is_absolute() && path.filename() == "f";
}

TEST(ArgumentsDefaults, EveryCommandGetsItsDefaultsAndFlow) {
  const Arguments info = parsed({"info", "-d", "/dev/ttyUSB0"});
  EXPECT_EQ(info.command, "info");
  // The flow is the function that carries out the command, so comparing addresses proves the
  // dispatch without running it.
  EXPECT_EQ(info.flow, &infoFunc);
  EXPECT_EQ(info.device, "/dev/ttyUSB0");
  EXPECT_EQ(info.baudrate, 115200);
  EXPECT_EQ(info.protocol_version, 13);
  EXPECT_EQ(info.debug, "ERROR");
  EXPECT_FALSE(info.debug_filename);
  EXPECT_EQ(info.debug_format, "%(levelname)-8s [%(asctime)s]  %(message)s");

  const Arguments radio = parsed({"radiotest", "-d", "x"});
  EXPECT_EQ(radio.flow, &radiotestFunc);
  EXPECT_EQ(radio.mode, "PKG");
  EXPECT_EQ(radio.freq, "2P4GHZ");
  EXPECT_EQ(radio.channel, 11);
  EXPECT_EQ(radio.power, 180);
  EXPECT_EQ(radio.timeout, 1000);
  EXPECT_FALSE(radio.opened_modem);

  const Arguments pti = parsed({"pti", "-d", "x"});
  EXPECT_EQ(pti.flow, &ptiFunc);
  // The mode stays the text that was typed, here its default, and is not turned into a bool by the
  // parser.
  EXPECT_EQ(pti.mode, "True");
  EXPECT_EQ(pti.pti_baud, 460800);

  const Arguments power = parsed({"radio_power", "-d", "x"});
  EXPECT_EQ(power.flow, &setRadioPowerFunc);
  EXPECT_EQ(power.dbm, -1);
  // For the raw value -1 stands for not given. It lies outside the accepted 0..255, so it cannot
  // be mistaken for a real setting.
  EXPECT_EQ(power.raw, -1);

  const Arguments uart = parsed({"uart", "460800", "-d", "x"});
  EXPECT_EQ(uart.flow, &ultra_uartFunc);
  EXPECT_EQ(uart.new_, 460800);

  // These three commands take a firmware file as a positional word. Parsing works on the path
  // text, so the file need not exist.
  EXPECT_EQ(parsed({"update", "/fw.bin", "-d", "x"}).flow, &updateFunc);
  EXPECT_EQ(parsed({"bootloader", "/fw.bin", "-d", "x"}).flow, &bootloaderFunc);
  EXPECT_EQ(parsed({"se", "/fw.bin", "-d", "x"}).flow, &seFunc);
}

TEST(ArgumentsDefaults, NoArgumentsRunsTheBanner) {
  const ParseOutcome out = parse({});
  // An empty command line is no error: the flow is still set, to dummyFunc, and only the command
  // name stays empty.
  EXPECT_EQ(out.action, Action::Run);
  EXPECT_EQ(out.args.flow, &dummyFunc);
  EXPECT_TRUE(out.args.command.empty());
}

// One accepted command line with a predicate, so that rows of one table can check different
// fields, or several at once. The label is what identifies the row when it fails, as the predicate
// itself cannot be printed.
struct ValueCase {
  Words words;
  std::function<bool(const Arguments&)> holds;
  const char* what;
};

TEST(ArgumentsValues, FormsAndValuesAreAccepted) {
  // A word with a leading dash still counts as a value if it is a lone dash, a negative number
  // such as -128, or contains a blank. The option -om may stand alone, which means true; with a
  // value, any non-empty text is true, even "no" and "0", and only empty text is false. When
  // another option follows, as in "-om -d x", that word is left alone and -om counts as given
  // without a value. The timeout edge 4294967295 is the largest unsigned 32-bit number, hence the
  // LL literal in its comparison.
  const ValueCase cases[] = {
      {{"info", "-d", "x", "-b", "9600"}, [](auto& a) { return a.baudrate == 9600; }, "-b v"},
      {{"info", "-d", "x", "--baudrate", "9600"},
       [](auto& a) { return a.baudrate == 9600; },
       "--b v"},
      {{"info", "-d", "x", "--baudrate=9600"}, [](auto& a) { return a.baudrate == 9600; }, "--b=v"},
      {{"info", "-d", "x", "-b=+9600"}, [](auto& a) { return a.baudrate == 9600; }, "-b=+v"},
      {{"info", "--device=COM3"}, [](auto& a) { return a.device == "COM3"; }, "--device="},
      {{"info", "-d", "ws@host:9000", "-d", "COM4"},
       [](auto& a) { return a.device == "COM4"; },
       "last of a repeated option"},
      {{"info", "-d", "x", "-pv", "9"}, [](auto& a) { return a.protocol_version == 9; }, "-pv"},
      {{"info", "-d", "x", "--debug", "WARN"}, [](auto& a) { return a.debug == "WARN"; }, "WARN"},
      {{"info", "-d", "x", "-dbg", "WARNING"},
       [](auto& a) { return a.debug == "WARNING"; },
       "WARNING"},
      {{"info", "-d", "x", "-dbgo", "run.log"},
       [](auto& a) { return a.debug_filename == "run.log"; },
       "-dbgo"},
      {{"info", "-d", "x", "-dbgf", "%(message)s"},
       [](auto& a) { return a.debug_format == "%(message)s"; },
       "-dbgf"},
      {{"info", "-d", "x", "-dbgf", "- %(message)s"},
       [](auto& a) { return a.debug_format == "- %(message)s"; },
       "dash value with a blank"},
      {{"info", "-d", "-"}, [](auto& a) { return a.device == "-"; }, "lone dash is a value"},
      {{"radiotest", "-d", "x", "-c", "11"}, [](auto& a) { return a.channel == 11; }, "-c 11"},
      {{"radiotest", "-d", "x", "-m", "MODEM", "-fr", "BLE_1MBPS"},
       [](auto& a) { return a.mode == "MODEM" && a.freq == "BLE_1MBPS"; },
       "choices"},
      {{"radiotest", "-d", "x", "-c", "0", "-p", "255", "-t", "4294967295"},
       [](auto& a) { return a.channel == 0 && a.power == 255 && a.timeout == 4294967295LL; },
       "range edges"},
      {{"radiotest", "-d", "x", "-t", "0"}, [](auto& a) { return a.timeout == 0; }, "-t 0"},
      {{"radio_power", "-d", "x", "--dbm", "-128", "-raw", "0"},
       [](auto& a) { return a.dbm == -128 && a.raw == 0; },
       "negative value after option"},
      {{"radio_power", "-d", "x", "-dbm=127", "--raw=255"},
       [](auto& a) { return a.dbm == 127 && a.raw == 255; },
       "upper edges"},
      {{"radio_power", "-d", "x", "-dbm", "-1", "-raw", "-1"},
       [](auto& a) { return a.dbm == -1 && a.raw == -1; },
       "-1 means not given"},
      {{"pti", "-d", "x", "-m", "false", "-pti_baud", "921600"},
       [](auto& a) { return a.mode == "false" && a.pti_baud == 921600; },
       "pti mode is free text"},
      {{"radiotest", "-d", "x", "-om"}, [](auto& a) { return a.opened_modem; }, "-om alone"},
      {{"radiotest", "-om", "-d", "x"}, [](auto& a) { return a.opened_modem; }, "-om then option"},
      {{"radiotest", "-d", "x", "-om", ""}, [](auto& a) { return !a.opened_modem; }, "-om ''"},
      {{"radiotest", "-d", "x", "-om", "no"}, [](auto& a) { return a.opened_modem; }, "-om no"},
      {{"radiotest", "-d", "x", "-om", "0"}, [](auto& a) { return a.opened_modem; }, "-om 0"},
      {{"radiotest", "-d", "x", "--opened_modem="},
       [](auto& a) { return !a.opened_modem; },
       "--opened_modem="},
      {{"list"}, [](auto& a) { return a.flow == &listFunc && a.device.empty(); }, "list"},
      {{"list", "-d", "@boardhost:8765/K7f2", "-dbg", "INFO"},
       [](auto& a) { return a.device == "@boardhost:8765/K7f2" && a.debug == "INFO"; },
       "list of a remote host"},
      {{"list", "--identify", "-b", "460800", "-pv", "12"},
       [](auto& a) { return a.identify && a.baudrate == 460800 && a.protocol_version == 12; },
       "list --identify at another speed"},
      {{"update", "f", "-d", "x"},
       [](auto& a) { return a.progress == "bar" && !a.json; },
       "bar and text by default"},
      {{"se", "--progress", "plain", "f", "-d", "x"},
       [](auto& a) { return a.progress == "plain" && isAbsoluteF(a.filename); },
       "--progress plain"},
      {{"bootloader", "f", "-d", "x", "--progress=plain"},
       [](auto& a) { return a.progress == "plain"; },
       "--progress=plain"},
      {{"pti", "--json", "-d", "x"}, [](auto& a) { return a.json && a.device == "x"; }, "--json"},
      {{"update", "--json", "f", "-d", "x"},
       [](auto& a) { return a.json && isAbsoluteF(a.filename); },
       "--json takes no value"},
  };
  for (const auto& c : cases) {
    const ParseOutcome out = parse(c.words);
    // A refused line ends the whole test, since its Arguments say nothing useful; a wrong value
    // below only marks its row and the loop goes on.
    ASSERT_EQ(out.action, Action::Run) << c.what << "\n" << out.output;
    EXPECT_TRUE(c.holds(out.args)) << c.what;
  }
}

TEST(ArgumentsValues, FileNameIsMadeAbsoluteAgainstTheCurrentDirectory) {
  // Read at run time, so the expected paths hold in whatever directory the test is started.
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(parsed({"update", "fw/app.bin", "-d", "x"}).filename,
            (cwd / "fw" / "app.bin").string());
  // Built from the root of the current directory, which includes the drive on Windows, so that the
  // path is absolute on each system and must come back unchanged.
  const std::string absolute = (cwd.root_path() / "abs" / "se.bin").string();
  EXPECT_EQ(parsed({"se", "-d", "x", absolute}).filename, absolute);
  // After "--" a name that starts with a dash is still the file.
  EXPECT_EQ(parsed({"bootloader", "-d", "x", "--", "-boot.pkqvo"}).filename,
            (cwd / "-boot.pkqvo").string());
}

// One refused command line. The usage start shows which parser refused it: "[-h]" straight after
// the program name is the top level, a command name there is that command's own parser.
struct ErrorCase {
  Words words;
  const char* usage;    // start of the usage line
  const char* message;  // part of the error message
};

TEST(ArgumentsErrors, UsageErrorsNameTheOffendingArgument) {
  // Missing arguments are listed together, positionals before options, as the bare "se" row shows.
  // Numbers are converted first and checked for range second: "0x0B", "1.5" and a number of twenty
  // digits fail as invalid int values, while 256 is a valid number that is refused as outside
  // 0..255. The range rows sit one step past an edge, such as -129 and 128 for -128..127, so
  // together with the accepted edges above they fix both ends. Options belong to their command, so
  // -m is unknown to info although radiotest takes it.
  const ErrorCase cases[] = {
      {{"info"}, "usage: qvo_zigbee info", "the following arguments are required: -d/--device"},
      {{"update", "-d", "x"}, "usage: qvo_zigbee update", "required: filename"},
      {{"uart", "-d", "x"}, "usage: qvo_zigbee uart", "required: new"},
      {{"se"}, "usage: qvo_zigbee se", "required: filename, -d/--device"},
      {{"bogus"}, "usage: qvo_zigbee [-h]", "argument command: invalid choice: 'bogus'"},
      {{"INFO", "-d", "x"}, "usage: qvo_zigbee [-h]", "invalid choice: 'INFO'"},
      {{"-x"}, "usage: qvo_zigbee [-h]", "unrecognized arguments: -x"},
      {{"info", "-d"}, "usage: qvo_zigbee info", "argument -d/--device: expected one argument"},
      {{"update", "f", "-d", "x", "--progress", "dots"},
       "usage: qvo_zigbee update",
       "argument --progress: invalid choice: 'dots' (choose from 'bar', 'plain')"},
      {{"info", "-d", "x", "--progress", "plain"},
       "usage: qvo_zigbee info",
       "unrecognized arguments: --progress"},
      {{"info", "-d", "x", "--json=yes"},
       "usage: qvo_zigbee info",
       "argument --json: ignored explicit argument 'yes'"},
      {{"info", "-d", "--baudrate", "9600"},
       "usage: qvo_zigbee info",
       "argument -d/--device: expected one argument"},
      {{"info", "-d", "x", "-dbgf", "-%(message)s"},
       "usage: qvo_zigbee info",
       "argument -dbgf/--debug_format: expected one argument"},
      {{"info", "-d", "x", "--debug", "info"},
       "usage: qvo_zigbee info",
       "argument -dbg/--debug: invalid choice: 'info' (choose from 'CRITICAL', 'FATAL', 'ERROR', "
       "'WARN', 'WARNING', 'INFO', 'DEBUG', 'NOTSET')"},
      {{"info", "-d", "x", "-b", "fast"},
       "usage: qvo_zigbee info",
       "argument -b/--baudrate: invalid int value: 'fast'"},
      {{"info", "-d", "x", "--board-serial", "11223344-42"},
       "usage: qvo_zigbee info",
       "argument --board-serial: '11223344-42' is not a board serial"},
      {{"update", "f", "-d", "x", "--done-if-version", "07.03.01.01"},
       "usage: qvo_zigbee update",
       "argument --done-if-version: '07.03.01.01' is not a version as 8 hex digits"},
      {{"info", "-d", "x", "--done-if-version", "07030101"},
       "usage: qvo_zigbee info",
       "unrecognized arguments: --done-if-version"},
      {{"info", "-d", "x", "-b", "99999999999999999999"},
       "usage: qvo_zigbee info",
       "invalid int value: '99999999999999999999'"},
      {{"radiotest", "-d", "x", "-c", "0x0B"},
       "usage: qvo_zigbee radiotest",
       "argument -c/--channel: invalid int value: '0x0B'"},
      {{"radiotest", "-d", "x", "-c", "1.5"}, "usage: qvo_zigbee radiotest", "invalid int value"},
      {{"radiotest", "-d", "x", "-m", "pkg"},
       "usage: qvo_zigbee radiotest",
       "argument -m/--mode: invalid choice: 'pkg'"},
      {{"radiotest", "-d", "x", "-fr", "5GHZ"},
       "usage: qvo_zigbee radiotest",
       "argument -fr/--freq: invalid choice: '5GHZ'"},
      {{"radiotest", "-d", "x", "-c", "256"},
       "usage: qvo_zigbee radiotest",
       "argument -c/--channel: 256 is outside 0..255"},
      {{"radiotest", "-d", "x", "-c", "-1"},
       "usage: qvo_zigbee radiotest",
       "argument -c/--channel: -1 is outside 0..255"},
      {{"radiotest", "-d", "x", "--power=300"},
       "usage: qvo_zigbee radiotest",
       "argument -p/--power: 300 is outside 0..255"},
      {{"radiotest", "-d", "x", "-t", "-1"},
       "usage: qvo_zigbee radiotest",
       "argument -t/--timeout: -1 is outside 0..4294967295"},
      {{"radiotest", "-d", "x", "-t", "4294967296"},
       "usage: qvo_zigbee radiotest",
       "argument -t/--timeout: 4294967296 is outside"},
      {{"radio_power", "-d", "x", "-dbm", "-129"},
       "usage: qvo_zigbee radio_power",
       "argument -dbm/--dbm: -129 is outside -128..127"},
      {{"radio_power", "-d", "x", "-dbm", "128"},
       "usage: qvo_zigbee radio_power",
       "argument -dbm/--dbm: 128 is outside"},
      {{"radio_power", "-d", "x", "-raw", "-2"},
       "usage: qvo_zigbee radio_power",
       "argument -raw/--raw: -2 is outside 0..255, or -1 for not given"},
      {{"radio_power", "-d", "x", "-raw", "256"},
       "usage: qvo_zigbee radio_power",
       "argument -raw/--raw: 256 is outside"},
      {{"info", "-d", "x", "extra"}, "usage: qvo_zigbee info", "unrecognized arguments: extra"},
      {{"info", "-d", "x", "--nope"}, "usage: qvo_zigbee info", "unrecognized arguments: --nope"},
      {{"info", "-d", "x", "-m", "PKG"}, "usage: qvo_zigbee info", "unrecognized arguments: -m"},
      {{"update", "a.bin", "b.bin", "-d", "x"},
       "usage: qvo_zigbee update",
       "unrecognized arguments: b.bin"},
      {{"list", "-d", "/dev/ttyUSB0"},
       "usage: qvo_zigbee list",
       "argument -d/--device: invalid remote host: '/dev/ttyUSB0' (expected @HOST:PORT[/TOKEN])"},
      {{"list", "-d", "@"}, "usage: qvo_zigbee list", "invalid remote host: '@'"},
      {{"list", "-d", "@host:99999"}, "usage: qvo_zigbee list", "invalid remote host"},
      {{"list", "-m", "PKG"}, "usage: qvo_zigbee list", "unrecognized arguments: -m"},
      {{"info", "-d", "x", "--help=yes"},
       "usage: qvo_zigbee info",
       "argument -h/--help: ignored explicit argument 'yes'"},
  };
  for (const auto& c : cases) {
    const ParseOutcome out = parse(c.words);
    ASSERT_EQ(out.action, Action::UsageError) << c.message;
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test; the message further down may stand anywhere in the output.
    EXPECT_EQ(out.output.rfind(c.usage, 0), 0u) << out.output;
    EXPECT_NE(out.output.find(": error: "), std::string::npos) << out.output;
    EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
  }
}

// -pv takes the versions the EZSP layer speaks, or auto; the refusal names the range. (The
// version once wrapped to 32 bits through a cast to int: `-pv 4294967309` passed as 13.)
TEST(ArgumentsErrors, ProtocolVersionTakesTheSpokenRangeOrAuto) {
  // 4294967309 is 2^32 + 13, so its low 32 bits alone would look like the valid version 13. The
  // values 7 and 19 are the nearest ones outside the range. "Auto" does not match the word auto,
  // which is case-sensitive, and so it is tried as a number and fails there.
  const std::pair<Words, const char*> refused[] = {
      {{"info", "-d", "x", "-pv", "4294967309"},
       "argument -pv/--protocol_version: 4294967309 is outside 8..18, or auto"},
      {{"update", "f", "-d", "x", "-pv", "19"},
       "argument -pv/--protocol_version: 19 is outside 8..18, or auto"},
      {{"info", "-d", "x", "-pv", "7"}, "argument -pv/--protocol_version: 7 is outside 8..18"},
      {{"info", "-d", "x", "-pv", "0"}, "argument -pv/--protocol_version: 0 is outside 8..18"},
      {{"info", "-d", "x", "-pv", "Auto"}, "argument -pv/--protocol_version: invalid int value"},
  };
  for (const auto& [words, message] : refused) {
    const ParseOutcome out = parse(words);
    ASSERT_EQ(out.action, Action::UsageError) << message;
    EXPECT_NE(out.output.find(message), std::string::npos) << out.output;
  }
  EXPECT_EQ(parsed({"info", "-d", "x", "-pv", "8"}).protocol_version, 8);
  EXPECT_EQ(parsed({"info", "-d", "x", "-pv", "18"}).protocol_version, 18);
  // The word auto is stored in the same numeric field as a reserved value; protocolVersionWord
  // turns that value back into the word and any other into its digits.
  EXPECT_EQ(parsed({"radio_power", "-d", "x", "-pv", "auto", "-dbm", "3"}).protocol_version,
            cli::kProtocolVersionAuto);
  EXPECT_EQ(cli::protocolVersionWord(cli::kProtocolVersionAuto), "auto");
  EXPECT_EQ(cli::protocolVersionWord(16), "16");
}

// A rate that the host's line cannot be set to once passed a range check and failed only at
// open ("set_option: Invalid argument"); as `uart`'s new rate it stranded the board, and as a
// wrapped 32-bit value it set the rate 0. Each rate option takes exactly its set of rates and
// names them when it refuses one.
TEST(ArgumentsErrors, RateOptionsTakeOnlyTheRatesTheLineCanBeSetTo) {
  // The complete list for the board's UART, compared below as a whole, so a rate added to or
  // removed from the parser's set must be changed here too.
  const std::string board_uart =
      "9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600";
  // The three options differ in their words, field and rates, but share one loop. The pointer to
  // member tells that loop which field of Arguments to read.
  const struct {
    const char* name;
    std::function<Words(const std::string&)> words;
    int64_t Arguments::*field;
    std::vector<int64_t> accepted;
    std::vector<std::string> refused;
  } options[] = {
      {"new",
       [](const std::string& v) {
         // The "--" ends the options, so "-5" arrives as the positional rate and is refused for
         // its value, not as an unknown option.
         return Words{"uart", "-d", "x", "--", v};
       },
       &Arguments::new_,
       {9600, 19200, 57600, 115200, 460800, 500000, 921600},
       {"46080", "14400", "28800", "76800", "250000", "256000", "1200", "1000000", "1", "0", "-5",
        "4294967296", "3999999"}},
      {"-b/--baudrate",
       [](const std::string& v) {
         // Joining the value with "=" keeps "-115200" attached to its option, so the refusal is
         // about the rate and not about a missing argument.
         return Words{"info", "-d", "x", "--baudrate=" + v};
       },
       &Arguments::baudrate,
       {50, 1200, 9600, 115200, 921600, 1000000, 4000000},
       {"250000", "46080", "14400", "1", "0", "-115200", "3999999", "4000001", "4294967296"}},
      {"-pti_baud/--pti_baud",
       [](const std::string& v) {
         return Words{"pti", "-d", "x", "-pti_baud=" + v};
       },
       &Arguments::pti_baud,
       {9600, 460800, 4000000},
       {"14400", "28800", "76800", "256000", "3999999", "1", "-1"}},
  };
  for (const auto& o : options) {
    // Membership counts, not a range: 4000000 is accepted for -b, while 3999999 and 4000001 on
    // either side of it are refused. Likewise 4294967296 is 2^32, whose low 32 bits are 0, and it
    // must be refused as typed.
    for (const int64_t rate : o.accepted)
      EXPECT_EQ(parsed(o.words(std::to_string(rate))).*o.field, rate) << o.name;
    for (const auto& rate : o.refused) {
      const ParseOutcome out = parse(o.words(rate));
      ASSERT_EQ(out.action, Action::UsageError) << o.name << " " << rate;
      const std::string message =
          std::string("argument ") + o.name + ": " + rate + " is not one of the accepted rates: ";
      // Has to be fatal: if the message were missing, find would return npos, and adding the
      // message length to it would wrap round to a meaningless offset for substr.
      ASSERT_NE(out.output.find(message), std::string::npos) << out.output;
      const std::string rates = out.output.substr(out.output.find(message) + message.size());
      // Only the uart command's new rate is held to the board's list; the trailing newline proves
      // that nothing follows it. The other two options share a longer list, of which just the
      // start and a middle stretch are checked, leaving room for further rates after 460800.
      if (o.field == &Arguments::new_) {
        EXPECT_EQ(rates, board_uart + "\n");
      } else {
        EXPECT_EQ(rates.rfind("50, 75, 110, ", 0), 0u) << rates;
        EXPECT_NE(rates.find(", 9600, 19200, 38400, 57600, 115200, 230400, 460800, "),
                  std::string::npos)
            << rates;
      }
    }
  }
}

// Positions of `names` in `text`, which must appear in this order.
void expectInOrder(const std::string& text, const Words& names) {
  size_t at = 0;
  for (const auto& name : names) {
    // Each search starts behind the previous match, so a text found only earlier counts as
    // missing, and a name listed twice must occur twice. Other text may stand between the names.
    const size_t found = text.find(name, at);
    // A fatal failure leaves only this helper, not the calling test, so a caller's loop carries on
    // with its next case.
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order in\n" << text;
    at = found + name.size();
  }
}

TEST(ArgumentsHelp, TopLevelListsTheCommandsInOrder) {
  for (const char* flag : {"-h", "--help"}) {
    const ParseOutcome out = parse({flag});
    ASSERT_EQ(out.action, Action::Help);
    EXPECT_EQ(out.output.rfind("usage: qvo_zigbee [-h]", 0), 0u);
    // The blank after a command name demands the name as a separate word, so a comma-joined list
    // of choices does not satisfy it.
    expectInOrder(out.output,
                  {"Marqen Zigbee Serial Tool", "info ", "Prints board information", "update ",
                   "Firmware upgrade", "bootloader ", "Bootloader upgrade", "se ", "SE Upgrade",
                   "radiotest ", "Radio test", "uart ", "Set UART speed", "pti ",
                   "Enable/disable PTI", "radio_power ", "list "});
  }
}

TEST(ArgumentsHelp, VersionComesOnlyFirstAndNeedsNoCommand) {
  for (const char* flag : {"-V", "--version"}) {
    const ParseOutcome out = parse({flag});
    EXPECT_EQ(out.action, Action::Version);
    // Compared in full: the program name with the version, then the licence line, each ending in a
    // newline.
    EXPECT_EQ(out.output, std::string("qvo_zigbee ") + kVersionText + "\n" + kLicenceLine + "\n");
  }
  EXPECT_NE(parse({"-h"}).output.find("-V, --version"), std::string::npos);
  // After a command it is no option of that command.
  const ParseOutcome late = parse({"info", "-d", "x", "--version"});
  EXPECT_EQ(late.action, Action::UsageError);
  EXPECT_NE(late.output.find("unrecognized arguments: --version"), std::string::npos);
}

TEST(ArgumentsHelp, CommandHelpListsOptionsInOrderWithTexts) {
  const std::string logging = "-dbg {CRITICAL,FATAL,ERROR,WARN,WARNING,INFO,DEBUG,NOTSET}";
  // Each row holds a command line and the texts its help must show in that order. The order
  // differs by command and is part of the check: radio_power lists -pv ahead of -b, and pti puts
  // its mode and rate ahead of the device.
  const std::pair<Words, Words> cases[] = {
      {{"info", "-h"},
       {"-d DEVICE, --device DEVICE", "Device file (UNIX) or COM-port (WINDOWS)",
        "-b BAUDRATE, --baudrate", "Baude rate from 9600 to 921600", "-pv PROTOCOL_VERSION",
        "Protocol version.", logging, "Log level", "-dbgo DEBUG_FILENAME", "Log output file name",
        "-dbgf DEBUG_FORMAT", "Logging format"}},
      {{"bootloader", "--help"},
       {"filename", "Firmware file", "-d DEVICE", "-b BAUDRATE", "-pv", "-dbg", "-dbgo", "-dbgf",
        "Logging formata"}},
      {{"radiotest", "-h"},
       {"-d DEVICE", "-m {CARRIER,PN9,B10,PKG,MODEM}", "Rail test mode",
        "-fr {ZIGBEE,2P4GHZ_ANTDIV_COEX,2P4GHZ_COEX,2P4GHZ_ANTDIV,2P4GHZ,BLE_CODED_500KBPS,"
        "BLE_CODED_125KBPS,BLE_2MBPS,BLE_1MBPS}",
        "-c CHANNEL", "Channel. For most cases", "-p POWER", "Power", "-t TIMEOUT",
        "Timeout in milliseconds", "-b BAUDRATE", "-pv", "-om [OPENED_MODEM]", "-dbg", "-dbgo",
        "-dbgf"}},
      {{"uart", "-h"},
       {"new", "Baude rate from 9600 to 921600", "-d DEVICE", "-b", "-pv", "-dbg", "-dbgo",
        "-dbgf"}},
      {{"pti", "-h"},
       {"-m MODE", "True (Enable) or False (Disable)", "-pti_baud PTI_BAUD",
        "Baude rate from 9600 to 921600", "-d DEVICE", "-b", "-pv", "-dbg", "-dbgo", "-dbgf"}},
      {{"radio_power", "-h"},
       {"-d DEVICE", "-pv", "-dbm DBM", "Power in dbm", "-raw RAW", "-b", "-dbg", "-dbgo",
        "-dbgf"}},
  };
  for (const auto& [words, order] : cases) {
    const ParseOutcome out = parse(words);
    ASSERT_EQ(out.action, Action::Help) << words[0];
    // The first word of the row is the command, so the expected usage line is built from it and
    // needs no column of its own.
    EXPECT_EQ(out.output.rfind("usage: qvo_zigbee " + words[0] + " [-h]", 0), 0u);
    expectInOrder(out.output, order);
  }
}

// A positional argument shows in brackets only where the command runs without it: fleet's job,
// which --retry-failed replaces; a firmware file stays required.
TEST(ArgumentsHelp, UsageBracketsOnlyThePositionalThatMayBeLeftOut) {
  const std::string fleet = parse({"fleet", "-h"}).output;
  // The newline right after the bracket pins job as the last word of its line.
  EXPECT_NE(fleet.find(" [job]\n"), std::string::npos) << fleet;
  EXPECT_NE(fleet.find("none with --retry-failed"), std::string::npos) << fleet;
  const std::string update = parse({"update", "-h"}).output;
  EXPECT_NE(update.find(" filename\n"), std::string::npos) << update;
  EXPECT_EQ(update.find("[filename]"), std::string::npos) << update;
}

// The eight commands' help and usage texts predate --json and --progress and stay as they were.
TEST(ArgumentsHelp, LaterOptionsStayOutOfTheEightCommandsTexts) {
  for (const char* command :
       {"info", "update", "bootloader", "se", "radiotest", "uart", "pti", "radio_power"}) {
    const std::string help = parse({command, "-h"}).output;
    // The made-up option forces a usage error, which is the way to get the usage text without
    // asking for help. Commands that need a positional word lack it here too, but that is also a
    // usage error and prints the same kind of text.
    const std::string usage = parse({command, "-d", "x", "--bogus"}).output;
    // Being left out of these texts does not mean being refused: "pti --json" and "update --json"
    // are accepted in the value tests above.
    for (const std::string& text : {help, usage}) {
      EXPECT_EQ(text.find("--json"), std::string::npos) << command << "\n" << text;
      EXPECT_EQ(text.find("--progress"), std::string::npos) << command << "\n" << text;
      EXPECT_EQ(text.find("--board-serial"), std::string::npos) << command << "\n" << text;
    }
  }
}

TEST(ArgumentsHelp, HelpWinsOverMissingOptionsButNotOverEarlierErrors) {
  EXPECT_EQ(parse({"update", "-h"}).action, Action::Help);
  EXPECT_EQ(parse({"radiotest", "-d", "x", "-c", "11", "--help"}).action, Action::Help);
  // Words are handled from left to right. In the two lines above, help is reached before the check
  // for required arguments, so the missing file name and device do not matter. Here "0x0B" is
  // converted first and fails, and -h is never reached.
  EXPECT_EQ(parse({"radiotest", "-c", "0x0B", "-h"}).action, Action::UsageError);
}

}  // namespace
}  // namespace qvo::cli
