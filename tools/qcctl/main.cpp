// qcctl: every device operation of the SDK from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

namespace qcctl {

const Command kCommands[] = {
    {"info", "URL", 1, 1,
     "Connects, prints the stream description and the device's own information\n"
     "(dev_get_info), and disconnects.\n"
     "  qcctl info nxl://admin:secret@192.168.1.64:8000/0",
     RunInfo},
    {"rpc", "URL METHOD [PARAMS-JSON] | --list | --describe METHOD", 0, 3,
     "Calls any device RPC method with its request members as a JSON object and\n"
     "prints the result members. Members left out are sent as -1, false or\n"
     "nothing. --list names every method; --describe METHOD shows its members.\n"
     "  qcctl rpc nxl://admin:secret@192.168.1.64:8000 dev_get_info\n"
     "  qcctl rpc oct://admin:secret@10.0.0.5:9000/1 account_add_user \\\n"
     "        '{\"name\":\"guest\",\"password\":\"guest1\",\"level\":\"user\"}'",
     RunRpc},
    {"list", "URL [FROM [TO]]", 1, 3,
     "Lists the device's recordings between two dates (YYYY-MM-DD, both\n"
     "included; FROM defaults to today, TO to FROM).\n"
     "  qcctl list nxl://admin:secret@192.168.1.64:8000/0 2026-12-01 2026-12-07",
     RunList},
    {"download", "URL INDEX FILE [FROM [TO]]", 3, 5,
     "Downloads recording INDEX of the list of FROM to TO (as 'list' numbers\n"
     "them) into FILE, with a progress bar when stderr is a terminal.\n"
     "  qcctl download nxl://admin:secret@192.168.1.64:8000/0 2 rec.sv5",
     RunDownload},
    {"record", "URL SECONDS FILE", 3, 3,
     "Records the live stream for SECONDS into FILE, whose extension must be\n"
     "the stream's recording format (info shows it: .sv4, .sv5, .sv6, .mp4).\n"
     "  qcctl record nxl://admin:secret@192.168.1.64:8000/0 10 clip.sv5",
     RunRecord},
    {"snapshot", "URL FILE.png|FILE.bmp", 2, 2,
     "Decodes the live stream and saves its first picture.\n"
     "  qcctl snapshot oct://admin:secret@10.0.0.5:9000/1 now.png",
     RunSnapshot},
    {"search", "", 0, 0,
     "Searches the local network over both transports and lists the devices\n"
     "that answer within --timeout. Probes go to the loopback broadcast address\n"
     "unless --broadcast-target names the network's (e.g. 192.168.1.255).\n"
     "  qcctl search --broadcast-target 192.168.1.255 --timeout 3",
     RunSearch},
    {"convert", "FILE.sv4|FILE.sv5|FILE.sv6 FILE.mp4", 2, 2,
     "Packages the pictures of a recording in the device's own container (as\n"
     "'record' writes it or 'download' fetches it) into an MP4 file that common\n"
     "players read, keeping the frame count and the duration. Video only: the\n"
     "container keeps no frame boundaries, so its audio cannot be separated.\n"
     "  qcctl convert clip.sv5 clip.mp4",
     RunConvert},
    {"ptz", "URL COMMAND [--stop]", 2, 3,
     "Starts a pan/tilt/zoom movement, or stops it with --stop. COMMAND is one\n"
     "of up, down, left, right, patrol, iris-open, iris-close, focus-far,\n"
     "focus-near, zoom-in, zoom-out, aux1, aux2, aux3, aux4.\n"
     "  qcctl ptz nxl://admin:secret@192.168.1.64:8000/0 left\n"
     "  qcctl ptz nxl://admin:secret@192.168.1.64:8000/0 left --stop",
     RunPtz},
    {"okip", "find | set NUMBER ADDRESS [TEXT1 [TEXT2 [W0 W2 W3 W4]]]", 1, 9,
     "find: broadcasts an OKIP find and lists the devices that answer within\n"
     "--timeout. set: broadcasts a new network configuration to the device\n"
     "with that number: ADDRESS is its IPv4 address; the two texts (the\n"
     "simulator checks them as its user and password) and the other four words\n"
     "(numbers or dotted addresses, 0 by default) mean what the device makes of them.\n"
     "Messages go to the loopback broadcast address unless --broadcast-target\n"
     "names the network's.\n"
     "  qcctl okip find --broadcast-target 192.168.1.255\n"
     "  qcctl okip set A1001 192.168.1.70 admin secret --broadcast-target 192.168.1.255",
     RunOkip},
    {nullptr, nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace qcctl

namespace {

using namespace qcctl;

const char kUsageText[] =
    "usage: qcctl [OPTIONS] COMMAND [ARGS]   (qcctl COMMAND --help for one command)\n"
    "URL: nxl://[USER[:PASSWORD]@]HOST[:PORT][/CHANNEL]\n"
    "     oct://[USER[:PASSWORD]@]HOST[:PORT][/CHANNEL[/STREAM]]\n"
    "  HOST with PORT: an IPv4 address or host name; without: a device or cloud\n"
    "  number looked up in the transport's directory. USER and PASSWORD default\n"
    "  to admin/admin, CHANNEL to 0 (Nxl) or 1 (OCT).\n"
    "Options (anywhere on the line):\n"
    "  --json                    one JSON document on stdout instead of text\n"
    "  --timeout SECONDS         how long to wait for each answer (default 10)\n"
    "  --broadcast-target ADDR   where search and okip probes go (default 127.255.255.255)\n"
    "  --verbose                 show the SDK's own log on stderr\n"
    "Exit codes: 0 done, 1 the operation failed, 2 wrong arguments, 3 the device\n"
    "refused the connection, 4 no connection, 5 no answer in time, 6 the link\n"
    "ended during the operation.\n"
    "Commands:\n";

void PrintUsage(std::FILE* to) {
  std::fputs(kUsageText, to);
  for (const Command* c = kCommands; c->name != nullptr; ++c) {
    std::fprintf(to, "  %-9s %s\n", c->name, c->usage);
  }
}

void PrintHelp(const Command& c) {
  std::printf("usage: qcctl %s %s\n%s\n", c.name, c.usage, c.help);
}

// Sends what the SDK writes on standard output to stderr (--verbose) or
// nowhere; the tool's own output keeps the real standard output.
std::FILE* TakeStdout(bool verbose) {
  std::fflush(stdout);
  const int own = dup(STDOUT_FILENO);
  const int sink = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (own < 0 || sink < 0) return stdout;
  dup2(sink, STDOUT_FILENO);
  close(sink);
  fcntl(own, F_SETFD, FD_CLOEXEC);
  return fdopen(own, "w");
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, verbose = false, help = false;
  double seconds = 10;
  std::string broadcastTarget;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--json") {
      json = true;
    } else if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--timeout" && hasValue) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(seconds > 0 && seconds <= 86400)) {
        return Fail(kUsage, "--timeout takes seconds from 0 to 86400");
      }
    } else if (arg == "--broadcast-target" && hasValue) {
      broadcastTarget = argv[++i];
    } else if ((arg == "--timeout" || arg == "--broadcast-target") && !hasValue) {
      return Fail(kUsage, arg + " needs a value");
    } else if (arg.rfind("--", 0) == 0 &&
               !(words.size() >= 1 && (words[0] == "rpc" || words[0] == "ptz"))) {
      return Fail(kUsage, "unknown option " + arg + " (qcctl --help lists them)");
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) {
    PrintUsage(help ? stdout : stderr);
    return help ? kOk : kUsage;
  }
  const Command* command = kCommands;
  while (command->name != nullptr && words[0] != command->name) ++command;
  if (command->name == nullptr) {
    return Fail(kUsage, "no command '" + words[0] + "' (qcctl --help lists them)");
  }
  if (help) {
    PrintHelp(*command);
    return kOk;
  }
  words.erase(words.begin());
  const int given = static_cast<int>(words.size());
  if (given < command->minArgs || given > command->maxArgs) {
    std::fprintf(stderr, "usage: qcctl %s %s\n", command->name, command->usage);
    return kUsage;
  }
  const Output out(TakeStdout(verbose), json);
  const Invocation call{command->name, words, out, static_cast<int>(seconds * 1000),
                        broadcastTarget};
  const int code = command->run(call);
  std::fflush(out.file());
  return code;
}
