#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace qcrtsp {
namespace {

const char kHelp[] =
    "usage: qcrtsp [--bind ADDR] [--port N] [--user U --password P] [--linger SECONDS]\n"
    "              NAME=DEVICE-URL ...\n"
    "\n"
    "Serves each device channel at rtsp://ADDR:PORT/NAME, without re-encoding:\n"
    "H.264 and H.265 video, G.711 and AAC audio (IMA ADPCM sent as G.711 mu-law),\n"
    "RTP over UDP or over the RTSP connection (TCP). A channel opens when its\n"
    "first client asks and closes SECONDS after its last client left; all\n"
    "clients of a mount share one channel.\n"
    "\n"
    "  --bind ADDR        address to listen on                      [127.0.0.1]\n"
    "  --port N           RTSP port (0: the system picks one)       [8554]\n"
    "  --user U --password P\n"
    "                     clients must sign in (RTSP digest authentication)\n"
    "  --linger SECONDS   how long a channel stays open unused      [5]\n"
    "  --stats            on exit, print each mount's frame latency (p50, p99)\n"
    "                     since the start or the last SIGUSR1\n"
    "  --help             this text\n"
    "\n"
    "DEVICE-URL:\n"
    "  nxl://[USER[:PASSWORD]@]HOST[:PORT][/CHANNEL]\n"
    "  oct://[USER[:PASSWORD]@]HOST[:PORT][/CHANNEL[/STREAM]]\n"
    "\n"
    "Example:\n"
    "  qcrtsp --port 8554 door=nxl://admin:admin@127.0.0.1:6000/0\n"
    "  ffplay rtsp://127.0.0.1:8554/door\n"
    "\n"
    "Each event is one line on standard output. Exit status: 0 after SIGINT or\n"
    "SIGTERM, 1 when the server cannot start, 2 for a usage error.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "qcrtsp: %s (see --help)\n", why.c_str());
  return 2;
}

bool ToInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int ParseOptions(int argc, char** argv, Options& out) {
  std::set<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--stats") {
      out.stats = true;
    } else if (arg == "--bind" || arg == "--port" || arg == "--user" || arg == "--password" ||
               arg == "--linger") {
      if (!hasValue) return Usage(arg + " needs a value");
      const char* value = argv[++i];
      if (arg == "--bind") out.bind = value;
      if (arg == "--user") out.user = value;
      if (arg == "--password") out.password = value;
      if (arg == "--port" && !ToInt(value, 0, 65535, out.port)) return Usage("bad port");
      if (arg == "--linger" && !ToInt(value, 0, 86400, out.lingerSeconds)) {
        return Usage("bad linger time");
      }
    } else if (arg.rfind("--", 0) == 0) {
      return Usage("unknown option " + arg);
    } else {
      const size_t eq = arg.find('=');
      if (eq == std::string::npos || eq == 0) return Usage("expected NAME=DEVICE-URL: " + arg);
      MountOption m;
      m.name = arg.substr(0, eq);
      if (m.name.find_first_of("/?#") != std::string::npos || !names.insert(m.name).second) {
        return Usage("bad or repeated mount name " + m.name);
      }
      std::string error;
      if (!hostlib::ParseDeviceSource(arg.substr(eq + 1), m.source, error)) return Usage(error);
      out.mounts.push_back(std::move(m));
    }
  }
  if (out.user.empty() != out.password.empty()) return Usage("--user and --password go together");
  if (out.mounts.empty()) return Usage("no NAME=DEVICE-URL given");
  return -1;
}

}  // namespace qcrtsp
